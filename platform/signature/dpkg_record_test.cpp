/*
 * Exercises the dpkg text parsing on small literals, then the signature checker built on such
 * records. The fixture lays out a miniature database and a few files in a temporary folder, each
 * file standing for a different way of being recorded or not. Its tests ask for a verdict by path
 * and compare the whole result. A final test runs against the machine's real database where there
 * is one.
 */
#include "platform/signature/dpkg_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/signature/signature_checker.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The twin is expected after the path itself. The last two paths have none: one lies below
// /usr/local, and the other merely starts with the letters of "/bin".
TEST(DpkgRecord, PathAliasesFollowTheMergedUsr) {
  using V = std::vector<std::string>;
  EXPECT_EQ(dpkg::path_aliases("/usr/bin/ls"), (V{"/usr/bin/ls", "/bin/ls"}));
  EXPECT_EQ(dpkg::path_aliases("/sbin/init"), (V{"/sbin/init", "/usr/sbin/init"}));
  EXPECT_EQ(dpkg::path_aliases("/lib64/ld.so"), (V{"/lib64/ld.so", "/usr/lib64/ld.so"}));
  EXPECT_EQ(dpkg::path_aliases("/usr/local/bin/x"), (V{"/usr/local/bin/x"}));
  EXPECT_EQ(dpkg::path_aliases("/binary/x"), (V{"/binary/x"}));
}

