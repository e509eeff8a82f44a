// The JSON the disk page reads from a finished scan: one node, a page of
// children, the breadcrumb, the sunburst rings, file entries, and the small
// vocabularies (node kinds, file types, treemap places) other views reuse.
// Names and paths travel as text: bytes that are not UTF-8 become U+FFFD here,
// and only here; the tree keeps the bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "modules/disk_usage/tree/scan_tree.h"
#include "modules/disk_usage/tree/treemap.h"

namespace tw {

// What the payloads ask of the platform about a full path.
struct PathFacts {
  std::function<bool(std::string_view)> is_protected;
  std::function<std::optional<std::string>(std::string_view)> vm_file_kind;  // "swap", "hibernation"
};

enum class FileType : uint8_t { video, image, audio, archive, installer, document, program, data, other, small };

inline constexpr double SUNBURST_MIN_SHARE = 0.006;

FileType classify_file_type(NodeKind kind, std::string_view name);
Json file_kind_label(FileType type);
Json node_kind_text(NodeKind kind);
Json map_place_label(MapPlace place);

// {denied, has_children, id, items, kind, modified, name, protected, size}
Json child_object(const ScanTree& tree, NodeId id, const PathFacts& facts);
// {id, items, kind, modified, name, path, protected, size, system, type}
Json node_object(const ScanTree& tree, NodeId id, const PathFacts& facts);
// {id, modified, path, protected, size, system, type}: one file of the
// large-files list and of the duplicate groups.
Json file_entry(const ScanTree& tree, NodeId id, const PathFacts& facts);

// The window [offset, offset + limit) of the node's children.
Json children_payload(const ScanTree& tree, NodeId id, uint64_t offset, uint64_t limit, const PathFacts& facts);
// [{id, name}] from the root down to the node.
Json breadcrumb_payload(const ScanTree& tree, NodeId id);
// {children, id, kind, name, size}, children below 0.6 % of the node merged.
Json sunburst_payload(const ScanTree& tree, NodeId id, uint8_t depth);
// The largest files as file entries, skipping ids out of range.
Json large_files_payload(const ScanTree& tree, const PathFacts& facts);

}  // namespace tw
