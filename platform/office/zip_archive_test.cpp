/*
 * Checks the ZIP reader against archives built in memory, two stored fixture files and real paths
 * on disk. Most tests describe entries to a ZipBuilder, turn its bytes into an archive through
 * index_of, and compare what reading by name gives with the original data. Damage is made either
 * by overriding a header field in the builder or by patching the built bytes. The tests share no
 * state; those that open paths of their own making work in a temporary directory that is removed
 * after each test.
 */
#include "platform/office/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/atomic_file.h"
#include "platform/office/testing/zip_builder.h"

namespace tw {
namespace {

using testing::deflate_raw;
using testing::ZipBuilder;
using testing::ZipItem;

constexpr uint64_t kMiB = 1 << 20;

// The result is optional, so each test asserts it before use. The archive keeps the built bytes
// itself and does not depend on the builder afterwards.
std::optional<ZipArchive> index_of(const ZipBuilder& b) { return ZipArchive::index(b.build()); }

TEST(ZipArchive, ReadsStoredAndDeflatedEntriesInDirectoryOrder) {
  ZipBuilder b;
  // The third argument is the method, 0 for stored and 8 for deflated. The names are deliberately
  // out of alphabetical order, so a sorted list would fail the comparison below.
  b.add("b/stored.txt", "stored bytes", 0).add("a/deflated.xml", std::string(5000, 'x') + "end", 8);
  b.add("folder/", "", 0);
  auto zip = index_of(b);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->names(), (std::vector<std::string>{"b/stored.txt", "a/deflated.xml", "folder/"}));
  EXPECT_EQ(zip->read("b/stored.txt", kMiB), "stored bytes");
  EXPECT_EQ(zip->read("a/deflated.xml", kMiB), std::string(5000, 'x') + "end");
  // An entry without data reads as an empty string, which is distinct from the none given for a
  // missing name.
  EXPECT_EQ(zip->read("folder/", kMiB), "");
  EXPECT_EQ(zip->read("missing", kMiB), std::nullopt);
  // Leading slashes are ignored when asking.
  EXPECT_EQ(zip->read("//b/stored.txt", kMiB), "stored bytes");
}

TEST(ZipArchive, NamesAreDecodedWithReplacementAndRepeatsKeepTheLaterEntry) {
  ZipBuilder b;
  // Names are decoded while indexing, so the second entry can only be asked for by its replaced
  // form. The name list gets both "same" headers, while the lookup table overwrites the first with
  // the second.
  b.add("same", "first", 0).add("bad\xff", "x", 0).add("same", "second", 8);
  auto zip = index_of(b);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->names(), (std::vector<std::string>{"same", "bad\uFFFD", "same"}));
  EXPECT_EQ(zip->read("same", kMiB), "second");
  EXPECT_EQ(zip->read_text("bad\uFFFD", kMiB), "x");
}

TEST(ZipArchive, ReadTextReplacesInvalidUtf8) {
  ZipBuilder b;
  // C3 announces a two-byte sequence but 28 is a plain "(", so only C3 is replaced and the bracket
  // survives. E6 97 A5 is valid and stays as it is.
  b.add("t", "ok \xC3\x28 \xE6\x97\xA5", 8);
  auto zip = index_of(b);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->read_text("t", kMiB), "ok \uFFFD( \u65E5");
}

TEST(ZipArchive, EndRecordIsFoundBehindTheLongestCommentOnly) {
  ZipBuilder b;
  b.add("a", "1", 0);
  // 65535 is the most a 16-bit comment length can state. The record then sits exactly at the
  // lowest offset the backward search tries.
  b.comment = std::string(65535, 'c');
  auto bytes = b.build();
  auto zip = ZipArchive::index(bytes);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->read("a", 10), "1");
  // One byte more after the comment puts the record out of reach.
  EXPECT_FALSE(ZipArchive::index(bytes + "x"));
}

TEST(ZipArchive, EmptyDirectoryOpensWhateverItsOffsetSays) {
  ZipBuilder b;
  // With no entries announced the header loop never runs, so the offset is never followed.
  b.directory_offset = 0xFFFFFFF0u;
  auto zip = index_of(b);
  ASSERT_TRUE(zip);
  EXPECT_TRUE(zip->names().empty());
}

