// Things that may sit in the data folder under a state file's name: a FIFO
// (whose plain open() blocks for good), symbolic links (which a careless
// save writes through) and a file larger than memory (which a careless read
// allocates for). Tests plant each one and check that reads refuse it at once
// and that writes leave what a link points at untouched.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tw::testing {

enum class Odd { fifo, link_to_file, dangling_link, folder, huge };

inline const std::vector<Odd>& all_odd_kinds() {
  static const std::vector<Odd> kinds{Odd::fifo, Odd::link_to_file, Odd::dangling_link, Odd::folder, Odd::huge};
  return kinds;
}

// A sparse file of this size stands for any file larger than memory: it takes
// no room on disk, and reading it whole would never end.
inline constexpr uintmax_t kHugeFileBytes = uintmax_t{1} << 40;  // 1 TiB

inline const char* odd_name(Odd kind) {
  switch (kind) {
    case Odd::fifo: return "a FIFO";
    case Odd::link_to_file: return "a link to a file";
    case Odd::dangling_link: return "a dangling link";
    case Odd::folder: return "a folder";
    case Odd::huge: return "a file larger than memory";
  }
  return "?";
}

// What a planted link points at, so a test can check it was left alone.
struct Planted {
  std::filesystem::path victim;  // empty unless a link to a file was planted
  std::string victim_text;
};

inline std::string read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts `kind` at `path` (its folder is created); a link to a file points at
// `path` + ".victim" beside a folder of its own, holding `victim_text`.
inline Planted plant_odd(const std::filesystem::path& path, Odd kind, const std::string& victim_text = "victim") {
  namespace fs = std::filesystem;
  fs::create_directories(path.parent_path());
  std::error_code ec;
  fs::remove_all(path, ec);
  Planted out;
  switch (kind) {
    case Odd::fifo:
      ::mkfifo(path.c_str(), 0600);
      break;
    case Odd::link_to_file: {
      fs::path aside = path.parent_path() / ".victims";
      fs::create_directories(aside);
      out.victim = aside / (path.filename().string() + ".victim");
      std::ofstream(out.victim, std::ios::binary) << victim_text;
      out.victim_text = victim_text;
      fs::create_symlink(out.victim, path);
      break;
    }
    case Odd::dangling_link:
      fs::create_symlink(path.parent_path() / "nowhere" / "missing", path);
      break;
    case Odd::folder:
      fs::create_directories(path / "inside");
      break;
    case Odd::huge:
      std::ofstream(path, std::ios::binary) << victim_text;
      fs::resize_file(path, kHugeFileBytes);
      break;
  }
  return out;
}

// True when what the link pointed at still holds its text.
inline bool victim_untouched(const Planted& p) {
  return p.victim.empty() || read_whole(p.victim) == p.victim_text;
}

}  // namespace tw::testing
