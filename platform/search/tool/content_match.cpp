#include "platform/search/tool/content_match.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/search/tool/text_fold.h"

#if TIDEWELL_FIND_OFFICE
#include <chrono>

#include "platform/office/office_text.h"
#endif

namespace tw::find {

namespace {

// The length of the front of `data` that does not end inside a UTF-8
// sequence.
size_t complete_prefix(std::string_view data) {
  size_t n = data.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(data[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (b < 0xC0) return n;            // ASCII, or a stray byte the folding replaces
    size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    return back < want ? n - back : n;
  }
  return n;
}

}  // namespace

ContentMatcher::ContentMatcher(std::vector<std::string> folded_words)
    : words_(std::move(folded_words)), found_(words_.size(), false), left_(words_.size()) {
  size_t longest = 0;
  for (size_t i = 0; i < words_.size(); ++i) {
    longest = std::max(longest, words_[i].size());
    if (words_[i].empty()) {
      found_[i] = true;
      --left_;
    }
  }
  keep_ = longest + 8;
}

bool ContentMatcher::feed(std::string_view raw) {
  if (left_ == 0) return true;
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_;
    joined.append(raw);
    raw = joined;
  }
  size_t cut = complete_prefix(raw);
  std::string rest(raw.substr(cut));
  scan(raw.substr(0, cut));
  pending_ = std::move(rest);
  return left_ == 0;
}

bool ContentMatcher::finish() {
  if (left_ != 0 && !pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    scan(last);
  }
  return left_ == 0;
}

void ContentMatcher::scan(std::string_view raw) {
  if (raw.empty() || left_ == 0) return;
  fold_text(raw, folded_);
  window_ = carry_;
  window_ += folded_;
  // A match that begins at the front of a carried tail was judged with the
  // piece before, unless that front is the start of the text.
  size_t from = carry_at_start_ ? 0 : 1;
  for (size_t i = 0; i < words_.size(); ++i) {
    if (!found_[i] && has_word_prefix(window_, words_[i], from)) {
      found_[i] = true;
      --left_;
    }
  }
  size_t start = window_.size() > keep_ ? window_.size() - keep_ : 0;
  while (start < window_.size() && (static_cast<unsigned char>(window_[start]) & 0xC0) == 0x80) ++start;
  carry_at_start_ = carry_at_start_ && start == 0;
  carry_.assign(window_, start);
}

bool is_office_document(std::string_view path) {
  static constexpr std::string_view kExtensions[] = {
      "docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm",
      "pptx", "pptm", "potx", "potm", "ppsx", "ppsm"};
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string_view ext = path.substr(dot + 1);
  for (auto known : kExtensions) {
    if (ext.size() == known.size() &&
        std::equal(ext.begin(), ext.end(), known.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b;
        })) {
      return true;
    }
  }
  return false;
}

namespace {

#if TIDEWELL_FIND_OFFICE
// One document may take this long to read; the rest of the search goes on.
constexpr auto kOfficeDeadline = std::chrono::seconds(5);

bool office_has_words(const std::string& path, const std::vector<std::string>& words) {
  // Searching is not previewing: the search's own, larger limits.
  auto doc = extract_document_text(path, Deadline::after(kOfficeDeadline), kSearchLimits);
  if (!doc) return false;
  ContentMatcher matcher(words);
  auto feed = [&](const std::string& text) { return matcher.feed(text) || matcher.feed("\n"); };
  for (const auto& block : doc->blocks) {
    if (auto* p = std::get_if<DocumentParagraph>(&block)) {
      if (feed(p->text)) return true;
    } else if (auto* t = std::get_if<DocumentTable>(&block)) {
      for (const auto& row : t->rows) {
        for (const auto& cell : row) {
          if (feed(cell)) return true;
        }
      }
    }
  }
  for (const auto& sheet : doc->sheets) {
    for (const auto& row : sheet.rows) {
      for (const auto& cell : row.cells) {
        if (feed(cell)) return true;
      }
    }
  }
  for (const auto& slide : doc->slides) {
    for (const auto& paragraph : slide) {
      if (feed(paragraph)) return true;
    }
  }
  return matcher.finish();
}
#else
bool office_has_words(const std::string&, const std::vector<std::string>&) { return false; }
#endif

constexpr size_t kReadChunk = 64 * 1024;

// Opens a regular file for reading without following a final link, without
// waiting on a FIFO that took the file's place, and without touching its
// access time where the owner allows it.
int open_regular(const std::string& path) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), flags);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool text_has_words(const std::string& path, const std::vector<std::string>& words) {
  int fd = open_regular(path);
  if (fd < 0) return false;
  thread_local std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  ContentMatcher matcher(words);
  uint64_t total = 0;
  bool found = false;
  while (total < kTextCap) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, kTextCap - total));
    ssize_t n = ::read(fd, buffer.get(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (total < kBinarySniff) {
      size_t sniff = std::min<size_t>(static_cast<size_t>(n), kBinarySniff - total);
      if (std::memchr(buffer.get(), 0, sniff)) {
        ::close(fd);
        return false;
      }
    }
    total += static_cast<uint64_t>(n);
    if (matcher.feed(std::string_view(buffer.get(), static_cast<size_t>(n)))) {
      found = true;
      break;
    }
  }
  ::close(fd);
  return found || matcher.finish();
}

}  // namespace

bool file_has_words(const std::string& path, const std::vector<std::string>& words) {
  if (is_office_document(path)) return office_has_words(path, words);
  return text_has_words(path, words);
}

}  // namespace tw::find
