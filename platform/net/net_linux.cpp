/*
 * Gives Linux its socket table, process records and process signals, and decides by name or pid
 * which processes count as protected. Sockets and records are read through one shared
 * ProcessRecords. Pinning opens a pidfd, so a later signal reaches the process that was opened,
 * even if its pid has since been reused. The protection check stands apart: pinning and sending do
 * not consult it.
 */
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/atomic_file.h"
#include "platform/net/net_system.h"
#include "platform/net/proc_net.h"

namespace tw {

namespace {

int pidfd_open_(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal_(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

class LinuxPinned final : public PinnedProcess {
 public:
  LinuxPinned(const ProcessRecords& records, uint32_t pid) : records_(records), pid_(pid) {
    fd_ = pid_ > 0 && pid_ <= INT32_MAX ? pidfd_open_(static_cast<pid_t>(pid_)) : -1;
    // A pid of 0 or above INT32_MAX, say 3000000000, never reaches the kernel, so errno would be
    // stale; ESRCH is recorded instead.
    open_errno_ = fd_ < 0 ? (pid_ > INT32_MAX || pid_ == 0 ? ESRCH : errno) : 0;
  }
  ~LinuxPinned() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<ProcessInfo> info() const override {
    if (fd_ < 0 && open_errno_ == ESRCH) return std::nullopt;
    // Signal 0 below delivers nothing and only tests existence. Other errors, such as EPERM, do
    // not mean the process is gone, so the record stands.
    auto record = records_.info(pid_);
    // Read by pid: the record is the pinned process's only if that process
    // still lives now, after the read (its pid cannot have been reused).
    if (record && fd_ >= 0 && pidfd_send_signal_(fd_, 0) < 0 && errno == ESRCH) return std::nullopt;
    return record;
  }

  std::optional<std::string> send(int signal) override {
    // There is no fallback to signalling by pid, which could hit a successor; the error kept from
    // opening is returned. Nullopt means the signal was sent.
    if (fd_ < 0) return errno_text(open_errno_);
    if (pidfd_send_signal_(fd_, signal) < 0) return errno_text(errno);
    return std::nullopt;
  }

 private:
  // Borrowed from the LinuxNet that made the pin, which must outlive it.
  const ProcessRecords& records_;
  uint32_t pid_;
  int fd_ = -1;
  int open_errno_ = 0;
};

class LinuxNet final : public NetSystem {
 public:
  explicit LinuxNet(ProcessEnv env) : records_(std::move(env)) {}
  Result<std::vector<SocketRow>> sockets(std::string_view error_key) const override {
    return read_proc_sockets(records_.env().proc_root, error_key);
  }
  std::optional<ProcessInfo> process_info(uint32_t pid) const override { return records_.info(pid); }
  std::unique_ptr<PinnedProcess> pin(uint32_t pid) const override {
    return std::make_unique<LinuxPinned>(records_, pid);
  }

 private:
  ProcessRecords records_;
};

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<NetSystem> make_linux_net(ProcessEnv env) { return std::make_shared<LinuxNet>(std::move(env)); }

std::shared_ptr<NetSystem> system_net() {
  // Built once, on the first call, and shared by later callers.
  static const auto net = make_linux_net(system_process_records().env());
  return net;
}

bool is_protected_process(std::string_view name, uint32_t pid, uint32_t own_pid) {
  // The macOS session's own, kept for their names' sake, then what holds a
  // Linux desktop session together: init and the user manager, the buses,
  // the X servers and the compositors.
  static constexpr std::string_view kNames[] = {
      "launchd", "kernel_task", "WindowServer", "loginwindow", "Finder", "Dock", "SystemUIServer",
      "systemd", "dbus-daemon", "dbus-broker", "Xorg", "Xwayland", "gnome-shell", "kwin_wayland",
      "kwin_x11", "mutter", "weston", "sway", "xfwm4", "marco", "muffin", "cinnamon", "openbox"};
  // Pids 0 to 4 and the caller's own are protected whatever their name.
  if (pid < 5 || pid == own_pid) return true;
  for (std::string_view n : kNames) {
    // The whole name must match, ignoring ASCII case: "SWAY" matches "sway", "swaybar" does not.
    if (equal_ascii_nocase(name, n)) return true;
  }
  return false;
}

}  // namespace tw
