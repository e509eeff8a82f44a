// Test programs that run the search tool or the reading phase include this:
// both find the name index through XDG_CACHE_HOME, and an empty cache
// folder of the program's own keeps the user's index out of the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/disk/testing/temp_tree.h"

namespace tw::testing {

class EmptyCache : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("XDG_CACHE_HOME", cache_.root().c_str(), 1); }

 private:
  TempTree cache_;
};

inline const auto* const kEmptyCache = ::testing::AddGlobalTestEnvironment(new EmptyCache);

}  // namespace tw::testing
