#include "siblings/locator/amLocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace {

constexpr unsigned long kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned long kRouteReject = 0x0200;  // RTF_REJECT

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// Sixteen digits are the most that fit a 64-bit value. The end check refuses text with trailing
// characters that are not hex digits.
bool Hex(const std::string& text, unsigned long& value) {
  if (text.empty() || text.size() > 16) return false;
  char* end = nullptr;
  value = std::strtoul(text.c_str(), &end, 16);
  return end && *end == '\0';
}

bool AllZero(const std::string& text) {
  return !text.empty() && text.find_first_not_of('0') == std::string::npos;
}

// A table that cannot be opened gives an empty string, which the parser treats as having no
// default route.
std::string ReadTable(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::string> amDefaultRouteInterface(std::string_view routeTable, int family) {
  std::istringstream lines{std::string(routeTable)};
  std::string line;
  std::optional<std::string> best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  bool header = family == 4;  // the IPv4 table starts with a line of column names
  while (std::getline(lines, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> f = Fields(line);
    std::string name;
    unsigned long flags = 0, metric = 0, prefix = 0;
    bool isDefault = false;
    if (family == 4) {
      // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
      if (f.size() < 8 || !Hex(f[3], flags) || !Hex(f[6], metric)) continue;
      name = f[0];
      isDefault = AllZero(f[1]) && AllZero(f[7]);
    } else {
      // dest plen src splen next-hop metric refcnt use flags iface
      if (f.size() < 10 || !Hex(f[1], prefix) || !Hex(f[5], metric) || !Hex(f[8], flags)) {
        continue;
      }
      name = f[9];
      isDefault = AllZero(f[0]) && f[0].size() == 32 && prefix == 0;
    }
    if (!isDefault || !(flags & kRouteUp) || (flags & kRouteReject) || name == "lo") continue;
    // On equal metrics the earlier line stays. Testing best first lets a route with the largest
    // possible metric win when it is the only one.
    if (!best || metric < bestMetric) {
      best = name;
      bestMetric = metric;
    }
  }
  return best;
}

std::optional<amServantEndpoint> amInterfaceAddress(const std::string& name, int family) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<amServantEndpoint> found;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read.
    if (!entry->ifa_addr || !entry->ifa_name || name != entry->ifa_name) continue;
    if (!(entry->ifa_flags & IFF_UP)) continue;
    amServantEndpoint endpoint;
    if (family == 4 && entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in address{};
      // Copying into a local of the right type avoids reading the generic address through a cast
      // pointer. It also keeps the result valid after the list is freed.
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      endpoint.mFamily = 4;
      std::memcpy(endpoint.mAddress.data(), &address.sin_addr, 4);
      found = endpoint;
    } else if (family == 6 && entry->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 address{};
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      if (IN6_IS_ADDR_LINKLOCAL(&address.sin6_addr)) continue;
      endpoint.mFamily = 6;
      std::memcpy(endpoint.mAddress.data(), &address.sin6_addr, 16);
      found = endpoint;
    }
  }
  freeifaddrs(list);
  return found;
}

std::string amDefaultRouteInterfaceName() {
  if (auto name = amDefaultRouteInterface(ReadTable("/proc/net/route"), 4)) return *name;
  if (auto name = amDefaultRouteInterface(ReadTable("/proc/net/ipv6_route"), 6)) return *name;
  return {};
}

amServantEndpoint amDefaultServantAddress() {
  if (auto name = amDefaultRouteInterface(ReadTable("/proc/net/route"), 4)) {
    if (auto address = amInterfaceAddress(*name, 4)) return *address;
  }
  if (auto name = amDefaultRouteInterface(ReadTable("/proc/net/ipv6_route"), 6)) {
    if (auto address = amInterfaceAddress(*name, 6)) return *address;
  }
  // With the loopback address, an id made from this endpoint is of use on this machine only.
  amServantEndpoint loopback;
  amParseServantAddress("127.0.0.1", loopback);
  return loopback;
}
