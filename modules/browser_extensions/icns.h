// The PNG image to show from an ICNS icon file: the smallest of at least 64
// pixels, else the largest; of equal sizes the first. Only PNG-encoded
// entries count. Used where a browser ships its icon as an ICNS file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

std::optional<std::string> choose_icns_png(std::string_view data);

// The icon file an application's "CFBundleIconFile" names: ".icns" appended
// unless already there. None when the name could leave the application's
// "Resources" folder (a "/", a NUL or "..").
std::optional<std::string> icns_file_name(std::string_view bundle_icon_file);

// Of several PNG images by pixel size, whether `candidate` replaces `taken`
// under the rule above.
bool better_icon_size(unsigned taken, unsigned candidate);

}  // namespace tw
