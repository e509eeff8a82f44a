// The order of hits: the user's own files first, then how the name
// matches, then the newest, then the path; the same every time.
#include "platform/search/tool/hit_rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <tuple>

#include "platform/search/tool/find_query.h"
#include "platform/search/tool/text_fold.h"

namespace tw::find {
namespace {

HitRanker ranker_for(const std::string& words, std::optional<std::string> home = "/home/me") {
  std::string text;
  size_t start = 0;
  while (start < words.size()) {
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    if (!text.empty()) text += " && ";
    text += "kMDItemFSName == \"*" + words.substr(start, end - start) + "*\"cd";
    start = end + 1;
  }
  return HitRanker::for_query(CompiledQuery(*parse_find_query(text)), std::move(home));
}

// Times from a table; a path not in it is gone.
template <typename Time = FileTime>
ReadTimes times_from(std::map<std::string, Time> table, std::vector<std::string>* asked = nullptr) {
  return [table = std::move(table), asked](const std::vector<std::string>& paths) {
    std::vector<std::optional<FileTime>> out;
    for (const auto& p : paths) {
      if (asked) asked->push_back(p);
      auto it = table.find(p);
      out.push_back(it == table.end() ? std::nullopt : std::optional<FileTime>(it->second));
    }
    return out;
  };
}

// A match as the index hands it out, with the time it holds for it.
void indexed_hit(RankedHits& ranked, const std::string& path, FileTime mtime) {
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  ranked.hit(path.substr(0, slash), name, fold_text(name), mtime);
}

TEST(HitRank, TheUsersOwnFilesAreTheHomeFolderOutsideItsHiddenFolders) {
  auto r = ranker_for("report");
  EXPECT_TRUE(r.users_own("/home/me"));
  EXPECT_TRUE(r.users_own("/home/me/report.txt"));
  EXPECT_TRUE(r.users_own("/home/me/Documents/2024/report.txt"));
  EXPECT_FALSE(r.users_own("/home/me/.cache/report.txt"));
  EXPECT_FALSE(r.users_own("/home/me/Documents/.git/report"));
  EXPECT_FALSE(r.users_own("/home/me/.report"));
  EXPECT_FALSE(r.users_own("/home/meg/report.txt"));
  EXPECT_FALSE(r.users_own("/usr/share/report.txt"));
  EXPECT_FALSE(r.users_own("/root/report.txt"));
  EXPECT_FALSE(ranker_for("report", std::nullopt).users_own("/home/me/report.txt"));
  EXPECT_TRUE(ranker_for("report", "/home/me/").users_own("/home/me/report.txt"));
}

TEST(HitRank, NamesMatchExactlyThenAtTheStartThenAtAWordThenInside) {
  auto r = ranker_for("report");
  EXPECT_EQ(r.name_match("report"), NameMatch::exact);
  EXPECT_EQ(r.name_match("REPORT"), NameMatch::exact);
  EXPECT_EQ(r.name_match("report.txt"), NameMatch::starts);
  EXPECT_EQ(r.name_match("Reports"), NameMatch::starts);
  EXPECT_EQ(r.name_match("annual report.pdf"), NameMatch::word);
  EXPECT_EQ(r.name_match("2024-Report.pdf"), NameMatch::word);
  EXPECT_EQ(r.name_match(".report"), NameMatch::word);
  EXPECT_EQ(r.name_match("myreport.txt"), NameMatch::inside);
  EXPECT_EQ(r.name_match("my_report.txt"), NameMatch::inside);
  // Folded as the matching folds: case, diacritics, full-width letters.
  auto resume = ranker_for("resume");
  EXPECT_EQ(resume.name_match("Résumé"), NameMatch::exact);
  EXPECT_EQ(resume.name_match("ＲＥＳＵＭＥ 2024"), NameMatch::starts);
  // Several words: the whole text at the start, else every word at a word.
  auto two = ranker_for("annual report");
  EXPECT_EQ(two.name_match("Annual Report"), NameMatch::exact);
  EXPECT_EQ(two.name_match("annual report 2024.pdf"), NameMatch::starts);
  EXPECT_EQ(two.name_match("report-annual.pdf"), NameMatch::word);
  EXPECT_EQ(two.name_match("annualreport.pdf"), NameMatch::inside);
}

TEST(HitRank, OrderIsGroupThenMatchThenNewestThenPath) {
  auto r = ranker_for("report");
  const std::map<std::string, int64_t> times{
      {"/usr/share/doc/report", 900},        {"/usr/share/report.txt", 999},
      {"/home/me/Documents/report.txt", 10}, {"/home/me/old/report.md", 5},
      {"/home/me/notes/my report.txt", 50},  {"/home/me/myreport.txt", 70},
      {"/home/me/.cache/report", 80},        {"/home/me/Report", 1},
      {"/home/me/b/report.txt", 10},         {"/home/me/a/report.txt", 10},
  };
  std::vector<std::string> paths;
  for (const auto& [p, t] : times) paths.push_back(p);
  std::vector<std::string> want{
      "/home/me/Report",
      // Equal times: by path.
      "/home/me/Documents/report.txt", "/home/me/a/report.txt", "/home/me/b/report.txt", "/home/me/old/report.md",
      "/home/me/notes/my report.txt", "/home/me/myreport.txt",
      // The rest: exact (newest first), then starts.
      "/usr/share/doc/report", "/home/me/.cache/report", "/usr/share/report.txt"};
  EXPECT_EQ(rank_hits(paths, r, 301, times_from(times)), want);
  // Whatever order they were found in.
  std::mt19937 shuffle(7);
  for (int i = 0; i < 10; ++i) {
    std::shuffle(paths.begin(), paths.end(), shuffle);
    EXPECT_EQ(rank_hits(paths, r, 301, times_from(times)), want);
  }
  EXPECT_EQ(rank_hits(paths, r, 3, times_from(times)), std::vector<std::string>(want.begin(), want.begin() + 3));
}

TEST(HitRank, GonePathsAndRepeatsAreLeftOut) {
  auto r = ranker_for("plan");
  std::vector<std::string> paths{"/home/me/plan", "/home/me/plan", "/home/me/gone/plan", "/srv/plan.txt"};
  EXPECT_EQ(rank_hits(paths, r, 301, times_from({{"/home/me/plan", 1}, {"/srv/plan.txt", 2}})),
            (std::vector<std::string>{"/home/me/plan", "/srv/plan.txt"}));
}

// Found from many threads at once, a broad query keeps only what can still
// reach the first ones, and reads the times of no more than those.
TEST(HitRank, GatheringFromThreadsKeepsWhatCanReachTheFirst) {
  auto r = ranker_for("txt");
  std::map<std::string, int64_t> times;
  std::vector<std::string> home, rest;
  for (int i = 0; i < 200; ++i) home.push_back("/home/me/docs/note" + std::to_string(i) + ".txt");
  for (int i = 0; i < 5000; ++i) rest.push_back("/usr/share/doc/file" + std::to_string(i) + ".txt");
  for (const auto& p : home) times[p] = 1000 + static_cast<int64_t>(times.size());
  for (const auto& p : rest) times[p] = 999999;
  std::vector<std::string> want;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> asked;
    RankedHits ranked(r, 301 + 64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (size_t i = t; i < rest.size(); i += 4) ranked.hit(rest[i]);
        for (size_t i = t; i < home.size(); i += 4) ranked.hit(home[i]);
      });
    }
    for (auto& t : threads) t.join();
    auto got = ranked.take(301, times_from(times, &asked));
    ASSERT_EQ(got.size(), 301u);
    EXPECT_EQ(got.front(), "/home/me/docs/note199.txt");  // the newest of the home folder's
    EXPECT_EQ(got[199], "/home/me/docs/note0.txt");
    EXPECT_EQ(got[200], "/usr/share/doc/file0.txt");  // then by path
    EXPECT_LE(asked.size(), home.size() + rest.size());
    if (want.empty()) want = got;
    EXPECT_EQ(got, want);
  }
  // With the home folder's matches as good as 400 others, nothing else is
  // kept, and no other time is read.
  std::vector<std::string> many;
  for (int i = 0; i < 400; ++i) many.push_back("/home/me/many/" + std::to_string(i) + ".txt");
  RankedHits ranked(r, 301 + 64);
  for (const auto& p : rest) ranked.hit(p);
  for (const auto& p : many) ranked.hit(p);
  EXPECT_TRUE(ranked.dropped());
  std::vector<std::string> asked;
  std::map<std::string, int64_t> many_times;
  for (const auto& p : many) many_times[p] = 1;
  auto got = ranked.take(301, times_from(many_times, &asked));
  EXPECT_EQ(got.size(), 301u);
  EXPECT_EQ(asked.size(), many.size());
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](const std::string& p) { return p.rfind("/home/me/", 0) == 0; }));
}

