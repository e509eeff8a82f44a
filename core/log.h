// Every line the program writes to stderr goes through here, so each one says
// which area it comes from: "[area] text". A line is written whole, so lines
// from different threads never run into each other.
#pragma once

#include <string_view>

namespace tw {

void log_line(std::string_view area, std::string_view text);

}  // namespace tw
