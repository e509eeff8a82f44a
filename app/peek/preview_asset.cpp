/*
 * Turns a request for a local file into a status, headers and a body of bytes. In
 * open_preview_asset the scope maps the path to an admitted canonical one, the file is opened and
 * measured, plan_asset_reply derives status, offset and length from that size, and a stream over
 * the descriptor becomes the body. serve_preview_asset takes the same route and then drains the
 * stream into memory. A path must go through allow before a request for it can succeed; the
 * admitted set is the one changing state that requests share, and a mutex guards it.
 */
#include "app/peek/preview_asset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <limits>
#include <map>

namespace tw {

namespace {

// Reads the digits at the start of `s` (at least one), saturating at the
// largest value: a number too big to hold is still bigger than any file.
std::optional<uint64_t> read_number(std::string_view& s) {
  size_t i = 0;
  uint64_t n = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // std::isdigit is undefined for negative values, so a plain char from a non-ASCII byte has to be
  // cast first.
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    uint64_t digit = static_cast<uint64_t>(s[i] - '0');
    // The test is made before multiplying, so n * 10 + digit cannot wrap. With n at
    // 1844674407370955161 a digit 5 still fits exactly, while a 6 saturates; once at kMax, n stays
    // there for the remaining digits.
    n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    ++i;
  }
  // With no digit read, `s` is left as it was; otherwise the digits are consumed and the caller
  // checks what follows them.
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
  // A comma means several ranges; returning none makes plan_asset_reply send the whole file with
  // 200.
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  ByteRange r;
  if (!spec.empty() && spec.front() == '-') {
    spec.remove_prefix(1);
    r.last = read_number(spec);
    // Rejects a bare "-" as well as trailing text such as "-5x".
    if (!r.last || !spec.empty()) return std::nullopt;
    return r;
  }
  r.first = read_number(spec);
  if (!r.first || spec.empty() || spec.front() != '-') return std::nullopt;
  spec.remove_prefix(1);
  if (!spec.empty()) {
    r.last = read_number(spec);
    // An absent end is allowed ("20-" leaves `last` empty), but a reversed range such as "5-2"
    // counts as bad syntax and so gives the whole file, not 416.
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
    // An empty file has no last byte, so a suffix of it is refused here; size - 1 below would
    // otherwise wrap around.
    if (*r->last == 0 || size == 0) {
      plan.status = 416;
    } else {
      // A suffix longer than the file means all of it. For size 10, "-3" gives 7 to 9 and "-50"
      // gives 0 to 9.
      uint64_t n = std::min(*r->last, size);
      first = size - n;
      last = size - 1;
    }
  } else if (*r->first >= size) {
    plan.status = 416;
  } else {
    first = *r->first;
    // The branch above has ensured first < size, so size is at least 1 and size - 1 cannot wrap.
    // For size 10, "2-" and "2-99" both end at 9.
    last = r->last ? std::min(*r->last, size - 1) : size - 1;
  }
  if (plan.status == 416) {
    plan.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return plan;
  }
  plan.status = 206;
  plan.offset = first;
  // Both ends are inclusive, hence the + 1: "2-4" is 3 bytes.
  plan.length = last - first + 1;
  plan.headers.emplace_back("Content-Range",
                            "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  return plan;
}

Status PreviewScope::allow(const std::filesystem::path& path) {
  std::error_code ec;
  // Resolves symlinks and "..", and fails if the file does not exist, so the set holds real
  // locations and not the spelling the caller used.
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return Message("error.unknown").with("detail", ec.message());
  if (!std::filesystem::is_regular_file(canonical, ec)) {
    return Message("error.unknown").with("detail", "not a regular file");
  }
  // Taken only now, so that the file system calls above do not hold up other threads waiting on
  // the set.
  std::lock_guard lock(mutex_);
  allowed_.insert(canonical);
  return {};
}

std::optional<std::filesystem::path> PreviewScope::admitted(const std::filesystem::path& path) const {
  std::error_code ec;
  // Resolved afresh for each request: a link or a ".." path matches by where it leads now. Callers
  // should open the returned path, as that is the one that was checked.
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!allowed_.count(canonical)) return std::nullopt;
  return canonical;
}

namespace {

// The stream of file_range_stream: pread from a moving offset, so nothing
// else shares the descriptor's position, and never more than what is left.
struct RangeStream {
  // Must stay the first member: GObject casts between pointers to the instance and to its parent.
  // The same holds for parent_class below.
  GInputStream parent;
  int fd;
  uint64_t offset;
  uint64_t left;
};
struct RangeStreamClass {
  GInputStreamClass parent_class;
};

// Generates tw_range_stream_get_type and tw_range_stream_parent_class, and expects the class_init
// and init functions below under exactly these names.
G_DEFINE_TYPE(RangeStream, tw_range_stream, G_TYPE_INPUT_STREAM)

gssize range_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<RangeStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  // Returning 0 is how a GInputStream reports its end, so a closed or used-up stream simply ends
  // without an error.
  if (self->fd < 0 || self->left == 0 || count == 0) return 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(count, self->left));
  ssize_t got;
  do {
    got = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // Saved at once, because later calls may overwrite errno.
    int e = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), g_strerror(e));
    return -1;
  }
  if (got == 0) {
    self->left = 0;  // the file is shorter now: that is its end
    return 0;
  }
  // A short read is fine: the next call goes on from here. With offset 2 and left 3, a read of 2
  // bytes leaves offset 4 and left 1.
  self->offset += static_cast<uint64_t>(got);
  self->left -= static_cast<uint64_t>(got);
  return got;
}

