/*
 * Checks packages, installs them as folders and lists the installed ones. check_package takes the
 * zip's bytes and refuses anything that does not fit its own manifest before the disk is touched.
 * install_checked then writes the result to a staging folder, one install at a time, and
 * move_into_place renames that folder to its final name. open_package_file, install_package and
 * install_package_as lead into this path; read_installed_form and installed_forms read the folders
 * back later.
 */
#include "modules/pet_desktop/mibo_package.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>

#include "core/json_fields.h"
#include "core/atomic_file.h"
#include "modules/pet_desktop/form_manifest.h"
#include "modules/pet_desktop/pet_form.h"
#include "modules/pet_desktop/webp_image.h"
#include "platform/basics/basics.h"
#include "platform/office/zip_archive.h"

namespace tw {

namespace {

class InfoReader : public JsonFieldReader {
 public:
  using JsonFieldReader::JsonFieldReader;

  // Accepts the info as an object or as an array with the fields in fixed order. `package` is the
  // one optional field in both shapes.
  bool info(const OrderedJson& v, Info& out) {
    if (v.is_array()) return sequence(v, out);
    return record(v, "struct Info",
                  {
                      {"format", true, [&](const OrderedJson& x) { return format(x, out.format); }},
                      {"id", true, [&](const OrderedJson& x) { return string(x, out.id); }},
                      {"name", true, [&](const OrderedJson& x) { return names(x, out.name); }},
                      {"package", false, [&](const OrderedJson& x) { return optional_string(x, out.package); }},
                  });
  }

 private:
  // Positions are format, id, name and then package, so `[1, "fox", {"en": "Fox"}]` is complete.
  // Reading stops at the first bad element, whose fault is the one reported.
  bool sequence(const OrderedJson& v, Info& out) {
    if (v.size() < 3 || v.size() > 4) {
      return fail("invalid length " + std::to_string(v.size()) + ", expected struct Info with 4 elements");
    }
    if (!format(v[0], out.format) || !string(v[1], out.id) || !names(v[2], out.name)) return false;
    return v.size() < 4 || optional_string(v[3], out.package);
  }

  bool format(const OrderedJson& v, uint32_t& out) {
    uint64_t n = 0;
    if (!u64(v, n)) return false;
    // Checked before the cast, which would otherwise wrap: 4294967296 would turn into 0 and pass
    // as an old format.
    if (n > std::numeric_limits<uint32_t>::max()) {
      return fail("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    }
    out = static_cast<uint32_t>(n);
    return true;
  }

  // Replaces what `out` held. One value that is not a string fails the whole map.
  bool names(const OrderedJson& v, std::map<std::string, std::string>& out) {
    if (!v.is_object()) return fail(invalid_type_of(v, "a map"));
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string value;
      if (!string(it.value(), value)) return false;
      out[it.key()] = std::move(value);
    }
    return true;
  }
};

// Used without detail when the file cannot be taken for a package at all; bad_package is for one
// that opens but breaks a rule, and save_failed for trouble while writing.
Message not_a_package() { return Message("error.mibo.not_a_package"); }
Message bad_package(std::string_view detail) { return Message("error.mibo.bad_package").with("detail", detail); }
Message save_failed(std::string_view detail) { return Message("error.mibo.save_failed").with("detail", detail); }

// A name in double quotes with quotes, backslashes and control characters
// escaped, so a hostile entry name cannot forge or garble the message.
std::string escaped_quote(std::string_view raw) {
  // Invalid bytes are replaced first, so the loop works on valid UTF-8 and a lead byte has its
  // second byte.
  std::string text = lossy_utf8(raw);
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c == 0xC2 && i + 1 < text.size()) {  // U+0080 to U+009F are two bytes C2 80..9F
      cp = static_cast<unsigned char>(text[i + 1]);
      len = 2;
    }
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F || (len == 2 && cp >= 0x80 && cp <= 0x9F)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
    } else {
      out.append(text, i, len);
    }
    // Skips the second byte of a pair; the loop's own step covers the first.
    i += len - 1;
  }
  return out + "\"";
}

