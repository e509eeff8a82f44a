/*
 * Runs an HTTPS listener on the loopback address for as long as the object lives. The constructor
 * makes the certificates, loads the TLS context, binds the socket and only then starts the thread
 * that runs serve(). A failed step returns early without a thread, so a caller checks ready()
 * before using url(). The destructor sets the stop flag, waits for the thread and then releases
 * the socket and context it used.
 */
#include "platform/https/test_tls_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/process/process.h"

namespace tw::testing {

namespace {

bool openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
  ProcessSpec spec{.program = "/usr/bin/openssl", .args = std::move(args)};
  // "@name" stands for a file in dir.
  for (auto& a : spec.args) {
    if (a.rfind("@", 0) == 0) a = (dir / a.substr(1)).string();
  }
  auto r = run_process(spec);
  return r.ok() && r->exit.success();
}

}  // namespace

TestTlsServer::TestTlsServer(const std::filesystem::path& dir, Handler handler)
    : dir_(dir), handler_(std::move(handler)) {
  // A client that hangs up mid-answer must not end the test binary.
  std::signal(SIGPIPE, SIG_IGN);
  std::filesystem::create_directories(dir_);
  {
    FILE* ext = std::fopen((dir_ / "ext").c_str(), "w");
    if (!ext) return;
    // The last openssl step puts this into the server certificate; a client connecting by IP
    // address checks the address against it.
    std::fputs("subjectAltName=IP:127.0.0.1\n", ext);
    std::fclose(ext);
  }
  // The order matters: the third command signs srv.csr with ca.key, which the first two have to
  // write. A failing command skips the rest.
  bool made =
      openssl(dir_, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     "@ca.key", "-out", "@ca.pem", "-days", "2", "-subj", "/CN=Tidewell Test CA"}) &&
      openssl(dir_, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     "@srv.key", "-out", "@srv.csr", "-subj", "/CN=127.0.0.1"}) &&
      openssl(dir_, {"x509", "-req", "-in", "@srv.csr", "-CA", "@ca.pem", "-CAkey", "@ca.key", "-CAcreateserial",
                     "-out", "@srv.pem", "-days", "2", "-extfile", "@ext"});
  if (!made) return;

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return;
  if (SSL_CTX_use_certificate_file(ctx, (dir_ / "srv.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (dir_ / "srv.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    return;
  }
  ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so the kernel picks a free one and getsockname reads it back
  // for url().
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() reads the context and the listening socket without a lock.
  thread_ = std::thread([this] { serve(); });
}

TestTlsServer::~TestTlsServer() {
  // Stop, join, then release: the thread may still be using the socket and the context until it
  // has ended.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TestTlsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TestTlsServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets an idle loop notice the stop flag soon.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[16384];
      // npos means the head has not been examined yet, which keeps it apart from a body length of
      // 0.
      size_t body_needed = std::string::npos;
      while (true) {
        size_t head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          if (body_needed == std::string::npos) {
            body_needed = 0;
            auto at = request.find("Content-Length: ");
            if (at != std::string::npos && at < head_end) body_needed = std::stoul(request.substr(at + 16));
          }
          // With a head of 60 bytes before the blank line and "Content-Length: 5", reading ends at
          // 60 + 4 + 5 = 69 bytes.
          if (request.size() >= head_end + 4 + body_needed) break;
        }
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string response = handler_(request);
      size_t done = 0;
      while (done < response.size()) {
        // SSL_write takes an int length, so a call offers at most 1 MiB and the loop continues
        // from what was written.
        int n = SSL_write(ssl, response.data() + done, static_cast<int>(std::min<size_t>(response.size() - done, 1 << 20)));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }
}

}  // namespace tw::testing
