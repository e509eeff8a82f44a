// The user's own files: the home folder and what lies in it outside its
// hidden folders (any component below the home folder that starts with
// "."), where programs keep their settings, caches and package trees. A
// search ranks them first (hit_rank.h) and checks them against the disk at
// each query (index_search.h); everything else, hidden folders of the home
// folder included, is answered from the index as it was last built.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::find {

class UsersFiles {
 public:
  // `home`: the home folder as a real absolute path, or none (then nothing
  // is the user's own). Not explicit: the home folder alone says it all.
  UsersFiles(std::optional<std::string> home = std::nullopt);

  const std::optional<std::string>& home() const { return home_; }

  // Inside the home folder (or the home folder itself) and in none of its
  // hidden folders, nor hidden itself.
  bool holds(std::string_view path) const;
  // The same for the path of `name` in `folder`, without spelling it.
  bool holds(std::string_view folder, std::string_view name) const;
  // What a folder's names are: the user's own unless hidden, the home
  // folder's own name alone (in the folder that holds it), or none. Found
  // once for a folder, it answers holds() for each of its names.
  enum class NamesIn : unsigned char { none, visible, home };
  NamesIn names_in(std::string_view folder) const;
  bool holds(NamesIn folder, std::string_view name) const;
  // For a path in a hidden folder of the home folder (or hidden itself):
  // its bytes up to and including the "." that begins its first hidden
  // component. Every path that begins with them is hidden too, whatever
  // follows. Empty for any other path.
  std::string_view hidden_prefix(std::string_view path) const;

 private:
  // What follows the home folder in `path` ("" for the home folder, from
  // its "/" on for a path inside it), or none outside it.
  std::optional<std::string_view> below_home(std::string_view path) const;

  std::optional<std::string> home_;
};

}  // namespace tw::find