// The control characters of a name: U+0000 to U+001F and U+007F to U+009F.
bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// Counts characters by skipping continuation bytes (binary 10xxxxxx), so a two-byte letter counts
// as 1. The input has to be valid UTF-8 for the result to mean characters.
size_t utf8_length(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Tells whether a space character begins at `at` and stores its width, 1 to 3 bytes, in `len`.
// `len` is left alone when there is none. `at` must not exceed the size, since substr throws
// beyond it.
bool is_space_at(std::string_view s, size_t at, size_t& len) {
  static constexpr std::string_view kSpaces[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (std::string_view sp : kSpaces) {
    if (s.substr(at).starts_with(sp)) {
      len = sp.size();
      return true;
    }
  }
  return false;
}

// Returns a view into the input, which must outlive it.
std::string_view trim_spaces(std::string_view s) {
  size_t len = 0;
  while (!s.empty() && is_space_at(s, 0, len)) s.remove_prefix(len);
  bool trimmed = true;
  while (trimmed && !s.empty()) {
    trimmed = false;
    // Walking backwards, the width of the last character is unknown, so 1, 2 and 3 bytes are
    // tried. The match must also reach exactly to the end: in " a" a space begins two bytes from
    // the end but is one byte wide, so the "a" stays.
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      if (is_space_at(s, s.size() - back, len) && len == back) {
        s.remove_suffix(back);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

std::string count_list(const std::array<uint64_t, kClipCount>& counts) {
  std::string out = "[";
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(counts[i]);
  }
  return out + "]";
}

// The name a frame gets on disk, built by frame_path so that written files carry the names the
// form's reader looks for.
std::string frame_file_name(size_t clip, uint64_t index) {
  return frame_path({}, "", CLIP_NAMES[clip], index).filename().string();
}

// A package that passed every check: what goes to disk.
// Frames are read again from the archive when written rather than kept:
// 4000 frames of up to 1 MiB each would not fit in memory.
struct CheckedPackage {
  // Owns the package's bytes, from which the frames are read a second time.
  std::optional<ZipArchive> zip;
  Info info;
  // The text as it came in the package, written out unchanged.
  std::string form_json;
  std::string thumb;
  std::vector<std::pair<std::string, std::string>> frames;  // entry name, installed name
};

// Runs from cheap checks to costly ones: size, archive index, the two JSON files, the frame names,
// and only then the pictures. The first fault ends it. `hash` is an output, set once the size has
// passed. `want_id`, when given, is the id the package must carry.
Result<CheckedPackage> check_package(std::string bytes, std::string& hash, std::optional<std::string_view> want_id) {
  if (bytes.size() > kMaxPackageBytes) return not_a_package();
  // Taken before the archive receives the bytes by move, after which `bytes` can no longer be
  // used.
  hash = sha256_hex(bytes);
  CheckedPackage out;
  out.zip = ZipArchive::index(std::move(bytes));
  if (!out.zip) return not_a_package();
  const ZipArchive* zip = &*out.zip;
  if (zip->names().size() > kMaxPackageEntries) return bad_package("too many files");

  auto info_text = zip->read_text("mibo.json", kMaxPackageJson);
  if (!info_text) return not_a_package();
  auto info = read_info(*info_text);
  if (!info.ok()) return bad_package("mibo.json: " + info.error());
  // Judged before the id and the names, so a package of a later format is reported as newer rather
  // than as broken.
  if (info->format > 1) return Message("error.mibo.newer_format");
  // The id becomes a folder name below forms_dir, so it has to pass before a path is built from
  // it.
  if (!valid_form_id(info->id)) return bad_package("id " + escaped_quote(info->id));
  if (want_id && info->id != *want_id) return Message("error.mibo.download_broken");
  // The info to be stored is built afresh: names are cleaned, the format is written as 1, and
  // `package` becomes the hash of these bytes whatever the package itself said.
  out.info.id = info->id;
  out.info.name = clean_form_names(info->name);
  if (out.info.name.empty()) return bad_package("mibo.json: no name");
  out.info.format = 1;
  out.info.package = hash;

  auto form_text = zip->read_text("form.json", kMaxPackageJson);
  if (!form_text) return bad_package("no form.json");
  auto form = check_form_json(*form_text);
  if (!form.ok()) return std::move(form).error();
  out.form_json = std::move(*form_text);
  const Motion& motion = form->motion;

  std::array<uint64_t, kClipCount> expected{};
  for (size_t c = 0; c < kClipCount; ++c) expected[c] = motion.count(static_cast<Clip>(c));
  std::array<uint64_t, kClipCount> counts{};
  // The entry that holds each frame, by the first name met for it.
  std::vector<std::vector<std::string>> entry_of(kClipCount);
  // check_form_json has already refused excessive counts, so the lists made here stay bounded.
  for (size_t c = 0; c < kClipCount; ++c) entry_of[c].resize(expected[c]);
  // Each name must be one of the three fixed files or a frame within its clip's count. With 30
  // walk frames the indices 0 to 29 are allowed and "walk_030.webp" is refused as unexpected.
  for (const std::string& name : zip->names()) {
    if (name == "mibo.json" || name == "form.json" || name == "thumb.webp") continue;
    auto frame = parse_frame_name(name);
    if (!frame || frame->index >= expected[frame->clip]) return bad_package("unexpected file " + escaped_quote(name));
    ++counts[frame->clip];
    std::string& slot = entry_of[frame->clip][frame->index];
    if (slot.empty()) slot = name;
  }
  if (counts != expected) return bad_package("frames " + count_list(counts) + ", expected " + count_list(expected));

  std::optional<ImageSize> size;
  // Reused for each frame, so one unpacked picture is held at a time.
  std::string buffer;
  for (size_t c = 0; c < kClipCount; ++c) {
    for (uint64_t n = 0; n < expected[c]; ++n) {
      // Counts match, yet a name given twice ("walk_001.webp" and
      // "walk_+01.webp") leaves another index without an entry.
      const std::string name = entry_of[c][n].empty() ? frame_file_name(c, n) : entry_of[c][n];
      // For an index without an entry the regular name is tried; the archive does not hold it, so
      // the package is refused here as unreadable.
      if (!zip->read_into(name, kMaxPackageImage, buffer)) return bad_package(name + " unreadable");
      // The size comes from the header: a picture too large is refused
      // before it is decoded, and only then is the rest checked by decoding.
      auto this_size = webp_size(buffer);
      if (!this_size.ok()) return bad_package(name + " is not a picture with transparency");
      // The first frame sets the size that the frames of all clips must share.
      if (!size) size = *this_size;
      if (this_size->width > kMaxPackageSide || this_size->height > kMaxPackageSide || *this_size != *size) {
        return bad_package(name + ": " + std::to_string(this_size->width) + "\xC3\x97" +
                           std::to_string(this_size->height));
      }
      // The decoded picture is thrown away; only whether decoding works matters here.
      if (!decode_webp(buffer, kMaxPackageSide).ok()) return bad_package(name + " is not a picture with transparency");
      // Pairs the archive's spelling with the regular one, so an entry "walk_+01.webp" is still
      // installed under the usual name for index 1.
      out.frames.emplace_back(name, frame_file_name(c, n));
    }
  }

  // The thumbnail has its own size limit check and need not match the frames.
  auto thumb = zip->read("thumb.webp", kMaxPackageImage);
  if (!thumb) return bad_package("no thumb.webp");
  auto thumb_size = webp_size(*thumb);
  if (!thumb_size.ok()) return bad_package("thumb.webp is not a picture with transparency");
  if (thumb_size->width > kMaxPackageSide || thumb_size->height > kMaxPackageSide) {
    return bad_package("thumb.webp too large");
  }
  if (!decode_webp(*thumb, kMaxPackageSide).ok()) return bad_package("thumb.webp is not a picture with transparency");
  out.thumb = std::move(*thumb);
  return out;
}

// Writes a new file in a folder this install made; never through a link.
bool write_new_file(int dir, const std::string& name, std::string_view bytes, std::string& error) {
  // O_EXCL makes an existing name an error instead of overwriting it. On failure a partly written
  // file can remain; the caller removes the whole staging folder.
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno_text(errno);
    return false;
  }
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from `done`. An interrupted call is
  // repeated. A result of 0 sets no errno, so EIO is reported instead of a stale value.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = errno_text(n < 0 ? errno : EIO);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (::close(fd) != 0) {
    error = errno_text(errno);
    return false;
  }
  return true;
}

// Errors are dropped: callers use this for cleaning up, and a path that does not exist is no
// error.
void remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Puts the staging folder at `final`. An earlier form there stays until the
// new one has taken its place: the two are swapped in one step, and the old
// one, now under the staging name, is removed afterwards.
Status move_into_place(const std::filesystem::path& staging, const std::filesystem::path& final) {
  // Without an earlier form this single rename is enough. RENAME_NOREPLACE fails with EEXIST when
  // something is already there, which leads to the swap.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE) == 0) {
      remove_tree(staging);
      return {};
    }
    // Takes the swap's own error, so a file system that knows the first flag but not the second
    // also reaches the fallback below.
    err = errno;
  }
  if (err != EINVAL && err != ENOSYS) return save_failed(errno_text(err));
  // A file system without these flags: set the old form aside under a name
  // of our own, and put it back if the new one cannot go in.
  std::filesystem::path aside = final;
  aside.replace_filename(".outgoing-" + final.filename().string());
  // A leftover from an interrupted install would make the rename fail, as a folder cannot replace
  // one that is not empty.
  remove_tree(aside);
  // Fails when there was no earlier form, and then nothing has to be put back. Between this rename
  // and the next no form stands at `final`, which the swap above avoids.
  const bool had_old = ::rename(final.c_str(), aside.c_str()) == 0;
  if (::rename(staging.c_str(), final.c_str()) != 0) {
    err = errno;
    if (had_old) ::rename(aside.c_str(), final.c_str());
    return save_failed(errno_text(err));
  }
  if (had_old) remove_tree(aside);
  return {};
}

