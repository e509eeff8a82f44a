// A loopback HTTPS server for tests, with a certificate of its own test CA:
// one connection at a time, each answered by a handler that gets the request
// (head and body) and returns the raw response bytes.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace tw::testing {

class TestTlsServer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;

  // Makes a CA and a server certificate for 127.0.0.1 in `dir` (with the
  // openssl tool), then listens on a free loopback port.
  TestTlsServer(const std::filesystem::path& dir, Handler handler);
  ~TestTlsServer();

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  bool ready() const { return ctx_ != nullptr && listen_fd_ >= 0; }

 private:
  void serve();

  std::filesystem::path dir_;
  Handler handler_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tw::testing
