/*
 * Builds pet packages in memory, hands them to the installer and checks both the returned result
 * and the bytes left on disk. The Packages fixture gives a test its own temporary folder to
 * install into. A default PackageSpec is a valid package, so a test bends one part of it before
 * build() and knows what the answer must be about. error_text flattens success and refusal into
 * one string, and snapshots taken before and after a call show whether the disk changed. The last
 * test needs no folder and covers the helpers for frame names, display names, the descriptor text
 * and the hash.
 */
#include "modules/pet_desktop/mibo_package.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <thread>

#include "core/atomic_file.h"
#include "modules/pet_desktop/pet_form.h"
#include "modules/pet_desktop/webp_image.h"
#include "modules/pet_desktop/testing/package_fixture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using pet_testing::PackageSpec;
using pet_testing::webp_image;
using tw::testing::ZipItem;

// A failed read becomes a marker text instead of an error, so an unreadable file shows up in a
// comparison or a snapshot as a difference rather than ending the test.
std::string read_all(const fs::path& path) {
  auto bytes = read_state_file(path);
  return bytes.ok() ? *bytes : std::string("<unreadable>");
}

// Every file under a folder with its bytes, for "nothing changed" checks.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code overloads keep a missing folder from throwing: the loop does not run and the
  // map is empty. An error on the way ends the walk with what was gathered so far.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    // Anything that is not a regular file gets the same marker, so an empty folder left behind
    // still adds an entry and breaks an equality or size check.
    out[rel] = it->is_regular_file() ? read_all(it->path()) : "<folder>";
  }
  return out;
}

// Gives a test a fresh folder, whose name joins the process id and the test name so that test
// processes running side by side do not share one.
class Packages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tw-mibo-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run that ended before TearDown may have left a folder of the same name; its forms
    // would disturb the counts and snapshots.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Turns a result into one comparable line: "installed fox" on success, otherwise the error key,
  // followed by a space and the detail when there is one. The refusal table relies on this to hold
  // a case that succeeds next to those that fail.
  std::string error_text(const Result<FormSummary>& r) {
    if (r.ok()) return "installed " + r->id;
    const std::string* detail = r.error().param("detail");
    return r.error().key() + (detail ? " " + *detail : "");
  }

  fs::path dir_;
};

TEST_F(Packages, InstallsAFormThatLoadsAndLists) {
  PackageSpec spec;
  // Bent in ways that must be tolerated: the unknown member "author" is skipped, " Fuchs " is
  // trimmed, and the key "x" is dropped because a language code needs at least two characters.
  // Format 0 is accepted and comes out as 1 in the stored descriptor.
  spec.info = R"({"format": 0, "id": "fox", "author": "someone", "name": {"en": "Fox", "de": " Fuchs ", "x": "X"}})";
  // A frame named with a sign is still frame 1 of its clip; it is stored
  // under the name the form is read by.
  spec.frames[1].first = "walk_+01.webp";
  const std::string bytes = spec.build();
  auto r = install_package(dir_, bytes);
  ASSERT_TRUE(r.ok()) << error_text(r);
  EXPECT_EQ(r->id, "fox");
  EXPECT_EQ(r->package, sha256_hex(bytes));
  EXPECT_EQ(r->name, (std::map<std::string, std::string>{{"de", "Fuchs"}, {"en", "Fox"}}));
  EXPECT_TRUE(r->thumb.starts_with("data:image/webp;base64,"));

  // The stored descriptor is written anew from the checked values, not copied from the archive:
  // "author" and "x" are gone, the names are in key order, and the package hash, which the
  // archive's own descriptor did not carry, has been added.
  EXPECT_EQ(read_all(dir_ / "fox" / "mibo.json"),
            "{\n  \"format\": 1,\n  \"id\": \"fox\",\n  \"name\": {\n    \"de\": \"Fuchs\",\n    \"en\": \"Fox\"\n  },\n"
            "  \"package\": \"" + sha256_hex(bytes) + "\"\n}");
  EXPECT_EQ(read_all(dir_ / "fox" / "form.json"), spec.form);
  EXPECT_EQ(read_all(dir_ / "fox" / "walk_001.webp"), spec.frames[1].second);
  EXPECT_EQ(read_all(dir_ / "fox" / "thumb.webp"), spec.thumb);
  // Seven frames (three walk, two stop, two sit) plus mibo.json, form.json and thumb.webp make
  // ten. walk_+01.webp must not appear as an eleventh file beside walk_001.webp.
  EXPECT_EQ(snapshot(dir_ / "fox").size(), 10u);

  auto loaded = load_form(dir_, "fox");
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  for (const auto& frame : loaded->frames) EXPECT_TRUE(decode_frame(frame).ok());

  auto listed = installed_forms(dir_);
  ASSERT_EQ(listed.size(), 1u);
  // What the installer returns and what a later listing reads back from disk must agree in all
  // fields, the thumbnail's data URL and the package hash included.
  EXPECT_EQ(listed[0], *r);
  EXPECT_EQ(form_summary_json(*r), (Json{{"id", "fox"}, {"name", {{"de", "Fuchs"}, {"en", "Fox"}}}, {"thumb", r->thumb}}));

  // The same package again: one folder, the same content.
  auto before = snapshot(dir_);
  // The hash in mibo.json depends only on the package bytes, so a second install of the same bytes
  // has to leave identical files and no staging folder.
  ASSERT_TRUE(install_package(dir_, bytes).ok());
  EXPECT_EQ(snapshot(dir_), before);
}