Result<FormSummary> install_checked(const std::filesystem::path& forms_dir, std::string bytes,
                                    std::optional<std::string_view> want_id);

std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Separates two kinds of fault, text that is not JSON and JSON of the wrong shape. Both come back
// as plain text, to which check_package adds the file name.
Result<Info, std::string> read_info(std::string_view text) {
  auto json = parse_json_ordered(text);
  if (!json.ok()) return Err{json.error().text()};
  Info info;
  InfoReader reader(text);
  if (!reader.info(*json, info)) return Err{reader.fault()};
  return info;
}

// Keys are written in the order they are set here, and `package` is left out when absent. Line
// ends at the close of the text are cut off.
std::string write_info_json(const Info& info) {
  OrderedJson out = OrderedJson::object();
  out["format"] = info.format;
  out["id"] = info.id;
  OrderedJson names = OrderedJson::object();
  for (const auto& [key, value] : info.name) names[key] = value;
  out["name"] = std::move(names);
  if (info.package) out["package"] = *info.package;
  std::string text = to_json_pretty(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Drops unfit entries instead of failing, so one bad language does not cost the others. Keys have
// 2 to 10 ASCII letters, digits or hyphens; trimmed names have 1 to 32 characters and no control
// characters. {"en": " Fox ", "x": "Fox"} becomes {"en": "Fox"}. The result can be empty, which
// check_package refuses.
std::map<std::string, std::string> clean_form_names(const std::map<std::string, std::string>& names) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : names) {
    if (key.size() < 2 || key.size() > 10) continue;
    if (!std::all_of(key.begin(), key.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        })) {
      continue;
    }
    std::string_view trimmed = trim_spaces(value);
    size_t length = utf8_length(trimmed);
    if (length < 1 || length > 32 || has_control(trimmed)) continue;
    out[key] = std::string(trimmed);
  }
  return out;
}

