// Feeds arbitrary bytes to the readers of socket listings: netstat's lines,
// the kernel's /proc/net lines (IPv4 and IPv6) and the address classifier.
// Whatever they are given, they must answer a row or nothing: no crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/net/netstat.h"
#include "platform/net/proc_net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& row : tw::parse_netstat_output(text)) {
    if (row.remote) (void)tw::address_scope(row.remote->address);
  }
  (void)tw::parse_endpoint(text);
  for (bool v6 : {false, true}) {
    (void)tw::parse_proc_net_line(text, tw::Protocol::tcp, v6);
    (void)tw::parse_proc_net_line(text, tw::Protocol::udp, v6);
  }
  (void)tw::address_scope(text);
  return 0;
}
