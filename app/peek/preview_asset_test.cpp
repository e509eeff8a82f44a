/*
 * Checks how a byte range becomes a reply plan, and how an admitted file is then opened and
 * streamed under such a plan. The first test is arithmetic on a size and a range text. The others
 * share a fixture with a temporary folder and a scope, and must admit a path before they can
 * expect anything but a 404. Several change the file between admission, opening and reading, to
 * show which moment decides the size. Some read the stream themselves, others take the whole body
 * as a string.
 */
#include "app/peek/preview_asset.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace tw {
namespace {

// Matches the name exactly, case included. A missing header and an empty one both give "", so a
// row that expects "" also holds when the header is absent.
std::string header(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return "";
}

TEST(PlanAssetReply, RangesAsHttpSays) {
  struct Case {
    uint64_t size;
    std::optional<std::string_view> range;
    int status;
    uint64_t offset, length;
    const char* content_range;
  };
  // Both ends of a range are inclusive, so 0-99 is 100 bytes. An end past the file is cut to its
  // last byte: 990-5000 becomes 990-999, 10 bytes. A suffix counts back from the end: -10 starts
  // at 1000 - 10 = 990. A start at or past the size is a 416. The long runs of nines do not fit in
  // a uint64_t and must act as very large numbers, not wrap or count as malformed.
  const Case cases[] = {
      {1000, std::nullopt, 200, 0, 1000, ""},
      {1000, "bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {1000, "bytes=900-", 206, 900, 100, "bytes 900-999/1000"},
      {1000, "bytes=990-5000", 206, 990, 10, "bytes 990-999/1000"},
      {1000, "bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
      {1000, "bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
      {1000, "bytes=1000-", 416, 0, 0, "bytes */1000"},
      {1000, "bytes=99999999999999999999999-", 416, 0, 0, "bytes */1000"},
      {1000, "bytes=0-99999999999999999999999", 206, 0, 1000, "bytes 0-999/1000"},
      {1000, "bytes=-0", 416, 0, 0, "bytes */1000"},
      {0, "bytes=0-", 416, 0, 0, "bytes */0"},
      {0, "bytes=-5", 416, 0, 0, "bytes */0"},
      // Not served as ranges: the whole file.
      {1000, "bytes=0-1,5-6", 200, 0, 1000, ""},
      {1000, "items=0-1", 200, 0, 1000, ""},
      {1000, "bytes=5-1", 200, 0, 1000, ""},
      {1000, "bytes=abc", 200, 0, 1000, ""},
      {1000, "", 200, 0, 1000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? std::string(*c.range) : "(none)");
    AssetPlan plan = plan_asset_reply(c.size, c.range);
    EXPECT_EQ(plan.status, c.status);
    // A 416 has no bytes to place, so the zeros in those rows are filler and are not compared.
    if (c.status != 416) {
      EXPECT_EQ(plan.offset, c.offset);
      EXPECT_EQ(plan.length, c.length);
    }
    EXPECT_EQ(header(plan.headers, "Content-Range"), c.content_range);
    EXPECT_EQ(header(plan.headers, "Accept-Ranges"), "bytes");
  }
}

class PreviewAssetTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side out of each other's folder. No test
  // admits other.txt: it is the neighbour that must stay refused.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tw-peek-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "sub");
    write(dir_ / "a.txt", "0123456789");
    write(dir_ / "other.txt", "secret");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Truncates, so a second call can leave a file shorter than before. The temporary stream closes
  // at the end of the statement, so the text is in the file on return.
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  std::filesystem::path dir_;
  // New for each test, so an admission made in one does not reach the next.
  PreviewScope scope_;
};

TEST_F(PreviewAssetTest, ServesOnlyTheExactFilesAdmitted) {
  // Admitted under a spelling with ".." and asked for below under the plain one, so the scope has
  // to compare resolved paths.
  ASSERT_TRUE(scope_.allow(dir_ / "sub" / ".." / "a.txt").ok());
  EXPECT_FALSE(scope_.allow(dir_ / "sub").ok());        // a folder
  EXPECT_FALSE(scope_.allow(dir_ / "missing").ok());

  auto whole = serve_preview_asset(scope_, dir_ / "a.txt", std::nullopt, "tidewell://localhost");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(header(whole.headers, "Access-Control-Allow-Origin"), "tidewell://localhost");

  // The same file by another spelling is the same file; its neighbours are not.
  EXPECT_EQ(serve_preview_asset(scope_, dir_ / "sub" / ".." / "a.txt", "bytes=2-4", "o").body, "234");
  EXPECT_EQ(serve_preview_asset(scope_, dir_ / "other.txt", std::nullopt, "o").status, 404);
  EXPECT_EQ(serve_preview_asset(scope_, dir_, std::nullopt, "o").status, 404);
  // The link's own name lies beside the admitted file, but it leads to other.txt, which was not
  // admitted.
  std::filesystem::create_symlink(dir_ / "other.txt", dir_ / "link.txt");
  EXPECT_EQ(serve_preview_asset(scope_, dir_ / "link.txt", std::nullopt, "o").status, 404);
}

// A file admitted and then replaced by a FIFO is refused at once: the asset
// scheme answers on the main thread, which must not wait for a writer that
// may never come. (Should the open wait after all, a watchdog writer lets it
// go after a minute and the test fails, rather than hanging.)
TEST_F(PreviewAssetTest, AFifoSwappedInAfterAdmissionIsRefusedWithoutWaiting) {
  ASSERT_TRUE(scope_.allow(dir_ / "a.txt").ok());
  std::filesystem::remove(dir_ / "a.txt");
  ASSERT_EQ(::mkfifo((dir_ / "a.txt").c_str(), 0600), 0);

  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool released = false;
  // Started after the ASSERTs above, since one that returned early would destroy a thread not yet
  // joined. The wait gives false only if a full minute passes with done unset. A non-blocking open
  // for writing succeeds only when the FIFO has a reader, so a descriptor here means the open
  // under test was still waiting.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (answered.wait_for(lock, std::chrono::minutes(1), [&] { return done; })) return;
    int writer = ::open((dir_ / "a.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    released = writer >= 0;
    if (writer >= 0) ::close(writer);
  });
  AssetAnswer answer = open_preview_asset(scope_, dir_ / "a.txt", std::nullopt, "o");
  {
    // Set under the mutex, so the notify cannot fall between the watchdog's test of done and its
    // sleep.
    std::lock_guard lock(mutex);
    done = true;
  }
  answered.notify_one();
  watchdog.join();
  EXPECT_FALSE(released) << "the open waited for a writer";
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, nullptr);
}

TEST_F(PreviewAssetTest, AFileThatShrankIsNeverReadPastItsEnd) {
  ASSERT_TRUE(scope_.allow(dir_ / "a.txt").ok());
  // Admitted with 10 bytes, now 4. The range 2-9 is planned against the present size: the end is
  // cut to 3, which leaves 2 bytes, and a start of 8 lies past the end.
  write(dir_ / "a.txt", "0123");
  auto tail = serve_preview_asset(scope_, dir_ / "a.txt", "bytes=2-9", "o");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "23");
  EXPECT_EQ(header(tail.headers, "Content-Range"), "bytes 2-3/4");
  EXPECT_EQ(header(tail.headers, "Content-Length"), "2");
  auto beyond = serve_preview_asset(scope_, dir_ / "a.txt", "bytes=8-", "o");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_TRUE(beyond.body.empty());
  EXPECT_EQ(header(beyond.headers, "Content-Range"), "bytes */4");
}

TEST_F(PreviewAssetTest, BodiesAreStreamedAndEndAtThePlannedLength) {
  // A sparse gigabyte: answering it must not read it.
  std::filesystem::path big = dir_ / "big.log";
  { std::ofstream(big, std::ios::binary); }
  std::filesystem::resize_file(big, 1ull << 30);
  ASSERT_TRUE(scope_.allow(big).ok());

  AssetAnswer whole = open_preview_asset(scope_, big, std::nullopt, "o");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole.headers, "Content-Length"), "1073741824");
  ASSERT_NE(whole.body, nullptr);
  char chunk[4096];
  EXPECT_EQ(g_input_stream_read(whole.body, chunk, sizeof chunk, nullptr, nullptr), 4096);

  // Asked for more than the range, the stream gives the range and then ends.
  AssetAnswer part = open_preview_asset(scope_, big, "bytes=100-199", "o");
  EXPECT_EQ(part.status, 206);
  std::string buffer(1000, 'x');
  gsize got = 0;
  // Reaching the end early is not an error for read_all: it returns true and got holds the 100
  // bytes that came.
  ASSERT_TRUE(g_input_stream_read_all(part.body, buffer.data(), buffer.size(), &got, nullptr, nullptr));
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(g_input_stream_read(part.body, chunk, sizeof chunk, nullptr, nullptr), 0);

  // A file cut short after the answer was planned ends where the file ends.
  ASSERT_TRUE(scope_.allow(dir_ / "a.txt").ok());
  // Here the plan is made while the file still has 10 bytes, so 2-9 announces 8. The cut to 4
  // comes before the read, and only bytes 2 and 3 are left to give.
  AssetAnswer tail = open_preview_asset(scope_, dir_ / "a.txt", "bytes=2-9", "o");
  EXPECT_EQ(header(tail.headers, "Content-Length"), "8");
  std::filesystem::resize_file(dir_ / "a.txt", 4);
  ASSERT_TRUE(g_input_stream_read_all(tail.body, buffer.data(), buffer.size(), &got, nullptr, nullptr));
  // The buffer still holds bytes of the earlier read past got, so only the first got bytes are
  // compared.
  EXPECT_EQ(buffer.substr(0, got), "23");
}

