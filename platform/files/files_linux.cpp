#include <cerrno>
#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

#include "core/atomic_file.h"
#include "core/log.h"
#include "platform/files/files.h"

namespace tw {

namespace {

template <class T>
struct GFree {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GFree<T>>;
using GText = std::unique_ptr<char, decltype(&g_free)>;

std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

std::string uri_of(GFile* file) { return GText(g_file_get_uri(file), g_free).get(); }

// Whether the default handler started; why not, in `why` when asked.
bool launch_default(const std::string& uri, std::string* why = nullptr) {
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  std::string text = take_error(error, "no handler");
  if (!ok && why) *why = std::move(text);
  return ok;
}

// Asks the running file manager to show the item selected; the empty string,
// or why it could not.
std::string show_items(const std::string& uri) {
  GError* error = nullptr;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return take_error(error, "no session bus");
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) return take_error(error, "no reply");
  g_variant_unref(reply);
  return {};
}

class LinuxFileActions final : public FileActions {
 public:
  Status open_path(const std::string& path) override {
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    if (!launch_default(uri_of(file.get()))) return open_error(path);
    return {};
  }

  Status reveal_in_finder(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return reveal_error(path);
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    std::string not_shown = show_items(uri_of(file.get()));
    if (not_shown.empty()) return {};
    // No file manager answers on the bus: open the folder that holds it.
    GRef<GFile> parent(g_file_get_parent(file.get()));
    std::string not_opened = "no parent folder";
    if (parent && launch_default(uri_of(parent.get()), &not_opened)) return {};
    log_line("files", "could not show " + lossy_utf8(path) + ": " + not_shown + "; opening its folder: " + not_opened);
    return no_file_manager_error(path);
  }

  Result<std::string> bookmark_data(const std::string& folder) override {
    if (folder.empty() || folder.front() != '/') return bookmark_error("the folder path is not absolute");
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return bookmark_error(errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return bookmark_error(errno_text(ENOTDIR));
    return folder;
  }

 protected:
  Status trash_item(const std::string& path) override {
    // GIO renames the item (a link as a link) into the Trash of its own
    // file system and never falls back to copying.
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    if (!g_file_trash(file.get(), nullptr, &error)) return trash_error(path, take_error(error, "unknown error"));
    return {};
  }
};

}  // namespace

FileActions& system_file_actions() {
  static LinuxFileActions actions;
  return actions;
}

}  // namespace tw
