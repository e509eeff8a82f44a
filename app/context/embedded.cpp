/*
 * Finds an entry in a table written by the embed tool, by a linear scan in which the first match
 * wins, and turns it back into the original bytes.
 */
#include "app/context/embedded.h"

#include <zlib.h>

namespace tw {

Result<std::string, std::string> file_bytes(const EmbeddedFile& file) {
  if (!file.compressed) return std::string(reinterpret_cast<const char*>(file.data), file.size);
  std::string out(file.raw_size, '\0');
  uLongf out_len = static_cast<uLongf>(out.size());
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len, file.data,
                      static_cast<uLong>(file.size));
  // uncompress also returns Z_OK for data shorter than the buffer, so the length is compared too.
  if (rc != Z_OK || out_len != file.raw_size) {
    return Err{std::string("embedded file ") + file.path + " does not inflate: zlib code " +
               std::to_string(rc)};
  }
  return out;
}

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view path) {
  for (const EmbeddedFile& f : table) {
    if (path == f.path) return &f;
  }
  return nullptr;
}

}  // namespace tw
