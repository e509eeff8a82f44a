#include "app/peek/preview_asset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <limits>

namespace tw {

namespace {

// Reads the digits at the start of `s` (at least one), saturating at the
// largest value: a number too big to hold is still bigger than any file.
std::optional<uint64_t> read_number(std::string_view& s) {
  size_t i = 0;
  uint64_t n = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    uint64_t digit = static_cast<uint64_t>(s[i] - '0');
    n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    ++i;
  }
  if (i == 0) return std::nullopt;
  s.remove_prefix(i);
  return n;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct ByteRange {
  std::optional<uint64_t> first, last;  // first none: a suffix of `last` bytes
};

// One "bytes=" range, or none for anything else (which is then ignored).
std::optional<ByteRange> parse_range(std::string_view header) {
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size()) return std::nullopt;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kUnit[i]) return std::nullopt;
  }
  std::string_view spec = trim(header.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  ByteRange r;
  if (!spec.empty() && spec.front() == '-') {
    spec.remove_prefix(1);
    r.last = read_number(spec);
    if (!r.last || !spec.empty()) return std::nullopt;
    return r;
  }
  r.first = read_number(spec);
  if (!r.first || spec.empty() || spec.front() != '-') return std::nullopt;
  spec.remove_prefix(1);
  if (!spec.empty()) {
    r.last = read_number(spec);
    if (!r.last || !spec.empty() || *r.last < *r.first) return std::nullopt;
  }
  return r;
}

}  // namespace

AssetPlan plan_asset_reply(uint64_t size, std::optional<std::string_view> range) {
  AssetPlan plan;
  plan.headers.emplace_back("Accept-Ranges", "bytes");
  std::optional<ByteRange> r = range ? parse_range(*range) : std::nullopt;
  if (!r) {
    plan.length = size;
    return plan;
  }
  uint64_t first = 0, last = 0;
  if (!r->first) {
    if (*r->last == 0 || size == 0) {
      plan.status = 416;
    } else {
      uint64_t n = std::min(*r->last, size);
      first = size - n;
      last = size - 1;
    }
  } else if (*r->first >= size) {
    plan.status = 416;
  } else {
    first = *r->first;
    last = r->last ? std::min(*r->last, size - 1) : size - 1;
  }
  if (plan.status == 416) {
    plan.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return plan;
  }
  plan.status = 206;
  plan.offset = first;
  plan.length = last - first + 1;
  plan.headers.emplace_back("Content-Range",
                            "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  return plan;
}

Status PreviewScope::allow(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return Message("error.unknown").with("detail", ec.message());
  if (!std::filesystem::is_regular_file(canonical, ec)) {
    return Message("error.unknown").with("detail", "not a regular file");
  }
  std::lock_guard lock(mutex_);
  allowed_.insert(canonical);
  return {};
}

std::optional<std::filesystem::path> PreviewScope::admitted(const std::filesystem::path& path) const {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!allowed_.count(canonical)) return std::nullopt;
  return canonical;
}

AssetReply serve_preview_asset(const PreviewScope& scope, const std::filesystem::path& path,
                               std::optional<std::string_view> range, std::string_view origin) {
  AssetReply reply;
  reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  auto file = scope.admitted(path);
  if (!file) return reply;
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return reply;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return reply;
  }
  AssetPlan plan = plan_asset_reply(static_cast<uint64_t>(st.st_size), range);
  reply.status = plan.status;
  for (auto& h : plan.headers) reply.headers.push_back(std::move(h));
  if (plan.status != 416 && plan.length > 0) {
    reply.body.resize(plan.length);
    uint64_t got = 0;
    while (got < plan.length) {
      ssize_t n = ::pread(fd, reply.body.data() + got, plan.length - got, static_cast<off_t>(plan.offset + got));
      if (n <= 0) break;  // the file shrank while we read: send what is there
      got += static_cast<uint64_t>(n);
    }
    reply.body.resize(got);
    if (got < plan.length && plan.status == 206) {
      // Shrunk under us: describe the bytes actually sent, or none.
      uint64_t end = plan.offset + got;
      reply.headers.erase(reply.headers.end() - 1);
      if (got == 0) {
        reply.status = 416;
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(plan.offset));
      } else {
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(plan.offset) + "-" +
                                                        std::to_string(end - 1) + "/" + std::to_string(end));
      }
    }
  }
  ::close(fd);
  reply.headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
  return reply;
}

}  // namespace tw
