// The application's version and release channel: the shell reports them,
// the usage ping and crash records carry them, scan timings are kept per
// version. One place, so a release changes them once.
#pragma once

namespace tw {

inline constexpr char kAppVersion[] = "0.4.0";
inline constexpr char kAppChannel[] = "official";

}  // namespace tw