TEST(ZipArchive, RefusesDirectoriesThatCannotBeReadWhole) {
  // Applies one change to an otherwise valid archive of two entries, so a refusal can only come
  // from that change.
  auto broken = [](auto change) {
    ZipBuilder b;
    b.add("a", "one", 0).add("b", "two", 8);
    change(b);
    return b.build();
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"more headers announced than there are", broken([](ZipBuilder& b) { b.total = 3; })},
      {"directory offset past the end", broken([](ZipBuilder& b) { b.directory_offset = 0x7FFFFFFF; })},
      {"directory offset that wraps in 32 bits", broken([](ZipBuilder& b) { b.directory_offset = 0xFFFFFFFF; })},
      {"directory offset at a local header", broken([](ZipBuilder& b) { b.directory_offset = 0; })},
      {"shorter than an end record", std::string("PK\x05\x06", 4) + std::string(10, '\0')},
      {"no end record", std::string(1000, 'z')},
  };
  for (const auto& c : cases) EXPECT_FALSE(ZipArchive::index(c.bytes)) << c.what;

  // A header whose name length runs past the data.
  ZipBuilder b;
  b.add("name", "x", 0);
  std::string bytes = b.build();
  // Counts back from the end: 22 bytes of end record, then a 46-byte directory header with its
  // 4-byte name. This holds only while the entry has no extra field or comment, hence the
  // signature check next.
  const size_t dir_at = bytes.size() - 22 - 46 - 4;
  ASSERT_EQ(bytes.substr(dir_at, 4), std::string("PK\x01\x02", 4));
  // Bytes 28 and 29 hold the name length, low byte first. It becomes 65535, while only 26 bytes
  // follow the fixed header.
  bytes[dir_at + 28] = '\xff';
  bytes[dir_at + 29] = '\xff';
  EXPECT_FALSE(ZipArchive::index(bytes));
}

TEST(ZipArchive, StoredEntryAtTheCapIsReadAndOneByteMoreIsNot) {
  ZipBuilder b;
  // The two methods meet the cap differently: stored data is compared by size up front, while
  // inflation fills the buffer and then probes for one more byte. With a cap of 0 the probe is the
  // very first step.
  b.add("s", std::string(100, 's'), 0).add("d", std::string(100, 'd'), 8);
  auto zip = index_of(b);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->read("s", 100), std::string(100, 's'));
  EXPECT_EQ(zip->read("s", 99), std::nullopt);
  EXPECT_EQ(zip->read("d", 100), std::string(100, 'd'));
  EXPECT_EQ(zip->read("d", 99), std::nullopt);
  EXPECT_EQ(zip->read("d", 0), std::nullopt);
}

TEST(ZipArchive, ZipBombStopsAtTheCap) {
  // 40 MiB of zeros in about 40 KiB: the reader must give up at the cap.
  std::string bomb = deflate_raw(std::string(40 * kMiB, '\0'), 1);
  ZipBuilder b;
  b.add(ZipItem{.name = "bomb.xml", .method = 8, .raw = bomb});
  auto zip = index_of(b);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->read("bomb.xml", 32 * kMiB), std::nullopt);
  // Together with the next line this pins the limit to the byte: output of exactly the cap passes,
  // one byte less of cap fails.
  EXPECT_EQ(inflate_raw(bomb, 40 * kMiB)->size(), 40 * kMiB);
  EXPECT_EQ(inflate_raw(bomb, 40 * kMiB - 1), std::nullopt);
}

TEST(ZipArchive, DamagedEntriesGiveNone) {
  std::string deflated = deflate_raw(std::string(3000, 'q') + "tail");
  struct Case {
    const char* what;
    ZipItem item;
  } cases[] = {
      {"unknown method", {.name = "e", .data = "intact", .method = 12}},
      {"truncated deflate stream", {.name = "e", .method = 8, .raw = deflated.substr(0, deflated.size() / 2)}},
      {"garbage instead of deflate", {.name = "e", .method = 8, .raw = std::string("\xff\xff\xff\xff garbage", 12)}},
      {"local offset past the end", {.name = "e", .data = "x", .method = 0, .local_offset = 0x7FFFFFF0}},
      {"local offset that wraps in 32 bits", {.name = "e", .data = "x", .method = 0, .local_offset = 0xFFFFFFFF}},
      {"local offset not at a local header", {.name = "e", .data = "x", .method = 0, .local_offset = 31}},
      {"compressed size past the end", {.name = "e", .data = "x", .method = 0, .compressed_size = 4096}},
      {"ZIP64 size placeholder", {.name = "e", .data = "x", .method = 0, .compressed_size = 0xFFFFFFFF}},
      {"local name length past the end", {.name = "e", .data = "x", .method = 0, .local_name_length = 0xFFFF}},
  };
  // Indexing reads only the directory and never visits local headers, so every one of these
  // archives must still open. The damage shows when the entry is read.
  for (const auto& c : cases) {
    ZipBuilder b;
    b.add(c.item);
    auto zip = index_of(b);
    ASSERT_TRUE(zip) << c.what;
    EXPECT_EQ(zip->read("e", kMiB), std::nullopt) << c.what;
  }
}