gboolean range_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<RangeStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  // Makes a second close harmless. Finalize closes again after an explicit close, and by then the
  // number could belong to another open file.
  self->fd = -1;
  return TRUE;
}

void range_stream_finalize(GObject* object) {
  range_stream_close(G_INPUT_STREAM(object), nullptr, nullptr);
  // The parent's finalize frees the instance, so it has to come last.
  G_OBJECT_CLASS(tw_range_stream_parent_class)->finalize(object);
}

void tw_range_stream_class_init(RangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = range_stream_finalize;
  // GInputStream's default asynchronous read calls read_fn on a worker thread, so it should touch
  // nothing but the stream's own fields.
  G_INPUT_STREAM_CLASS(klass)->read_fn = range_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = range_stream_close;
}

void tw_range_stream_init(RangeStream* self) {
  // Not 0, which is a valid descriptor: a stream finalized before it is given a file would close
  // it.
  self->fd = -1;
  self->offset = 0;
  self->left = 0;
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  // The last dot counts: "a.tar.gz" gives "gz", ".gitignore" gives "gitignore", and a name without
  // a dot gives an empty string, which ends up as plain bytes.
  auto dot = name.rfind('.');
  // "gitignore" and "env" are whole names that begin with the dot.
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

GInputStream* file_range_stream(int fd, uint64_t offset, uint64_t length) {
  auto* stream = static_cast<RangeStream*>(g_object_new(tw_range_stream_get_type(), nullptr));
  stream->fd = fd;
  stream->offset = offset;
  stream->left = length;
  return G_INPUT_STREAM(stream);
}

std::string preview_content_type(const std::filesystem::path& path) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"png", "image/png"},       {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"webp", "image/webp"},    {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},   {"avif", "image/avif"},    {"ico", "image/x-icon"},
      {"mp4", "video/mp4"},       {"m4v", "video/mp4"},      {"webm", "video/webm"},
      {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},     {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},       {"wav", "audio/wav"},      {"ogg", "audio/ogg"},
      {"flac", "audio/flac"},     {"pdf", "application/pdf"},
  };
  static const std::set<std::string, std::less<>> kText = {
      "txt", "md",  "markdown", "log",  "csv",   "tsv",  "json", "xml", "yml",  "yaml", "toml", "ini",
      "cfg", "conf", "js",      "mjs",  "ts",    "tsx",  "jsx",  "rs",  "py",   "c",    "cc",   "cpp",
      "h",   "hpp", "cs",       "java", "kt",    "go",   "rb",   "php", "swift", "sh",  "ps1",  "bat",
      "cmd", "css", "scss",     "htm",  "html",  "sql",  "gitignore", "env"};
  std::string ext = lower_extension(path);
  if (auto it = kTypes.find(ext); it != kTypes.end()) return it->second;
  if (kText.count(ext)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

AssetAnswer::AssetAnswer(AssetAnswer&& o) noexcept
    : status(o.status), headers(std::move(o.headers)), body(o.take_body()), length(o.length) {}

AssetAnswer::~AssetAnswer() {
  if (body) g_object_unref(body);
}

// Clears the member, so the destructor no longer unrefs the stream. The move constructor relies on
// this to leave a single owner.
GInputStream* AssetAnswer::take_body() {
  GInputStream* b = body;
  body = nullptr;
  return b;
}

AssetAnswer open_preview_asset(const PreviewScope& scope, const std::filesystem::path& path,
                               std::optional<std::string_view> range, std::string_view origin) {
  AssetAnswer answer;
  answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  answer.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  auto file = scope.admitted(path);
  // The answer still has its default 404, and already carries the origin header, without which the
  // page's script could not read even the status.
  if (!file) return answer;
  // This runs on the main thread, and the file may have been replaced since
  // it was admitted: a FIFO would hold a plain open() until a writer came,
  // so the open never waits, and only a regular file is served. The body is
  // read as the page asks for it, off the main thread.
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return answer;
  struct stat st {};
  // Asks the descriptor and not the path, so the type and size belong to the very file that will
  // be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return answer;
  }
  AssetPlan plan = plan_asset_reply(static_cast<uint64_t>(st.st_size), range);
  answer.status = plan.status;
  for (auto& h : plan.headers) answer.headers.push_back(std::move(h));
  if (plan.status == 416) {
    ::close(fd);
    answer.headers.emplace_back("Content-Length", "0");
    return answer;
  }
  std::string type = preview_content_type(*file);
  answer.headers.emplace_back("Content-Type", type);
  // A picture shown by an <img> runs no script; opened any other way, its
  // scripts still must not run.
  if (type == "image/svg+xml") answer.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  answer.headers.emplace_back("Content-Length", std::to_string(plan.length));
  answer.length = plan.length;
  // The stream owns fd from here on; each earlier return after the open has to close it by hand.
  answer.body = file_range_stream(fd, plan.offset, plan.length);
  return answer;
}

