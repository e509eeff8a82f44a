/*
 * Captures stderr and compares exact bytes, including an empty text, which still gives its area, a
 * blank and the newline.
 */
#include "core/log.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Log, EveryLineCarriesItsAreaAndEndsTheLine) {
  ::testing::internal::CaptureStderr();
  log_line("disk", "could not write /x: No space left on device");
  log_line("shell", "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[disk] could not write /x: No space left on device\n[shell] \n");
}

}  // namespace
}  // namespace tw