// Matches from the index rank by the times it holds, and only those
// written are looked for on the disk; the user's own files rank by their
// times on disk now.
TEST(HitRank, IndexTimesRankTheRestAndTheDiskTheUsersOwn) {
  auto r = ranker_for("report");
  // The index's times, and the disk's now: every file changed since.
  const std::vector<std::tuple<std::string, int64_t, std::optional<int64_t>>> files{
      {"/home/me/a/report.txt", 10, 5},  {"/home/me/b/report.txt", 5, 10},  {"/home/me/c/report.txt", 7, std::nullopt},
      {"/srv/a/report.txt", 10, 5},      {"/srv/b/report.txt", 5, 10},      {"/srv/c/report.txt", 7, std::nullopt},
      {"/srv/d/report.txt", 7, 1},       {"/srv/e/report.txt", 1, 99},
  };
  std::map<std::string, int64_t> disk;
  for (const auto& [path, indexed, now] : files) {
    if (now) disk[path] = *now;
  }
  std::vector<std::string> asked;
  RankedHits ranked(r, std::numeric_limits<size_t>::max());
  for (const auto& [path, indexed, now] : files) indexed_hit(ranked, path, indexed);
  EXPECT_EQ(ranked.take(301, times_from(disk, &asked)),
            (std::vector<std::string>{"/home/me/b/report.txt", "/home/me/a/report.txt", "/srv/a/report.txt",
                                      "/srv/d/report.txt", "/srv/b/report.txt", "/srv/e/report.txt"}));
  EXPECT_EQ(asked.size(), files.size());

  // Three wanted: the disk is asked of the user's own and of the first
  // ones of the rest, not of those that cannot be written.
  asked.clear();
  RankedHits few(r, std::numeric_limits<size_t>::max());
  for (const auto& [path, indexed, now] : files) indexed_hit(few, path, indexed);
  EXPECT_EQ(few.take(3, times_from(disk, &asked)),
            (std::vector<std::string>{"/home/me/b/report.txt", "/home/me/a/report.txt", "/srv/a/report.txt"}));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"/home/me/a/report.txt", "/home/me/b/report.txt", "/home/me/c/report.txt",
                                             "/srv/a/report.txt"}));
}

