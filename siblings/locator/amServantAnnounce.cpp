#include "siblings/locator/amServantAnnounce.h"

#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex gMappedMutex;                   // guards gMapped
std::optional<amServantEndpoint> gMapped;  // the port mapping's external endpoint

bool IsWildcard(const amServantEndpoint& endpoint) {
  std::size_t size = endpoint.mFamily == 6 ? 16 : 4;
  return std::all_of(endpoint.mAddress.begin(),
                     endpoint.mAddress.begin() + static_cast<std::ptrdiff_t>(size),
                     [](std::uint8_t byte) { return byte == 0; });
}

bool SameAddress(const amServantEndpoint& a, const amServantEndpoint& b) {
  return a.mFamily == b.mFamily && a.mAddress == b.mAddress && a.mPort == b.mPort;
}

void Add(std::vector<amServantEndpoint>& list, amServantEndpoint endpoint) {
  endpoint.mKeyDigest = {};
  for (const amServantEndpoint& known : list) {
    if (SameAddress(known, endpoint)) return;
  }
  if (list.size() < kServantIdMaxEndpoints) list.push_back(endpoint);
}

bool ParsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

bool ParseEntry(std::string_view entry, std::uint16_t defaultPort, amServantEndpoint& endpoint) {
  std::string_view address = entry;
  std::uint16_t port = defaultPort;
  if (!entry.empty() && entry.front() == '[') {
    std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    address = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' || !ParsePort(rest.substr(1), port)) return false;
    }
    if (!amParseServantAddress(address, endpoint) || endpoint.mFamily != 6) return false;
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    std::size_t colon = entry.find(':');
    address = entry.substr(0, colon);
    if (!ParsePort(entry.substr(colon + 1), port)) return false;
    if (!amParseServantAddress(address, endpoint) || endpoint.mFamily != 4) return false;
  } else if (!amParseServantAddress(address, endpoint)) {
    return false;
  }
  if (port == 0 || IsWildcard(endpoint)) return false;
  endpoint.mPort = port;
  return true;
}

}  // namespace

amAddressReach amClassifyAddress(const amServantEndpoint& address) {
  const std::uint8_t* a = address.mAddress.data();
  if (address.mFamily == 4) {
    if (a[0] == 127) return amAddressReach::kLoopback;
    if (a[0] == 0 || a[0] >= 224)
      return amAddressReach::kUnusable;  // this net, multicast, reserved
    if (a[0] == 169 && a[1] == 254) return amAddressReach::kUnusable;  // link-local
    return amAddressReach::kLan;
  }
  in6_addr six{};
  std::memcpy(&six, a, 16);
  if (IN6_IS_ADDR_LOOPBACK(&six)) return amAddressReach::kLoopback;
  if (IN6_IS_ADDR_UNSPECIFIED(&six) || IN6_IS_ADDR_LINKLOCAL(&six) || IN6_IS_ADDR_MULTICAST(&six) ||
      IN6_IS_ADDR_V4MAPPED(&six) || IN6_IS_ADDR_V4COMPAT(&six) || IN6_IS_ADDR_SITELOCAL(&six)) {
    return amAddressReach::kUnusable;
  }
  if ((a[0] & 0xe0) == 0x20) return amAddressReach::kGlobal6;
  return amAddressReach::kLan;  // unique local (fd00::/8) and the rest
}

