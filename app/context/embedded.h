// Files compiled into the program: the pages with their scripts, styles and
// pictures, and the translation catalogues. A build step writes the tables;
// each entry is either stored as is or zlib-compressed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw {

struct EmbeddedFile {
  const char* path;           // "/index.html", "/assets/main-1a2b3c.js", or a catalogue code
  const unsigned char* data;  // stored bytes
  size_t size;                // stored length
  size_t raw_size;            // length once inflated
  bool compressed;
};

// The stored bytes as the original file; an error text when a compressed entry
// does not inflate to its recorded length (a broken build).
Result<std::string, std::string> file_bytes(const EmbeddedFile& file);

// Exact lookup by path; nothing when the table has no such entry.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view path);

}  // namespace tw