TEST(DpkgRecord, ChecksumsAndStatus) {
  const char* md5sums =
      "0123456789abcdef0123456789abcdef  usr/bin/tool\n"
      "fedcba9876543210fedcba9876543210  usr/share/doc/tool/name with blanks\n";
  EXPECT_EQ(dpkg::md5sum_for(md5sums, "/usr/bin/tool"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(dpkg::md5sum_for(md5sums, "/usr/share/doc/tool/name with blanks"), "fedcba9876543210fedcba9876543210");
  // A name that is only the beginning of a recorded one must not match, and neither must a path
  // without its leading slash.
  EXPECT_EQ(dpkg::md5sum_for(md5sums, "/usr/bin/too"), std::nullopt);
  EXPECT_EQ(dpkg::md5sum_for(md5sums, "usr/bin/tool"), std::nullopt);

  // The second package ends without a blank line and is not asked for, so one record is expected.
  // The word "obsolete" after a checksum must not keep that conffile out, which makes two of them.
  const char* status =
      "Package: tool\n"
      "Status: install ok installed\n"
      "Maintainer: Jane Doe <jane@example.org>\n"
      "Architecture: amd64\n"
      "Conffiles:\n"
      " /etc/tool.conf 00112233445566778899aabbccddeeff\n"
      " /etc/old.conf 00112233445566778899aabbccddeeff obsolete\n"
      "Description: a tool\n"
      " with a long description\n"
      "\n"
      "Package: other\n"
      "Maintainer: Someone Else <x@example.org>\n";
  auto records = dpkg::parse_status(status, {"tool"});
  // Has to stop the test on failure, since the lines below index the first record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].maintainer, "Jane Doe <jane@example.org>");
  EXPECT_EQ(records[0].architecture, "amd64");
  EXPECT_EQ(records[0].conffiles.size(), 2u);
  EXPECT_EQ(records[0].conffiles.at("/etc/tool.conf"), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(dpkg::split_stem("libc6:amd64"), (std::pair<std::string, std::string>{"libc6", "amd64"}));
}

// Each test gets its own folder, with the database under "db" and the files it speaks of under
// "files".
class DpkgCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char tmpl[] = "/tmp/dpkg_checker.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    fs::create_directories(dir_ / "db/info");
    fs::create_directories(dir_ / "files");
    tool_ = (dir_ / "files/tool").string();
    conf_ = (dir_ / "files/tool.conf").string();
    write(tool_, "hello\n");  // md5 b1946ac92492d2347c6235b4d2611184
    write(conf_, "hello\n");
    write((dir_ / "files/stray").string(), "stray\n");
    write((dir_ / "files/unrecorded").string(), "x\n");
    fs::create_symlink(tool_, dir_ / "files/link");
    // The list names the tool, its conffile and "unrecorded", but not "stray". Together with the
    // checksums below, this separates a file no package owns from one that is owned but has no
    // checksum.
    write((dir_ / "db/info/tool:amd64.list").string(),
          "/.\n" + (dir_ / "files").string() + "\n" + tool_ + "\n" + conf_ + "\n" + (dir_ / "files/unrecorded").string() + "\n");
    // The leading slash is cut off because md5sums files list paths without it.
    write((dir_ / "db/info/tool:amd64.md5sums").string(),
          "b1946ac92492d2347c6235b4d2611184  " + tool_.substr(1) + "\n");
    // The conffile's checksum stands only here, so a valid verdict for it proves that the status
    // file was read.
    write((dir_ / "db/status").string(),
          "Package: tool\nArchitecture: amd64\nMaintainer: Jane Doe <jane@example.org>\nConffiles:\n " + conf_ +
              " b1946ac92492d2347c6235b4d2611184\n\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // Builds a new checker and batch for every call, so a file rewritten between two calls is judged
  // by its new content.
  std::optional<Signature> check(const std::string& path) {
    auto checker = make_dpkg_signature_checker(dir_ / "db");
    std::string p = path;
    return checker->begin(std::span<const std::string>(&p, 1))->code_signature(p);
  }

  fs::path dir_;
  std::string tool_, conf_;
};

TEST_F(DpkgCheckerTest, PackageRecordDecidesTheVerdict) {
  const Signature valid{Signature::Valid{"Jane Doe <jane@example.org>", false}};
  EXPECT_EQ(check(tool_), valid);
  EXPECT_EQ(check(conf_), valid);  // checked against the status file's conffiles
  // A link is judged by the file behind it.
  EXPECT_EQ(check((dir_ / "files/link").string()), valid);
  // An existing file without a usable record is unsigned, which differs from no verdict at all, as
  // for the missing path below.
  EXPECT_EQ(check((dir_ / "files/stray").string()), Signature{Signature::Unsigned{}});
  EXPECT_EQ(check((dir_ / "files/unrecorded").string()), Signature{Signature::Unsigned{}});
  EXPECT_EQ(check((dir_ / "files/missing").string()), std::nullopt);
  EXPECT_EQ(check((dir_ / "files").string()), std::nullopt);  // a folder is not a program
  EXPECT_EQ(check("files/tool"), std::nullopt);  // never resolved against our working folder

  // One letter changes and the length stays at six bytes, so only the checksum can tell. The
  // verdict still names the maintainer of the record.
  write(tool_, "hellO\n");
  EXPECT_EQ(check(tool_), (Signature{Signature::Invalid{InvalidReason::tampered, "Jane Doe <jane@example.org>"}}));
}

TEST(DpkgChecker, ThisSystemsOwnTools) {
  // Elsewhere the test is skipped, since it needs the real coreutils package record.
  if (!fs::exists("/var/lib/dpkg/info/coreutils.list")) GTEST_SKIP() << "not a dpkg system";
  auto checker = make_dpkg_signature_checker();
  // Both spellings of one tool are asked for, and each must get a valid verdict whichever of them
  // the package recorded.
  std::vector<std::string> paths = {"/usr/bin/ls", "/bin/ls"};
  auto batch = checker->begin(paths);
  for (const auto& p : paths) {
    auto v = batch->code_signature(p);
    ASSERT_TRUE(v.has_value()) << p;
    const auto* valid = std::get_if<Signature::Valid>(&v->verdict);
    // Stops here if the verdict is of another kind, because get_if then returns null and the next
    // line would dereference it.
    ASSERT_TRUE(valid) << p << " " << to_json_text(serialize_signature(*v));
    EXPECT_FALSE(valid->signer.value_or("").empty());
  }
}

}  // namespace
}  // namespace tw
