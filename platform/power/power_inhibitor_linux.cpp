#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <systemd/sd-bus.h>

#include "core/message.h"
#include "platform/power/power_inhibitor.h"

namespace tw {

namespace {

constexpr const char* kWho = "Tidewell";

// One bus connection, closed once on every way out.
class Bus {
 public:
  Bus() = default;
  explicit Bus(sd_bus* bus) : bus_(bus) {}
  Bus(Bus&& other) noexcept : bus_(other.bus_) { other.bus_ = nullptr; }
  Bus& operator=(Bus&& other) noexcept {
    std::swap(bus_, other.bus_);
    return *this;
  }
  ~Bus() {
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  sd_bus* get() const { return bus_; }

 private:
  sd_bus* bus_ = nullptr;
};

// The bus error as "name: message", or the errno text when the call failed
// before any reply came.
std::string bus_error_text(const sd_bus_error& error, int r) {
  if (sd_bus_error_is_set(&error)) {
    std::string text = error.name ? error.name : "";
    if (error.message && *error.message) text += std::string(text.empty() ? "" : ": ") + error.message;
    return text;
  }
  return std::strerror(r < 0 ? -r : r);
}

Result<Bus, std::string> connect(const std::string& address, bool system) {
  sd_bus* bus = nullptr;
  int r = 0;
  if (address.empty()) {
    r = system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0 && bus) {
      sd_bus_unref(bus);
      bus = nullptr;
    }
  }
  if (r < 0) {
    return Err{std::string(system ? "cannot reach the system bus: " : "cannot reach the session bus: ") +
               std::strerror(-r)};
  }
  return Bus(bus);
}

// The logind lock: a descriptor that keeps the lock while it is open. It is
// ours alone (close-on-exec), so no child process can keep the computer
// awake after the run has ended. "sleep" alone leaves the screen to blank and
// lock as the desktop is set to; "idle:sleep" also holds off the idle action.
Result<int, std::string> take_logind_lock(const std::string& address, bool keep_display, std::string_view reason) {
  auto bus = connect(address, true);
  if (!bus.ok()) return Err{bus.error()};
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string why(reason);
  int r = sd_bus_call_method(bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                             keep_display ? "idle:sleep" : "sleep", kWho, why.c_str(), "block");
  if (r < 0) {
    std::string text = bus_error_text(error, r);
    sd_bus_error_free(&error);
    return Err{text};
  }
  int fd = -1;
  r = sd_bus_message_read(reply, "h", &fd);
  int own = -1;
  if (r > 0) own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  // The reply owns its descriptor and closes it here; ours is the copy.
  sd_bus_message_unref(reply);
  if (r <= 0) return Err{std::string("unexpected reply from logind: ") + std::strerror(r < 0 ? -r : EBADMSG)};
  if (own < 0) return Err{std::string("cannot keep the inhibitor lock: ") + std::strerror(saved)};
  return own;
}

// The session's screensaver inhibition. The session drops it by itself when
// our connection closes, so the connection lives as long as the cookie.
struct ScreenHold {
  Bus bus;
  std::string path;
  uint32_t cookie = 0;
};

std::optional<ScreenHold> inhibit_screensaver(const std::string& address, std::string_view reason) {
  auto bus = connect(address, false);
  if (!bus.ok()) return std::nullopt;
  std::string why(reason);
  // GNOME and most desktops serve the first path, KDE the second.
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus->get(), "org.freedesktop.ScreenSaver", path, "org.freedesktop.ScreenSaver",
                               "Inhibit", &error, &reply, "ss", kWho, why.c_str());
    sd_bus_error_free(&error);
    if (r < 0) continue;
    uint32_t cookie = 0;
    r = sd_bus_message_read(reply, "u", &cookie);
    sd_bus_message_unref(reply);
    if (r > 0) return ScreenHold{std::move(bus).value(), path, cookie};
  }
  return std::nullopt;
}

class LogindHold final : public PowerHold {
 public:
  LogindHold(int fd, std::optional<ScreenHold> screen) : fd_(fd), screen_(std::move(screen)) {}
  ~LogindHold() override {
    if (screen_) {
      sd_bus_call_method(screen_->bus.get(), "org.freedesktop.ScreenSaver", screen_->path.c_str(),
                         "org.freedesktop.ScreenSaver", "UnInhibit", nullptr, nullptr, "u", screen_->cookie);
    }
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
  std::optional<ScreenHold> screen_;
};

class LogindInhibitor final : public PowerInhibitor {
 public:
  explicit LogindInhibitor(PowerBuses buses) : buses_(std::move(buses)) {}

  Result<std::unique_ptr<PowerHold>> hold(bool keep_display, std::string_view reason) override {
    auto fd = take_logind_lock(buses_.system, keep_display, reason);
    if (!fd.ok()) return awake_failed(fd.error());
    std::optional<ScreenHold> screen;
    // Without a screensaver service the screen follows the desktop's own
    // settings; the computer itself still stays awake.
    if (keep_display) screen = inhibit_screensaver(buses_.session, reason);
    return std::unique_ptr<PowerHold>(new LogindHold(*fd, std::move(screen)));
  }

 private:
  PowerBuses buses_;
};

}  // namespace

std::shared_ptr<PowerInhibitor> make_logind_inhibitor(PowerBuses buses) {
  return std::make_shared<LogindInhibitor>(std::move(buses));
}

}  // namespace tw
