// One instance per user. The first process takes an exclusive lock on a file
// in the data folder and keeps it for its life; it also listens on a Unix
// socket there, so a later launch can hand it pet package files or ask it to
// show its window instead of starting a second copy. Peers are accepted only
// when the kernel reports they run as the same user (SO_PEERCRED). Clients
// are served side by side, each within a time limit for its whole exchange,
// so a slow or silent one cannot keep a later launch from getting through.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/thread.h"

namespace tw {

class InstanceLock {
 public:
  enum class Outcome {
    held,              // this process holds the lock
    held_elsewhere,    // another process holds it
    unavailable,       // the file could not be opened or locked
  };

  // Opens (creating, never truncating) the lock file and tries a
  // non-blocking exclusive flock. The descriptor is close-on-exec, so child
  // processes never inherit the lock.
  static InstanceLock acquire(const std::filesystem::path& path);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  Outcome outcome() const { return outcome_; }
  int fd() const { return fd_; }

 private:
  InstanceLock(Outcome outcome, int fd) : outcome_(outcome), fd_(fd) {}
  Outcome outcome_;
  int fd_;
};

// What a later launch hands to the running instance.
struct ForwardRequest {
  bool open_window = false;
  std::vector<std::string> files;  // absolute paths
  bool operator==(const ForwardRequest&) const = default;
};

std::string encode_forward_request(const ForwardRequest& request);
// Nothing when the text is not a well-formed request.
std::optional<ForwardRequest> decode_forward_request(std::string_view text);

// Hands the request to the instance listening at socket_path. True only when
// a peer of the same user took it and confirmed.
bool forward_to_running_instance(const std::filesystem::path& socket_path, const ForwardRequest& request,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

class InstanceServer {
 public:
  using Handler = std::function<void(ForwardRequest)>;

  // Listens at socket_path (replacing a stale socket file) on a thread of
  // its own; the handler runs on that thread. Peers whose uid is not
  // `allowed_uid` are refused, and a client whose request is not complete
  // within `exchange_limit` of its connecting is dropped. When it cannot
  // listen, listening() says false and launches fall back to their own start.
  InstanceServer(std::filesystem::path socket_path, Handler handler, uid_t allowed_uid,
                 std::chrono::milliseconds exchange_limit = std::chrono::milliseconds(2000));
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  const std::string& error() const { return error_; }
  void stop();

 private:
  struct Client;
  void loop();
  void accept_clients(std::vector<Client>& clients);
  // Reads what the client sent; true when its exchange is over.
  bool read_from(Client& client);

  std::filesystem::path path_;
  Handler handler_;
  uid_t allowed_uid_;
  std::chrono::milliseconds exchange_limit_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::string error_;
  Worker worker_;
};

}  // namespace tw
