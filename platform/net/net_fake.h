// A socket table and process list for tests: rows and records as the test
// set them, and every signal recorded instead of sent.
#pragma once

#include <map>
#include <mutex>

#include "platform/net/net_system.h"

namespace tw {

class FakeNet final : public NetSystem {
 public:
  struct Signal {
    uint32_t pid;
    int signal;
  };
  std::vector<SocketRow> rows;
  std::optional<std::string> fail_detail;      // sockets() fails with it
  std::map<uint32_t, ProcessInfo> processes;
  std::map<uint32_t, std::string> send_errors;  // send() fails for that pid
  mutable std::vector<uint32_t> asked;          // process_info calls, in order
  std::vector<Signal> signals;

  Result<std::vector<SocketRow>> sockets(std::string_view error_key) const override {
    if (fail_detail) return Message(std::string(error_key)).with("detail", *fail_detail);
    return rows;
  }
  std::optional<ProcessInfo> process_info(uint32_t pid) const override {
    asked.push_back(pid);
    auto it = processes.find(pid);
    if (it == processes.end()) return std::nullopt;
    return it->second;
  }
  std::unique_ptr<PinnedProcess> pin(uint32_t pid) const override {
    return std::make_unique<Pinned>(const_cast<FakeNet&>(*this), pid);
  }

 private:
  class Pinned final : public PinnedProcess {
   public:
    Pinned(FakeNet& net, uint32_t pid) : net_(net), pid_(pid) {}
    std::optional<ProcessInfo> info() const override {
      auto it = net_.processes.find(pid_);
      if (it == net_.processes.end()) return std::nullopt;
      return it->second;
    }
    std::optional<std::string> send(int signal) override {
      if (auto it = net_.send_errors.find(pid_); it != net_.send_errors.end()) return it->second;
      net_.signals.push_back({pid_, signal});
      return std::nullopt;
    }

   private:
    FakeNet& net_;
    uint32_t pid_;
  };
};

}  // namespace tw
