// A file's time as nanoseconds since 1970, in 128 bits. File systems keep
// the seconds in 64 bits, so the nanoseconds of a time after April 2262 or
// before September 1677 do not fit in 64: squeezed into them they wrap, and
// a file dated 2300 would rank as the oldest. In 128 bits every time a file
// system can hold has its place in the order, and the sums made of times (a
// step between two, a margin taken off) cannot overflow either.
#pragma once

#include <cstdint>

namespace tw::find {

using FileTime = __int128;
using FileTimeBits = unsigned __int128;

inline constexpr FileTime kNanosecondsPerSecond = 1'000'000'000;

constexpr FileTime file_time(int64_t seconds, int64_t nanoseconds) {
  return FileTime{seconds} * kNanosecondsPerSecond + nanoseconds;
}

}  // namespace tw::find
