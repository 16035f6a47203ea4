/*
 * Checks which endpoints a servant announces and in what order. The table test fills
 * amAnnounceInputs with invented interfaces, a listening address, a mapping and manual entries,
 * and compares the result of amAnnouncedEndpoints as text; the interfaces are plain data, so the
 * machine running the test does not matter. The other tests cover the classes of addresses, the
 * parsing of a written announce list, and the mapped endpoint that is set and read through free
 * functions.
 */
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <net/if.h>

#include <string>
#include <vector>

#include "siblings/locator/amServantAnnounce.h"

namespace {

// Both flags are needed for an interface to count. One with IFF_UP alone, such as docker0 below,
// is up without a carrier and is not announced.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

amSystemAddress Address(const std::string& name, const std::string& text, unsigned flags = kUp,
                        unsigned addressFlags = 0) {
  amSystemAddress address;
  address.mName = name;
  address.mFlags = flags;
  address.mAddressFlags = addressFlags;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. The port is not set here: announced interface addresses take the listening port.
  EXPECT_TRUE(amParseServantAddress(text, address.mAddress)) << text;
  return address;
}

amServantEndpoint At(const std::string& text, std::uint16_t port) {
  amServantEndpoint endpoint;
  EXPECT_TRUE(amParseServantAddress(text, endpoint)) << text;
  endpoint.mPort = port;
  return endpoint;
}

std::vector<std::string> Shown(const std::vector<amServantEndpoint>& endpoints) {
  std::vector<std::string> shown;
  for (const amServantEndpoint& endpoint : endpoints) {
    // A slash parts address and port because IPv6 text is itself full of colons: 2001:db8:1::20 on
    // port 40000 is shown as 2001:db8:1::20/40000.
    shown.push_back(amServantAddressText(endpoint) + "/" + std::to_string(endpoint.mPort));
  }
  return shown;
}

// A home machine: loopback, a LAN with IPv4, a unique local and a global
// IPv6 address and its link-local one, a docker bridge without carrier and
// a VPN interface.
std::vector<amSystemAddress> HomeMachine() {
  return {
      Address("lo", "127.0.0.1", kUp | IFF_LOOPBACK),
      Address("lo", "::1", kUp | IFF_LOOPBACK),
      Address("wlan0", "192.168.1.20"),
      Address("wlan0", "fd00::20"),
      Address("wlan0", "2001:db8:1::20"),
      Address("wlan0", "fe80::1"),
      Address("docker0", "172.17.0.1", IFF_UP),
      Address("tun0", "10.8.0.5"),
  };
}

TEST(ServantAnnounceTest, OrderAndChoiceOfTheAnnouncedEndpoints) {
  struct Case {
    std::string label;
    amAnnounceInputs inputs;
    std::vector<std::string> expected;
  };
  amAnnounceInputs home;
  // From these the list becomes the global IPv6 address, then wlan0's IPv4 and unique local
  // addresses, then tun0's. Loopback is dropped because others are up, fe80::1 because it is
  // link-local, and docker0 because it is not running. The variants below are copies with one or
  // two inputs changed.
  home.mInterfaces = HomeMachine();
  home.mDefaultInterface = "wlan0";
  // The IPv6 wildcard covers IPv4 as well, so addresses of both families are announced.
  home.mListen = At("::", 40000);

  amAnnounceInputs mapped = home;
  mapped.mMapped = At("198.51.100.9", 6881);
  amAnnounceInputs manual = mapped;
  manual.mManual = {At("203.0.113.5", 40001)};
  amAnnounceInputs otherDefault = home;
  // Changes the order of the LAN addresses only; wlan0's global IPv6 address still comes first.
  otherDefault.mDefaultInterface = "tun0";
  amAnnounceInputs fourOnly = home;
  fourOnly.mListen = At("0.0.0.0", 40000);
  amAnnounceInputs oneAddress = mapped;
  // Listening on a single address replaces the interface addresses but not the mapping, which is
  // still announced first.
  oneAddress.mListen = At("192.168.1.20", 40000);
  amAnnounceInputs loopbackListen = home;
  loopbackListen.mListen = At("127.0.0.1", 40000);
  amAnnounceInputs lonely;
  lonely.mInterfaces = {Address("lo", "127.0.0.1", kUp | IFF_LOOPBACK),
                        Address("lo", "::1", kUp | IFF_LOOPBACK),
                        Address("eth0", "192.168.1.20", IFF_UP)};
  lonely.mListen = At("::", 40000);
  amAnnounceInputs nothing;
  nothing.mListen = At("::", 40000);
  amAnnounceInputs doubled = mapped;
  doubled.mManual = {At("198.51.100.9", 6881), At("192.168.1.20", 40000)};

  // IPv6 privacy extensions: one stable and several temporary global
  // addresses on one interface.
  amAnnounceInputs privacy;
  // The stable ::10 stands second on purpose: it has to be picked for its flags, not for its place
  // in the list.
  privacy.mInterfaces = {
      Address("eth0", "2001:db8:1::a1", kUp, IFA_F_TEMPORARY),
      Address("eth0", "2001:db8:1::10"),
      Address("eth0", "2001:db8:1::a2", kUp, IFA_F_TEMPORARY),
      Address("eth0", "2001:db8:1::a3", kUp, IFA_F_TEMPORARY | IFA_F_DEPRECATED),
      Address("eth0", "192.168.1.20"),
  };
  privacy.mDefaultInterface = "eth0";
  privacy.mListen = At("::", 40000);
  amAnnounceInputs privacyUnknown = privacy;
  // With no flags the temporary addresses look like the stable one, so the first in the list,
  // ::a1, is taken.
  for (amSystemAddress& address : privacyUnknown.mInterfaces) address.mAddressFlags = 0;
  // Global IPv6 on three interfaces and a mapping would fill the id.
  amAnnounceInputs manyGlobal = privacyUnknown;
  manyGlobal.mInterfaces.push_back(Address("wlan0", "2001:db8:2::20"));
  manyGlobal.mInterfaces.push_back(Address("tun0", "2001:db8:3::30"));
  manyGlobal.mMapped = At("198.51.100.9", 6881);

  const std::vector<Case> cases = {
      {"one global IPv6 address per interface, a stable one, beside the IPv4 one",
       privacy,
       {"2001:db8:1::10/40000", "192.168.1.20/40000"}},
      {"the first global IPv6 address where the flags are unknown",
       privacyUnknown,
       {"2001:db8:1::a1/40000", "192.168.1.20/40000"}},
      {"global IPv6 leaves a slot for the default route's IPv4 address",
       manyGlobal,
       {"198.51.100.9/6881", "2001:db8:1::a1/40000", "2001:db8:2::20/40000",
        "192.168.1.20/40000"}},
      {"global IPv6 first, then the default route's LAN addresses, IPv4 first",
       home,
       {"2001:db8:1::20/40000", "192.168.1.20/40000", "fd00::20/40000", "10.8.0.5/40000"}},
      {"a mapping goes first and the list stays at four",
       mapped,
       {"198.51.100.9/6881", "2001:db8:1::20/40000", "192.168.1.20/40000", "fd00::20/40000"}},
      {"hand-made entries after the mapping",
       manual,
       {"198.51.100.9/6881", "203.0.113.5/40001", "2001:db8:1::20/40000", "192.168.1.20/40000"}},
      {"the default route's interface leads the LAN ones",
       otherDefault,
       {"2001:db8:1::20/40000", "10.8.0.5/40000", "192.168.1.20/40000", "fd00::20/40000"}},
      {"an IPv4 wildcard announces no IPv6", fourOnly, {"192.168.1.20/40000", "10.8.0.5/40000"}},
      {"one listening address is announced instead of the interfaces'",
       oneAddress,
       {"198.51.100.9/6881", "192.168.1.20/40000"}},
      {"a loopback servant announces loopback", loopbackListen, {"127.0.0.1/40000"}},
      {"loopback only when nothing else is up", lonely, {"127.0.0.1/40000", "::1/40000"}},
      {"loopback even without interfaces", nothing, {"127.0.0.1/40000"}},
      {"no endpoint twice",
       doubled,
       {"198.51.100.9/6881", "192.168.1.20/40000", "2001:db8:1::20/40000", "fd00::20/40000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<amServantEndpoint> announced = amAnnouncedEndpoints(c.inputs);
    EXPECT_EQ(Shown(announced), c.expected);
    // Whatever is chosen must also fit into an id; an empty result from the encoder fails the row.
    EXPECT_FALSE(amEncodeServantIdV2({}, announced).empty());
  }
}

TEST(ServantAnnounceTest, AddressesAreClassified) {
  const std::vector<std::pair<std::string, amAddressReach>> cases = {
      {"2001:db8::1", amAddressReach::kGlobal6},
      {"2a00:1450::5", amAddressReach::kGlobal6},
      {"fd00::2", amAddressReach::kLan},
      {"192.168.1.2", amAddressReach::kLan},
      {"10.0.0.1", amAddressReach::kLan},
      {"203.0.113.5", amAddressReach::kLan},
      {"127.0.0.2", amAddressReach::kLoopback},
      {"::1", amAddressReach::kLoopback},
      {"fe80::1", amAddressReach::kUnusable},
      {"169.254.3.4", amAddressReach::kUnusable},
      {"0.0.0.0", amAddressReach::kUnusable},
      {"::", amAddressReach::kUnusable},
      {"224.0.0.1", amAddressReach::kUnusable},
      {"ff02::1", amAddressReach::kUnusable},
      {"::ffff:192.0.2.1", amAddressReach::kUnusable},
  };
  for (const auto& [text, reach] : cases) {
    SCOPED_TRACE(text);
    amServantEndpoint endpoint;
    // Unusable addresses must still parse, since turning them down is the work of
    // amClassifyAddress.
    ASSERT_TRUE(amParseServantAddress(text, endpoint));
    EXPECT_EQ(amClassifyAddress(endpoint), reach);
  }
}

TEST(ServantAnnounceTest, AnnounceListsParse) {
  // An entry without a port gets the 40000 passed in. IPv6 needs brackets to carry a port; without
  // them the whole text is the address. An empty text is a valid, empty list and not an error.
  const std::vector<std::pair<std::string, std::vector<std::string>>> good = {
      {"", {}},
      {"203.0.113.5", {"203.0.113.5/40000"}},
      {"203.0.113.5:6881", {"203.0.113.5/6881"}},
      {"[2001:db8::1]:443, 2001:db8::2", {"2001:db8::1/443", "2001:db8::2/40000"}},
      {" 198.51.100.1:1,198.51.100.2:65535 ", {"198.51.100.1/1", "198.51.100.2/65535"}},
      {"[2001:db8::3]", {"2001:db8::3/40000"}},
  };
  for (const auto& [text, expected] : good) {
    SCOPED_TRACE(text);
    auto parsed = amParseAnnounceList(text, 40000);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(Shown(*parsed), expected);
  }
  // One bad entry spoils the whole list, as in the last text. Ports must lie between 1 and 65535,
  // brackets are for IPv6 only, and host names and wildcard addresses are refused.
  for (const std::string text :
       {"example.com", "203.0.113.5:0", "203.0.113.5:65536", "203.0.113.5:", "203.0.113.5:x",
        "[203.0.113.5]:1", "[2001:db8::1", "[2001:db8::1]x", "0.0.0.0", "::", "1.2.3.4, nope"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(amParseAnnounceList(text, 40000).has_value());
  }
}

TEST(ServantAnnounceTest, TheMappedEndpointIsSetAndCleared) {
  // The endpoint outlives a single test, so this fails if an earlier one in the same process left
  // a mapping set.
  EXPECT_FALSE(amMappedServantEndpoint().has_value());
  amSetMappedServantEndpoint(At("198.51.100.9", 6881));
  auto mapped = amMappedServantEndpoint();
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(Shown({*mapped}), std::vector<std::string>{"198.51.100.9/6881"});
  // Clears the value again, which also leaves the shared state as this test found it.
  amSetMappedServantEndpoint(std::nullopt);
  EXPECT_FALSE(amMappedServantEndpoint().has_value());
}

}  // namespace
