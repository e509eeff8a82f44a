// A throw-away folder for tests that need real files: made under the system's
// temporary folder, or under `parent` where given, removed with everything
// in it when the value goes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tw::testing {

class TempTree {
 public:
  TempTree() : TempTree(std::filesystem::temp_directory_path()) {}
  explicit TempTree(const std::filesystem::path& parent) {
    std::string templ = (parent / "tw-tree-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void dir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }

  // Writes `size` bytes of real data (not a sparse file), making parents.
  void file(const std::string& rel, size_t size, char fill = 'x') const {
    auto p = std::filesystem::path(path(rel));
    std::filesystem::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("open failed: " + p.string());
    std::string chunk(65536, fill);
    size_t left = size;
    while (left > 0) {
      size_t n = left < chunk.size() ? left : chunk.size();
      if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) break;
      left -= n;
    }
    ::close(fd);
  }

  void link(const std::string& existing, const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::filesystem::create_hard_link(path(existing), path(rel));
  }
  void symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::create_symlink(target, path(rel));
  }

 private:
  std::string root_;
};

}  // namespace tw::testing
