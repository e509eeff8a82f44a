/*
 * Finds a pet's frames by form id, for the loop as decoded measures and frame sources and for the
 * pages as raw bytes. A form is either the built-in one, whose frames are tables in the program,
 * or a folder under the forms directory with a form.json and numbered images. load_form lists the
 * sources clip by clip and decodes just the first; decode_frame does the others on demand.
 * form_json_exists checks the id before a path is made from it, and frame_path gives loading and
 * serving the same file names.
 */
#include "modules/pet_desktop/pet_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "core/state_file.h"
#include "core/utf8.h"
#include "modules/pet_desktop/mibo_package.h"
#include "modules/pet_desktop/tabby_form.h"
#include "platform/basics/basics.h"

namespace tw {

namespace {

// Length of the Unicode white-space character that ends (or begins) `s`, or 0.
size_t space_at(std::string_view s, bool at_end) {
  // Whole UTF-8 sequences, compared as such, so trimming takes complete characters and never
  // leaves half of one behind.
  static constexpr std::string_view kSpaces[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (std::string_view sp : kSpaces) {
    if (at_end ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  }
  return 0;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    // A failed open gives -1, which is left alone. Copying is forbidden below, since two owners
    // would close the same number twice.
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The bytes of forms_dir/<id>/<name> for the pages. An installed form is
// outside content: neither its folder nor its file is followed when it is a
// link, only a regular file is read (a FIFO would block the reader), and no
// larger than the package rules let an installed file be.
std::optional<std::string> read_served_file(const std::filesystem::path& forms_dir, std::string_view id,
                                            std::string_view name) {
  Fd forms(::open(forms_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (forms.fd < 0) return std::nullopt;
  // Opened relative to the descriptor above, as the file is relative to this one, so a folder
  // replaced midway does not lead the next step elsewhere.
  Fd form(::openat(forms.fd, std::string(id).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (form.fd < 0) return std::nullopt;
  // Without O_NONBLOCK the open itself would wait on a FIFO that has no writer, before its kind
  // could be checked.
  int file = ::openat(form.fd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  auto bytes = read_open_file(file, name == "form.json" ? kMaxPackageJson : kMaxPackageImage);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

std::string_view trim(std::string_view s) {
  while (size_t n = space_at(s, false)) s.remove_prefix(n);
  while (size_t n = space_at(s, true)) s.remove_suffix(n);
  // Text made of white space alone comes out empty, which read_form_list uses to drop blank
  // pieces.
  return s;
}

Message image_error(std::string_view detail) { return Message("error.pet.image").with("detail", detail); }

// The built-in frame counts per clip, from the tables themselves.
uint64_t builtin_count(Clip clip) { return tabby_frames(clip).size(); }

// A frame number of a request: digits only, with at most `max_digits` of them
// (0: any number of digits, with a leading "+" tolerated).
std::optional<uint64_t> frame_number(std::string_view text, size_t max_digits) {
  // "+7" is 7 when max_digits is 0; with a limit it fails, because from_chars takes no plus sign.
  // Leading zeros are accepted either way.
  if (max_digits == 0 && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || (max_digits != 0 && text.size() > max_digits)) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Covers a number too large for 64 bits as well as anything left over, such as "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// "clip/n" split at the first "/".
struct FrameName {
  Clip clip;
  std::string_view number;
};
std::optional<FrameName> frame_name(std::string_view file) {
  // Only the first slash splits, so "clip/3/4" leaves "3/4", which frame_number then refuses.
  size_t slash = file.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto clip = clip_named(file.substr(0, slash));
  if (!clip) return std::nullopt;
  return FrameName{*clip, file.substr(slash + 1)};
}

// Returns positions in the form's whole frame list: all the walk frames, which are taken to come
// first, and the last frame of stop and of sit. A stop clip of 4 frames that begins at 8 gives 8 +
// 4 - 1 = 11. A clip with no frames is skipped, since the - 1 would point before it.
std::vector<uint64_t> warm_frames(const Motion& m) {
  std::vector<uint64_t> warm;
  for (uint64_t i = 0; i < m.walk_frames; ++i) warm.push_back(i);
  if (uint64_t stops = m.count(Clip::stop)) warm.push_back(m.offset(Clip::stop) + stops - 1);
  if (m.sit_frames) warm.push_back(m.offset(Clip::sit) + m.sit_frames - 1);
  return warm;
}

}  // namespace

std::filesystem::path mibos_dir() { return data_dir() / "mibos"; }

// The pieces are views into the caller's text, which must outlive them. Order and repeats are
// kept: " fox ,tabby" gives "fox" and "tabby".
std::vector<std::string_view> read_form_list(std::string_view list) {
  std::vector<std::string_view> out;
  while (true) {
    size_t comma = list.find(',');
    // Without a comma the position is npos, so substr takes all that is left and the loop ends
    // after this piece.
    std::string_view piece = trim(list.substr(0, comma));
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

bool valid_form_id(std::string_view id) {
  if (id.empty() || id.size() > 32 || id == kBuiltinForm) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool form_json_exists(const std::filesystem::path& forms_dir, std::string_view id) {
  if (!valid_form_id(id)) return false;
  std::error_code ec;
  // Follows links, unlike read_served_file, so a linked form passes here but its files are not
  // served. With the error code a missing folder is simply false.
  return std::filesystem::is_regular_file(forms_dir / std::string(id) / "form.json", ec);
}

std::filesystem::path frame_path(const std::filesystem::path& folder, std::string_view id, std::string_view clip,
                                 uint64_t n) {
  std::string number = std::to_string(n);
  // Pads to at least three digits: 7 becomes "_007.webp", while 1234 stays as it is.
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  return folder / std::string(id) / (std::string(clip) + "_" + number + ".webp");
}

Result<LoadedForm> load_form(const std::filesystem::path& forms_dir, std::string_view id) {
  LoadedForm form;
  Motion motion;
  // An id that is unknown or not installed is no error: it falls to the branch below and loads the
  // built-in form.
  if (id != kBuiltinForm && form_json_exists(forms_dir, id)) {
    auto text = read_state_file(forms_dir / std::string(id) / "form.json", kMaxPackageJson);
    if (!text.ok()) return image_error(text.error().detail);
    if (!valid_utf8(*text)) return image_error("stream did not contain valid UTF-8");
    motion = TW_TRY(check_form_json(*text)).motion;
    // Clip order, then frame number: the positions in warm_frames count on this order.
    for (size_t c = 0; c < kClipCount; ++c) {
      for (uint64_t n = 0; n < motion.count(static_cast<Clip>(c)); ++n) {
        form.frames.push_back(FrameSource{frame_path(forms_dir, id, CLIP_NAMES[c], n)});
      }
    }
  } else {
    auto manifest = read_manifest(tabby_manifest_text());
    if (!manifest.ok()) return image_error(manifest.error());
    motion = Motion::from_manifest(*manifest);
    for (size_t c = 0; c < kClipCount; ++c) {
      for (std::string_view bytes : tabby_frames(static_cast<Clip>(c))) form.frames.push_back(FrameSource{bytes});
    }
  }
  if (form.frames.empty()) return image_error("no frames");
  // The first frame sets the size for the whole form, at half its pixels: 200 by 180 gives 100 by
  // 90. A damaged later frame is not noticed here.
  const auto first = TW_TRY(decode_frame(form.frames[0]));
  form.base_size = {first.width * 0.5, first.height * 0.5};
  form.size = form.base_size;
  form.warm = warm_frames(motion);
  // Copied before the move on the next line, which may leave motion empty.
  form.base_motion = motion;
  form.motion = std::move(motion);
  return form;
}

Result<DecodedImage> decode_frame(const FrameSource& frame) {
  if (const auto* bytes = std::get_if<std::string_view>(&frame.source)) return decode_webp(*bytes, kMaxPackageSide);
  auto bytes = read_state_file(std::get<std::filesystem::path>(frame.source), kMaxPackageImage);
  if (!bytes.ok()) return image_error("frame missing");
  return decode_webp(*bytes, kMaxPackageSide);
}

std::optional<FormFile> read_form_file(const std::filesystem::path& forms_dir, std::string_view id,
                                       std::string_view file) {
  if (id == kBuiltinForm) {
    if (file == "form.json") return FormFile{tabby_manifest_text()};
    auto name = frame_name(file);
    // The run clips of the built-in form are not served to the pages.
    if (!name || name->clip == Clip::speedup || name->clip == Clip::run || name->clip == Clip::slowdown) {
      return std::nullopt;
    }
    auto n = frame_number(name->number, 0);
    // Checked against the table's length before it is used as an index.
    if (!n || *n >= builtin_count(name->clip)) return std::nullopt;
    return FormFile{tabby_frames(name->clip)[*n]};
  }
  // Checks the id against the id rule before any path is built from it.
  if (!form_json_exists(forms_dir, id)) return std::nullopt;
  std::string name;
  if (file == "form.json") {
    name = "form.json";
  } else {
    auto frame = frame_name(file);
    if (!frame) return std::nullopt;
    // Four digits at most, and no check against the form's frame count: a number with no image
    // fails when the file is opened.
    auto n = frame_number(frame->number, 4);
    if (!n) return std::nullopt;
    // Built with an empty folder and cut back to its last part, so that "clip/7" becomes
    // "clip_007.webp" by the same rule load_form uses.
    name = frame_path({}, id, CLIP_NAMES[static_cast<size_t>(frame->clip)], *n).filename().string();
  }
  auto bytes = read_served_file(forms_dir, id, name);
  if (!bytes) return std::nullopt;
  return FormFile{std::move(*bytes)};
}

std::optional<FormFile> read_form_file(std::string_view id, std::string_view file) {
  return read_form_file(mibos_dir(), id, file);
}

}  // namespace tw
