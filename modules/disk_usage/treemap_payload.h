// The reply of "treemap": the tiles of one node of a finished scan laid out in
// the page's drawing area, with the bytes under the node per place and per
// file type for the legend. Tile keys are single letters, coordinates are
// single-precision values rounded to hundredths.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "modules/disk_usage/tree/scan_tree.h"
#include "modules/disk_usage/node_payloads.h"

namespace tw {

// {"places": [{key, size}], "tiles": [...], "types": [{key, size}]}; a node
// that is not a folder has no tiles. `home` feeds the place rules. Runs its
// walks on the shared pool, so `facts` is called from several threads.
Json treemap_payload(const ScanTree& tree, NodeId node, float width, float height,
                     const std::optional<std::string>& home, const PathFacts& facts);

// v × 100 rounded (halves away from zero) ÷ 100, in single precision, as the
// double of that float; null when not finite.
Json rounded_coordinate(float v);

}  // namespace tw