std::vector<amServantEndpoint> amAnnouncedEndpoints(const amAnnounceInputs& inputs) {
  std::vector<amServantEndpoint> list;
  if (inputs.mMapped) Add(list, *inputs.mMapped);
  for (const amServantEndpoint& manual : inputs.mManual) Add(list, manual);

  const std::uint16_t port = inputs.mListen.mPort;
  if (!IsWildcard(inputs.mListen)) {
    Add(list, inputs.mListen);
    return list;
  }
  // "::" takes both families (the servant listens dual-stack), "0.0.0.0"
  // only IPv4.
  const bool both = inputs.mListen.mFamily == 6;
  std::vector<amServantEndpoint> global6, lanFirst, lan, loopback;
  // Privacy extensions give an interface one stable and several temporary
  // global addresses: one per interface is enough to reach it, and more
  // would crowd the IPv4 ones out of the id.
  std::vector<std::pair<std::string, bool>> global6Of;  // interface, whether its pick is stable
  for (const amSystemAddress& entry : inputs.mInterfaces) {
    if (!(entry.mFlags & IFF_UP) || !(entry.mFlags & IFF_RUNNING)) continue;
    if (!both && entry.mAddress.mFamily != 4) continue;
    amServantEndpoint endpoint = entry.mAddress;
    endpoint.mPort = port;
    switch (amClassifyAddress(endpoint)) {
      case amAddressReach::kGlobal6: {
        const bool stable = !(entry.mAddressFlags & (IFA_F_TEMPORARY | IFA_F_DEPRECATED));
        auto known = std::find_if(global6Of.begin(), global6Of.end(),
                                  [&](const auto& pick) { return pick.first == entry.mName; });
        if (known == global6Of.end()) {
          global6Of.emplace_back(entry.mName, stable);
          global6.push_back(endpoint);
        } else if (stable && !known->second) {
          known->second = true;
          global6[static_cast<std::size_t>(known - global6Of.begin())] = endpoint;
        }
        break;
      }
      case amAddressReach::kLan:
        (entry.mName == inputs.mDefaultInterface ? lanFirst : lan).push_back(endpoint);
        break;
      case amAddressReach::kLoopback:
        loopback.push_back(endpoint);
        break;
      case amAddressReach::kUnusable:
        break;
    }
  }
  // One IPv4 LAN address of the default route's interface before another
  // interface's, then its IPv6 ones: a recipient on the same LAN reaches the
  // first, and the stagger makes the later ones cost time.
  std::stable_partition(lanFirst.begin(), lanFirst.end(),
                        [](const amServantEndpoint& e) { return e.mFamily == 4; });
  // A recipient without IPv6 needs the default route's IPv4 address.
  const bool keepSlot = std::any_of(lanFirst.begin(), lanFirst.end(),
                                    [](const amServantEndpoint& e) { return e.mFamily == 4; });
  for (const amServantEndpoint& endpoint : global6) {
    if (keepSlot && list.size() + 1 >= kServantIdMaxEndpoints) break;
    Add(list, endpoint);
  }
  for (const amServantEndpoint& endpoint : lanFirst) Add(list, endpoint);
  for (const amServantEndpoint& endpoint : lan) Add(list, endpoint);
  if (list.empty()) {
    for (const amServantEndpoint& endpoint : loopback) Add(list, endpoint);
  }
  if (list.empty()) {
    // Not even loopback is up: the loopback address still names this
    // machine for a recipient on it.
    amServantEndpoint fallback;
    amParseServantAddress("127.0.0.1", fallback);
    fallback.mPort = port;
    Add(list, fallback);
  }
  return list;
}

void amSetMappedServantEndpoint(const std::optional<amServantEndpoint>& external) {
  std::lock_guard<std::mutex> lock(gMappedMutex);
  gMapped = external;
}

std::optional<amServantEndpoint> amMappedServantEndpoint() {
  std::lock_guard<std::mutex> lock(gMappedMutex);
  return gMapped;
}

namespace {

// The IFA_F_ flags of the IPv6 addresses, which getifaddrs does not tell,
// by interface and address ("eth0 20010db8...").
std::map<std::string, unsigned> Ipv6AddressFlags() {
  std::map<std::string, unsigned> flags;
  std::FILE* file = std::fopen("/proc/net/if_inet6", "re");
  if (!file) return flags;
  char address[33], name[IF_NAMESIZE + 1];
  unsigned index, prefix, scope, value;
  // One line per address; a machine with more than this many is not read whole.
  for (int line = 0; line < 4096; ++line) {
    if (std::fscanf(file, "%32s %x %x %x %x %16s", address, &index, &prefix, &scope, &value,
                    name) != 6) {
      break;
    }
    flags[std::string(name) + " " + address] = value;
  }
  std::fclose(file);
  return flags;
}

}  // namespace

std::vector<amSystemAddress> amSystemInterfaceAddresses() {
  std::vector<amSystemAddress> found;
  const std::map<std::string, unsigned> flags6 = Ipv6AddressFlags();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !entry->ifa_name) continue;
    amSystemAddress address;
    address.mName = entry->ifa_name;
    address.mFlags = entry->ifa_flags;
    if (entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in in4{};
      std::memcpy(&in4, entry->ifa_addr, sizeof in4);
      address.mAddress.mFamily = 4;
      std::memcpy(address.mAddress.mAddress.data(), &in4.sin_addr, 4);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, entry->ifa_addr, sizeof in6);
      address.mAddress.mFamily = 6;
      std::memcpy(address.mAddress.mAddress.data(), &in6.sin6_addr, 16);
      std::string key = address.mName + " ";
      for (std::uint8_t byte : address.mAddress.mAddress) {
        static const char kHex[] = "0123456789abcdef";
        key += kHex[byte >> 4];
        key += kHex[byte & 15];
      }
      if (auto known = flags6.find(key); known != flags6.end()) address.mAddressFlags = known->second;
    } else {
      continue;
    }
    found.push_back(address);
  }
  freeifaddrs(list);
  return found;
}

std::optional<std::vector<amServantEndpoint>> amParseAnnounceList(std::string_view text,
                                                                  std::uint16_t port) {
  std::vector<amServantEndpoint> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(", \t", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    amServantEndpoint endpoint;
    if (!ParseEntry(entry, port, endpoint)) return std::nullopt;
    entries.push_back(endpoint);
  }
  return entries;
}
