/*
 * Keeps a program to one running instance and lets a later start pass its request to the first.
 * InstanceLock decides who is first by a file lock. The holder runs InstanceServer, whose single
 * thread polls a stop pipe, a Unix socket and its clients; a later start calls
 * forward_to_running_instance, which sends one line of JSON and waits for "ok". Each side checks
 * the user id of the other. The lock must be held before a server is constructed, because the
 * constructor deletes whatever lies at the socket path.
 */
#include "app/instance/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
  // LOCK_NB makes a second start fail at once instead of waiting. The lock lasts as long as the
  // descriptor is open and the kernel drops it when the process ends, so a lock file left by a
  // crash blocks nobody.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(Outcome::held, fd);
  // Saved first, because close may overwrite errno. EWOULDBLOCK alone proves another holder; other
  // errors say nothing about one.
  int err = errno;
  ::close(fd);
  return InstanceLock(err == EWOULDBLOCK ? Outcome::held_elsewhere : Outcome::unavailable, -1);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : outcome_(other.outcome_), fd_(other.fd_) {
  // The moved-from object gives up the descriptor; otherwise its destructor would close it and
  // release the lock.
  other.fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- request ----

std::string encode_forward_request(const ForwardRequest& request) {
  // JSON escapes line breaks inside strings, so a file name containing one cannot end the request
  // line early.
  Json j = {{"open", request.open_window}, {"files", request.files}};
  return to_json_text(j);
}

// Both fields are required, and one entry of "files" that is not a string rejects the whole
// request. Other keys are ignored.
std::optional<ForwardRequest> decode_forward_request(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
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
// Clients served at once; past this the one closest to its time limit goes.
constexpr size_t kMaxClients = 16;

// A socket address for a path of any length: a path too long for sun_path is
// reached through the /proc link of its open parent folder.
struct UnixAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  // Must stay open while the address is in use: the /proc path resolves through this descriptor at
  // bind or connect.
  int dir_fd = -1;
  ~UnixAddress() {
    if (dir_fd >= 0) ::close(dir_fd);
  }
};

bool make_address(const std::filesystem::path& path, UnixAddress& out) {
  out.addr.sun_family = AF_UNIX;
  std::string p = path.string();
  // The comparison is >= because the terminating NUL needs a byte too: with the 108 bytes of
  // Linux, 107 characters still fit.
  if (p.size() >= sizeof(out.addr.sun_path)) {
    out.dir_fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dir_fd < 0) return false;
    // For descriptor 7 this gives a path like "/proc/self/fd/7/name.sock", whose length no longer
    // depends on how deep the folder lies.
    p = "/proc/self/fd/" + std::to_string(out.dir_fd) + "/" + path.filename().string();
    if (p.size() >= sizeof(out.addr.sun_path)) return false;
  }
  std::memcpy(out.addr.sun_path, p.c_str(), p.size() + 1);
  out.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
  return true;
}

// The kernel recorded these credentials, so the peer cannot simply claim another user id in its
// data.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// The timeout covers one wait, and a signal starts it afresh. A hang-up or socket error also
// counts as ready; the send or recv that follows then reports it.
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
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would end
    // the process. send may take only part of the data, hence the loop.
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
    // End of stream returns what has arrived so far, possibly an empty string, which the caller
    // must tell apart from a real answer.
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
      // Only the exact word counts. A server that rejects the request closes without answering,
      // which reads as an empty string and gives false.
      ok = reply && *reply == "ok";
    }
  }
  ::close(fd);
  return ok;
}

struct InstanceServer::Client {
  // A plain number with no owner: moving a Client just copies it, so the loop closes it by hand
  // wherever a client leaves the list.
  int fd = -1;
  std::string received;
  std::chrono::steady_clock::time_point deadline;
};

InstanceServer::InstanceServer(std::filesystem::path socket_path, Handler handler, uid_t allowed_uid,
                               std::chrono::milliseconds exchange_limit)
    : path_(std::move(socket_path)),
      handler_(std::move(handler)),
      allowed_uid_(allowed_uid),
      exchange_limit_(exchange_limit) {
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
  // bind fails on a path that already exists, which is why the unlink has to come first.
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
  // Set only once the socket and the pipe both exist, because stop() takes a negative value to
  // mean there is nothing to undo. The thread starts after this, since loop() reads the member.
  listen_fd_ = fd;
  // The loop sleeps in poll, which the stop pipe wakes.
  if (auto started = worker_.start("instance-socket", [this](const StopSignal&) { loop(); }); !started.ok()) {
    panic("failed to spawn thread instance-socket: " + started.error());
  }
}

