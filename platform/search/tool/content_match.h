// Whether a file's text holds words beginning with given words. Plain text
// files are read in chunks and folded as they stream by, so a match in the
// first page ends the read; a file with a NUL byte in its first 8 KiB is not
// text. Word, Excel and PowerPoint files are read through the Office reader
// where it is built in, with the search's limits (8 Mi characters, every
// row and column, up to 5 seconds a document), not the preview's. Reading
// stops after kTextCap bytes of one file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::find {

inline constexpr uint64_t kTextCap = 32ull << 20;
inline constexpr size_t kBinarySniff = 8192;

// Feeds text in pieces of any size (a UTF-8 sequence may be split between
// two pieces) and tells when every word has been seen at a word start.
class ContentMatcher {
 public:
  explicit ContentMatcher(std::vector<std::string> folded_words);
  // True once every word has been found.
  bool feed(std::string_view raw);
  bool finish();
  bool all_found() const { return left_ == 0; }

 private:
  void scan(std::string_view raw);

  std::vector<std::string> words_;
  std::vector<bool> found_;
  size_t left_ = 0;
  size_t keep_ = 0;        // folded bytes carried from one piece to the next
  std::string pending_;    // an unfinished UTF-8 sequence at the end of a piece
  std::string carry_;      // the tail of the folded text so far
  bool carry_at_start_ = true;  // carry_ begins at the start of the text
  std::string folded_;
  std::string window_;
};

// Whether the file at `path` is one the Office reader understands.
bool is_office_document(std::string_view path);

// Reads the file (not following a final symbolic link) and answers whether
// its text holds all `folded_words`. Files that cannot be read, and files
// that are not text, do not match.
bool file_has_words(const std::string& path, const std::vector<std::string>& folded_words);

}  // namespace tw::find
