/*
 * Runs whole scans over a fake source and a real state file, then reads back both the reported
 * items and what was saved. Most of the behaviour lies between scans, so a test changes the listed
 * jobs and scans again, with the file as the only memory. Tests that need reports at once save an
 * empty `known` set beforehand, because a missing one would turn their first scan into a silent
 * recording.
 */
#include "modules/autostart_watch/startwatch_scan.h"

#include <gtest/gtest.h>

#include "core/host/host_test_support.h"
#include "platform/signature/signature_fake.h"
#include "platform/startup/startup_fake.h"

namespace tw {
namespace {

// A job given a program also counts as having it on disk; one without a program does not.
AutostartItem job(std::string label, std::string location, std::optional<std::string> program = std::nullopt) {
  AutostartItem item;
  item.kind = ItemKind::user_agent;
  item.label = std::move(label);
  item.location = std::move(location);
  item.program = program;
  item.program_exists = program.has_value();
  return item;
}

class WatchScan : public ::testing::Test {
 protected:
  void SetUp() override {
    deps_.source = source_;
    deps_.checker = checker_;
    // Reads clock_ at each call, so a test can move the time on between scans.
    deps_.now = [this] { return clock_; };
    deps_.own_program = [] { return std::optional<std::string>("/opt/tidewell/tidewell"); };
    deps_.state_file = dir_.path() / "startup-watch.json";
  }

  // Each call is a full scan that rewrites the file, so calling it twice is not the same as
  // calling it once; pending_labels only reads.
  std::vector<std::string> scan_labels() {
    std::vector<std::string> out;
    for (const auto& n : run_startwatch_scan(deps_)) out.push_back(n.label);
    return out;
  }
  std::vector<std::string> pending_labels() {
    std::vector<std::string> out;
    for (const auto& n : load_startwatch_state(deps_.state_file).pending) out.push_back(n.label);
    return out;
  }

  testing::TempDir dir_;
  std::shared_ptr<FakeStartupSource> source_ = std::make_shared<FakeStartupSource>();
  std::shared_ptr<FakeSignatureChecker> checker_ = std::make_shared<FakeSignatureChecker>();
  uint64_t clock_ = 1000;
  StartwatchDeps deps_;
};

TEST_F(WatchScan, FirstScanRecordsThenNewJobsAreReportedWithSignatureAndTime) {
  source_->set_jobs({job("a", "/u/a.service", "/bin/a"), job("b", "/u/b.service")});
  EXPECT_TRUE(scan_labels().empty());
  // A key is the kind, location and program joined by bars; job b has no program, so its key ends
  // with a bare bar.
  EXPECT_EQ(testing::slurp(deps_.state_file),
            "{\n  \"known\": [\n    \"UserAgent|/u/a.service|/bin/a\",\n    \"UserAgent|/u/b.service|\"\n  ],\n"
            "  \"pending\": []\n}");
  // A first scan has no new items, so the checker is not asked at all.
  EXPECT_EQ(checker_->checks(), 0u);

  checker_->verdicts["/bin/c"] = Signature{Signature::Unsigned{}};
  source_->set_jobs({job("a", "/u/a.service", "/bin/a"), job("b", "/u/b.service"), job("c", "/u/c.service", "/bin/c")});
  clock_ = 2000;
  auto found = run_startwatch_scan(deps_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].label, "c");
  EXPECT_EQ(found[0].seen, 2000u);
  EXPECT_EQ(found[0].signature, Signature{Signature::Unsigned{}});
  EXPECT_EQ(checker_->checks(), 1u);  // only the new job is checked
  EXPECT_EQ(pending_labels(), std::vector<std::string>{"c"});

  // Unchanged: nothing new, nothing checked.
  EXPECT_TRUE(scan_labels().empty());
  EXPECT_EQ(checker_->checks(), 1u);
  EXPECT_EQ(pending_labels(), std::vector<std::string>{"c"});

