/*
 * Checks full hashes, sampled hashes, refusals, cancellation and clone ids against real files, in
 * a folder made afresh for each test. File contents come from a seeded generator, so a failure can
 * be repeated with the same bytes. The full hash is compared with what the b3sum tool prints, the
 * sample with a digest built by hand from the length, the head and the tail. Where the tool or
 * file cloning is not available, the test concerned ends as skipped.
 */
#include "platform/content/content_hash.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace tw {
namespace {

namespace fs = std::filesystem;

class ContentHash : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TIDEWELL_REFLINK_DIR");  // a folder on btrfs or XFS, to test clones
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::path(base ? base : testing::TempDir()) / ("content-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the file has its full length
    // before the path is returned. An existing file is truncated, which lets a test reuse one name
    // for several sizes.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
};

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every machine;
// each byte is the low 8 bits of one output.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::string b3sum(const std::string& path) {
  std::string cmd = "b3sum --no-names '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  // Room for the 64 hex digits and the newline, which is trimmed below so that the result compares
  // equal to digest_hex.
  char line[128] = {};
  std::string out = std::fgets(line, sizeof line, p) ? std::string(line) : std::string();
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST_F(ContentHash, FullHashesEqualB3sum) {
  if (::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is not installed";
  // Checks blake3_of itself, which the sample test uses to build its expected digests.
  EXPECT_EQ(digest_hex(blake3_of("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  // The sizes lie on both sides of BLAKE3's own 1024-byte chunk and of the read chunk; the last
  // one ends in a partial chunk of 17 bytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{1024}, size_t{1025}, FULL_HASH_CHUNK, FULL_HASH_CHUNK + 1,
                      3 * FULL_HASH_CHUNK + 17}) {
    SCOPED_TRACE(size);
    std::string path = write("f" + std::to_string(size), random_bytes(size, static_cast<unsigned>(size)));
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> done{0};
    auto full = hash_file_full(path, size, cancel, done);
    ASSERT_TRUE(full);
    EXPECT_EQ(digest_hex(full->digest), b3sum(path));
    EXPECT_EQ(done.load(), size);
  }
}

TEST_F(ContentHash, SampleCoversLengthHeadAndTail) {
  for (size_t size : {size_t{10}, SAMPLE_BYTES, SAMPLE_BYTES + 1, 2 * SAMPLE_BYTES, 2 * SAMPLE_BYTES + 1,
                      FULL_HASH_CHUNK}) {
    SCOPED_TRACE(size);
    std::string bytes = random_bytes(size, 7);
    std::string path = write("s", bytes);
    std::string le(8, '\0');
    // The length goes in as 8 bytes, lowest first: 65537 is 0x010001 and becomes 01 00 01 followed
    // by five zeros.
    for (int i = 0; i < 8; ++i) le[i] = static_cast<char>(static_cast<uint64_t>(size) >> (8 * i));
    // With samples of 65536 bytes, a file of 131072 is covered whole; at 131073 the tail starts at
    // offset 65537, so the one byte at 65536 is left out.
    std::string covered = size > 2 * SAMPLE_BYTES
                              ? bytes.substr(0, SAMPLE_BYTES) + bytes.substr(size - SAMPLE_BYTES)
                              : bytes;  // up to 128 KiB the head and the rest are the whole file
    EXPECT_EQ(hash_file_sample(path, size), blake3_of(le + covered));
  }
  // Files that differ only in the middle share their sample.
  std::string a = random_bytes(10 * SAMPLE_BYTES, 3), b = a;
  // Offset 327680 of 655360 lies past the head, which ends at 65535, and before the tail, which
  // starts at 589824.
  b[5 * SAMPLE_BYTES] ^= 1;
  EXPECT_EQ(hash_file_sample(write("a", a), a.size()), hash_file_sample(write("b", b), b.size()));
}

TEST_F(ContentHash, OnlyRegularFilesOfTheExpectedLengthAreRead) {
  std::string path = write("plain", "hello");
  std::atomic<bool> cancel{false};
  std::atomic<uint64_t> done{0};
  EXPECT_TRUE(hash_file_sample(path, 5));
  EXPECT_FALSE(hash_file_sample(path, 6));  // its length changed since it was seen
  EXPECT_FALSE(hash_file_full(path, 4, cancel, done));

  // A symbolic link is not followed, even to a good file.
  fs::create_symlink(path, dir_ / "link");
  // 5 is the right length of the target, so the link itself is the only reason to refuse.
  EXPECT_FALSE(hash_file_sample((dir_ / "link").string(), 5));
  EXPECT_FALSE(hash_file_full((dir_ / "link").string(), 5, cancel, done));

  // A FIFO swapped in opens without waiting for a writer, and is refused.
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Linux reports length 0 for a FIFO, so the expected length matches and only the file type can
  // cause the refusal.
  EXPECT_FALSE(ContentFile::open(fifo, 0));
  EXPECT_FALSE(hash_file_full(fifo, 0, cancel, done));
  EXPECT_FALSE(file_state(fifo)->regular);

  EXPECT_FALSE(hash_file_sample((dir_ / "missing").string(), 0));
  // One counter served all the full hashes above, so this shows that no refused call reported
  // progress.
  EXPECT_EQ(done.load(), 0u);
}

TEST_F(ContentHash, CancelStopsAfterTheCurrentChunk) {
  std::string path = write("big", random_bytes(3 * FULL_HASH_CHUNK, 1));
  std::atomic<bool> cancel{true};
  std::atomic<uint64_t> done{0};
  EXPECT_FALSE(hash_file_full(path, 3 * FULL_HASH_CHUNK, cancel, done));
  EXPECT_EQ(done.load(), 0u);  // checked before the first read
}

TEST_F(ContentHash, ClonesShareAnIdOnlyWhereExtentsAreShared) {
  std::string data = random_bytes(2 * FULL_HASH_CHUNK, 5);
  std::string original = write("original", data);
  std::string copy = write("copy", data);
  std::string clone = (dir_ / "clone").string();
  int src = ::open(original.c_str(), O_RDONLY);
  int dst = ::open(clone.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // FICLONE makes the new file share the extents of the source; it fails where the file system has
  // no such support, and that decides which half of the test runs.
  const bool cloned = ::ioctl(dst, FICLONE, src) == 0;
  ::close(src);
  ::close(dst);
  ::sync();
  // The sync before this makes the file system write out delayed data, so the files have their
  // place on disk before the ids are read.
  auto id = [](const std::string& p, uint64_t n) { return clone_id_of(*ContentFile::open(p, n)); };
  if (!cloned) {
    // No shared extents here (ext4, tmpfs): no file has a clone id.
    EXPECT_FALSE(id(original, data.size()));
    EXPECT_FALSE(id(copy, data.size()));
    GTEST_SKIP() << "this file system cannot clone; set TIDEWELL_REFLINK_DIR to a btrfs or XFS folder";
  }
  auto a = id(original, data.size()), b = id(clone, data.size());
  // Two missing ids would also compare equal, so the id must be known to exist first.
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  // The copy holds the same bytes, so a different id shows that the id follows the extents and not
  // the content.
  EXPECT_NE(id(copy, data.size()), a);
}

}  // namespace
}  // namespace tw
