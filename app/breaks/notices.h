// Notices: one small card at a time in the corner of the primary monitor,
// telling the user something once (each kind keeps a shown-once mark in the
// settings). The page draws the card and closes its own window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/breaks/break_plan.h"

typedef struct _GtkWidget GtkWidget;

namespace tw {

class WebHost;

inline constexpr CardSize kNoticeSize{420, 168};

// "kind=key_taken&key=<current>&free=<free or nothing>".
std::string key_taken_query(const std::string& current, const std::optional<std::string>& free);

// The first candidate that `is_free` accepts, tried in order.
std::optional<std::string> first_free_key(const std::vector<std::string>& candidates,
                                          const std::function<bool(const std::string&)>& is_free);

// The notice window, main thread only: a new notice closes the old one.
class NoticeWindow {
 public:
  // The web host is asked for only when a window opens, so the engine
  // starts with the first window that needs it.
  explicit NoticeWindow(std::function<WebHost&()> web) : web_(std::move(web)) {}
  ~NoticeWindow() { close(); }
  NoticeWindow(const NoticeWindow&) = delete;
  NoticeWindow& operator=(const NoticeWindow&) = delete;

  void show(const std::string& query);
  void close();
  bool open() const { return window_ != nullptr; }

 private:
  static void on_destroy(GtkWidget* window, void* self);

  std::function<WebHost&()> web_;
  GtkWidget* window_ = nullptr;
};

}  // namespace tw