std::optional<FrameName> parse_frame_name(std::string_view name) {
  constexpr std::string_view kExt = ".webp";
  // The 5 stands for at least one letter of the clip name, the underscore and three digits, so the
  // substr below cannot run past the start.
  if (!name.ends_with(kExt) || name.size() < kExt.size() + 5) return std::nullopt;
  name.remove_suffix(kExt.size());
  std::string_view digits = name.substr(name.size() - 3);
  name.remove_suffix(3);
  if (!name.ends_with('_')) return std::nullopt;
  name.remove_suffix(1);
  auto clip = clip_named(name);
  if (!clip) return std::nullopt;
  // from_chars takes no plus sign, so one is removed by hand: "walk_+01.webp" gives index 1, the
  // same as "walk_001.webp".
  if (digits.front() == '+') digits.remove_prefix(1);
  uint64_t index = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // Digits must be used up to the end, so "0-1" is refused although it starts with a number.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return FrameName{static_cast<size_t>(*clip), index};
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half of the byte first: 0x0A becomes "0a". SHA-256 gives 32 bytes, hence 64 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Json form_summary_json(const FormSummary& form) {
  Json names = Json::object();
  for (const auto& [key, value] : form.name) names[key] = value;
  return Json{{"id", form.id}, {"name", std::move(names)}, {"thumb", form.thumb}};
}

Result<FormSummary> install_package(const std::filesystem::path& forms_dir, std::string bytes) {
  return install_checked(forms_dir, std::move(bytes), std::nullopt);
}

Result<FormSummary> install_package_as(const std::filesystem::path& forms_dir, std::string bytes,
                                       std::string_view id) {
  return install_checked(forms_dir, std::move(bytes), id);
}

namespace {

Result<FormSummary> install_checked(const std::filesystem::path& forms_dir, std::string bytes,
                                    std::optional<std::string_view> want_id) {
  std::string hash;
  // Checked before the lock is taken, so a long check does not hold up another install.
  auto checked = check_package(std::move(bytes), hash, want_id);
  if (!checked.ok()) return std::move(checked).error();
  const CheckedPackage& pkg = *checked;

  // One install at a time: installs of one id share their folders, and the
  // dialog, opened files and the store may all install at once.
  std::lock_guard lock(install_mutex());
  const std::filesystem::path final = forms_dir / pkg.info.id;
  // Lies beside the final folder, on the same file system, because a rename cannot cross to
  // another one.
  const std::filesystem::path staging = forms_dir / (".incoming-" + pkg.info.id);
  // Clears what an interrupted install left; write_new_file would refuse names that already exist.
  remove_tree(staging);
  std::error_code ec;
  std::filesystem::create_directories(staging, ec);
  if (ec) return save_failed(ec.message());

  // Files are created relative to this descriptor, so they land in the folder opened here even if
  // its path changes meanwhile. O_NOFOLLOW refuses a link in its place.
  int dir = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    std::string detail = errno_text(errno);
    remove_tree(staging);
    return save_failed(detail);
  }
  std::string error;
  bool written = true;
  std::string frame;
  for (const auto& [entry, name] : pkg.frames) {
    if (!pkg.zip->read_into(entry, kMaxPackageImage, frame)) {
      error = "package changed while installing";
      written = false;
      break;
    }
    if (!(written = write_new_file(dir, name, frame, error))) break;
  }
  // The && chain stops at the first failure, so `error` keeps the text of the fault that caused
  // it.
  written = written && write_new_file(dir, "thumb.webp", pkg.thumb, error) &&
            write_new_file(dir, "form.json", pkg.form_json, error) &&
            write_new_file(dir, "mibo.json", write_info_json(pkg.info), error);
  // The form's files reach the disk before the folder takes its final name,
  // so a crash never leaves an installed form with empty files.
  if (written && ::syncfs(dir) != 0) {
    error = errno_text(errno);
    written = false;
  }
  ::close(dir);
  if (!written) {
    remove_tree(staging);
    return save_failed(error);
  }
  // A failed move can leave the staging folder behind, so it is removed here.
  if (auto moved = move_into_place(staging, final); !moved.ok()) {
    remove_tree(staging);
    return std::move(moved).error();
  }
  return FormSummary{pkg.info.id, data_url("image/webp", pkg.thumb), hash, pkg.info.name};
}

}  // namespace

