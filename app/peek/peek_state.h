// The preview window's item and its openings. An opening checks that the
// path was shown to the user, admits the file to the asset scheme, and only
// then takes a seq and replaces the item; the item, its path and its caller
// change together under one lock, and openings run one at a time, so the
// document read for the page is always the file the page names.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace tw {

struct PeekItem {
  uint64_t seq = 0;
  std::string path;
  std::string name;
  bool native = false;
  bool from_internet = false;
  // {"seq", "path", "name", "native", "from_internet"}, in that order.
  OrderedJson to_json() const;
};

// The last component of the path as text (invalid UTF-8 replaced); empty for
// a root or a path that ends in "..".
std::string peek_name(const std::string& path);

// The window the item is shown in; main thread.
class PeekWindowBackend {
 public:
  virtual ~PeekWindowBackend() = default;
  virtual bool exists() const = 0;
  // Built hidden-then-shown by show(); dark picks the dark background.
  virtual Status build(bool dark) = 0;
  virtual void set_title(const std::string& title) = 0;
  // "peek-show" to the window, then shows it; a window that was hidden
  // appears beside the caller's window.
  virtual void show_item(const PeekItem& item, const std::string& caller) = 0;
  virtual void hide() = 0;                           // "peek-hide" to the window, then hides it
  virtual bool caller_is_dark(const std::string& caller) const = 0;
  virtual void focus_caller(const std::string& caller) = 0;
};

struct PeekOptions {
  PeekWindowBackend* window = nullptr;
  std::function<Status(const std::string& path)> ensure_shown;
  std::function<Status(const std::string& path)> allow;
  std::function<void(bool on)> set_quick_hold;
  std::function<void(const std::string& event, const std::string& payload)> emit_all;
  // The file the window shows from now on, or none once it is closed; told
  // before the page hears of the change.
  std::function<void(const std::optional<std::string>& path)> showing;
};

class PeekState {
 public:
  explicit PeekState(PeekOptions options) : options_(std::move(options)) {}

  // Fails with the shown check's error unchanged, or
  // "error.search.preview_failed" {detail}; a failure uses no seq. The same
  // as admit() followed by show_admitted().
  Status open(const std::string& path, const std::string& caller);
  // The shown check and the asset scheme's allowance (allow_preview, and the
  // first half of an opening); it takes the host's lock, so it runs off the
  // main thread. `check_shown` false is for a caller that has checked the
  // path itself.
  Status admit(const std::string& path, bool check_shown = true);
  // The second half of an opening, for a path admit() let through: the
  // window work, on the thread the window lives on.
  Status show_admitted(const std::string& path, const std::string& caller);
  void close();
  std::optional<PeekItem> current() const;
  // The file of the item shown, for the document reader.
  std::optional<std::string> current_path() const;

 private:
  PeekOptions options_;
  std::mutex opening_;  // one opening at a time, from check to show
  mutable std::mutex mutex_;
  std::optional<PeekItem> item_;
  std::optional<std::pair<std::string, std::string>> path_;  // (path, caller)
  uint64_t next_seq_ = 1;
};

}  // namespace tw
