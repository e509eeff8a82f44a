/*
 * Tests the reading of the kernel's socket tables at three levels: single lines, a made-up proc
 * folder with tables and descriptor links, and the real /proc. The made-up folder fixes which pids
 * hold which inodes, so ownership can be checked exactly. The live test opens a listener of its
 * own and looks for it in the result.
 */
#include "platform/net/proc_net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

// Rows in the tables below name only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tw {
namespace {

namespace fs = std::filesystem;

class ProcRoot {
 public:
  ProcRoot() {
    root_ = fs::temp_directory_path() / ("tw-proc-net-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // A folder left over from an earlier run with the same pid would add stray entries, so it is
    // cleared first.
    fs::remove_all(root_);
    fs::create_directories(root_ / "net");
  }
  ~ProcRoot() { fs::remove_all(root_); }
  void file(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  void link(const fs::path& rel, const std::string& target) {
    fs::create_directories((root_ / rel).parent_path());
    // The link dangles when its target is text such as "socket:[1111]". That is enough, because
    // the scan reads the link's text and never follows it.
    fs::create_symlink(target, root_ / rel);
  }
  const fs::path& path() const { return root_; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

const char kHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(ProcNetTest, LinesInTheKernelsForm) {
  struct Case {
    const char* line;
    bool v6;
    Protocol protocol;
    // Nothing here means that the parser must reject the line; `inode` is then not compared.
    std::optional<SocketRow> row;
    uint64_t inode;
  } cases[] = {
      {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 1111 1", false,
       Protocol::tcp, SocketRow{Protocol::tcp, {"127.0.0.1", 8080}, {}, "LISTEN"}, 1111},
      {"   1: 0401A8C0:C3C0 08080808:01BB 01 00000000:00000000 00:00000000 00000000  1000 0 3333 1", false,
       Protocol::tcp, SocketRow{Protocol::tcp, {"192.168.1.4", 50112}, Endpoint{"8.8.8.8", 443}, "ESTABLISHED"},
       3333},
      {"   2: 00000000:0016 00000000:0000 03 00000000:00000000 00:00000000 00000000 0 0 0 1", false, Protocol::tcp,
       SocketRow{Protocol::tcp, {"*", 22}, {}, "SYN_RCVD"}, 0},
      {"   3: 00000000:0016 00000000:0000 04 0:0 0:0 0 0 0 7 1", false, Protocol::tcp,
       SocketRow{Protocol::tcp, {"*", 22}, {}, "FIN_WAIT_1"}, 7},
      // An unknown state keeps the socket without one.
      {"   4: 00000000:0016 00000000:0000 1F 0:0 0:0 0 0 0 7 1", false, Protocol::tcp,
       SocketRow{Protocol::tcp, {"*", 22}, {}, std::nullopt}, 7},
      {"   0: 00000000000000000000000001000000:0277 00000000000000000000000000000000:0000 0A 0:0 0:0 0 0 0 4444",
       true, Protocol::tcp, SocketRow{Protocol::tcp, {"::1", 631}, {}, "LISTEN"}, 4444},
      {"   0: 00000000000000000000000000000000:0277 0000000000000000FFFF00000100007F:D431 01 0:0 0:0 0 0 0 9",
       true, Protocol::tcp,
       SocketRow{Protocol::tcp, {"*", 631}, Endpoint{"::ffff:127.0.0.1", 54321}, "ESTABLISHED"}, 9},
      // UDP never has a state, connected or not.
      {" 100: 00000000:14E9 00000000:0000 07 0:0 0:0 0 0 0 5555 2", false, Protocol::udp,
       SocketRow{Protocol::udp, {"*", 5353}}, 5555},
      {" 101: 0100007F:A000 0100007F:0035 01 0:0 0:0 0 0 0 6 2", false, Protocol::udp,
       SocketRow{Protocol::udp, {"127.0.0.1", 40960}, Endpoint{"127.0.0.1", 53}}, 6},
      // Cut short, malformed, the header.
      {"   3: 0100007F:1F90 00000000:0000 0A", false, Protocol::tcp, std::nullopt, 0},
      {"   3: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 0 0 12x", false, Protocol::tcp, std::nullopt, 0},
      {"   3: 0100007F1F90 00000000:0000 0A 0:0 0:0 0 0 0 1", false, Protocol::tcp, std::nullopt, 0},
      {"   3: 0100007:1F90 00000000:0000 0A 0:0 0:0 0 0 0 1", false, Protocol::tcp, std::nullopt, 0},
      {"   3: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 0 0 1", true, Protocol::tcp, std::nullopt, 0},
      {kHeader, false, Protocol::tcp, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_proc_net_line(c.line, c.protocol, c.v6);
    // This must be an ASSERT: if a line expected to fail were parsed, the code below would read an
    // empty `c.row`.
    ASSERT_EQ(parsed.has_value(), c.row.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->row, *c.row) << c.line;
    EXPECT_EQ(parsed->inode, c.inode) << c.line;
  }
}

// Covers a plain owner, a socket shared by two processes, one whose holder is not visible, and one
// with inode 0. Rows must come in table order, so the UDP socket is last although its owner also
// holds the first one.
TEST(ProcNetTest, TiesSocketsToTheirProcesses) {
  ProcRoot proc;
  // Four TCP sockets: 1111 is held by pids 100 and 200, 3333 by nobody in this tree, the third has
  // inode 0, and 7777 is held by 300 and 250.
  proc.file("net/tcp", std::string(kHeader) +
                           "   0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 1000 0 1111 1\n"
                           "   1: 0401A8C0:C3C0 08080808:01BB 01 0:0 0:0 0 1000 0 3333 1\n"
                           "   2: 0401A8C0:C3C1 08080808:01BB 06 0:0 0:0 0 0 0 0 1\n"
                           "   3: 0100007F:1F91 00000000:0000 0A 0:0 0:0 0 1000 0 7777 1\n");
  proc.file("net/udp", std::string(kHeader) + " 100: 00000000:14E9 00000000:0000 07 0:0 0:0 0 0 0 5555 2\n");
  // A table with only its header is valid and adds no rows.
  proc.file("net/udp6", std::string(kHeader));
  // No tcp6: IPv6 switched off.
  proc.file("100/comm", "my: server\n");
  proc.link("100/fd/3", "socket:[1111]");
  // A descriptor that is no socket must be passed over without disturbing the others of the same
  // process.
  proc.link("100/fd/4", "/dev/null");
  proc.link("100/fd/5", "socket:[5555]");
  proc.file("200/comm", "child\n");
  proc.link("200/fd/3", "socket:[1111]");  // inherited: the parent keeps it
  proc.file("self", "");                    // not a pid
  // The same made in the other order, so that no order the folder lists
  // them in gives both sockets to their parents by chance.
  proc.link("300/fd/3", "socket:[7777]");
  proc.file("250/comm", "parent\n");
  proc.link("250/fd/3", "socket:[7777]");
  auto rows = read_proc_sockets(proc.path(), "error.ports.list_failed");
  ASSERT_TRUE(rows.ok());
  // Four TCP rows and one UDP row; the header lines add none.
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0].pid, 100u);
  // The colon and the blank in the name survive, because `comm` is taken whole apart from its
  // final line feed.
  EXPECT_EQ((*rows)[0].process, "my: server");
  // Another user's socket (3333) and one in TIME_WAIT have no owner.
  EXPECT_EQ((*rows)[1].pid, std::nullopt);
  EXPECT_EQ((*rows)[1].process, std::nullopt);
  EXPECT_EQ((*rows)[2].state, "TIME_WAIT");
  EXPECT_EQ((*rows)[2].pid, std::nullopt);
  // Pid 300 has no `comm` file, so picking it would also show up below as a missing name.
  EXPECT_EQ((*rows)[3].pid, 250u);
  EXPECT_EQ((*rows)[3].process, "parent");
  EXPECT_EQ((*rows)[4].protocol, Protocol::udp);
  EXPECT_EQ((*rows)[4].pid, 100u);
}

// There is no net/tcp here, and that table is read first and is not optional, unlike tcp6. The
// caller's key must come back unchanged, with the system's text as its detail.
TEST(ProcNetTest, AFailedReadIsTheCallersKey) {
  ProcRoot proc;
  proc.file("net/udp", "");
  auto rows = read_proc_sockets(proc.path(), "error.connections.list_failed");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().key(), "error.connections.list_failed");
  ASSERT_TRUE(rows.error().param("detail"));
  EXPECT_EQ(*rows.error().param("detail"), "No such file or directory");
}

// Needs a real Linux /proc that this process can read, including its own descriptors.
TEST(ProcNetTest, FindsOurOwnListenerLive) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `addr` is still 0, so the kernel picks a free one and the test cannot clash with a
  // port already in use.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // getsockname has filled in the chosen port in network order, while the rows hold it in host
  // order.
  uint16_t port = ntohs(addr.sin_port);
  // The listener must stay open until this read is done, or it would be in neither the table nor
  // the descriptor folder. It is closed before the first assertion on the result, so a failure
  // there does not leak it.
  auto rows = read_proc_sockets("/proc", "error.ports.list_failed");
  ::close(fd);
  ASSERT_TRUE(rows.ok());
  bool found = false;
  for (const auto& row : *rows) {
    if (row.local.port != port || row.protocol != Protocol::tcp) continue;
    found = true;
    EXPECT_EQ(row.local.address, "127.0.0.1");
    EXPECT_EQ(row.state, "LISTEN");
    EXPECT_EQ(row.remote, std::nullopt);
    EXPECT_EQ(row.pid, static_cast<uint32_t>(::getpid()));
  }
  // Without this check the test would pass even if the loop had matched no row at all.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tw
