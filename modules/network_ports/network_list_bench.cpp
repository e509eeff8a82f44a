// The ports and connections lists with 5,000 open sockets, as "list" (each
// row with its process's record) and as "table" (each record once, which the
// pages ask for), beside `ss -tulnp` and `ss -tunap` reading the same table
// in the same run; and one camera and microphone
// cycle beside `fuser /dev/video*` plus `pactl list short source-outputs`.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glob.h>

#include <vector>

#include "modules/network_connections/network_connections_module.h"
#include "modules/network_ports/network_ports_module.h"
#include "platform/media/capture_probes.h"
#include "platform/net/proc_net.h"
#include "platform/process/process.h"

namespace {

// 1 listener, 1,666 accepted connections with their client ends (3,333
// TCP sockets) and 1,667 bound UDP sockets: 5,000 in all, on loopback.
class Sockets {
 public:
  // Opens the sockets in an order that matters: the descriptor limit first, then the listener,
  // then the pairs that connect to it, then UDP. The sum is 1 + 2 × 1,666 + 1,667 = 5,000.
  Sockets() {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // The soft limit becomes 20,000, or the hard limit where that is lower. With a common soft
    // limit of 1,024 the loops below would run out of descriptors.
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 20000);
    setrlimit(RLIMIT_NOFILE, &lim);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 4096);
    socklen_t len = sizeof addr;
    // The bind above asked for port 0, so the kernel chose one; it is read back into addr, which
    // the clients then connect to.
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    fds_.push_back(listener);
    for (int i = 0; i < 1666; ++i) {
      int c = socket(AF_INET, SOCK_STREAM, 0);
      // One thread can connect and then accept, because the kernel completes the handshake from
      // the listener's backlog. A failed connect ends the loop early, leaving fewer pairs than
      // planned.
      if (connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
      fds_.push_back(c);
      fds_.push_back(accept(listener, nullptr, nullptr));
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 1667; ++i) {
      int u = socket(AF_INET, SOCK_DGRAM, 0);
      // The port in `any` stays 0, so the kernel picks a new one for each socket.
      bind(u, reinterpret_cast<sockaddr*>(&any), sizeof any);
      fds_.push_back(u);
    }
  }
  ~Sockets() {
    for (int fd : fds_) close(fd);
  }
  size_t count() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

// Built on the first call and kept open until the program exits, so the benchmarks that call this
// work on the same set of sockets.
Sockets& sockets() {
  static Sockets s;
  return s;
}

void BM_PortsList(benchmark::State& state) {
  // Called ahead of the timed loop, so that opening the sockets is not measured.
  sockets();
  tw::PortsModule module;
  (void)module.start(tw::ModuleContext{});
  for (auto _ : state) benchmark::DoNotOptimize(module.call("list", nullptr));
  // Shows in the results how many sockets were opened, in case a limit cut the set short.
  state.counters["sockets"] = static_cast<double>(sockets().count());
}
BENCHMARK(BM_PortsList)->Unit(benchmark::kMillisecond);

void BM_PortsTable(benchmark::State& state) {
  sockets();
  tw::PortsModule module;
  (void)module.start(tw::ModuleContext{});
  // These sockets all belong to this one process, so "list" repeats its record in row after row
  // while "table" sends it once.
  for (auto _ : state) benchmark::DoNotOptimize(module.call("table", nullptr));
}
BENCHMARK(BM_PortsTable)->Unit(benchmark::kMillisecond);

void BM_ConnectionsList(benchmark::State& state) {
  sockets();
  tw::ConnectionsModule module;
  (void)module.start(tw::ModuleContext{});
  // The listener is filtered out here, and so are UDP sockets without a peer; the 3,332 ends of
  // the TCP pairs are what remains of the set.
  for (auto _ : state) benchmark::DoNotOptimize(module.call("list", nullptr));
}
BENCHMARK(BM_ConnectionsList)->Unit(benchmark::kMillisecond);

void BM_ConnectionsTable(benchmark::State& state) {
  sockets();
  tw::ConnectionsModule module;
  (void)module.start(tw::ModuleContext{});
  for (auto _ : state) benchmark::DoNotOptimize(module.call("table", nullptr));
}
BENCHMARK(BM_ConnectionsTable)->Unit(benchmark::kMillisecond);

// The socket table alone, without process records and replies.
void BM_SocketTable(benchmark::State& state) {
  sockets();
  for (auto _ : state) benchmark::DoNotOptimize(tw::read_proc_sockets("/proc", "error"));
}
BENCHMARK(BM_SocketTable)->Unit(benchmark::kMillisecond);

void BM_SsTulnp(benchmark::State& state) {
  sockets();
  // The time includes starting the program and collecting its output, not just its reading of the
  // sockets.
  for (auto _ : state) benchmark::DoNotOptimize(tw::run_process({.program = "/usr/bin/ss", .args = {"-tulnp"}}));
}
BENCHMARK(BM_SsTulnp)->Unit(benchmark::kMillisecond);

void BM_SsTunap(benchmark::State& state) {
  sockets();
  for (auto _ : state) benchmark::DoNotOptimize(tw::run_process({.program = "/usr/bin/ss", .args = {"-tunap"}}));
}
BENCHMARK(BM_SsTunap)->Unit(benchmark::kMillisecond);

void BM_CameraMicCycle(benchmark::State& state) {
  auto probes = tw::system_capture_probes();
  for (auto _ : state) {
    auto devices = probes->capture_devices();
    bool mic = false;
    for (const auto& d : devices) mic = mic || (d.kind == tw::DeviceKind::microphone && d.in_use);
    // The apps are asked for only when some microphone is in use, so the measured time depends on
    // what the machine is doing.
    if (mic) benchmark::DoNotOptimize(probes->microphone_apps());
    benchmark::DoNotOptimize(devices);
  }
}
BENCHMARK(BM_CameraMicCycle)->Unit(benchmark::kMillisecond);

void BM_FuserAndPactl(benchmark::State& state) {
  std::vector<std::string> nodes;
  glob_t g{};
  // The pattern is expanded once, outside the timed loop, and fuser is given the resulting paths.
  if (glob("/dev/video*", 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) nodes.emplace_back(g.gl_pathv[i]);
  }
  globfree(&g);
  // Without a match fuser would have no file to look at, so it gets a path that may not exist.
  if (nodes.empty()) nodes.emplace_back("/dev/video0");
  for (auto _ : state) {
    benchmark::DoNotOptimize(tw::run_process({.program = "/usr/bin/fuser", .args = nodes}));
    benchmark::DoNotOptimize(tw::run_process({.program = "/usr/bin/pactl", .args = {"list", "short", "source-outputs"}}));
  }
}
BENCHMARK(BM_FuserAndPactl)->Unit(benchmark::kMillisecond);

}  // namespace
