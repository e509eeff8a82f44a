/*
 * Runs the preview's openings and closings over a window backend and a set of optional callbacks.
 * An opening passes admit(), which changes none of the object's fields, then show_admitted(),
 * which builds the window if there is none, stores the item and hands it to the window. opening_
 * is held throughout show_admitted(), while mutex_ covers just the field accesses, so the window
 * and the callbacks can ask for the current item without deadlock.
 */
#include "app/peek/peek_state.h"

#include <filesystem>

namespace tw {

OrderedJson PeekItem::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["seq"] = seq;
  j["path"] = path;
  j["name"] = name;
  j["native"] = native;
  j["from_internet"] = from_internet;
  return j;
}

std::string peek_name(const std::string& path) {
  std::filesystem::path p(path);
  std::string last = p.filename().string();
  // filename() returns dot components as they are, but is already empty for "/" or a trailing
  // slash, so these two are the cases left to blank.
  if (last == ".." || last == ".") return "";
  return lossy_utf8(last);
}

namespace {
Message preview_failed(const Message& why) {
  const std::string* detail = why.param("detail");
  // A cause without a "detail" parameter gives its whole text instead.
  return Message("error.search.preview_failed").with("detail", detail ? *detail : why.text());
}
}  // namespace

Status PeekState::open(const std::string& path, const std::string& caller) {
  TW_TRY(admit(path));
  return show_admitted(path, caller);
}

Status PeekState::admit(const std::string& path, bool check_shown) {
  if (check_shown && options_.ensure_shown) TW_TRY(options_.ensure_shown(path));
  if (options_.allow) {
    if (auto allowed = options_.allow(path); !allowed.ok()) return preview_failed(allowed.error());
  }
  return {};
}

Status PeekState::show_admitted(const std::string& path, const std::string& caller) {
  std::lock_guard opening(opening_);
  std::string name = peek_name(path);
  {
    std::lock_guard lock(mutex_);
    path_ = std::make_pair(path, caller);
  }
  bool quick = caller == "quick";
  if (quick && options_.set_quick_hold) options_.set_quick_hold(true);
  auto& w = *options_.window;
  if (!w.exists()) {
    auto built = w.build(w.caller_is_dark(caller));
    if (!built.ok()) {
      // The hold was raised before the build, so a failed build has to lower it before returning.
      if (quick && options_.set_quick_hold) options_.set_quick_hold(false);
      return preview_failed(built.error());
    }
  }
  w.set_title(name);
  PeekItem item;
  {
    std::lock_guard lock(mutex_);
    item.seq = next_seq_++;
    item.path = path;
    item.name = name;
    item_ = item;
  }
  if (options_.showing) options_.showing(path);
  w.show_item(item, caller);
  w.focus_caller(caller);
  return {};
}

void PeekState::close() {
  std::optional<std::pair<std::string, std::string>> was;
  {
    std::lock_guard lock(mutex_);
    item_.reset();
    // The swap leaves path_ empty, so a second close finds no caller and does not lower the hold
    // again.
    was.swap(path_);
  }
  if (options_.showing) options_.showing(std::nullopt);
  if (was && was->second == "quick" && options_.set_quick_hold) options_.set_quick_hold(false);
  if (options_.window && options_.window->exists()) options_.window->hide();
  if (options_.emit_all) options_.emit_all("peek-closed", "null");
}

std::optional<PeekItem> PeekState::current() const {
  std::lock_guard lock(mutex_);
  return item_;
}

std::optional<std::string> PeekState::current_path() const {
  std::lock_guard lock(mutex_);
  if (!item_) return std::nullopt;
  return item_->path;
}

}  // namespace tw
