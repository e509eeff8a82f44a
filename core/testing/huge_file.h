// For the fuzz targets of readers of files: the inputs they are given are
// small, so each also checks once that a file larger than memory under the
// name it reads is refused at once, before anything is allocated for it (a
// sanitized build stops at an allocation that large).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/testing/odd_files.h"

namespace tw::testing {

// Makes a fresh folder holding a file larger than memory named `name`, runs
// `check` on its path and removes the folder; aborts when the check fails.
template <class Check>
void check_huge_file(const std::string& name, Check check) {
  char tmpl[] = "/tmp/tw-fuzz-huge-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  std::filesystem::path file = std::filesystem::path(tmpl) / name;
  plant_odd(file, Odd::huge, "{}");
  bool ok = check(file);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  if (!ok) ::abort();
}

}  // namespace tw::testing