TEST_F(Packages, ReplacingAFormSwapsItWhole) {
  PackageSpec first;
  ASSERT_TRUE(install_package(dir_, first.build()).ok());
  // A file no package contains. It would survive if the new files were merely written over the old
  // ones; its absence afterwards shows that the whole folder was exchanged.
  pet_testing::write_file(dir_ / "fox" / "stray.txt", "left by hand");
  PackageSpec second;
  second.info = R"({"format": 1, "id": "fox", "name": {"en": "New fox"}})";
  second.set_frame("walk_000.webp", webp_image(40, 30, true) + "");
  auto r = install_package(dir_, second.build());
  ASSERT_TRUE(r.ok()) << error_text(r);
  EXPECT_FALSE(fs::exists(dir_ / "fox" / "stray.txt"));
  EXPECT_EQ(installed_forms(dir_)[0].name.at("en"), "New fox");
  EXPECT_EQ(snapshot(dir_).size(), 11u);  // the folder and its ten files
}

TEST_F(Packages, RefusalsNameTheFirstFaultAndWriteNothing) {
  // One byte past the image cap once unpacked, yet tiny in the archive, so it is the unpacked size
  // that has to be limited and not the size of the entry.
  auto big_frame = [] {
    ZipItem item;
    item.name = "walk_000.webp";
    item.data = std::string(kMaxPackageImage + 1, '\0');  // deflates to a few KiB
    return item;
  };
  // One row of the table: bend changes a valid spec in place, and expected is the exact error_text
  // of installing it. Rows with several faults also pin the order in which the checks run.
  struct Case {
    const char* what;
    std::function<void(PackageSpec&)> bend;
    // The multiplication sign in size details is spelled as its two UTF-8 bytes. Those literals
    // are split after \x97 because a hex escape takes in all hex digits that follow, so the "20"
    // of a height would become part of it.
    std::string expected;
  };
  // The lists in the frame count details hold one counter per clip, in clip index order. Without
  // sit_001.webp the third counter reads 1 against an expected 2; a second walk_001.webp lifts the
  // first to 4. Renaming walk_002 to walk_+01 keeps that counter at 3, so the count check passes
  // and the gap is only found when walk_002.webp is to be read.
  const std::vector<Case> cases = {
      {"no descriptor", [](PackageSpec& s) { s.with_info = false; }, "error.mibo.not_a_package"},
      {"descriptor in a folder",
       [](PackageSpec& s) {
         // The descriptor counts only at the top of the archive; the same bytes under a folder
         // leave the package without one.
         s.with_info = false;
         s.extra.push_back(ZipItem{.name = "fox/mibo.json", .data = s.info});
       },
       "error.mibo.not_a_package"},
      {"descriptor past its cap",
       [](PackageSpec& s) { s.info = s.info + std::string(kMaxPackageJson, ' '); }, "error.mibo.not_a_package"},
      {"descriptor not JSON", [](PackageSpec& s) { s.info = "{"; },
       "error.mibo.bad_package mibo.json: EOF while parsing an object at line 1 column 1"},
      {"descriptor without id", [](PackageSpec& s) { s.info = R"({"format": 1, "name": {"en": "Fox"}})"; },
       "error.mibo.bad_package mibo.json: missing field `id` at line 1 column 36"},
      {"descriptor as an array", [](PackageSpec& s) { s.info = R"([1, "fox", {"en": "Fox"}, null])"; },
       "installed fox"},
      {"newer format with everything else broken",
       [](PackageSpec& s) {
         // The bad id, the empty names and the absent form.json would each be refused as a bad
         // package. The newer format has to win, since rules of this format may not apply to a
         // later one.
         s.info = R"({"format": 2, "id": "Tabby", "name": {}})";
         s.with_form = false;
       },
       "error.mibo.newer_format"},
      {"builtin id", [](PackageSpec& s) { s.info = R"({"format": 1, "id": "tabby", "name": {"en": "T"}})"; },
       "error.mibo.bad_package id \"tabby\""},
      {"capital letter", [](PackageSpec& s) { s.info = R"({"format": 1, "id": "Tabby", "name": {"en": "T"}})"; },
       "error.mibo.bad_package id \"Tabby\""},
      {"33 characters",
       [](PackageSpec& s) { s.info = R"({"format": 1, "id": ")" + std::string(33, 'a') + R"(", "name": {"en": "T"}})"; },
       "error.mibo.bad_package id \"" + std::string(33, 'a') + "\""},
      {"quotes and control characters",
       [](PackageSpec& s) { s.info = R"({"format": 1, "id": "a\"b\\c\n\u0001\u0085", "name": {"en": "T"}})"; },
       "error.mibo.bad_package id \"a\\\"b\\\\c\\n\\u{1}\\u{85}\""},
      {"no name surviving",
       [](PackageSpec& s) { s.info = R"({"format": 1, "id": "fox", "name": {"e": "Fox", "en": "  ", "fr": "a\u0007"}})"; },
       "error.mibo.bad_package mibo.json: no name"},
      {"no form.json", [](PackageSpec& s) { s.with_form = false; }, "error.mibo.bad_package no form.json"},
      {"form.json out of range",
       [](PackageSpec& s) { s.form = R"({"fps": 61, "walk": {"frames": 3, "speed_px_per_second": 60, "start_from_stand": 0}})"; },
       "error.mibo.bad_package form.json: rates or speeds out of range"},
      {"surplus frame", [](PackageSpec& s) { s.frames.emplace_back("walk_003.webp", webp_image(40, 30)); },
       "error.mibo.bad_package unexpected file \"walk_003.webp\""},
      {"folder entry", [](PackageSpec& s) { s.extra.push_back(ZipItem{.name = "walk/", .data = ""}); },
       "error.mibo.bad_package unexpected file \"walk/\""},
      {"other file", [](PackageSpec& s) { s.extra.push_back(ZipItem{.name = "notes\x01.txt", .data = "x"}); },
       "error.mibo.bad_package unexpected file \"notes\\u{1}.txt\""},
      {"missing frame", [](PackageSpec& s) { s.drop_frame("sit_001.webp"); },
       "error.mibo.bad_package frames [3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0], expected [3, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0]"},
      {"repeated frame", [](PackageSpec& s) { s.frames.emplace_back("walk_001.webp", webp_image(40, 30)); },
       "error.mibo.bad_package frames [4, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0], expected [3, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0]"},
      {"one index under two names",
       [](PackageSpec& s) { s.frames[2].first = "walk_+01.webp"; },
       "error.mibo.bad_package walk_002.webp unreadable"},
      {"frame past its cap",
       [&](PackageSpec& s) {
         // The good frame goes first so that the walk count stays at three. With both present the
         // package would be refused for its count and the size cap would not be reached.
         s.drop_frame("walk_000.webp");
         s.extra.push_back(big_frame());
       },
       "error.mibo.bad_package walk_000.webp unreadable"},
      {"frame without alpha", [](PackageSpec& s) { s.set_frame("stop_001.webp", webp_image(40, 30, false)); },
       "error.mibo.bad_package stop_001.webp is not a picture with transparency"},
      {"frame not a picture", [](PackageSpec& s) { s.set_frame("walk_000.webp", "RIFF"); },
       "error.mibo.bad_package walk_000.webp is not a picture with transparency"},
      {"frames of two sizes", [](PackageSpec& s) { s.set_frame("walk_002.webp", webp_image(30, 20)); },
       "error.mibo.bad_package walk_002.webp: 30\xC3\x97" "20"},
      {"frames too large",
       [](PackageSpec& s) {
         // All frames get the same size, so they cannot be refused for differing from one another;
         // 1025 is one more than the largest side allowed.
         for (auto& f : s.frames) f.second = webp_image(1025, 2);
       },
       "error.mibo.bad_package walk_000.webp: 1025\xC3\x97" "2"},
      {"no thumbnail", [](PackageSpec& s) { s.with_thumb = false; }, "error.mibo.bad_package no thumb.webp"},
      {"thumbnail without alpha", [](PackageSpec& s) { s.thumb = webp_image(8, 8, false); },
       "error.mibo.bad_package thumb.webp is not a picture with transparency"},
      {"thumbnail too large", [](PackageSpec& s) { s.thumb = webp_image(1025, 10); },
       "error.mibo.bad_package thumb.webp too large"},
  };
  // Another form is already installed, so the snapshot also shows that a refusal leaves the
  // neighbours alone.
  pet_testing::write_small_form(dir_, "owl");
  const auto before = snapshot(dir_);
  for (const Case& c : cases) {
    PackageSpec spec;
    c.bend(spec);
    auto r = install_package(dir_, spec.build());
    EXPECT_EQ(error_text(r), c.expected) << c.what;
    // The array descriptor is a valid package and does change the folder, so only refusals are
    // held to the snapshot.
    if (!r.ok()) EXPECT_EQ(snapshot(dir_), before) << c.what;
    // Clears the form that a successful row installed; otherwise the snapshots of the rows after
    // it would differ from the first one.
    fs::remove_all(dir_ / "fox");
  }
}

