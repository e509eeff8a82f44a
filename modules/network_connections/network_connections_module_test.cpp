/*
 * Drives the connections module against a fake network whose socket rows and process records each
 * test sets by hand. Calls go through call(), as a page's would, and the replies are compared as
 * JSON. The fake also notes which pids it was asked for, which shows that a process is looked up
 * once per call, and it can be told to fail. A module has to be started before it answers.
 */
#include "modules/network_connections/network_connections_module.h"

#include <gtest/gtest.h>

#include "platform/net/net_fake.h"

namespace tw {
namespace {

// The state is dropped for anything but TCP, so a UDP row has none even though the parameter has a
// default.
SocketRow connection(Protocol p, std::string remote, std::optional<uint32_t> pid,
                     std::optional<std::string> state = "ESTABLISHED") {
  SocketRow row;
  row.protocol = p;
  row.local = {"192.168.1.4", 50000};
  row.remote = Endpoint{std::move(remote), 443};
  row.state = p == Protocol::tcp ? state : std::nullopt;
  row.pid = pid;
  // "proc20" differs on purpose from the record's name "browser", so a mix-up of "process" and
  // "info" would show.
  if (pid) row.process = "proc" + std::to_string(*pid);
  return row;
}

TEST(ConnectionsModuleTest, ListsConnectionsWithTheirScope) {
  auto net = std::make_shared<FakeNet>();
  ConnectionsModule module(net);
  ASSERT_TRUE(module.start(ModuleContext{}).ok());
  SocketRow listening;
  listening.local = {"*", 22};
  listening.state = "LISTEN";
  SocketRow closed;  // no remote: in neither list
  closed.local = {"*", 23};
  closed.state = "CLOSED";
  // This row has a remote, so the test on the state alone has to drop it.
  SocketRow listen_with_remote = connection(Protocol::tcp, "1.1.1.1", 3, "LISTEN");
  net->rows = {
      listening,
      closed,
      listen_with_remote,
      connection(Protocol::tcp, "8.8.8.8", 20),
      connection(Protocol::tcp, "10.0.0.5", 20),
      connection(Protocol::udp, "fe80::1%en0", 10),
      connection(Protocol::tcp, "::ffff:127.0.0.1", std::nullopt, "TIME_WAIT"),
      connection(Protocol::tcp, "8.8.8.8", 20),  // not de-duplicated
  };
  // Pid 10 gets no record: its row must still appear, with a null "info".
  net->processes = {{20, ProcessInfo{"browser", "/usr/bin/browser", 5, 20, true, false}}};
  auto reply = module.call("list", Json::array());
  ASSERT_TRUE(reply.ok());
  const Json& rows = *reply;
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r["remote"]["address"]);
  EXPECT_EQ(order, (std::vector<std::string>{"::ffff:127.0.0.1", "fe80::1%en0", "10.0.0.5", "8.8.8.8", "8.8.8.8"}));
  EXPECT_EQ(rows[0]["scope"], "local");
  EXPECT_EQ(rows[0]["pid"], nullptr);
  EXPECT_EQ(rows[1]["scope"], "lan");
  EXPECT_EQ(rows[1]["state"], nullptr);  // UDP
  EXPECT_EQ(rows[1]["info"], nullptr);
  EXPECT_EQ(rows[2]["scope"], "lan");
  EXPECT_EQ(rows[3].dump(),
            R"({"info":{"mine":true,"name":"browser","path":"/usr/bin/browser","pid":20,"started":5,"system":false},)"
            R"("local":{"address":"192.168.1.4","port":50000},"pid":20,"process":"proc20","protocol":"tcp",)"
            R"("remote":{"address":"8.8.8.8","port":443},"scope":"internet","state":"ESTABLISHED"})");
  EXPECT_EQ(net->asked.size(), 2u);  // 10 and 20, each once
}

// "table" holds the rows of "list" without their "info", and each record
// they carried once.
TEST(ConnectionsModuleTest, TableSendsEachProcessOnce) {
  auto net = std::make_shared<FakeNet>();
  ConnectionsModule module(net);
  ASSERT_TRUE(module.start(ModuleContext{}).ok());
  net->rows = {
      connection(Protocol::tcp, "8.8.8.8", 20),
      connection(Protocol::tcp, "10.0.0.5", 20),
      connection(Protocol::udp, "fe80::1%en0", 10),
      connection(Protocol::tcp, "::ffff:127.0.0.1", std::nullopt, "TIME_WAIT"),
      connection(Protocol::tcp, "1.1.1.1", 20),
  };
  net->processes = {{20, ProcessInfo{"browser", "/usr/bin/browser", 5, 20, true, false}}};
  auto list = module.call("list", nullptr);
  ASSERT_TRUE(list.ok());
  // "list" has already asked for the same pids; without this the check below would count both
  // calls.
  net->asked.clear();
  auto table = module.call("table", nullptr);
  ASSERT_TRUE(table.ok());
  EXPECT_EQ(net->asked, (std::vector<uint32_t>{10, 20}));

  Json rows = *list;
  for (auto& row : rows) row.erase("info");
  EXPECT_EQ((*table)["rows"], rows);
  EXPECT_EQ((*table)["processes"], Json::array({(*list)[4]["info"]}));
  EXPECT_EQ((*table)["processes"][0]["name"], "browser");

  net->fail_detail = "No such file or directory";
  EXPECT_EQ(module.call("table", nullptr).error(),
            Message("error.connections.list_failed").with("detail", "No such file or directory"));
}

TEST(ConnectionsModuleTest, Errors) {
  auto net = std::make_shared<FakeNet>();
  ConnectionsModule module(net);
  // Not started yet, so the call is refused before any socket is read.
  EXPECT_EQ(module.call("list", nullptr).error(),
            Message("error.module.not_running").with("id", "network.connections"));
  ASSERT_TRUE(module.start(ModuleContext{}).ok());
  net->fail_detail = "No such file or directory";
  EXPECT_EQ(module.call("list", nullptr).error(),
            Message("error.connections.list_failed").with("detail", "No such file or directory"));
  // The fake is still set to fail, so this also shows that an unknown method is refused before the
  // sockets are read.
  EXPECT_EQ(module.call("end", nullptr).error(),
            Message("error.module.unknown_method").with("id", "network.connections").with("method", "end"));
}

}  // namespace
}  // namespace tw