InstanceServer::~InstanceServer() { stop(); }

// The byte in the pipe wakes the loop, and the descriptors are closed only after the worker has
// been stopped, because the loop polls them. Resetting listen_fd_ makes a second call, such as the
// one from the destructor, return at once.
void InstanceServer::stop() {
  if (listen_fd_ < 0) return;
  (void)!::write(stop_pipe_[1], "x", 1);
  worker_.stop();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  listen_fd_ = -1;
  ::unlink(path_.c_str());
}

void InstanceServer::loop() {
  using Clock = std::chrono::steady_clock;
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  for (;;) {
    // Rebuilt every round with fixed positions: 0 is the stop pipe, 1 the listener, and i + 2
    // belongs to clients[i].
    fds.clear();
    fds.push_back({stop_pipe_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    // Without clients poll sleeps until something happens; otherwise it wakes at the nearest
    // deadline.
    int timeout_ms = -1;
    Clock::time_point now = Clock::now();
    for (const Client& c : clients) {
      fds.push_back({c.fd, POLLIN, 0});
      // Rounded up, because 0.4 ms cut to 0 would make poll return at once, again and again, until
      // the deadline passed.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      left = std::max<decltype(left)>(left, 0);
      if (timeout_ms < 0 || left < timeout_ms) timeout_ms = static_cast<int>(left);
    }
    // After EINTR the revents fields are still 0, so the round only checks deadlines.
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    // Clients first, so the indices still match the poll set.
    std::vector<Client> open;
    now = Clock::now();
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      // Reading comes before the deadline test, so a request that is already waiting is still
      // answered when the time has just run out.
      bool done = (fds[i + 2].revents != 0 && read_from(c)) || now >= c.deadline;
      if (done) {
        ::close(c.fd);
      } else {
        open.push_back(std::move(c));
      }
    }
    clients.swap(open);
    // New clients have no slot in this round's poll set; they are first polled in the next one.
    if (fds[1].revents) accept_clients(clients);
  }
  for (Client& c : clients) ::close(c.fd);
}

void InstanceServer::accept_clients(std::vector<Client>& clients) {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: none left; anything else: try at the next wake
    }
    auto uid = peer_uid(fd);
    // Other users are turned away before anything they sent is read.
    if (!uid || *uid != allowed_uid_) {
      ::close(fd);
      continue;
    }
    if (clients.size() >= kMaxClients) {
      // All deadlines use the same limit, so the smallest one belongs to the longest-connected
      // client. Dropping it before the push keeps the list at 16 at most.
      auto oldest = std::min_element(clients.begin(), clients.end(),
                                     [](const Client& a, const Client& b) { return a.deadline < b.deadline; });
      ::close(oldest->fd);
      clients.erase(oldest);
    }
    clients.push_back(Client{fd, {}, std::chrono::steady_clock::now() + exchange_limit_});
  }
}

// Returns true when the client is finished, whether answered, rejected or gone, and the caller
// then closes it. False means more data is needed.
bool InstanceServer::read_from(Client& client) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(client.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An empty receive buffer keeps the client for a later round; any other error drops it.
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    // The request ends at a line break, or where the client stops sending.
    bool ended = n == 0;
    client.received.append(buf, static_cast<size_t>(n));
    if (auto nl = client.received.find('\n'); nl != std::string::npos) {
      client.received.resize(nl);
      ended = true;
    }
    if (!ended) {
      // Tested after the append and only without a line break, so a request may exceed 65536 bytes
      // by less than one buffer and still be taken.
      if (client.received.size() > kMaxRequest) return true;
      continue;
    }
    if (auto request = decode_forward_request(client.received)) {
      // A short answer on a fresh socket: its buffer has room, so this never
      // waits.
      (void)!::send(client.fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
      // Runs on the socket thread after the answer has gone out, so "ok" means received, not
      // carried out. While the handler runs, other clients and the stop signal wait.
      handler_(std::move(*request));
    }
    return true;
  }
}

}  // namespace tw