// Bounds the address space of this process (a death test's child) to what
// it maps now and `room` more, so that a gigabyte cannot be allocated.
void bound_memory(size_t room) {
  auto status = read_file("/proc/self/status", 1 << 20);
  size_t at = status.ok() ? status->find("VmSize:") : std::string::npos;
  // VmSize is given in kilobytes; the 7 skips "VmSize:" and strtoull skips the blanks after it. If
  // the line is not found the count is 0 and the limit is just `room`.
  size_t mapped_kb = at == std::string::npos ? 0 : std::strtoull(status->c_str() + at + 7, nullptr, 10);
  rlimit limit{};
  // RLIMIT_AS covers all address space, including what is mapped already, so the present size has
  // to be added or even small allocations would fail. The limit cannot simply be lifted again,
  // which is why this belongs in a child process.
  limit.rlim_cur = limit.rlim_max = mapped_kb * 1024 + room;
  ::setrlimit(RLIMIT_AS, &limit);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro when the address sanitizer is on, while Clang answers through __has_feature.
// That call stands in its own branch because a compiler without it could not parse the expression.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// A picture whose header claims 16383 × 16383 pixels (a gigabyte decoded,
// from 38 bytes) is refused by its claimed size before it is decoded: in an
// install, as a thumbnail, and as a frame of an installed form whose file was
// replaced. Each runs where a gigabyte cannot be had, so a decode would fail.
TEST_F(Packages, APictureTooLargeIsRefusedBeforeItIsDecoded) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address space of a sanitized build cannot be bounded";
  const std::string lie = pet_testing::lying_webp(16383);
  // Reading the size looks at the header alone, so the claim is believed here. At four bytes a
  // pixel, 16383 × 16383 comes to 1,073,610,756 bytes, about four times the room granted below.
  EXPECT_EQ(webp_size(lie)->width, 16383u);
  // Runs one attempt in the child process of a death test, so the memory limit dies with it. The
  // child reports by exit code, 0 only when the text matches, and prints a mismatch to stderr.
  // std::_Exit leaves at once, without the cleanup handlers of the copied test process.
  auto refused = [&](const std::function<std::string()>& attempt, const std::string& expected) {
    EXPECT_EXIT(
        {
          bound_memory(256u << 20);
          std::string got = attempt();
          if (got != expected) std::fprintf(stderr, "got %s\n", got.c_str());
          std::_Exit(got == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << expected;
  };
  refused(
      [&] {
        PackageSpec spec;
        // All frames make the same claim, so the side limit is what refuses them and not a
        // difference in size.
        for (auto& f : spec.frames) f.second = lie;
        return error_text(install_package(dir_, spec.build()));
      },
      "error.mibo.bad_package walk_000.webp: 16383\xC3\x97" "16383");
  refused(
      [&] {
        PackageSpec spec;
        spec.thumb = lie;
        return error_text(install_package(dir_, spec.build()));
      },
      "error.mibo.bad_package thumb.webp too large");
  pet_testing::write_small_form(dir_, "owl");
  // The picture is put in place after the form was written, so the installer's checks have no part
  // in this: loading has to look at the claimed size again by itself.
  pet_testing::write_file(dir_ / "owl" / "walk_000.webp", lie);
  refused(
      [&] {
        auto form = load_form(dir_, "owl");
        return form.ok() ? std::string("loaded") : *form.error().param("detail");
      },
      "image too large");
}

TEST_F(Packages, SizeAndEntryLimits) {
  EXPECT_EQ(error_text(install_package(dir_, "not a zip")), "error.mibo.not_a_package");

  // Exactly 64 MiB goes on to the later checks; one byte more is refused.
  PackageSpec spec;
  // Method 0 stores the data uncompressed, so one more byte of padding makes the package exactly
  // one byte longer. The next lines depend on that to hit the limit precisely.
  ZipItem pad{.name = "pad", .data = "", .method = 0};
  spec.extra.push_back(pad);
  // The size with an empty pad, descriptors and headers included; filling the pad with the
  // remainder brings the package to exactly kMaxPackageBytes.
  const size_t base = spec.build().size();
  spec.extra.back().data.assign(kMaxPackageBytes - base, 'p');
  std::string exact = spec.build();
  ASSERT_EQ(exact.size(), kMaxPackageBytes);
  EXPECT_EQ(error_text(install_package(dir_, exact)), "error.mibo.bad_package unexpected file \"pad\"");
  spec.extra.back().data.push_back('p');
  EXPECT_EQ(error_text(install_package(dir_, spec.build())), "error.mibo.not_a_package");

  // 4000 entries may be looked at; 4001 are too many.
  PackageSpec many;
  // The 3 stands for mibo.json, form.json and thumb.webp. With seven frames the loop adds 3990
  // empty entries, x0 to x3989, which makes 4000.
  for (int i = 0; many.frames.size() + 3 + many.extra.size() < 4000; ++i) {
    many.extra.push_back(ZipItem{.name = "x" + std::to_string(i), .data = "", .method = 0});
  }
  EXPECT_EQ(error_text(install_package(dir_, many.build())), "error.mibo.bad_package unexpected file \"x0\"");
  many.extra.push_back(ZipItem{.name = "last", .data = "", .method = 0});
  // The package still contains x0, so this answer shows that entries are counted before their
  // names are judged.
  EXPECT_EQ(error_text(install_package(dir_, many.build())), "error.mibo.bad_package too many files");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Packages, OpensFilesAndRefusesWhatIsNotOne) {
  PackageSpec spec;
  // The upper-case extension and the forms folder that does not exist yet must both be accepted.
  pet_testing::write_file(dir_ / "in" / "fox.MIBO", spec.build());
  EXPECT_TRUE(open_package_file(dir_ / "forms", dir_ / "in" / "fox.MIBO").ok());
  EXPECT_TRUE(form_json_exists(dir_ / "forms", "fox"));
  EXPECT_EQ(error_text(open_package_file(dir_ / "forms", dir_ / "in" / "missing.mibo")), "error.mibo.not_a_package");
  EXPECT_EQ(error_text(open_package_file(dir_ / "forms", dir_ / "in")), "error.mibo.not_a_package");
  // Opening a pipe for reading normally waits until somebody opens it for writing. Nobody does
  // here, so a reader that simply opened the path would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir_ / "in" / "pipe.mibo").c_str(), 0600), 0);
  EXPECT_EQ(error_text(open_package_file(dir_ / "forms", dir_ / "in" / "pipe.mibo")), "error.mibo.not_a_package");
}

TEST_F(Packages, AFailedWriteKeepsTheInstalledForm) {
  // A regular file where the forms folder should be: no folder can be made below it, not even by
  // root, so this half runs before the skip.
  pet_testing::write_file(dir_ / "file", "not a folder");
  auto blocked = install_package(dir_ / "file", PackageSpec().build());
  // Only the key is compared, because the detail of a failed write may depend on the system.
  EXPECT_EQ(blocked.ok() ? "" : blocked.error().key(), "error.mibo.save_failed");
  fs::remove(dir_ / "file");
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  PackageSpec spec;
  ASSERT_TRUE(install_package(dir_, spec.build()).ok());
  const auto before = snapshot(dir_);
  // The forms folder cannot take a staging folder: the old form stays.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  spec.info = R"({"format": 1, "id": "fox", "name": {"en": "Other"}})";
  auto r = install_package(dir_, spec.build());
  // Write permission has to come back before TearDown, which could not delete the folder's entries
  // without it.
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(r.ok() ? "" : r.error().key(), "error.mibo.save_failed");
  EXPECT_EQ(snapshot(dir_), before);
}

TEST_F(Packages, InstallsAtOnceDoNotTrip) {
  // The dialog, an opened file and the store may install the same form at
  // once; each install must find the folders as it left them.
  PackageSpec spec;
  const std::string bytes = spec.build();
  std::vector<std::thread> threads;
  // Counted atomically since the four threads add to it at once. Four threads with five installs
  // each must reach 20, so a single failed install shows.
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) ok += install_package(dir_, bytes).ok();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  // The folder and its ten files, as after a single install: no staging folder or second copy is
  // left over.
  EXPECT_EQ(snapshot(dir_).size(), 11u);
}

TEST_F(Packages, ListingSkipsWhatIsNotAForm) {
  PackageSpec spec;
  ASSERT_TRUE(install_package(dir_, spec.build()).ok());
  spec.info = R"({"format": 1, "id": "bee", "name": {"en": "Bee"}})";
  ASSERT_TRUE(install_package(dir_, spec.build()).ok());
  spec.info = R"({"format": 1, "id": "ant", "name": {"en": "Ant"}})";
  ASSERT_TRUE(install_package(dir_, spec.build()).ok());
  // Four ways not to be listed: a staging folder, an id with a capital letter, a form without its
  // thumbnail (bee) and one with a broken descriptor (ant). Only fox stays whole.
  fs::create_directories(dir_ / ".incoming-cat");
  pet_testing::write_file(dir_ / ".incoming-cat" / "form.json", "{}");
  pet_testing::write_file(dir_ / "Upper" / "form.json", "{}");
  fs::remove(dir_ / "bee" / "thumb.webp");
  pet_testing::write_file(dir_ / "ant" / "mibo.json", "[");

  auto listed = installed_forms(dir_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "fox");
  // form_json_exists asks for less than a listing does: bee still has its form.json, so it is
  // found here although it is not listed.
  EXPECT_TRUE(form_json_exists(dir_, "bee"));
  EXPECT_TRUE(installed_forms(dir_ / "missing").empty());
  EXPECT_EQ(installed_forms_json(dir_).size(), 1u);
}

TEST(PackageParts, FrameNamesAndNames) {
  struct Case {
    const char* name;
    std::optional<std::pair<size_t, uint64_t>> frame;
  };
  // The expected pair is clip index and frame number, and empty braces mean the name is refused.
  // The sign takes up one of the three characters, so "+07" is 7, while "1" and "0001" fail on
  // length and "-01" and "++1" as numbers.
  for (const Case& c : std::vector<Case>{{"walk_000.webp", {{0, 0}}},
                                         {"slowdown_999.webp", {{10, 999}}},
                                         {"run_+07.webp", {{9, 7}}},
                                         {"walk_1.webp", {}},
                                         {"walk_0001.webp", {}},
                                         {"walk_-01.webp", {}},
                                         {"walk_++1.webp", {}},
                                         {"jump_000.webp", {}},
                                         {"walk_000.png", {}},
                                         {"walk000.webp", {}}}) {
    auto f = parse_frame_name(c.name);
    using Got = std::optional<std::pair<size_t, uint64_t>>;
    Got got = f ? Got(std::pair<size_t, uint64_t>(f->clip, f->index)) : std::nullopt;
    EXPECT_EQ(got, c.frame) << c.name;
  }
  // Cases on both sides of the limits: a key of eleven characters and a value of 33 are dropped, a
  // value of 32 stays. "e_n" fails on the underscore, and \xC2\x9F is U+009F, a control character
  // outside ASCII.
  EXPECT_EQ(clean_form_names({{"en", "  Fox\t"},
                              {"pt-BR", "Raposa"},
                              {"e", "x"},
                              {"abcdefghijk", "x"},
                              {"e_n", "x"},
                              {"fr", ""},
                              {"it", std::string(33, 'v')},
                              {"ja", std::string(32 * 3 / 3, 'v')},
                              {"de", "a\xC2\x9F"}}),
            (std::map<std::string, std::string>{{"en", "Fox"}, {"ja", std::string(32, 'v')}, {"pt-BR", "Raposa"}}));
  Info info;
  info.id = "fox";
  info.name = {{"en", "Fox"}};
  EXPECT_EQ(write_info_json(info), "{\n  \"format\": 1,\n  \"id\": \"fox\",\n  \"name\": {\n    \"en\": \"Fox\"\n  }\n}");
  // A member given twice is an error even when both values agree.
  EXPECT_FALSE(read_info(R"({"format": 1, "format": 1, "id": "a", "name": {}})").ok());
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace tw
