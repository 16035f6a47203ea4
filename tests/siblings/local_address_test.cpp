/*
 * Checks how the interface behind the default route is picked out of the text of the Linux IPv4
 * and IPv6 route tables, and how an interface's own address is looked up. The route tests pass
 * whole tables as strings, so their results don't depend on the machine's routes; an empty
 * optional means no usable default route. The last test asks the running system about its loopback
 * interface instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "siblings/locator/amLocalAddress.h"

namespace {

constexpr char kHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(LocalAddressTest, DefaultRouteOfTheIPv4Table) {
  struct Case {
    std::string label;
    std::string table;
    std::optional<std::string> interface;
  };
  // Addresses are hex words as a little-endian machine prints them, so 010200C0 is 192.0.2.1.
  // Flags are hex bits: 0003 is up plus gateway, 0002 lacks up, 0201 is up plus reject. The metric
  // is decimal. The eth3 row stops after the mask and still counts, so the last three columns may
  // be absent.
  const std::vector<Case> cases = {
      {"one default",
       std::string(kHeader) + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                              "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      {"lowest metric wins",
       std::string(kHeader) + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                              "eth1\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                              "eth2\t00000000\t010300C0\t0003\t0\t0\t300\t00000000\t0\t0\t0\n",
       "eth1"},
      {"a route that is down does not count",
       std::string(kHeader) + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       {}},
      {"a reject route does not count",
       std::string(kHeader) + "eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n",
       {}},
      {"only network routes",
       std::string(kHeader) + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       {}},
      {"header only", kHeader, {}},
      {"empty", "", {}},
      {"junk lines are skipped",
       std::string(kHeader) + "garbage\n\n" + "eth0\t00000000\t010200C0\tzz\t0\t0\t0\t00000000\n" +
           "eth3\t00000000\t010200C0\t0003\t0\t0\t5\t00000000\n",
       "eth3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(amDefaultRouteInterface(c.table, 4), c.interface);
  }
}

TEST(LocalAddressTest, DefaultRouteOfTheIPv6Table) {
  const std::string zero = "00000000000000000000000000000000";
  // Builds a row in the kernel's IPv6 layout, where the numbers are hex: prefix length 40 means
  // 64, metric 00000400 means 1024.
  auto row = [&](const std::string& dest, const std::string& plen, const std::string& metric,
                 const std::string& flags, const std::string& name) {
    return dest + " " + plen + " " + zero + " 00 " + zero + " " + metric + " 00000001 00000000 " +
           flags + "     " + name + "\n";
  };
  const std::string lanPrefix = "fd000000000000000000000000000000";
  struct Case {
    std::string label;
    std::string table;
    std::optional<std::string> interface;
  };
  // The lo row has a zero-length prefix like a real default, but its flags 00200200 contain the
  // reject bit 0200.
  const std::vector<Case> cases = {
      {"default beside the loopback reject route",
       row(lanPrefix, "40", "00000100", "00000001", "eth0") +
           row(zero, "00", "00000400", "00000003", "eth0") +
           row(zero, "00", "ffffffff", "00200200", "lo"),
       "eth0"},
      {"only the loopback reject route", row(zero, "00", "ffffffff", "00200200", "lo"), {}},
      {"a prefix route is no default", row(lanPrefix, "40", "00000100", "00000001", "eth0"), {}},
      {"lowest metric wins",
       row(zero, "00", "00000400", "00000003", "wlan0") +
           row(zero, "00", "00000100", "00000003", "eth1"),
       "eth1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(amDefaultRouteInterface(c.table, 6), c.interface);
  }
}

// Needs a system whose lo interface carries 127.0.0.1.
TEST(LocalAddressTest, LoopbackInterfaceHasItsAddress) {
  auto address = amInterfaceAddress("lo", 4);
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(amServantAddressText(*address), "127.0.0.1");
  EXPECT_FALSE(amInterfaceAddress("no-such-interface0", 4).has_value());
}

}  // namespace