// Times past April 2262, where nanoseconds outgrow 64 bits, and as far as
// a file system's 64 bits of seconds reach either way, rank in their order:
// by the disk's times, by the index's, and when a bucket keeps only the
// newest few of many that all lie past 2262.
TEST(HitRank, TimesFarFromNowRankInTheirOrder) {
  auto r = ranker_for("kfut");
  constexpr int64_t max = std::numeric_limits<int64_t>::max(), y2300 = 10'413'792'000;
  std::vector<FileTime> newest_first{file_time(max, 999'999'999), file_time(max, 0)};
  for (int i = 40; i > 0; --i) newest_first.push_back(file_time(y2300 + i, 0));
  for (int64_t seconds : {int64_t{9'214'646'400}, int64_t{1'700'000'000}, int64_t{-2'145'916'800}}) {
    newest_first.push_back(file_time(seconds, 0));  // 2262, 2023, 1902
  }
  newest_first.push_back(file_time(std::numeric_limits<int64_t>::min(), 0));
  // Their paths sort the other way.
  std::vector<std::string> own, rest;
  std::map<std::string, FileTime> disk;
  for (size_t i = 0; i < newest_first.size(); ++i) {
    const std::string tail = "/" + std::to_string(1000 - i) + "/kfut";
    own.push_back("/home/me" + tail);
    rest.push_back("/srv" + tail);
    disk[own.back()] = disk[rest.back()] = newest_first[i];
  }
  EXPECT_EQ(rank_hits(std::vector<std::string>(own.rbegin(), own.rend()), r, 301, times_from(disk)), own);
  for (size_t keep : {size_t{3}, std::numeric_limits<size_t>::max()}) {
    RankedHits ranked(r, keep);
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) indexed_hit(ranked, *it, disk.at(*it));
    const size_t limit = std::min(keep, rest.size());
    EXPECT_EQ(ranked.take(limit, times_from(disk)), std::vector<std::string>(rest.begin(), rest.begin() + limit))
        << keep;
  }
}

// A broad query from the index, from threads at once: each bucket holds
// only the newest of its matches as they come, equal times by path, and
// the result is the one a whole list gives. With more of the newest gone
// than the spare, the result comes short and says so, for the caller to
// ask again keeping everything.
TEST(HitRank, ManyMatchesFromTheIndexKeepTheNewest) {
  auto r = ranker_for("txt");
  std::vector<std::pair<std::string, int64_t>> matches;
  for (int i = 0; i < 20000; ++i) {
    // Ten names to each time, their paths in no order of it.
    matches.emplace_back("/srv/f" + std::to_string((i * 7919) % 20000) + ".txt", i / 10);
  }
  auto expected = [&](const std::map<std::string, int64_t>& disk, size_t limit) {
    std::vector<std::pair<std::string, int64_t>> there;
    for (const auto& m : matches) {
      if (disk.count(m.first)) there.push_back(m);
    }
    std::sort(there.begin(), there.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<std::string> paths;
    for (size_t i = 0; i < there.size() && i < limit; ++i) paths.push_back(there[i].first);
    return paths;
  };
  auto gather = [&](size_t keep) {
    auto ranked = std::make_unique<RankedHits>(r, keep);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (size_t i = t; i < matches.size(); i += 4) indexed_hit(*ranked, matches[i].first, matches[i].second);
      });
    }
    for (auto& t : threads) t.join();
    return ranked;
  };
  std::map<std::string, int64_t> disk;
  for (const auto& m : matches) disk[m.first] = m.second;

  std::vector<std::string> asked;
  auto ranked = gather(301 + 64);
  EXPECT_TRUE(ranked->dropped());
  EXPECT_EQ(ranked->take(301, times_from(disk, &asked)), expected(disk, 301));
  EXPECT_EQ(asked.size(), 301u) << "only the ones written are looked for";

  // More of the newest gone than a bucket ever holds at once.
  const auto newest = expected(disk, 1000);
  for (const auto& p : newest) disk.erase(p);
  ranked = gather(301 + 64);
  auto short_of = ranked->take(301, times_from(disk));
  EXPECT_LT(short_of.size(), 301u);
  EXPECT_TRUE(ranked->dropped());
  ranked = gather(std::numeric_limits<size_t>::max());
  EXPECT_EQ(ranked->take(301, times_from(disk)), expected(disk, 301));
}

}  // namespace
}  // namespace tw::find
