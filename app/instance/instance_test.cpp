/*
 * Exercises the lock file, the text form of a forwarded request and the socket server with real
 * files and sockets. A test that expects a delivery starts a server with an Inbox as its handler,
 * forwards a request, then waits on the Inbox before reading it, because the handler runs on the
 * server's thread. The Inbox is declared before the server in every such test, so it outlives the
 * thread that writes to it.
 */
#include "app/instance/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/testing/odd_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Declared first in a test, the folder is destroyed last, after the locks and servers whose files
// live in it.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tw-instance-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// flock belongs to the open file description, so a second acquire in the same process conflicts
// just as one from another process would. That lets one test play both sides.
TEST(InstanceLock, SecondTakerSeesItHeldAndTheFileStaysIntact) {
  TempDir dir;
  fs::path file = dir.path / "tidewell-official.lock";
  std::ofstream(file) << "keep";
  InstanceLock first = InstanceLock::acquire(file);
  ASSERT_EQ(first.outcome(), InstanceLock::Outcome::held);
  EXPECT_TRUE(fcntl(first.fd(), F_GETFD) & FD_CLOEXEC);
  InstanceLock second = InstanceLock::acquire(file);
  EXPECT_EQ(second.outcome(), InstanceLock::Outcome::held_elsewhere);
  EXPECT_EQ(second.fd(), -1);
  std::ifstream in(file);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");  // never truncated
}

TEST(InstanceLock, ReleasedWithItsOwnerAndReused) {
  TempDir dir;
  fs::path file = dir.path / "x.lock";
  { InstanceLock a = InstanceLock::acquire(file); ASSERT_EQ(a.outcome(), InstanceLock::Outcome::held); }
  // Only the lock goes away with its owner. The file stays, and its presence alone must not count
  // as being held.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(InstanceLock::acquire(file).outcome(), InstanceLock::Outcome::held);
}

TEST(InstanceLock, MissingFolderIsUnavailable) {
  TempDir dir;
  // The folder "no" is never created; acquire creates the lock file but not its parent.
  EXPECT_EQ(InstanceLock::acquire(dir.path / "no" / "x.lock").outcome(), InstanceLock::Outcome::unavailable);
}

// A FIFO or a link at the lock's name neither blocks the start nor is
// followed: a new lock file takes its place and the lock works as ever.
TEST(InstanceLock, AFifoOrALinkAtTheLockIsReplaced) {
  for (testing::Odd kind : {testing::Odd::fifo, testing::Odd::link_to_file, testing::Odd::dangling_link}) {
    SCOPED_TRACE(testing::odd_name(kind));
    TempDir dir;
    fs::path file = dir.path / "tidewell-official.lock";
    auto planted = testing::plant_odd(file, kind);
    InstanceLock first = InstanceLock::acquire(file);
    ASSERT_EQ(first.outcome(), InstanceLock::Outcome::held);
    // The second taker must find the replacement file and leave it in place. Replacing it again
    // would give each taker a lock on a different file, and both would believe they were first.
    EXPECT_EQ(InstanceLock::acquire(file).outcome(), InstanceLock::Outcome::held_elsewhere);
    // symlink_status looks at the name itself; fs::status would follow a link and accept its
    // regular target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_TRUE(testing::victim_untouched(planted));
  }
}

TEST(ForwardRequest, RoundTripAndRefusals) {
  ForwardRequest r{true, {"/a b/c.mibo", "/ü.mibo"}};
  EXPECT_EQ(decode_forward_request(encode_forward_request(r)), r);
  // In turn: empty text, a wrong top-level type, a missing member, a number for the flag, a number
  // among the paths, and text after a complete object.
  for (const char* bad : {"", "[]", R"({"open":true})", R"({"open":1,"files":[]})",
                          R"({"open":true,"files":[1]})", R"({"open":true,"files":[]} x)"}) {
    EXPECT_FALSE(decode_forward_request(bad).has_value()) << bad;
  }
}

// Carries requests from the server's thread to the test's thread under one mutex.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<ForwardRequest> got;
  InstanceServer::Handler handler() {
    return [this](ForwardRequest r) {
      std::lock_guard l(m);
      got.push_back(std::move(r));
      cv.notify_all();
    };
  }
  bool wait(size_t n) {
    std::unique_lock l(m);
    // The predicate is checked before sleeping, so a request that arrived before the call still
    // counts. The five seconds only bound a failing test.
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return got.size() >= n; });
  }
};

