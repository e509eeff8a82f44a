// Reading the dpkg database: which package installed a path, the checksum it
// recorded for it, and the package's maintainer. Pure text handling, kept
// apart from the file reads so it can be tested with small fixtures.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tw::dpkg {

// The names under which dpkg may have recorded an absolute path: the path
// itself and, on a merged-/usr system, its twin ("/usr/bin/x" <-> "/bin/x").
std::vector<std::string> path_aliases(std::string_view path);

// The MD5 (lower-case hex) that an "md5sums" file records for `path`
// (absolute; the file lists paths without the leading "/").
std::optional<std::string> md5sum_for(std::string_view md5sums_text, std::string_view path);

struct PackageRecord {
  std::string package;       // "coreutils"
  std::string architecture;  // "amd64", "all"
  std::string maintainer;    // "Michael Stone <mstone@debian.org>"
  std::map<std::string, std::string> conffiles;  // path -> md5
};

// The records of the status file whose package name is in `wanted`.
std::vector<PackageRecord> parse_status(std::string_view status_text, const std::set<std::string>& wanted);

// The info file stem ("libc6:amd64", "coreutils") split into the package
// name and the architecture it names (empty when none).
std::pair<std::string, std::string> split_stem(std::string_view stem);

}  // namespace tw::dpkg
