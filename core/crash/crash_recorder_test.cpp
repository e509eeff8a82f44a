/*
 * Drives the crash recorder in two ways: by appending records directly in the test process, and by
 * crashing a death test's child, after which the parent reads the crash file the child left
 * behind. Parent and child work in the same folder, whose path travels in an environment variable
 * set by the fixture; the parent creates it and removes it. Since the child runs its test from the
 * top, whatever stands before an EXPECT_EXIT happens in both processes and must bear being
 * repeated.
 */
#include "core/crash/crash_recorder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>

#include "core/atomic_file.h"
#include "core/testing/odd_files.h"
#include "core/thread.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class CrashRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the child starts the test binary afresh instead of going on from a bare fork,
    // so the handlers and threads it sets up begin in a new process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test's child runs SetUp again: it takes the parent's folder
    // from the environment.
    if (const char* inherited = std::getenv("TW_CRASH_TEST_DIR")) {
      root_ = inherited;
      child_ = true;
    } else {
      char tmpl[] = "/tmp/tw-crashrec-XXXXXX";
      // mkdtemp writes the chosen name over the X's, which is why tmpl is a writable array and not
      // a pointer to a literal.
      root_ = ::mkdtemp(tmpl);
      ::setenv("TW_CRASH_TEST_DIR", root_.c_str(), 1);
    }
    data_ = root_ / "nested" / "Tidewell";  // missing until the first record
  }
  void TearDown() override {
    // A child must not delete the folder its parent has yet to read. The parent also clears the
    // variable, or the next test in this process would take itself for a child and reuse a removed
    // folder.
    if (child_) return;
    ::unsetenv("TW_CRASH_TEST_DIR");
    fs::remove_all(root_);
  }
  CrashRecorderSetup setup() const { return {"0.4.0", "official", "linux-12", data_}; }
  // Writes n records with times 1 to n, oldest first, so a test can tell from the times which ones
  // were dropped.
  void seed(int n) {
    std::vector<CrashRecord> records;
    for (int i = 1; i <= n; ++i) records.push_back({uint64_t(i), "0.3.0", "official", "linux-12", "main", "a:1:1"});
    ASSERT_TRUE(write_file_atomic(data_ / kCrashFile, crash_file_text(records)).ok());
  }

  fs::path root_;
  fs::path data_;
  // True in a death test's child, which borrows the parent's folder.
  bool child_ = false;
};

TEST_F(CrashRecorderTest, FirstRecordCreatesTheFolder) {
  append_crash_record(data_, {7, "0.4.0", "official", "linux-12", "main", "a:1:1"});
  auto text = read_file(data_ / kCrashFile);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"time":7,"version":"0.4.0","channel":"official","os":"linux-12","thread":"main","at":"a:1:1"})"
            "\n");
  EXPECT_FALSE(fs::exists(data_ / "crashes.jsonl.tmp"));
}

// Times 1 to 10 fill the file to its limit; adding 11 must leave 2 to 11, still ten records in
// order.
TEST_F(CrashRecorderTest, EleventhRecordDropsTheOldest) {
  seed(10);
  append_crash_record(data_, {11, "0.4.0", "official", "linux-12", "main", "a:1:1"});
  auto records = read_crash_records(data_);
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records.front().time, 2u);
  EXPECT_EQ(records.back().time, 11u);
}

// The append reads the old records and writes the file anew, so the unreadable line between
// records 1 and 2 is gone while both neighbours stay. Comparing the whole text also checks the
// order.
TEST_F(CrashRecorderTest, BrokenLineDisappearsAtTheNextWrite) {
  ASSERT_TRUE(write_file_atomic(data_ / kCrashFile,
                                crash_file_text({{1, "v", "c", "o", "t", "a"}}) + "not json\n" +
                                    crash_file_text({{2, "v", "c", "o", "t", "a"}}))
                  .ok());
  append_crash_record(data_, {3, "v", "c", "o", "t", "a"});
  auto text = read_file(data_ / kCrashFile);
  EXPECT_EQ(*text, crash_file_text({{1, "v", "c", "o", "t", "a"}, {2, "v", "c", "o", "t", "a"}, {3, "v", "c", "o", "t", "a"}}));
}

// Needs no installed hook, since crash_record_for only builds the record. The name "Update-Check"
// comes out as "other", an empty name off the main thread as "unnamed", and the path is cut to
// file name, line and column.
TEST_F(CrashRecorderTest, RecordOfAPanicNamesThreadAndPlace) {
  PanicInfo info{"boom", std::source_location::current(), "Update-Check"};
  auto r = crash_record_for(setup(), info, 42, false);
  EXPECT_EQ(r.time, 42u);
  EXPECT_EQ(r.thread, "other");
  EXPECT_EQ(r.at, "crash_recorder_test.cpp:" + std::to_string(info.where.line()) + ":" +
                      std::to_string(info.where.column()));
  EXPECT_EQ(crash_record_for(setup(), {"x", info.where, ""}, 0, false).thread, "unnamed");
}