TEST_F(PreviewAssetTest, TypesByExtensionAndNothingRuns) {
  // PAGE.HTM and photo.JPG show that case does not matter; Makefile and report.docx show the
  // fallback type.
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"page.html", "text/plain; charset=utf-8"}, {"PAGE.HTM", "text/plain; charset=utf-8"},
      {"notes.md", "text/plain; charset=utf-8"},  {".gitignore", "text/plain; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},              {"photo.JPG", "image/jpeg"},
      {"clip.webm", "video/webm"},                {"song.flac", "audio/flac"},
      {"paper.pdf", "application/pdf"},           {"Makefile", "application/octet-stream"},
      {"report.docx", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same script text goes into each file, so the type can only come from the name. HTML is
    // sent as plain text, which a page shows instead of running.
    write(dir_ / c.name, "<script>alert(1)</script>");
    ASSERT_TRUE(scope_.allow(dir_ / c.name).ok());
    AssetAnswer a = open_preview_asset(scope_, dir_ / c.name, std::nullopt, "tidewell://localhost");
    EXPECT_EQ(header(a.headers, "Content-Type"), c.type);
    EXPECT_EQ(header(a.headers, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(a.headers, "Access-Control-Allow-Origin"), "tidewell://localhost");
  }
  AssetAnswer refused = open_preview_asset(scope_, dir_ / "other.txt", std::nullopt, "o");
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.body, nullptr);
  EXPECT_EQ(header(refused.headers, "Content-Type"), "");
}

}  // namespace
}  // namespace tw
