// What the preview window may load through its asset scheme, and how a
// request for it is answered. Only files admitted one by one (their exact
// canonical paths, regular files) are served; a request with a Range header
// gets the bytes it names (206 with Content-Range), 416 when none of them
// exist, or the whole file when the header is one we do not serve (several
// ranges, another unit, bad syntax), as HTTP lets a server do. The plan is
// made against the file's size when it is opened, so a file that shrank since
// it was admitted is never read past its end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tw {

struct AssetPlan {
  int status = 200;  // 200, 206 or 416
  uint64_t offset = 0;
  uint64_t length = 0;  // bytes to send from offset
  std::vector<std::pair<std::string, std::string>> headers;
};

// `range` is the Range header's value when there is one; `size` the file's
// size now.
AssetPlan plan_asset_reply(uint64_t size, std::optional<std::string_view> range);

class PreviewScope {
 public:
  // Admits the regular file at `path` (made canonical). Fails with
  // "error.unknown" {detail} for a file that is not there or not regular.
  Status allow(const std::filesystem::path& path);
  // The canonical path of an admitted file that `path` names, or none.
  std::optional<std::filesystem::path> admitted(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> allowed_;
};

struct AssetReply {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers a request for `path` from the preview page's origin `origin`.
// Bodies are read whole, so the caller passes a Range for large files (the
// page reads text through ranges; pictures and media ask for them).
AssetReply serve_preview_asset(const PreviewScope& scope, const std::filesystem::path& path,
                               std::optional<std::string_view> range, std::string_view origin);

}  // namespace tw
