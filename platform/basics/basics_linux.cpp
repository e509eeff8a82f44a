/*
 * Answers questions about the user's surroundings from environment variables, the password
 * database and the os-release files. The public functions gather raw values and hand the decisions
 * to the pure helpers in basics_internal, which touch nothing outside their arguments. Nothing is
 * cached, so a changed variable shows at the next call. data_dir asks standard_home while home_dir
 * may pass HOME by, so inside a sandbox the two can go by different home folders.
 */
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/atomic_file.h"
#include "platform/basics/basics.h"

namespace tw {

namespace basics_internal {

// The first usable candidate wins: "/x/data" gives "/x/data/Tidewell", while "relative/data" with
// the home "/home/u" falls through to "/home/u/.local/share/Tidewell".
std::filesystem::path resolve_data_dir(std::optional<std::string_view> xdg_data_home,
                                       std::optional<std::filesystem::path> home,
                                       const std::filesystem::path& temp_dir) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules.
  if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
    return std::filesystem::path(*xdg_data_home) / "Tidewell";
  }
  if (home && !home->empty()) return *home / ".local" / "share" / "Tidewell";
  return temp_dir / "Tidewell";
}

std::string os_tag_from_version(std::string_view version) {
  // Without a dot, find gives npos and substr keeps the whole text, so "22.04" gives "22" and "12"
  // stays "12". An empty major part, as in ".5", has no character to reject and gives "linux-".
  std::string_view major = version.substr(0, version.find('.'));
  for (char c : major) {
    if (c < '0' || c > '9') return "linux-unknown";
  }
  return "linux-" + std::string(major);
}

namespace {

// A shell-style value of os-release: bare, or in double or single quotes;
// inside double quotes a backslash takes the next character as it is.
std::optional<std::string> unquote(std::string_view v) {
  if (v.empty() || (v.front() != '"' && v.front() != '\'')) return std::string(v);
  char q = v.front();
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    // Whatever follows the closing quote on the line is dropped.
    if (c == q) return out;
    // The bounds check keeps a backslash at the very end from reading past the text.
    if (q == '"' && c == '\\' && i + 1 < v.size()) c = v[++i];
    out += c;
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::string os_tag_from_os_release(std::string_view text) {
  std::optional<std::string> version;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The line is taken off the text before it is examined, so that the `continue` below still
    // makes progress. A last line without a newline leaves the text empty and ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view key = "VERSION_ID=";
    // The key must open the trimmed line, so neither "# VERSION_ID=9" nor "MY_VERSION_ID=8"
    // matches.
    if (line.substr(0, key.size()) != key) continue;
    version = unquote(line.substr(key.size()));  // the last assignment counts
  }
  // None here means that no line matched or that the last match lacked its closing quote, even
  // when an earlier one was well formed.
  if (!version) return "linux-unknown";
  return os_tag_from_version(*version);
}

bool wayland_session(std::optional<std::string_view> session_type, std::optional<std::string_view> wayland_display) {
  // An unset optional equals no string, so an unset type falls through to the display just as
  // "tty" does.
  if (session_type == "wayland") return true;
  if (session_type == "x11") return false;
  return wayland_display && !wayland_display->empty();
}

}  // namespace basics_internal

namespace {

// Copies the value, because getenv's pointer can go stale when the environment changes. A variable
// set to nothing stays distinct from an unset one.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> passwd_home() {
  std::vector<char> buf(4096);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // ERANGE means that the entry's strings did not fit. The buffer doubles from 4096 bytes up to 1
  // MiB, and if that is still too small the loop ends with `found` null.
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (!found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
  // pw_dir points into `buf`, so the path must be built before this function returns.
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> standard_home() {
  auto h = env("HOME");
  if (h && !h->empty()) return std::filesystem::path(*h);
  return passwd_home();
}

}  // namespace

std::filesystem::path data_dir() {
  auto xdg = env("XDG_DATA_HOME");
  auto tmp = env("TMPDIR");
  std::filesystem::path temp_dir = tmp && !tmp->empty() ? std::filesystem::path(*tmp) : "/tmp";
  // The view points into the local `xdg`, which outlives the call.
  return basics_internal::resolve_data_dir(xdg ? std::optional<std::string_view>(*xdg) : std::nullopt, standard_home(),
                                           temp_dir);
}

std::filesystem::path data_file(std::string_view name) { return data_dir() / std::string(name); }

uint64_t now_secs() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

std::string os_version() {
  // The first file that can be read decides, even when it yields "linux-unknown".
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = read_file(path, 1 << 20);
    if (text.ok()) return basics_internal::os_tag_from_os_release(*text);
  }
  return "linux-unknown";
}

bool wayland_session() {
  auto type = env("XDG_SESSION_TYPE");
  auto display = env("WAYLAND_DISPLAY");
  return basics_internal::wayland_session(type ? std::optional<std::string_view>(*type) : std::nullopt,
                                          display ? std::optional<std::string_view>(*display) : std::nullopt);
}

bool is_sandboxed() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

std::optional<std::filesystem::path> home_dir() { return is_sandboxed() ? passwd_home() : standard_home(); }

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes, a started group included: 4 bytes give (4 + 2)
  // / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the cast to uint8_t, a byte from 0x80 up would be sign-extended where char is signed
    // and spoil the higher bits.
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left fills two characters and two fill three, with "=" making up the four. "f" is
    // 0x66, so n is 0x660000 and its top two groups are 25 and 32, which gives "Zg==".
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string data_url(std::string_view media_type, std::string_view bytes) {
  return "data:" + std::string(media_type) + ";base64," + base64_encode(bytes);
}

void remove_legacy_popups() {
  std::error_code ignored;
  // The overload with an error code reports file system errors there instead of throwing.
  std::filesystem::remove(data_file("popups.json"), ignored);
}

}  // namespace tw
