// What an extension can do that is worth a look: findings with a level, the
// extension's level (its highest finding's), and the sites it can reach.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/browser_extensions/extension_scanner.h"

namespace tw {

enum class Level { low = 0, medium = 1, high = 2 };

std::string_view level_name(Level level);

struct Finding {
  std::string key;
  Level level = Level::low;
  bool operator==(const Finding&) const = default;
};

struct Assessment {
  std::vector<Finding> findings;  // highest level first
  Level level = Level::low;
  std::vector<std::string> sites;  // at most 20; empty when it reaches every site
  uint64_t site_count = 0;
};

Assessment assess_extension(const BrowserExtension& extension);

}  // namespace tw
