/*
 * Builds the JSON that describes nodes of a scan tree: single nodes, pages of children, the path
 * of ancestors, nested rings and the largest files. The builders only read the tree and share a
 * few helpers: one asks the caller's path facts about a node's full path, others turn kinds and
 * types into text. A file's type comes from its extension, looked up in a hash table that is built
 * on first use. Apart from the list of largest files, ids go to the tree unchecked, so callers
 * must pass ids that exist in it.
 */
#include "modules/disk_usage/node_payloads.h"

#include <array>
#include <cmath>
#include <cstring>

#include "core/message.h"

namespace tw {

namespace {

// Indexed by the numeric value of FileType, in the same order as the extension lists below. Values
// 0 to 7 must stay video to data, so a new type means changing the enum, these labels and the
// lists together.
constexpr std::array<std::string_view, 8> kTypeLabels = {"video",     "image",    "audio",   "archive",
                                                         "installer", "document", "program", "data"};

// The extension lists of the types video to data, searched in that order.
const std::array<std::vector<std::string_view>, 8>& extension_table() {
  // Entries must be lower case and at most 16 bytes long, because classify_file_type lowers a
  // name's extension and gives up on longer ones before it looks here.
  static const std::array<std::vector<std::string_view>, 8> table = {{
      {"mp4", "mov", "mkv", "avi", "wmv", "flv", "webm", "m4v", "mpg", "mpeg", "ts", "mts", "m2ts", "3gp", "vob",
       "rmvb", "rm", "mxf", "braw", "r3d"},
      {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "heic", "heif", "webp", "avif", "jxl", "raw", "cr2", "cr3",
       "nef", "arw", "dng", "orf", "rw2", "raf", "psd", "psb", "ai", "svg", "ico", "exr", "kra", "xcf", "sketch", "fig"},
      {"mp3", "wav", "flac", "aac", "m4a", "ogg", "opus", "wma", "aif", "aiff", "ape", "mid", "midi", "caf", "logicx"},
      {"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "tbz2", "xz", "txz", "zst", "lz4", "lzma", "cab", "sit"},
      {"msi", "msix", "msixbundle", "appx", "appxbundle", "dmg", "pkg", "mpkg", "iso", "img", "vhd", "vhdx", "vmdk",
       "vdi", "qcow2", "apk", "aab", "ipa", "xip", "deb", "rpm", "appimage", "wim", "esd", "ova"},
      {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "key", "pages", "numbers", "txt", "md", "rtf", "epub",
       "mobi", "csv", "odt", "ods", "odp", "wps", "et", "dps"},
      {"exe", "dll", "so", "dylib", "lib", "a", "o", "obj", "pdb", "jar", "war", "class", "wasm", "pyc", "dex", "node",
       "rlib", "rmeta"},
      {"db", "sqlite", "sqlite3", "mdb", "accdb", "pst", "ost", "edb", "safetensors", "gguf", "ckpt", "pt", "pth",
       "onnx", "h5", "tflite", "npy", "npz", "parquet", "bak", "vmem", "vmsn", "sav"},
  }};
  return table;
}

// The treemap classifies every file of a subtree: no allocation, and one
// probe of a small table keyed by the extension's bytes packed into an
// integer (every listed extension but three fits in eight bytes).
// The file types by extension, for classifying every file of a subtree with
// no allocation and one probe: the extension's bytes packed into an integer
// key (every listed extension but three fits in eight bytes).
struct ExtensionTable {
  // Tied to the shift in slot(): 64 − 54 leaves 10 bits, which is 0 to 1023. Change both together.
  // The size also has to stay well above the number of extensions, because a probe for an unknown
  // one stops only at an empty slot.
  static constexpr size_t kSlots = 1024;
  // A key of 0 marks an empty slot.
  std::array<uint64_t, kSlots> keys{};
  std::array<uint8_t, kSlots> codes{};
  // The views point at the string literals of the static lists, so they stay valid for the life of
  // the program.
  std::vector<std::pair<std::string_view, FileType>> long_ones;

  static size_t slot(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 54); }
  void add(std::string_view ext, FileType type) {
    if (ext.size() > 8) {
      long_ones.emplace_back(ext, type);
      return;
    }
    // Starting from zero fills the unused bytes, so "gz" gives one fixed key that differs from
    // that of any longer extension. The byte order is the machine's own, which does no harm
    // because find() packs in the same way.
    uint64_t key = 0;
    std::memcpy(&key, ext.data(), ext.size());
    // On a collision the next slot is tried, wrapping from 1023 to 0. find() must walk in the same
    // order.
    for (size_t i = slot(key);; i = (i + 1) % kSlots) {
      if (keys[i] == key) return;  // the first list wins
      if (keys[i] == 0) {
        keys[i] = key;
        codes[i] = static_cast<uint8_t>(type);
        return;
      }
    }
  }
  FileType find(std::string_view ext) const {
    if (ext.size() > 8) {
      for (const auto& [e, type] : long_ones) {
        if (e == ext) return type;
      }
      return FileType::other;
    }
    uint64_t key = 0;
    std::memcpy(&key, ext.data(), ext.size());
    // A name ending in a dot has an empty extension, which packs to 0. Without this check it would
    // match the first empty slot and come out as code 0, video.
    if (key == 0) return FileType::other;
    for (size_t i = slot(key);; i = (i + 1) % kSlots) {
      if (keys[i] == key) return static_cast<FileType>(codes[i]);
      // add() would have used this empty slot, so the extension is not in the table.
      if (keys[i] == 0) return FileType::other;
    }
  }
};

struct PathInfo {
  // Protected until shown otherwise: a node without a path, or a caller that gives no test, leaves
  // the node marked as protected.
  bool is_protected = true;
  Json system = nullptr;
};

PathInfo path_info(const ScanTree& tree, NodeId id, const PathFacts& facts) {
  PathInfo info;
  auto full = tree.path_of(id);
  if (!full) return info;
  info.is_protected = facts.is_protected ? facts.is_protected(*full) : true;
  // This fact is optional too; without it, or when it knows no kind for the path, `system` stays
  // null.
  if (facts.vm_file_kind) {
    if (auto kind = facts.vm_file_kind(*full)) info.system = *kind;
  }
  return info;
}

// File names can hold arbitrary bytes, but JSON text must be valid UTF-8, so paths and names are
// converted before they are stored.
Json text_or_null(const std::optional<std::string>& s) { return s ? Json(lossy_utf8(*s)) : Json(nullptr); }

// Calls itself once per child, so its depth is that of the nested tree it is given. Keys are set
// in alphabetical order, as in the other builders here.
Json nested_json(const NestedNode& n) {
  Json j = Json::object();
  Json kids = Json::array();
  for (const auto& c : n.children) kids.push_back(nested_json(c));
  j["children"] = std::move(kids);
  j["id"] = n.id ? Json(*n.id) : Json(nullptr);
  j["kind"] = node_kind_text(n.kind);
  j["name"] = lossy_utf8(n.name);
  j["size"] = n.size;
  return j;
}

}  // namespace

FileType classify_file_type(NodeKind kind, std::string_view name) {
  // Decided by kind before the name is looked at, since this node stands for a collection and its
  // name has no extension to go by.
  if (kind == NodeKind::small_files) return FileType::small;
  // Only the part after the last dot counts: "a.tar.gz" is looked up as "gz", an archive. A
  // leading dot counts as well, so a file named ".mp4" is a video.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return FileType::other;
  // Built once, on the first call that gets this far; the language makes this safe when several
  // threads arrive together. Lists are added in code order, so an extension listed twice keeps its
  // first type.
  static const ExtensionTable by_extension = [] {
    ExtensionTable t;
    const auto& table = extension_table();
    for (size_t code = 0; code < table.size(); ++code) {
      for (auto e : table[code]) t.add(e, static_cast<FileType>(code));
    }
    return t;
  }();
  std::string_view ext = name.substr(dot + 1);
  char lower[16];
  if (ext.size() > sizeof lower) return FileType::other;  // longer than any listed extension
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    // A NUL byte would pack like a shorter extension.
    if (c == '\0') return FileType::other;
    // Lowers ASCII letters only, whatever the locale: "MP4" becomes "mp4", and other bytes stay as
    // they are.
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return by_extension.find(std::string_view(lower, ext.size()));
}

Json file_kind_label(FileType type) {
  auto code = static_cast<size_t>(type);
  if (code < kTypeLabels.size()) return std::string(kTypeLabels[code]);
  return type == FileType::small ? "small" : "other";
}

Json node_kind_text(NodeKind kind) {
  switch (kind) {
    case NodeKind::dir: return "dir";
    case NodeKind::file: return "file";
    case NodeKind::small_files: return "small_files";
    case NodeKind::others: return "others";
  }
  // Reached only by a value outside the enumerators above. With no default case, compilers can
  // warn when a new kind is left out.
  return "others";
}

Json map_place_label(MapPlace place) { return std::string(map_place_text(place)); }

Json child_object(const ScanTree& tree, NodeId id, const PathFacts& facts) {
  Json j = Json::object();
  j["denied"] = tree.denied(id);
  j["has_children"] = !tree.children(id).empty();
  j["id"] = id;
  j["items"] = tree.items(id);
  j["kind"] = node_kind_text(tree.kind(id));
  j["modified"] = tree.modified(id);
  j["name"] = lossy_utf8(tree.name(id));
  j["protected"] = path_info(tree, id, facts).is_protected;
  j["size"] = tree.size(id);
  return j;
}

Json node_object(const ScanTree& tree, NodeId id, const PathFacts& facts) {
  PathInfo info = path_info(tree, id, facts);
  NodeKind kind = tree.kind(id);
  Json j = Json::object();
  j["id"] = id;
  j["items"] = tree.items(id);
  j["kind"] = node_kind_text(kind);
  j["modified"] = tree.modified(id);
  j["name"] = lossy_utf8(tree.name(id));
  j["path"] = text_or_null(tree.relative_path(id));
  j["protected"] = info.is_protected;
  j["size"] = tree.size(id);
  j["system"] = info.system;
  // A folder has no type, because its name may look like a file's: a folder called "old.zip" would
  // otherwise be labelled an archive.
  j["type"] = kind == NodeKind::dir ? Json(nullptr) : file_kind_label(classify_file_type(kind, tree.name(id)));
  return j;
}

// Meant for files only: unlike node_object it does not check for folders, so a folder with a dot
// in its name would get a file type.
Json file_entry(const ScanTree& tree, NodeId id, const PathFacts& facts) {
  PathInfo info = path_info(tree, id, facts);
  Json j = Json::object();
  j["id"] = id;
  j["modified"] = tree.modified(id);
  j["path"] = text_or_null(tree.relative_path(id));
  j["protected"] = info.is_protected;
  j["size"] = tree.size(id);
  j["system"] = info.system;
  j["type"] = file_kind_label(classify_file_type(tree.kind(id), tree.name(id)));
  return j;
}

Json children_payload(const ScanTree& tree, NodeId id, uint64_t offset, uint64_t limit, const PathFacts& facts) {
  auto kids = tree.children(id);
  Json out = Json::array();
  // Also keeps the subtraction below from wrapping around when the offset lies past the end.
  if (offset >= kids.size()) return out;
  // With 10 children, offset 8 and limit 5, this gives min(5, 2) = 2 entries.
  uint64_t count = std::min<uint64_t>(limit, kids.size() - offset);
  for (uint64_t i = 0; i < count; ++i) out.push_back(child_object(tree, kids[offset + i], facts));
  return out;
}

Json breadcrumb_payload(const ScanTree& tree, NodeId id) {
  Json out = Json::array();
  for (const auto& [name, at] : tree.ancestors(id)) {
    Json step = Json::object();
    step["id"] = at;
    step["name"] = lossy_utf8(name);
    out.push_back(std::move(step));
  }
  return out;
}

Json sunburst_payload(const ScanTree& tree, NodeId id, uint8_t depth) {
  // The threshold is a share of the shown node's own size, not of the whole tree, so smaller items
  // appear when a smaller folder is opened. For a tiny or empty node it rounds down to 0.
  auto min_size = static_cast<uint64_t>(std::floor(static_cast<double>(tree.size(id)) * SUNBURST_MIN_SHARE));
  return nested_json(tree.nested(id, depth, min_size));
}

Json large_files_payload(const ScanTree& tree, const PathFacts& facts) {
  Json out = Json::array();
  for (const auto& info : tree.largest_files()) {
    // An id past the end of the tree has no node to read, so its entry is left out and the list
    // comes out shorter.
    if (info.id < tree.node_count()) out.push_back(file_entry(tree, info.id, facts));
  }
  return out;
}

}  // namespace tw