AssetReply serve_preview_asset(const PreviewScope& scope, const std::filesystem::path& path,
                               std::optional<std::string_view> range, std::string_view origin) {
  AssetAnswer answer = open_preview_asset(scope, path, range, origin);
  AssetReply reply;
  reply.status = answer.status;
  reply.headers = std::move(answer.headers);
  // Finds the header or adds it, since a 404 answer comes without one.
  auto content_length = [&reply]() -> std::string& {
    for (auto& [name, value] : reply.headers) {
      if (name == "Content-Length") return value;
    }
    return reply.headers.emplace_back("Content-Length", "0").second;
  };
  if (!answer.body) {
    content_length() = "0";
    return reply;
  }
  reply.body.resize(answer.length);
  gsize got = 0;
  // Loops until the buffer is full, the stream ends or a read fails; `got` is set in each case, so
  // the body is cut to what really arrived.
  g_input_stream_read_all(answer.body, reply.body.data(), reply.body.size(), &got, nullptr, nullptr);
  reply.body.resize(got);
  content_length() = std::to_string(got);
  if (got < answer.length && reply.status == 206) {
    // Shrunk while we read: describe the bytes actually sent, or none.
    for (auto& [name, value] : reply.headers) {
      if (name != "Content-Range") continue;
      // The number starts after the 6 characters of "bytes ". If "bytes 2-4/10" yields only 2
      // bytes, first is 2 and end is 4, and the header becomes "bytes 2-3/4".
      uint64_t first = std::stoull(value.substr(6, value.find('-') - 6));
      uint64_t end = first + got;
      if (got == 0) {
        reply.status = 416;
        value = "bytes */" + std::to_string(first);
      } else {
        value = "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" + std::to_string(end);
      }
    }
  }
  return reply;
}

}  // namespace tw
