/*
 * Checks the netstat text parsers and the scope rules on fixed strings and bytes, without running
 * netstat. A whole listing goes through the output parser, then single lines and endpoints probe
 * what is rejected and what is merely left out of a row. The scope tests use tables with addresses
 * on both sides of the range limits.
 */
#include "platform/net/netstat.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Two heading lines and the blank last line must yield no row, which leaves four sockets. The
// first socket line ends in CR LF, so its pid is readable only if the CR is dropped.
const char kTcpListing[] =
    "Active Internet connections (including servers)\n"
    "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)      rhiwat  shiwat process:pid\n"
    "tcp46      0      0  *.631                  *.*                    LISTEN       131072  131072 0 0 cupsd:413\r\n"
    "tcp4       0      0  192.168.1.4.50112      17.57.146.20.5223      ESTABLISHED  131072  131072 0 0 My Big App:4211\n"
    "tcp6       0      0  fe80::1%lo0.5353       ::1.631                SYN_SENT     1 2 3 4 a:b:77\n"
    "tcp4       0      0  127.0.0.1.8080         *.*\n"
    "\n";

TEST(NetstatTest, ReadsAListingLineByLine) {
  auto rows = parse_netstat_output(kTcpListing);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (SocketRow{Protocol::tcp, {"*", 631}, std::nullopt, "LISTEN", "cupsd", 413}));
  EXPECT_EQ(rows[1], (SocketRow{Protocol::tcp, {"192.168.1.4", 50112}, Endpoint{"17.57.146.20", 5223}, "ESTABLISHED",
                                "My Big App", 4211}));
  // The remote "::1.631" splits at its dot, not at a colon. In "a:b:77" only the last colon
  // separates the pid, so the name keeps its own.
  EXPECT_EQ(rows[2], (SocketRow{Protocol::tcp, {"fe80::1%lo0", 5353}, Endpoint{"::1", 631}, "SYN_SENT", "a:b", 77}));
  // Exactly five tokens: no state, no process, no pid.
  EXPECT_EQ(rows[3], (SocketRow{Protocol::tcp, {"127.0.0.1", 8080}, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt}));
}

// Separates two outcomes: a line missing its basic columns gives no row, while a bad process
// column still gives a row, only without name and pid.
TEST(NetstatTest, LinesThatDoNotFit) {
  struct Case {
    const char* line;
    bool parsed;
    // An absent name and an empty one differ: "name:" has no pid and so sets neither field, while
    // ":9" sets pid 9 and a present but empty name.
    std::optional<std::string> process;
    std::optional<uint32_t> pid;
  } cases[] = {
      {"", false, {}, {}},
      {"tc 0 0 *.1 *.*", false, {}, {}},                       // first token too short
      {"tcp4 0 0 *.1", false, {}, {}},                          // four tokens
      {"udp4 0 0 *.* *.*", false, {}, {}},                      // local without a port
      {"raw4 0 0 *.1 *.*", false, {}, {}},                      // neither tcp nor udp
      {"tcp4 0 0 *.1 *.* LISTEN 1 2 3 4 name:", true, {}, {}},  // nothing after the colon
      {"tcp4 0 0 *.1 *.* LISTEN 1 2 3 4 app:12x", true, {}, {}},
      {"tcp4 0 0 *.1 *.* LISTEN 1 2 3 4 app:99999999999", true, {}, {}},  // beyond u32
      {"tcp4 0 0 *.1 *.* LISTEN 1 2 3 4 x: y:+5", true, "x: y", 5u},      // the scan goes on
      {"tcp4 0 0 *.1 *.* LISTEN 1 2 3 4 :9", true, "", 9u},
  };
  for (const auto& c : cases) {
    auto row = parse_netstat_line(c.line);
    EXPECT_EQ(row.has_value(), c.parsed) << c.line;
    // Rejected lines have no fields to compare; the check above has already covered them.
    if (!row) continue;
    EXPECT_EQ(row->process, c.process) << c.line;
    EXPECT_EQ(row->pid, c.pid) << c.line;
  }
}