  // Another program for the same job counts as a new job; a removed one
  // leaves "pending" without being acknowledged.
  source_->set_jobs({job("a", "/u/a.service", "/bin/a2"), job("b", "/u/b.service")});
  // The key now ends in "/bin/a2", which the last scan did not record. Job c is no longer listed,
  // so no listed location keeps it pending.
  EXPECT_EQ(scan_labels(), std::vector<std::string>{"a"});
  EXPECT_EQ(pending_labels(), std::vector<std::string>{"a"});
  // Gone and back: reported again.
  source_->set_jobs({job("b", "/u/b.service")});
  // This scan saves the keys without a's, which is what makes its return count as new below.
  EXPECT_TRUE(scan_labels().empty());
  source_->set_jobs({job("a", "/u/a.service", "/bin/a2"), job("b", "/u/b.service")});
  EXPECT_EQ(scan_labels(), std::vector<std::string>{"a"});
}

TEST_F(WatchScan, OurOwnEntriesAreNeverReportedNorKnown) {
  // The set is empty and not missing, so this scan does report, and silence about our own entries
  // cannot come from its being the first.
  save_startwatch_state(deps_.state_file, StartwatchState{std::set<std::string>{}, {}});
  // The first two are dropped by label and "me" by its path, once "/./" is evened out. "tidewell2"
  // only begins like our path, so it stays.
  source_->set_jobs({job("com.tidewell.desktop.login", "/h/.config/autostart/com.tidewell.desktop.login.desktop",
                         "/usr/bin/tidewell"),
                     job("com.tidewell.desktop.agent", "/u/agent.service"),
                     job("me", "/u/me.service", "/opt/tidewell/./tidewell"),
                     job("other", "/u/other.service", "/opt/tidewell/tidewell2")});
  EXPECT_EQ(scan_labels(), std::vector<std::string>{"other"});
  // Our own entries are left out of the saved keys as well, so "me" turns up as new below as soon
  // as the own path is unknown.
  EXPECT_EQ(load_startwatch_state(deps_.state_file).known, (std::set<std::string>{"UserAgent|/u/other.service|/opt/tidewell/tidewell2"}));
  // Without the own path the job whose program it is stays.
  deps_.own_program = [] { return std::nullopt; };
  EXPECT_EQ(scan_labels(), std::vector<std::string>{"me"});
}

TEST_F(WatchScan, PruningComparesWholeLocations) {
  StartwatchState state{std::set<std::string>{}, {}};
  auto pending = [](std::string label, std::string location) {
    NewItem n;
    n.label = std::move(label);
    n.location = std::move(location);
    return n;
  };
  // A removed job whose location is part of a listed one's, and one with an
  // empty location, must both go.
  state.pending = {pending("part", "/u/a"), pending("empty", ""), pending("kept", "/u/a.service")};
  save_startwatch_state(deps_.state_file, state);
  source_->set_jobs({job("a", "/u/a.service")});
  EXPECT_EQ(scan_labels(), std::vector<std::string>{"a"});
  // "kept" has exactly the location of the listed job, so it survives, and the new entry for that
  // same job goes behind it.
  EXPECT_EQ(pending_labels(), (std::vector<std::string>{"kept", "a"}));
}

TEST_F(WatchScan, PendingKeepsTheNewest50AndEqualKeysCountOnce) {
  save_startwatch_state(deps_.state_file, StartwatchState{std::set<std::string>{}, {}});
  std::vector<AutostartItem> jobs;
  for (int i = 0; i < 60; ++i) {
    jobs.push_back(job("j" + std::to_string(i), "/u/j" + std::to_string(i)));
    // Scans at i = 19, 39 and 59, with 20, 40 and 60 jobs listed; 20 of them are new each time.
    if (i % 20 == 19) {
      source_->set_jobs(jobs);
      EXPECT_EQ(scan_labels().size(), 20u);
    }
  }
  auto labels = pending_labels();
  ASSERT_EQ(labels.size(), 50u);
  // The third scan brings the pending entries from 40 to 60, ten over the limit, so j0 to j9 are
  // dropped.
  EXPECT_EQ(labels.front(), "j10");
  EXPECT_EQ(labels.back(), "j59");

  // Two jobs with one key: stored once, both reported.
  save_startwatch_state(deps_.state_file, StartwatchState{std::set<std::string>{}, {}});
  source_->set_jobs({job("x", "/u/same"), job("y", "/u/same")});
  EXPECT_EQ(scan_labels(), (std::vector<std::string>{"x", "y"}));
  // Both jobs have the key "UserAgent|/u/same|", as the label is not part of it.
  EXPECT_EQ(load_startwatch_state(deps_.state_file).known->size(), 1u);

  // A listing of nothing: an empty "known", nothing pending; then all is new.
  source_->set_jobs({});
  EXPECT_TRUE(scan_labels().empty());
  // The saved set is empty but present, so the next scan is not taken for a first one and reports
  // x.
  EXPECT_EQ(load_startwatch_state(deps_.state_file), (StartwatchState{std::set<std::string>{}, {}}));
  source_->set_jobs({job("x", "/u/same")});
  EXPECT_EQ(scan_labels(), std::vector<std::string>{"x"});
}

TEST_F(WatchScan, ACorruptFileIsAFirstScan) {
  // The text before "trailing" is valid by itself. If it were accepted, its empty "known" would
  // make job "a" new; the file is refused whole, so the scan only records.
  testing::put(deps_.state_file, R"({"known": [], "pending": []} trailing)");
  source_->set_jobs({job("a", "/u/a")});
  EXPECT_TRUE(scan_labels().empty());
  EXPECT_EQ(load_startwatch_state(deps_.state_file).known, (std::set<std::string>{"UserAgent|/u/a|"}));
}

}  // namespace
}  // namespace tw