Result<FormSummary> open_package_file(const std::filesystem::path& forms_dir, const std::filesystem::path& file) {
  // A missing, unreadable or oversized file gets the same answer as one that is no package.
  auto bytes = read_file(file, kMaxPackageBytes);
  if (!bytes.ok()) return not_a_package();
  return install_package(forms_dir, std::move(bytes).value());
}

std::optional<FormSummary> read_installed_form(const std::filesystem::path& forms_dir,
                                               const std::filesystem::path& entry) {
  // The folder's name is the id; the one inside mibo.json is not consulted. A name that is not
  // valid UTF-8 is skipped, since it could not be passed on as text unchanged.
  const std::string id = entry.filename().string();
  if (lossy_utf8(id) != id) return std::nullopt;
  if (!form_json_exists(forms_dir, id)) return std::nullopt;
  auto info_text = read_state_file(forms_dir / id / "mibo.json", kMaxPackageJson);
  if (!info_text.ok()) return std::nullopt;
  auto info = read_info(*info_text);
  if (!info.ok()) return std::nullopt;
  auto thumb = read_state_file(forms_dir / id / "thumb.webp", kMaxPackageImage);
  if (!thumb.ok()) return std::nullopt;
  return FormSummary{id, data_url("image/webp", *thumb), std::move(info->package), std::move(info->name)};
}

std::vector<FormSummary> installed_forms(const std::filesystem::path& forms_dir) {
  std::vector<FormSummary> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(forms_dir, ec), end;
  // A missing forms folder sets `ec` and gives an empty list. An error partway ends the loop and
  // keeps what was found; folders that do not read as a form are passed over.
  for (; !ec && it != end; it.increment(ec)) {
    if (auto form = read_installed_form(forms_dir, it->path().filename())) out.push_back(std::move(*form));
  }
  // Directory order is unspecified, so sorting by id keeps the list stable between calls.
  std::sort(out.begin(), out.end(), [](const FormSummary& a, const FormSummary& b) { return a.id < b.id; });
  return out;
}

Json installed_forms_json(const std::filesystem::path& forms_dir) {
  Json out = Json::array();
  for (const FormSummary& form : installed_forms(forms_dir)) out.push_back(form_summary_json(form));
  return out;
}

}  // namespace tw