TEST(ZipArchive, DeclaredSizeOnlyPicksTheFirstBuffer) {
  const std::string text = std::string(100000, 'a') + "end";
  // 0 means no hint. From 1 the buffer grows to 4096 and then doubles up to 131072, the first size
  // that holds the 100003 bytes.
  for (uint32_t declared : {0u, 1u, 4096u, 100003u, 200000u, 0xFFFFFFFFu}) {
    ZipBuilder b;
    b.add(ZipItem{.name = "e", .data = text, .method = 8, .declared_size = declared});
    auto zip = index_of(b);
    ASSERT_TRUE(zip);
    auto got = zip->read("e", kMiB);
    ASSERT_TRUE(got) << declared;
    EXPECT_EQ(*got, text) << declared;
    // read shrinks a result smaller than half its capacity. A capacity of 200000 would be kept, as
    // 100003 is not below 100000, and is still under the 200006 allowed here.
    EXPECT_LT(got->capacity(), 2 * text.size()) << declared;
    EXPECT_EQ(zip->read("e", text.size() - 1), std::nullopt) << declared;
  }
}

TEST(ZipArchive, OneBufferServesPartAfterPart) {
  ZipBuilder b;
  b.add("big", std::string(50000, 'b'), 8).add("small", "s", 8).add("stored", "plain", 0).add("bad\xC3", "\xC3(", 0);
  auto zip = index_of(b);
  ASSERT_TRUE(zip);
  std::string buffer;
  ASSERT_TRUE(zip->read_into("big", kMiB, buffer));
  EXPECT_EQ(buffer, std::string(50000, 'b'));
  // The shorter result must replace the earlier 50000 bytes entirely, with no tail left behind.
  ASSERT_TRUE(zip->read_into("small", kMiB, buffer));
  EXPECT_EQ(buffer, "s");
  ASSERT_TRUE(zip->read_text_into("stored", kMiB, buffer));
  EXPECT_EQ(buffer, "plain");
  ASSERT_TRUE(zip->read_text_into("bad\uFFFD", kMiB, buffer));
  EXPECT_EQ(buffer, "\uFFFD(");
  EXPECT_FALSE(zip->read_into("missing", kMiB, buffer));
}

TEST(ZipArchive, DataStartsAfterTheLocalNameAndExtra) {
  ZipBuilder b;
  // The local header's extra field is not in the directory; the data still
  // starts after it.
  b.add(ZipItem{.name = "x", .data = "payload", .method = 8, .local_extra = std::string(300, 'E')});
  // Sizes in a data descriptor after the data: the directory's size is used.
  b.add(ZipItem{.name = "y", .data = "described", .method = 8, .descriptor = true});
  // For "x" the data begins 30 + 1 + 300 = 331 bytes after the start of its local header; going by
  // the directory's lengths would give 31 and land in the extra field.
  auto zip = index_of(b);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->read("x", kMiB), "payload");
  EXPECT_EQ(zip->read("y", kMiB), "described");
}

TEST(ZipArchive, ReadsArchivesWrittenByOtherTools) {
  // Python's zipfile: one entry with a ZIP64 local extra field, one streamed
  // with a data descriptor.
  auto zip64 = ZipArchive::open("fixtures/zip64_entry.zip");
  // The fixture paths are relative, so the test has to run from the directory that contains them.
  ASSERT_TRUE(zip64);
  EXPECT_EQ(zip64->read("big.txt", kMiB), [] {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "hello zip64 ";
    return s;
  }());
  auto streamed = ZipArchive::open("fixtures/data_descriptor.zip");
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->read("streamed.txt", kMiB)->size(), 14u * 20);
}

class ZipOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("tw-zip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ZipOpen, RefusesWhatIsNotASmallRegularFile) {
  // Over 64 MiB: refused from its size alone (a sparse file, never read).
  auto big = dir_ / "big.zip";
  { std::ofstream(big) << "x"; }
  // One byte over the limit is the smallest size that must be refused.
  std::filesystem::resize_file(big, ZipArchive::kMaxFileSize + 1);
  EXPECT_FALSE(ZipArchive::open(big));

  // A FIFO would block a plain open and read; it is refused at once.
  auto fifo = dir_ / "fifo.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The non-blocking open returns although nobody writes to the FIFO, and the file type check then
  // turns it away.
  EXPECT_FALSE(ZipArchive::open(fifo));

  // A directory can be opened for reading and fails only the regular-file check; the missing path
  // below already fails to open.
  EXPECT_FALSE(ZipArchive::open(dir_));
  EXPECT_FALSE(ZipArchive::open(dir_ / "missing.zip"));

  // A symbolic link is followed.
  ZipBuilder b;
  b.add("a", "through a link", 0);
  ASSERT_TRUE(write_file_atomic(dir_ / "real.zip", b.build()).ok());
  std::filesystem::create_symlink(dir_ / "real.zip", dir_ / "link.zip");
  auto zip = ZipArchive::open(dir_ / "link.zip");
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->read("a", 100), "through a link");
}

}  // namespace
}  // namespace tw
