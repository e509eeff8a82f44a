/*
 * Tests the curl wrapper at three levels: its argument list alone, a missing or early-exiting
 * program in curl's place, and the real curl against local sockets. One TLS server is shared by
 * the HttpsServerTest cases and picks its reply from the request path, so a test chooses the
 * response through its URL. Several expected texts are worded by curl or the system, so a change
 * in their wording shows up here.
 */
#include "platform/https/https.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/https/test_tls_server.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Gives an empty text when there is no detail, so a missing one fails the comparison instead of
// being dereferenced.
std::string detail(const Message& m) { return m.param("detail") ? *m.param("detail") : ""; }

// Leaving the length out keeps curl from knowing the size in advance, which the tests of the cap
// need.
std::string http_response(std::string_view status, std::string_view body, bool with_length) {
  std::string r = "HTTP/1.1 " + std::string(status) + "\r\nConnection: close\r\n";
  if (with_length) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + std::string(body);
}

TEST(Https, RequireHttps) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://example.org/x", true}, {"https://", true},     {"http://example.org", false},
               {"HTTPS://example.org", false},  {" https://a", false},   {"", false}};
  for (const auto& c : cases) {
    auto r = require_https(c.url);
    EXPECT_EQ(r.ok(), c.ok) << c.url;
    if (!r.ok()) {
      EXPECT_EQ(r.error().key(), "error.network.failed");
      EXPECT_EQ(detail(r.error()), "only https is allowed");
    }
  }
  // http_get checks the URL before it runs curl, so nothing has to listen at this address.
  auto refused = http_get("http://127.0.0.1/", 15, 10);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(detail(refused.error()), "only https is allowed");
}

TEST(Https, ArgumentsAreFixedAndCallerArgumentsComeLast) {
  CurlCall call{{"--header", "Content-Type: application/json", "--data-binary", "@-", "https://h/v2/ping"},
                "{}", 15, 262144};
  // Comparing whole vectors pins the order too: 13 fixed arguments, then the caller's 5. The body
  // "{}" is not among them, since "@-" has curl read it from stdin.
  std::vector<std::string> want = {"-q",           "--silent",     "--show-error",   "--fail",
                                   "--proto",      "=https",       "--tlsv1.2",      "--max-time",
                                   "15",           "--max-filesize", "262144",       "--user-agent",
                                   "Tidewell",     "--header",     "Content-Type: application/json",
                                   "--data-binary", "@-",          "https://h/v2/ping"};
  EXPECT_EQ(curl_arguments(call), want);
}

TEST(Https, MissingProgramGivesTheSystemText) {
  auto r = curl_with("/nonexistent/curl", CurlCall{{"https://127.0.0.1/"}, std::nullopt, 1, 10});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().key(), "error.network.failed");
  EXPECT_EQ(detail(r.error()), "No such file or directory");
}

// The 8 MiB body is far more than a pipe buffers, so the write is still under way when the program
// exits. A small body could fit in the buffer and no write error would be seen.
TEST(Https, FailedBodyWriteEndsTheCall) {
  // A stand-in for curl that exits without reading its input.
  auto r = curl_with("/bin/true", CurlCall{{"https://x/"}, std::string(8 << 20, 'x'), 1, 10});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(detail(r.error()), "Broken pipe");
}

class HttpsServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name into this array, so it has to be a writable copy and not a
    // literal.
    char tmpl[] = "/tmp/tw-https-XXXXXX";
    dir_ = new fs::path(::mkdtemp(tmpl));
    server_ = new testing::TestTlsServer(*dir_, [](const std::string& request) { return answer(request); });
  }
  static void TearDownTestSuite() {
    // The server was given this folder to work with, so it goes before the folder is removed.
    delete server_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  // A fatal failure here skips the test body, so a server that did not start is not reported as a
  // puzzling curl error.
  void SetUp() override { ASSERT_TRUE(server_->ready()) << "the test server did not start"; }

  // GET /len/N: N bytes with a length; /raw/N: N bytes, length unknown
  // (the connection's end marks it); /empty; /missing: 404; POST /echo.
  static std::string answer(const std::string& request) {
    std::string line = request.substr(0, request.find("\r\n"));
    // Cuts the request line down to its path: "GET /len/5 HTTP/1.1" becomes "/len/5 HTTP/1.1",
    // then "/len/5", and substr(5) below leaves "5" as the count.
    std::string path = line.substr(line.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    if (path.rfind("/len/", 0) == 0) return http_response("200 OK", std::string(std::stoul(path.substr(5)), 'a'), true);
    if (path.rfind("/raw/", 0) == 0) return http_response("200 OK", std::string(std::stoul(path.substr(5)), 'b'), false);
    if (path == "/empty") return http_response("200 OK", "", true);
    if (path == "/echo") {
      std::string head = request.substr(0, request.find("\r\n\r\n"));
      std::string body = request.substr(request.find("\r\n\r\n") + 4);
      bool json = head.find("Content-Type: application/json") != std::string::npos;
      bool agent = head.find("User-Agent: Tidewell\r\n") != std::string::npos;
      // The prefix carries the header check back to the test: "ok:" needs both the JSON content
      // type and the fixed user agent.
      return http_response("200 OK", std::string(json && agent ? "ok:" : "bad:") + body, true);
    }
    return http_response("404 Not Found", "nothing here", true);
  }

  static CurlCall get(const std::string& path, uint64_t cap) {
    // The test CA, and no proxy from the environment for a loopback address.
    return CurlCall{{"--cacert", server_->ca_file().string(), "--noproxy", "*", server_->url(path)},
                    std::nullopt, 15, cap};
  }

  static fs::path* dir_;
  static testing::TestTlsServer* server_;
};
fs::path* HttpsServerTest::dir_ = nullptr;
testing::TestTlsServer* HttpsServerTest::server_ = nullptr;

// The rows sit on the border of the cap: 1000 bytes pass under a cap of 1000 and 1001 do not,
// whether or not the length is announced.
TEST_F(HttpsServerTest, ResponseUpToTheCapWithAndWithoutALength) {
  struct Case {
    const char* path;
    uint64_t cap;
    bool ok;
  } cases[] = {
      {"/len/1000", 1000, true},    {"/len/1001", 1000, false},
      {"/raw/1000", 1000, true},    {"/raw/1001", 1000, false},  // curl alone lets this one through
      {"/raw/3000000", 1000, false}, {"/empty", 0, true},
  };
  for (const auto& c : cases) {
    auto r = curl(get(c.path, c.cap));
    ASSERT_EQ(r.ok(), c.ok) << c.path << " " << (r.ok() ? "" : detail(r.error()));
    if (c.ok) {
      // Each passing row asks for exactly as many bytes as its cap: 1000, 1000 and 0.
      EXPECT_EQ(r->size(), c.path == std::string("/empty") ? 0u : c.cap) << c.path;
    } else {
      EXPECT_EQ(r.error().key(), "error.network.failed");
      // With a length curl refuses by itself; without one the read stops
      // one byte past the cap.
      if (std::string(c.path).rfind("/raw/", 0) == 0) {
        EXPECT_EQ(detail(r.error()), "response too large") << c.path;
      } else {
        EXPECT_NE(detail(r.error()).find("Maximum file size exceeded"), std::string::npos) << detail(r.error());
      }
    }
  }
}

TEST_F(HttpsServerTest, HttpErrorGivesCurlsMessage) {
  // It is --fail that turns the 404 into an unsuccessful exit; without it the body "nothing here"
  // would come back as a good response.
  auto r = curl(get("/missing", 1000));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(detail(r.error()).find("404"), std::string::npos) << detail(r.error());
  EXPECT_EQ(detail(r.error()).back(), '4');  // trimmed of the line feed
}

TEST_F(HttpsServerTest, BodyGoesOnStdin) {
  auto call = get("/echo", 1000);
  // The list is replaced as a whole: appending to the one from get() would leave two URLs, and
  // curl would fetch both.
  call.extra_args = {"--cacert", server_->ca_file().string(), "--noproxy", "*", "--header",
                     "Content-Type: application/json", "--data-binary", "@-", server_->url("/echo")};
  call.body = R"({"id":"x"})";
  auto r = curl(call);
  ASSERT_TRUE(r.ok()) << detail(r.error());
  EXPECT_EQ(*r, R"(ok:{"id":"x"})");
}

TEST_F(HttpsServerTest, UnknownCertificateIsRefused) {
  // Differs from get() in leaving out --cacert, so curl knows no issuer for the server's
  // certificate.
  auto r = curl(CurlCall{{"--noproxy", "*", server_->url("/len/1")}, std::nullopt, 15, 10});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(detail(r.error()).find("certificate"), std::string::npos) << detail(r.error());
}

TEST(Https, TimeOutGivesCurlsMessage) {
  // A listener that never answers: the handshake never completes.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // The port was left at 0 for the bind, so the kernel chose a free one; this reads it back for
  // the URL.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  // The kernel accepts the connection into the listen queue, so curl connects and then waits until
  // its limit of 1 second. The limit in curl_with is 1 + 10 = 11 seconds, which leaves curl time
  // to report the time-out itself.
  auto r = curl(CurlCall{{"--noproxy", "*", url}, std::nullopt, 1, 10});
  ::close(fd);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(detail(r.error()).find("timed out"), std::string::npos) << detail(r.error());
}

}  // namespace
}  // namespace tw
