// Build step: writes a C++ source file that holds a set of files, so the
// program carries its pages and catalogues inside itself.
//
//   tw_embed --out FILE.cpp --name TABLE [--compress] [--hash-scripts]
//            (--dir ROOT | KEY=PATH ...)
//
// --dir embeds every file below ROOT under its path from ROOT ("/index.html").
// KEY=PATH embeds one file under KEY. --hash-scripts adds TABLE_script_hashes:
// the CSP hash source ('sha256-' + Base64 digest + ') of every ".js" file.
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One file to embed. The key ends up in the written table as the lookup path; the path is where
// the bytes are read from during the build and appears only in error messages.
struct Entry {
  std::string key;
  fs::path path;
};

// False means the file could not be opened. An empty file gives an empty string and true:
// inserting an empty buffer sets the failbit of s, which is not looked at.
bool read_whole(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::string base64(const unsigned char* data, size_t n) {
  // Base64 makes 4 characters of each started group of 3 bytes, and EVP_EncodeBlock adds a NUL
  // that its return value leaves out. A 32-byte digest needs 4 * 11 + 1 = 45 bytes here and is cut
  // to 44 below.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, len) + "'";
}

// Octal escapes of a fixed width never run into the next character.
void write_literal(std::ostream& out, const std::string& bytes) {
  out << '"';
  size_t col = 0;
  for (unsigned char c : bytes) {
    // Room for the backslash, three digits and the NUL; the largest byte, 255, gives \377.
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out << buf;
    // After 40 bytes the literal is closed and a new one opened on the next line; the compiler
    // joins adjacent literals. When the length is a multiple of 40 the last piece is empty and
    // adds nothing.
    if (++col == 40) {
      out << "\"\n    \"";
      col = 0;
    }
  }
  out << '"';
}

// Quotes a key or hash for the generated source, escaping the two characters that would otherwise
// end the literal or start an escape.
std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Exit code 2 means a bad command line, 1 a file that could not be listed, read, compressed or
// written. The whole source is built in memory before the output is opened, so a failure on an
// input leaves an earlier output file as it was.
int main(int argc, char** argv) {
  std::string out_path, name;
  bool compress = false, hash_scripts = false;
  std::vector<Entry> entries;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that needs a value but stands last fails this test, drops through the chain and is
    // reported as an unknown argument.
    if (a == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else if (a == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (a == "--compress") {
      compress = true;
    } else if (a == "--hash-scripts") {
      hash_scripts = true;
    } else if (a == "--dir" && i + 1 < argc) {
      fs::path root = argv[++i];
      std::error_code ec;
      // Stepping with increment(ec) instead of a range-based for turns a listing error into an
      // error code. The loop then ends, and the check below it reports the error.
      for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
        // Folders get no entry of their own, but the iterator still descends into them.
        if (!it->is_regular_file()) continue;
        // With root "web", the file web/assets/a.js gets the key "/assets/a.js"; generic_string
        // keeps forward slashes.
        entries.push_back({"/" + fs::relative(it->path(), root).generic_string(), it->path()});
      }
      if (ec) {
        std::cerr << "tw_embed: cannot list " << root << ": " << ec.message() << "\n";
        return 1;
      }
    } else if (auto eq = a.find('='); eq != std::string::npos) {
      // The split is at the first '=', so a path may contain one but a key may not: "en=a=b.json"
      // gives key "en" and path "a=b.json".
      entries.push_back({a.substr(0, eq), a.substr(eq + 1)});
    } else {
      std::cerr << "tw_embed: unknown argument " << a << "\n";
      return 2;
    }
  }
  if (out_path.empty() || name.empty()) {
    std::cerr << "tw_embed: --out and --name are required\n";
    return 2;
  }
  // Directory order is unspecified; sorting by key keeps the output the same from build to build.
  // Duplicate keys are not merged.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::ostringstream src;
  src << "// Written by tw_embed at build time.\n#include \"app/context/embedded.h\"\n\n"
      << "namespace tw::generated {\nnamespace {\n";
  // Rows are collected aside because the table can only follow the arrays f0, f1 and so on that it
  // points to.
  std::vector<std::string> rows, hashes;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string raw;
    if (!read_whole(entries[i].path, raw)) {
      std::cerr << "tw_embed: cannot read " << entries[i].path << "\n";
      return 1;
    }
    std::string stored = raw;
    if (compress) {
      // compress2 takes len as the room available and returns the length used in it, so the buffer
      // starts at the worst case and is cut afterwards.
      uLongf len = compressBound(static_cast<uLong>(raw.size()));
      stored.assign(len, '\0');
      if (compress2(reinterpret_cast<Bytef*>(stored.data()), &len,
                    reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                    Z_BEST_COMPRESSION) != Z_OK) {
        std::cerr << "tw_embed: cannot compress " << entries[i].path << "\n";
        return 1;
      }
      stored.resize(len);
    }
    // The hash covers the raw bytes even with --compress, because a browser hashes the script text
    // it runs.
    if (hash_scripts && entries[i].key.ends_with(".js")) hashes.push_back(csp_hash(raw));
    // An array initialised from a literal also holds the closing NUL, so sizeof would be one too
    // large; the row carries the real length. That NUL also keeps the array of an empty file
    // valid.
    src << "const unsigned char f" << i << "[] =\n    ";
    write_literal(src, stored);
    src << ";\n";
    // The order must match the fields of EmbeddedFile: path, data, size, raw_size, compressed. An
    // uncompressed 10-byte file gives {"/a", f0, 10, 10, false}.
    rows.push_back("{" + c_string(entries[i].key) + ", f" + std::to_string(i) + ", " +
                   std::to_string(stored.size()) + ", " + std::to_string(raw.size()) + ", " +
                   (compress ? "true" : "false") + "}");
  }
  src << "}  // namespace\n\n";
  // A zero-length array is not C++; an empty table still gets one unused slot.
  src << "extern const EmbeddedFile " << name << "[] = {\n";
  for (const auto& r : rows) src << "    " << r << ",\n";
  if (rows.empty()) src << "    {\"\", nullptr, 0, 0, false},\n";
  // A const object at namespace scope is local to its source file unless marked extern, so other
  // files could not link to it. The count comes from the rows, so it is 0 when only the filler
  // slot is present.
  src << "};\nextern const size_t " << name << "_count = " << rows.size() << ";\n";
  if (hash_scripts) {
    src << "extern const char* const " << name << "_script_hashes[] = {\n";
    for (const auto& h : hashes) src << "    " << c_string(h) << ",\n";
    // The closing nullptr keeps the array from being empty when there are no scripts, and the
    // count leaves it out.
    src << "    nullptr,\n};\nextern const size_t " << name << "_script_hash_count = " << hashes.size()
        << ";\n";
  }
  src << "}  // namespace tw::generated\n";

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << src.str();
  // A failed open shows up here as well, since writing to an unopened stream sets its error state.
  if (!out) {
    std::cerr << "tw_embed: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}