// Installing the recorder changes process-wide handlers, so each of these
// runs inside a death test's child process.
TEST_F(CrashRecorderTest, PanicInAWorkerIsRecordedAndChainsToThePreviousHook) {
  // The earlier hook has to be set before the install, because that is the one the recorder chains
  // to. The exit code carries the answer out of the child: 0 when that hook ran, 1 when not. The
  // join makes sure the worker's panic is over before the flag is read.
  EXPECT_EXIT(
      {
        bool chained = false;
        set_panic_hook([&](const PanicInfo&) { chained = true; });
        install_crash_recorder(setup());
        auto t = spawn_named("disk-scan", [] { panic("worker gave up"); });
        if (t.ok()) t->join();
        std::_Exit(chained ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "worker gave up");
  auto records = read_crash_records(data_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].thread, "disk-scan");
  EXPECT_EQ(records[0].os, "linux-12");
  // rfind with start position 0 can match only at the beginning, so this is a test for the prefix.
  EXPECT_EQ(records[0].at.rfind("crash_recorder_test.cpp:", 0), 0u);
}

// Unlike the worker's panic, after which the process went on to choose its own exit code, a panic
// here ends the process with 101.
TEST_F(CrashRecorderTest, PanicOnTheMainThreadExitsWith101) {
  EXPECT_EXIT(
      {
        install_crash_recorder(setup());
        panic("main gave up");
      },
      ::testing::ExitedWithCode(101), "main gave up");
  auto records = read_crash_records(data_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].thread, "main");
}

// The child seeds the same ten records again before it crashes, which changes nothing. The
// signal's record is the eleventh, so time 1 drops out and time 2 becomes the oldest.
TEST_F(CrashRecorderTest, FatalSignalKeepsEarlierRecordsAndEndsBySignal) {
  seed(10);
  EXPECT_EXIT(
      {
        install_crash_recorder(setup());
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  auto records = read_crash_records(data_);
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records.front().time, 2u);
  EXPECT_EQ(records.back().at, "signal SIGSEGV");
  EXPECT_EQ(records.back().thread, "main");
  EXPECT_EQ(records.back().version, "0.4.0");
  // Far above the seeded times 1 to 10, so the handler must have taken its time from a clock.
  EXPECT_GT(records.back().time, 1600000000u);
}

// raise delivers the signal to the calling thread, so the handler runs on the worker and has to
// find that thread's name. Were the worker not spawned, the child would not die by SIGFPE and the
// test would fail.
TEST_F(CrashRecorderTest, FatalSignalOnANamedWorker) {
  EXPECT_EXIT(
      {
        install_crash_recorder(setup());
        auto t = spawn_named("pet", [] { std::raise(SIGFPE); });
        if (t.ok()) t->join();
      },
      ::testing::KilledBySignal(SIGFPE), "");
  auto records = read_crash_records(data_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].thread, "pet");
  EXPECT_EQ(records[0].at, "signal SIGFPE");
}

// terminate ends in abort, and SIGABRT has a handler of its own, so two recording paths run for
// one crash. The first one's place, "terminate", must be what remains.
TEST_F(CrashRecorderTest, TerminateIsRecordedOnce) {
  EXPECT_EXIT(
      {
        install_crash_recorder(setup());
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  auto records = read_crash_records(data_);
  ASSERT_EQ(records.size(), 1u);  // the abort that follows is the same crash
  EXPECT_EQ(records[0].at, "terminate");
}

// Whatever sits at the crash file or its documented temporary name, the
// fatal path neither blocks on it nor writes through it, and ends by the
// signal; the panic path does the same.
class CrashRecorderOddFileTest : public CrashRecorderTest, public ::testing::WithParamInterface<testing::Odd> {};

TEST_P(CrashRecorderOddFileTest, FatalAndPanicPathsNeitherBlockNorWriteThrough) {
  auto at_file = testing::plant_odd(data_ / kCrashFile, GetParam(), "file victim\n");
  auto at_temp = testing::plant_odd(data_ / "crashes.jsonl.tmp", GetParam(), "temp victim\n");
  EXPECT_EXIT(
      {
        install_crash_recorder(setup());
        std::raise(SIGBUS);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_TRUE(testing::victim_untouched(at_file));
  EXPECT_TRUE(testing::victim_untouched(at_temp));
  auto records = read_crash_records(data_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at, "signal SIGBUS");

  // The signal's write has put a regular file here, so the odd one is planted again for the panic
  // path. That displaces the signal's record, hence the count of one below and not two.
  testing::plant_odd(data_ / kCrashFile, GetParam(), "file victim\n");
  append_crash_record(data_, {7, "v", "c", "o", "t", "a"});
  EXPECT_TRUE(testing::victim_untouched(at_file));
  EXPECT_EQ(read_crash_records(data_).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashRecorderOddFileTest,
                         ::testing::Values(testing::Odd::fifo, testing::Odd::link_to_file, testing::Odd::dangling_link,
                                           testing::Odd::huge),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so "a-b"
                           // would become "a_b". The cast matters because isalnum is undefined for
                           // negative char values.
                           std::string name = testing::odd_name(info.param);
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// A folder that is not empty sits where the file belongs, so the final rename fails in both the
// panic path and the signal path. Each must then remove its own temporary file, leaving that
// folder as the single entry.
TEST_F(CrashRecorderTest, AFailedWriteLeavesNoTemporaryFile) {
  fs::create_directories(data_ / kCrashFile / "inside");  // the rename cannot replace it
  append_crash_record(data_, {7, "v", "c", "o", "t", "a"});
  EXPECT_EXIT(
      {
        install_crash_recorder(setup());
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_)) ++entries;
  EXPECT_EQ(entries, 1u) << "only the folder in the crash file's place";
}

}  // namespace
}  // namespace tw