TEST(InstanceServer, TakesRequestsFromTheSameUserAndSurvivesGarbage) {
  TempDir dir;
  fs::path sock = dir.path / "tidewell-official.sock";
  // An ordinary file already at the path would make bind fail with "address in use" unless the
  // server removes it first.
  std::ofstream(sock) << "stale";
  Inbox inbox;
  InstanceServer server(sock, inbox.handler(), geteuid());
  ASSERT_TRUE(server.listening()) << server.error();
  EXPECT_EQ(fs::status(sock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A peer that sends junk and hangs up gets nothing and harms nothing.
  int raw = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, sock.c_str());
  ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(write(raw, "junk\n", 5), 5);
  close(raw);

  ForwardRequest r{false, {"/x/Cat.mibo"}};
  EXPECT_TRUE(forward_to_running_instance(sock, r));
  ASSERT_TRUE(inbox.wait(1));
  // Exactly one entry, not merely at least one, shows that the junk was not passed on as a
  // request.
  EXPECT_EQ(inbox.got.size(), 1u);
  EXPECT_EQ(inbox.got[0], r);
  server.stop();
  EXPECT_FALSE(fs::exists(sock));
}

// Gives a connected descriptor that the caller closes, or -1. The path must fit in sun_path,
// terminator included.
int connect_raw(const fs::path& sock) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, sock.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the server hung up on the client (waiting up to `bound` for it).
bool hung_up(int fd, std::chrono::milliseconds bound) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(bound.count())) <= 0) return false;
  char c;
  // Zero bytes means the peer closed. Data gives 1 and an error gives -1, and neither counts as
  // hanging up.
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(InstanceServer, AClientThatStallsDoesNotHoldUpTheNextLaunch) {
  TempDir dir;
  fs::path sock = dir.path / "s.sock";
  Inbox inbox;
  InstanceServer server(sock, inbox.handler(), geteuid());
  ASSERT_TRUE(server.listening()) << server.error();
  // Half a request, then silence: the server must not wait on it alone.
  int stalled = connect_raw(sock);
  ASSERT_GE(stalled, 0);
  ASSERT_EQ(write(stalled, "{\"open\"", 7), 7);
  ForwardRequest r{true, {"/x/a.mibo"}};
  // The 1000 ms here is shorter than the server's default 2000 ms limit, so success cannot come
  // from the stalled client being dropped first.
  EXPECT_TRUE(forward_to_running_instance(sock, r, std::chrono::milliseconds(1000)));
  ASSERT_TRUE(inbox.wait(1));
  EXPECT_EQ(inbox.got[0], r);
  close(stalled);
}

TEST(InstanceServer, TheWholeExchangeIsBoundedInTime) {
  TempDir dir;
  fs::path sock = dir.path / "s.sock";
  Inbox inbox;
  InstanceServer server(sock, inbox.handler(), geteuid(), std::chrono::milliseconds(200));
  ASSERT_TRUE(server.listening()) << server.error();
  // A silent client is dropped.
  int silent = connect_raw(sock);
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(hung_up(silent, std::chrono::seconds(5)));
  close(silent);
  // So is one that keeps sending a byte at a time without ever finishing.
  int trickle = connect_raw(sock);
  ASSERT_GE(trickle, 0);
  bool dropped = false;
  // Up to 100 rounds of 50 ms give about 5 seconds against a limit of 200 ms. A server that
  // restarted its clock on each byte would never drop this client.
  for (int i = 0; i < 100 && !dropped; ++i) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error return; otherwise SIGPIPE would
    // end the test program.
    if (send(trickle, "x", 1, MSG_NOSIGNAL) != 1) {
      dropped = true;
      break;
    }
    dropped = hung_up(trickle, std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(dropped);
  close(trickle);
  EXPECT_TRUE(inbox.got.empty());
  // The server still serves.
  EXPECT_TRUE(forward_to_running_instance(sock, {true, {}}));
  EXPECT_TRUE(inbox.wait(1));
}

TEST(InstanceServer, RefusesAnotherUser) {
  TempDir dir;
  fs::path sock = dir.path / "s.sock";
  Inbox inbox;
  // Allowing a different uid makes the test's own user the foreign one, so no second account is
  // needed.
  InstanceServer server(sock, inbox.handler(), geteuid() + 1);
  ASSERT_TRUE(server.listening());
  EXPECT_FALSE(forward_to_running_instance(sock, {true, {}}, std::chrono::milliseconds(500)));
  EXPECT_TRUE(inbox.got.empty());
}

TEST(InstanceServer, NoListenerMeansNoForward) {
  TempDir dir;
  EXPECT_FALSE(forward_to_running_instance(dir.path / "none.sock", {true, {}}));
}

TEST(InstanceServer, LongFolderPathsStillWork) {
  TempDir dir;
  // The full path comes to 168 bytes: 23 for the temporary folder, 61 for each nested folder with
  // its slash, and 23 for the slash and file name. Linux's sun_path holds 108.
  fs::path deep = dir.path / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(deep);
  fs::path sock = deep / "tidewell-official.sock";
  ASSERT_GT(sock.string().size(), sizeof(sockaddr_un::sun_path));
  Inbox inbox;
  InstanceServer server(sock, inbox.handler(), geteuid());
  ASSERT_TRUE(server.listening()) << server.error();
  EXPECT_TRUE(forward_to_running_instance(sock, {true, {}}));
  EXPECT_TRUE(inbox.wait(1));
}

}  // namespace
}  // namespace tw