// The LISTEN token in this line must not become a state, since UDP rows never take one. The
// process is token 9, where a TCP line would still have a number column.
TEST(NetstatTest, UdpHasNoStateAndItsProcessColumnStartsEarlier) {
  auto row = parse_netstat_line("udp4 0 0 *.5353 *.* LISTEN 1 2 3 mDNSResponder:188");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->protocol, Protocol::udp);
  EXPECT_EQ(row->state, std::nullopt);
  EXPECT_EQ(row->remote, std::nullopt);
  EXPECT_EQ(row->process, "mDNSResponder");
  EXPECT_EQ(row->pid, 188u);
  // A remote that does not parse is simply absent.
  row = parse_netstat_line("udp6 0 0 ::1.53 ::1.* 1 2 3 4");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->remote, std::nullopt);
}

// The port limit is tested on both sides, 65535 and 65536. A leading "+" is accepted, but a minus
// sign, an empty port and a missing dot are not.
TEST(NetstatTest, Endpoints) {
  EXPECT_EQ(parse_endpoint("fe80::1%lo0.5353"), (Endpoint{"fe80::1%lo0", 5353}));
  EXPECT_EQ(parse_endpoint("::1.631"), (Endpoint{"::1", 631}));
  EXPECT_EQ(parse_endpoint("*.+80"), (Endpoint{"*", 80}));
  EXPECT_EQ(parse_endpoint("10.0.0.1.65535"), (Endpoint{"10.0.0.1", 65535}));
  EXPECT_EQ(parse_endpoint("10.0.0.1.65536"), std::nullopt);
  EXPECT_EQ(parse_endpoint("*.*"), std::nullopt);
  EXPECT_EQ(parse_endpoint("localhost"), std::nullopt);
  EXPECT_EQ(parse_endpoint("a.-1"), std::nullopt);
  EXPECT_EQ(parse_endpoint("a."), std::nullopt);
}

TEST(NetstatTest, Ipv4Scopes) {
  struct Case {
    std::array<uint8_t, 4> a;
    Scope scope;
  } cases[] = {
      {{0, 0, 0, 0}, Scope::local},          {{127, 9, 9, 9}, Scope::local},
      {{198, 18, 0, 1}, Scope::local},       {{198, 19, 255, 255}, Scope::local},
      {{198, 20, 0, 0}, Scope::internet},    {{10, 1, 2, 3}, Scope::lan},
      {{172, 16, 0, 1}, Scope::lan},         {{172, 31, 255, 255}, Scope::lan},
      {{172, 32, 0, 0}, Scope::internet},    {{192, 168, 4, 4}, Scope::lan},
      {{169, 254, 1, 1}, Scope::lan},        {{224, 0, 0, 251}, Scope::lan},
      {{239, 255, 255, 250}, Scope::lan},    {{240, 0, 0, 1}, Scope::internet},
      {{100, 64, 0, 0}, Scope::lan},         {{100, 127, 255, 255}, Scope::lan},
      {{100, 128, 0, 0}, Scope::internet},   {{255, 255, 255, 255}, Scope::lan},
      {{0, 1, 2, 3}, Scope::internet},       {{8, 8, 8, 8}, Scope::internet},
  };
  for (const auto& c : cases) {
    // The casts make a failure print numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(ipv4_scope(c.a), c.scope) << int(c.a[0]) << "." << int(c.a[1]) << "." << int(c.a[2]) << "."
                                        << int(c.a[3]);
  }
}

TEST(NetstatTest, RemoteAddressScopes) {
  struct Case {
    const char* address;
    Scope scope;
  } cases[] = {
      {"10.0.0.5", Scope::lan},          {"8.8.8.8", Scope::internet},
      {"::ffff:127.0.0.1", Scope::local}, {"::ffff:10.0.0.1", Scope::lan},
      {"fe80::1%en0", Scope::lan},        {"fe80::1", Scope::lan},
      {"fd12::1", Scope::lan},            {"fc00::", Scope::lan},
      {"ff02::fb", Scope::lan},           {"::", Scope::local},
      {"::1", Scope::local},              {"2001:db8::1", Scope::internet},
      {"*", Scope::internet},             {"10.0.0", Scope::internet},
      {"localhost", Scope::internet},     {"127.0.0.1%lo", Scope::local},
  };
  for (const auto& c : cases) EXPECT_EQ(address_scope(c.address), c.scope) << c.address;
}

}  // namespace
}  // namespace tw
