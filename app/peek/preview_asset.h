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

#include <gio/gio.h>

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

// The content type an admitted file is served with, by its extension (letter
// case ignored): pictures, video, sound and PDF as what they are, the text
// kinds the preview page shows as text (web pages among them, so they are
// never run) as UTF-8 text, anything else as bytes.
std::string preview_content_type(const std::filesystem::path& path);

// A stream of at most `length` bytes of the open file `fd` from `offset`,
// read as they are asked for; it owns `fd` and closes it. A file that is
// shorter by now ends the stream early, never past its end.
GInputStream* file_range_stream(int fd, uint64_t offset, uint64_t length);

// The answer to a request with its body still on disk.
struct AssetAnswer {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  GInputStream* body = nullptr;  // owned; none for 404 and 416
  uint64_t length = 0;           // the bytes the body yields at most

  AssetAnswer() = default;
  AssetAnswer(AssetAnswer&& o) noexcept;
  AssetAnswer& operator=(AssetAnswer&&) = delete;
  AssetAnswer(const AssetAnswer&) = delete;
  ~AssetAnswer();
  // Hands the body over to the caller (who unrefs it).
  GInputStream* take_body();
};

// Answers a request for `path` from the preview page's origin `origin`: the
// plan of plan_asset_reply, the headers the page needs (its origin allowed,
// the range headers readable by its scripts, no type sniffing) and the body
// as a stream, so a large file is never read whole.
AssetAnswer open_preview_asset(const PreviewScope& scope, const std::filesystem::path& path,
                               std::optional<std::string_view> range, std::string_view origin);

struct AssetReply {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// open_preview_asset with its body read into memory; a file that shrank
// while it was read is described as what was actually read. For small
// answers only: the asset scheme streams.
AssetReply serve_preview_asset(const PreviewScope& scope, const std::filesystem::path& path,
                               std::optional<std::string_view> range, std::string_view origin);

}  // namespace tw
