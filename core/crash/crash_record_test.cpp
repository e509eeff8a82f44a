/*
 * Checks the crash record format, the reduction of paths and thread names, and the reading and
 * clearing of the file. The pure functions are tested with tables of inputs and results. The file
 * tests each work in a fresh folder under /tmp that is removed when the test ends. They write
 * through the atomic writer and read back with the reader under test.
 */
#include "core/crash/crash_record.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/atomic_file.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  // mkdtemp replaces the X's in place, so the template has to be a writable array.
  TempDir() {
    char tmpl[] = "/tmp/tw-crash-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Records made here differ only in `time`, which therefore tells which ones survived.
CrashRecord record(uint64_t time) { return {time, "0.4.0", "official", "linux-12", "main", "core/x.cpp:1:2"}; }

TEST(CrashRecord, SerializesCompactInFieldOrder) {
  CrashRecord r{1700000000, "0.4.0", "official", "linux-12", "disk-scan", "core/host.cpp:12:5"};
  EXPECT_EQ(r.serialize(),
            R"({"time":1700000000,"version":"0.4.0","channel":"official","os":"linux-12",)"
            R"("thread":"disk-scan","at":"core/host.cpp:12:5"})");
  // The round trip compares all the fields, through the defaulted operator==.
  EXPECT_EQ(CrashRecord::deserialize(r.serialize()), r);
}

TEST(CrashRecord, DeserializeRules) {
  // Every string member but no braces and no "time", so each case can add its own time or leave it
  // out.
  const std::string good =
      R"("version":"v","channel":"c","os":"o","thread":"t","at":"a")";
  struct Case {
    std::string line;
    bool ok;
  } cases[] = {
      {"{\"time\":5," + good + "}", true},
      {" \t{\"time\":5," + good + "}\r\n", true},
      {"{\"extra\":[1,2],\"time\":5," + good + "}", true},  // unknown keys are skipped
      {R"([5,"v","c","o","t","a"])", true},
      {"{\"time\":5,\"time\":6," + good + "}", false},  // a key twice
      {"{" + good + "}", false},                        // time missing
      {"{\"time\":-1," + good + "}", false},
      {"{\"time\":5.0," + good + "}", false},
      {"{\"time\":\"5\"," + good + "}", false},
      {"{\"time\":18446744073709551616," + good + "}", false},  // beyond 64 bits
      {R"({"time":5,"version":1,"channel":"c","os":"o","thread":"t","at":"a"})", false},
      {"{\"time\":5," + good + "} x", false},
      {R"([5,"v","c","o","t"])", false},
      {R"([5,"v","c","o","t","a","b"])", false},
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CrashRecord::deserialize(c.line).has_value(), c.ok) << c.line;
  // The largest 64-bit value still fits; the table above refuses the number after it.
  EXPECT_EQ(CrashRecord::deserialize(std::string(R"({"time":18446744073709551615,)") + good + "}")->time,
            18446744073709551615ull);
}

TEST(CrashRecord, ReduceSourcePath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"core/src/host", "core/src/host"},
      {"/build/deps/widget-1.2/src/lib", "widget-1.2/src/lib"},
      {"/a/src/b/src/c", "b/src/c"},
      {"/src/main", "main"},
      {"../lib/file", "file"},
      {"core\\src\\host", "core/src/host"},
      {"/home/dev/tidewell/core/host.cpp", "host.cpp"},
      {"C:\\work\\src\\a.rs", "work/src/a.rs"},
      {"core//host.cpp", "core/host.cpp"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reduce_source_path(c.in), c.out) << c.in;
}

TEST(CrashRecord, CleanThreadName) {
  struct Case {
    const char* name;
    bool main;
    const char* out;
  } cases[] = {
      {"disk-scan", false, "disk-scan"},
      {"break-reminder", false, "break-reminder"},
      {"Scan", false, "other"},
      {"Update-Check", false, "other"},
      {"ping2", false, "ping"},
      {"_work_", false, "work"},
      {"--", false, "other"},
      {"", true, "main"},
      {"", false, "unnamed"},
      {"main", true, "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_thread_name(c.name, c.main), c.out) << c.name;
  // Forty letters are cut to the limit of 32.
  EXPECT_EQ(clean_thread_name(std::string(40, 'a'), false), std::string(32, 'a'));
  // The 32nd character is the "-", which is then trimmed; the "b" behind it was already cut off.
  EXPECT_EQ(clean_thread_name(std::string(31, 'a') + "-b", false), std::string(31, 'a'));
}

TEST(CrashRecord, ClockBefore1970IsZero) {
  using namespace std::chrono;
  // Five seconds before 1970 is clamped, not wrapped to a huge unsigned number.
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-5))), 0u);
  // 1999 ms rounds down to one whole second.
  EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(1999))), 1u);
}

TEST(CrashRecord, ReaderSkipsBrokenLinesAndKeepsTheLastTen) {
  TempDir dir;
  // The folder is still empty here, so a missing file reads as no records.
  EXPECT_TRUE(read_crash_records(dir.path()).empty());
  std::string text;
  for (uint64_t i = 1; i <= 12; ++i) {
    // Odd records end in CR LF and even ones in LF alone; both must read the same.
    text += record(i).serialize() + (i % 2 ? "\r\n" : "\n");
    // Adds a broken line and an empty one in the middle, and neither may count as a record.
    if (i == 6) text += "{broken\n\n";
  }
  text += record(13).serialize();  // a last line without a line feed still counts
  ASSERT_TRUE(write_file_atomic(dir.path() / kCrashFile, text).ok());
  auto records = read_crash_records(dir.path());
  ASSERT_EQ(records.size(), 10u);
  // Thirteen records are readable, times 1 to 13, and the last ten of them begin at 4.
  EXPECT_EQ(records.front().time, 4u);
  EXPECT_EQ(records.back().time, 13u);
}

TEST(CrashRecord, ClearDeletesAndToleratesAMissingFile) {
  TempDir dir;
  // Nothing has been written yet, so this is the case of the missing file.
  EXPECT_TRUE(clear_crash_records(dir.path()).ok());
  ASSERT_TRUE(write_file_atomic(dir.path() / kCrashFile, crash_file_text({record(1)})).ok());
  EXPECT_TRUE(clear_crash_records(dir.path()).ok());
  EXPECT_FALSE(fs::exists(dir.path() / kCrashFile));

  // Puts a folder where the file belongs; unlink refuses it with EISDIR, whose text is checked
  // below.
  fs::create_directories(dir.path() / kCrashFile / "x");  // cannot be unlinked
  auto failed = clear_crash_records(dir.path());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().key(), "error.crash.clear");
  EXPECT_EQ(*failed.error().param("detail"), "Is a directory");
}

}  // namespace
}  // namespace tw
