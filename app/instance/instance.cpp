#include "app/instance/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/json.h"
#include "core/panic.h"
#include "core/state_file.h"
#include "core/thread.h"

namespace tw {

// ---- lock ----

InstanceLock InstanceLock::acquire(const std::filesystem::path& path) {
  auto opened = open_lock_file(path);
  if (!opened.ok()) return InstanceLock(Outcome::unavailable, -1);
  int fd = *opened;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(Outcome::held, fd);
  int err = errno;
  ::close(fd);
  return InstanceLock(err == EWOULDBLOCK ? Outcome::held_elsewhere : Outcome::unavailable, -1);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : outcome_(other.outcome_), fd_(other.fd_) {
  other.fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- request ----

std::string encode_forward_request(const ForwardRequest& request) {
  Json j = {{"open", request.open_window}, {"files", request.files}};
  return to_json_text(j);
}

std::optional<ForwardRequest> decode_forward_request(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto open = doc->find("open");
  auto files = doc->find("files");
  if (open == doc->end() || !open->is_boolean() || files == doc->end() || !files->is_array()) {
    return std::nullopt;
  }
  ForwardRequest r;
  r.open_window = open->get<bool>();
  for (const Json& f : *files) {
    if (!f.is_string()) return std::nullopt;
    r.files.push_back(f.get<std::string>());
  }
  return r;
}

// ---- socket plumbing ----

namespace {

constexpr size_t kMaxRequest = 64 * 1024;

// A socket address for a path of any length: a path too long for sun_path is
// reached through the /proc link of its open parent folder.
struct UnixAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  int dir_fd = -1;
  ~UnixAddress() {
    if (dir_fd >= 0) ::close(dir_fd);
  }
};

bool make_address(const std::filesystem::path& path, UnixAddress& out) {
  out.addr.sun_family = AF_UNIX;
  std::string p = path.string();
  if (p.size() >= sizeof(out.addr.sun_path)) {
    out.dir_fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dir_fd < 0) return false;
    p = "/proc/self/fd/" + std::to_string(out.dir_fd) + "/" + path.filename().string();
    if (p.size() >= sizeof(out.addr.sun_path)) return false;
  }
  std::memcpy(out.addr.sun_path, p.c_str(), p.size() + 1);
  out.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
  return true;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

bool write_all(int fd, std::string_view data, int timeout_ms) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, timeout_ms)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until a line break, the end of the stream, the limit or the timeout.
std::optional<std::string> read_line(int fd, int timeout_ms, size_t limit) {
  std::string out;
  char buf[4096];
  while (out.size() <= limit) {
    if (!wait_for(fd, POLLIN, timeout_ms)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

bool forward_to_running_instance(const std::filesystem::path& socket_path, const ForwardRequest& request,
                                 std::chrono::milliseconds timeout) {
  UnixAddress addr;
  if (!make_address(socket_path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  int ms = static_cast<int>(timeout.count());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr.addr), addr.len) == 0) {
    // The listener must be ours too: a socket planted by someone else gets
    // no file names.
    auto uid = peer_uid(fd);
    if (uid && *uid == ::geteuid() && write_all(fd, encode_forward_request(request) + "\n", ms)) {
      auto reply = read_line(fd, ms, 64);
      ok = reply && *reply == "ok";
    }
  }
  ::close(fd);
  return ok;
}

InstanceServer::InstanceServer(std::filesystem::path socket_path, Handler handler, uid_t allowed_uid)
    : path_(std::move(socket_path)), handler_(std::move(handler)), allowed_uid_(allowed_uid) {
  UnixAddress addr;
  if (!make_address(path_, addr)) {
    error_ = "the socket path cannot be addressed";
    return;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  // Only the holder of the instance lock listens, so a file here is left
  // over from an earlier run.
  ::unlink(path_.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr.addr), addr.len) != 0 || ::listen(fd, 8) != 0) {
    error_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  ::chmod(path_.c_str(), 0600);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    error_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
  auto t = spawn_named("instance-socket", [this] { loop(); });
  if (!t) panic("failed to spawn thread instance-socket: " + t.error());
  thread_ = std::move(t).value();
}

InstanceServer::~InstanceServer() { stop(); }

void InstanceServer::stop() {
  if (listen_fd_ < 0) return;
  (void)!::write(stop_pipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  listen_fd_ = -1;
  ::unlink(path_.c_str());
}

void InstanceServer::loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serve(client);
    ::close(client);
  }
}

void InstanceServer::serve(int client) {
  auto uid = peer_uid(client);
  if (!uid || *uid != allowed_uid_) return;
  auto line = read_line(client, 2000, kMaxRequest);
  if (!line) return;
  auto request = decode_forward_request(*line);
  if (!request) return;
  write_all(client, "ok\n", 2000);
  handler_(std::move(*request));
}

}  // namespace tw
