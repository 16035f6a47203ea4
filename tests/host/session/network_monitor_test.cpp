/*
 * Tests the network monitor at three levels: the connected decision over hand-built snapshots, the
 * snapshot read from the kernel, and the announcements of a running monitor. The monitor tests
 * move the process into a private network namespace, change its links through LinkChanger, and
 * pump the main thread until an AnnouncementLog has heard the expected topics. The namespace has
 * to come before the platform fixture, and the log has to be registered before a monitor starts,
 * or its first announcement could be missed. Monitor tests that depend on the state of the links
 * skip themselves where no private namespace can be had.
 */
#include "host/session/dovraneNetworkMonitor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "tests/platform/platform_fixture.h"

namespace {

using namespace std::chrono_literals;

// Bounds each pump of the event loop, so an announcement that never comes fails the test instead
// of hanging it.
constexpr auto kDeadline = 10s;

// ---- the decision ---------------------------------------------------------------

constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;

// Link(2, ...) is named "if2". Addresses refer to a link by this index, not by the name.
dovraneNetworkLink Link(int index, unsigned flags) { return {index, "if" + std::to_string(index), flags}; }
// The defaults describe a usable address, universe scope with no flags, so a case spells out only
// what departs from that.
dovraneNetworkAddress V4(int index, unsigned scope = RT_SCOPE_UNIVERSE, unsigned flags = 0) {
  return {index, AF_INET, scope, flags};
}
dovraneNetworkAddress V6(int index, unsigned scope = RT_SCOPE_UNIVERSE, unsigned flags = 0) {
  return {index, AF_INET6, scope, flags};
}

// One interface has to meet all the conditions by itself: up, running, not loopback, and holding
// an IPv4 or IPv6 address of site or universe scope that is neither tentative nor a failed
// duplicate. Halves on different interfaces do not add up: with interface 2 up and running but
// bare, and the only address on interface 3, which lacks IFF_RUNNING, the answer is false. With
// interface 2 lacking a carrier and interface 3 complete, it is true through 3 alone.
TEST(NetworkStateTest, ConnectedNeedsAnUpRunningInterfaceWithAReachableAddress) {
  struct Case {
    const char* name;
    dovraneNetworkSnapshot snapshot;
    bool connected;
  };
  const std::vector<Case> cases{
      {"nothing at all", {}, false},
      {"loopback only", {{Link(1, kUpRunning | IFF_LOOPBACK)}, {V4(1, RT_SCOPE_HOST)}}, false},
      {"loopback flag wins over a global address",
       {{Link(1, kUpRunning | IFF_LOOPBACK)}, {V4(1), V6(1)}}, false},
      {"ethernet with IPv4", {{Link(2, kUpRunning)}, {V4(2)}}, true},
      {"ethernet with global IPv6", {{Link(2, kUpRunning)}, {V6(2)}}, true},
      {"site scope counts", {{Link(2, kUpRunning)}, {V6(2, RT_SCOPE_SITE)}}, true},
      {"up without carrier", {{Link(2, IFF_UP)}, {V4(2)}}, false},
      {"running but switched off", {{Link(2, IFF_RUNNING)}, {V4(2)}}, false},
      {"up and running, no address", {{Link(2, kUpRunning)}, {}}, false},
      {"IPv6 link-local only", {{Link(2, kUpRunning)}, {V6(2, RT_SCOPE_LINK)}}, false},
      {"IPv4 link scope only", {{Link(2, kUpRunning)}, {V4(2, RT_SCOPE_LINK)}}, false},
      {"host scope only", {{Link(2, kUpRunning)}, {V4(2, RT_SCOPE_HOST)}}, false},
      {"address still tentative", {{Link(2, kUpRunning)}, {V6(2, RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE)}}, false},
      {"duplicate address", {{Link(2, kUpRunning)}, {V6(2, RT_SCOPE_UNIVERSE, IFA_F_DADFAILED)}}, false},
      {"tentative beside a usable one",
       {{Link(2, kUpRunning)}, {V6(2, RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE), V4(2)}}, true},
      {"the address is on the interface that is down",
       {{Link(2, kUpRunning), Link(3, IFF_UP)}, {V4(3)}}, false},
      {"one of two interfaces is usable",
       {{Link(2, IFF_UP), Link(3, kUpRunning)}, {V4(2), V6(3)}}, true},
      {"an address of an interface that is not listed", {{Link(2, kUpRunning)}, {V4(7)}}, false},
      {"another family", {{Link(2, kUpRunning)}, {{2, AF_PACKET, RT_SCOPE_UNIVERSE, 0}}}, false},
  };
  for (const Case& c : cases) {
    // All cases share one expectation, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dovraneIsNetworkConnected(c.snapshot), c.connected);
  }
}

// ---- the kernel's tables ------------------------------------------------------------

TEST(NetworkSnapshotTest, ReadsTheLoopbackInterface) {
  // Stands ahead of the skip below because a null result pointer must be refused even where
  // rtnetlink is missing.
  EXPECT_EQ(dovraneReadNetworkSnapshot(nullptr), NS_ERROR_NULL_POINTER);
  dovraneNetworkSnapshot snapshot;
  const nsresult rv = dovraneReadNetworkSnapshot(&snapshot);
  // Only this error skips the test; a different failure goes on to the assertion and fails there.
  if (rv == NS_ERROR_NOT_AVAILABLE) GTEST_SKIP() << "no rtnetlink here";
  ASSERT_EQ(rv, NS_OK);
  // if_nametoindex returns 0 for an unknown name, which the next assertion catches before the
  // index is compared with anything.
  const int loopback = static_cast<int>(if_nametoindex("lo"));
  ASSERT_GT(loopback, 0);
  bool found = false;
  for (const dovraneNetworkLink& link : snapshot.mLinks) {
    if (link.mIndex != loopback) continue;
    found = true;
    EXPECT_EQ(link.mName, "lo");
    EXPECT_NE(link.mFlags & IFF_LOOPBACK, 0u);
  }
  EXPECT_TRUE(found);
  // Each address belongs to a listed interface.
  for (const dovraneNetworkAddress& address : snapshot.mAddresses) {
    // The decision ignores an address whose interface is not listed, so a snapshot containing one
    // would lose that address without a sign.
    bool listed = false;
    for (const dovraneNetworkLink& link : snapshot.mLinks) listed |= link.mIndex == address.mIndex;
    EXPECT_TRUE(listed) << "address on interface " << address.mIndex;
    // Other families, such as the AF_PACKET entry in the decision table, must not come out of the
    // reader.
    EXPECT_TRUE(address.mFamily == AF_INET || address.mFamily == AF_INET6);
  }
}

// ---- the monitor in a network of its own --------------------------------------------

// Changes to the links of the calling process's namespace, made over
// rtnetlink the way `ip link` makes them.
class LinkChanger {
 public:
  // The socket belongs to the namespace that is current when it is opened, so a LinkChanger must
  // be made after EnterPrivateNetwork. Binding with MNL_SOCKET_AUTOPID lets the port id be chosen
  // automatically; Send later checks replies against it. If opening or binding fails, mSocket
  // stays null, and callers must ask Ready() before using the other methods.
  LinkChanger() : mSocket(mnl_socket_open(NETLINK_ROUTE)) {
    if (mSocket && mnl_socket_bind(mSocket, 0, MNL_SOCKET_AUTOPID) < 0) {
      mnl_socket_close(mSocket);
      mSocket = nullptr;
    }
  }
  ~LinkChanger() {
    if (mSocket) mnl_socket_close(mSocket);
  }
  bool Ready() const { return mSocket != nullptr; }

  // Creates both ends with one request, and both start out down. The attributes nest as link info,
  // holding the kind "veth" and its data, which holds the peer, which holds the peer's name.
  // NLM_F_EXCL turns an existing name into an error instead of a silent reuse.
  bool AddVethPair(const char* name, const char* peer) {
    nlmsghdr* message = Start(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg));
    mnl_attr_put_strz(message, IFLA_IFNAME, name);
    nlattr* linkInfo = mnl_attr_nest_start(message, IFLA_LINKINFO);
    mnl_attr_put_strz(message, IFLA_INFO_KIND, "veth");
    nlattr* data = mnl_attr_nest_start(message, IFLA_INFO_DATA);
    nlattr* peerInfo = mnl_attr_nest_start(message, VETH_INFO_PEER);
    // The peer is described by an interface header of its own.
    message->nlmsg_len += MNL_ALIGN(sizeof(ifinfomsg));
    // Growing nlmsg_len above reserves the peer's 16-byte header without writing it. It reads as
    // zeros because Start cleared the buffer, and this name attribute lands right behind it.
    mnl_attr_put_strz(message, IFLA_IFNAME, peer);
    // Nests are closed from the inside out. Each call sets its attribute's length up to the
    // current end of the message, so an outer nest has to be closed after all its contents are in.
    mnl_attr_nest_end(message, peerInfo);
    mnl_attr_nest_end(message, data);
    mnl_attr_nest_end(message, linkInfo);
    return Send(message);
  }
  // Without NLM_F_CREATE, RTM_NEWLINK changes an existing link. An unknown name gives index 0, and
  // the method returns false without sending anything.
  bool SetUp(const char* name, bool up) {
    nlmsghdr* message = Start(RTM_NEWLINK, 0);
    auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
    info->ifi_index = static_cast<int>(if_nametoindex(name));
    // ifi_change is the mask of flags to touch, so the link's other flags stay as they are. Taking
    // a link down is mask IFF_UP with flags 0.
    info->ifi_change = IFF_UP;
    info->ifi_flags = up ? IFF_UP : 0;
    return info->ifi_index > 0 && Send(message);
  }
  // Returns false without sending if the interface is unknown or the text is not a dotted IPv4
  // address. The link may be down; the address is then held but reaches nothing yet.
  bool AddIPv4(const char* name, const char* address, unsigned prefix) {
    nlmsghdr* message = Start(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    auto* info = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifaddrmsg)));
    info->ifa_family = AF_INET;
    info->ifa_prefixlen = static_cast<unsigned char>(prefix);
    info->ifa_scope = RT_SCOPE_UNIVERSE;
    info->ifa_index = if_nametoindex(name);
    in_addr bytes{};
    if (info->ifa_index == 0 || inet_pton(AF_INET, address, &bytes) != 1) return false;
    // IFA_LOCAL is the interface's own address and IFA_ADDRESS is the far end's on a
    // point-to-point link. On an ordinary subnet both carry the same value.
    mnl_attr_put(message, IFA_LOCAL, sizeof bytes, &bytes);
    mnl_attr_put(message, IFA_ADDRESS, sizeof bytes, &bytes);
    return Send(message);
  }

 private:
  // The returned message lives in mBuffer, which requests and replies share, so it is valid only
  // until the next Start or Send. Clearing the buffer removes the last reply and gives AddVethPair
  // its zeroed peer header.
  nlmsghdr* Start(std::uint16_t type, std::uint16_t flags) {
    std::memset(mBuffer.data(), 0, mBuffer.size());
    nlmsghdr* message = mnl_nlmsg_put_header(mBuffer.data());
    message->nlmsg_type = type;
    // NLM_F_ACK makes the kernel answer successful requests too; without it Send would wait for a
    // reply that does not come.
    message->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
    message->nlmsg_seq = ++mSequence;
    return message;
  }
  // Sends and waits for the kernel's acknowledgement.
  bool Send(nlmsghdr* message) {
    if (mnl_socket_sendto(mSocket, message, message->nlmsg_len) < 0) return false;
    // The reply overwrites the request in mBuffer, so nothing may read the message after this
    // point.
    const ssize_t received = mnl_socket_recvfrom(mSocket, mBuffer.data(), mBuffer.size());
    if (received < 0) return false;
    // The reply must match the last sequence number and this socket's port id. An acknowledgement
    // carrying error 0 yields a value of at least 0, while a kernel error yields -1. No callbacks
    // are needed because no data is expected.
    return mnl_cb_run(mBuffer.data(), static_cast<std::size_t>(received), mSequence,
                      mnl_socket_get_portid(mSocket), nullptr, nullptr) >= 0;
  }

  mnl_socket* mSocket;
  std::array<char, 8192> mBuffer{};
  unsigned mSequence = 0;
};

// Moves the test process into a network namespace of its own (and, without
// the right to do that, into a user namespace that grants it), so that it may
// make and break links without touching the machine's own. Must run while
// the process has one thread.
bool EnterPrivateNetwork() {
  // Enough for a process with the privilege, including one that an earlier test has already moved
  // into its own user namespace. Each success gives a fresh network holding only a loopback that
  // is down.
  if (::unshare(CLONE_NEWNET) == 0) return true;
  // The ids are read before the user namespace is entered, because until the maps are written
  // getuid and getgid report the overflow ids there.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  auto write = [](const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel takes an id map in a single write, so a short count is a failure and not
    // something to continue.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  };
  // An unprivileged process may write gid_map only after setgroups has been denied, so this has to
  // come first.
  write("/proc/self/setgroups", "deny");
  // The fields are the id inside, the id outside and the length of the range: user 1000 writes "0
  // 1000 1" and becomes root inside the namespace only.
  return write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Records every network announcement, in order.
class AnnouncementLog final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult Observe(nsISupports*, const char* topic, const char16_t*) override {
    mTopics.emplace_back(topic);
    return NS_OK;
  }
  std::vector<std::string> mTopics;

 private:
  // Private, so that the object goes away through its reference count and cannot be deleted
  // directly or put on the stack.
  ~AnnouncementLog() = default;
};
NS_IMPL_ISUPPORTS(AnnouncementLog, nsIObserver)

class NetworkMonitorTest : public PlatformTest {
 protected:
  // The user namespace can be entered only by a process with a single thread, so this goes ahead
  // of the platform's own setup. Failure is only recorded here; each test decides whether it can
  // do without.
  void SetUp() override {
    mPrivate = EnterPrivateNetwork();
    PlatformTest::SetUp();
    mObservers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    ASSERT_NE(mObservers, nullptr);
    mLog = new AnnouncementLog();
    // One log takes both topics, so mTopics shows how they interleave.
    ASSERT_EQ(mObservers->AddObserver(mLog, kNetworkConnectedTopic, false), NS_OK);
    ASSERT_EQ(mObservers->AddObserver(mLog, kNetworkDisconnectedTopic, false), NS_OK);
  }
  void TearDown() override {
    mObservers->RemoveObserver(mLog, kNetworkConnectedTopic);
    mObservers->RemoveObserver(mLog, kNetworkDisconnectedTopic);
    PlatformTest::TearDown();
  }
  // Pumps until `count` announcements have been heard.
  bool WaitForAnnouncements(std::size_t count) {
    // The count is the total since the test began, not the number of new ones. Tests compare the
    // whole list afterwards where a surplus announcement matters.
    return NS_ProcessEventsUntil([&] { return mLog->mTopics.size() >= count; }, kDeadline);
  }
  // Pumps until everything posted so far has run.
  void Settle() {
    // The runnable queues behind whatever was posted before it, so once it has run, the earlier
    // ones have too. Work not yet posted is not waited for.
    bool ran = false;
    NS_DispatchToMainThread(NS_NewRunnableFunction([&ran] { ran = true; }));
    ASSERT_TRUE(NS_ProcessEventsUntil([&] { return ran; }, kDeadline));
  }

  bool mPrivate = false;
  nsCOMPtr<nsIObserverService> mObservers;
  nsCOMPtr<AnnouncementLog> mLog;
};

const std::string kUp = kNetworkConnectedTopic;
const std::string kDown = kNetworkDisconnectedTopic;

// Walks one veth pair through down, up, down, up, with the address on dvn0 and the carrier
// controlled from dvn1. The waits use running totals of 1 to 4.
TEST_F(NetworkMonitorTest, FollowsLinksComingAndGoing) {
  if (!mPrivate) GTEST_SKIP() << "no network namespace of our own here";
  LinkChanger links;
  ASSERT_TRUE(links.Ready());
  ASSERT_TRUE(links.SetUp("lo", true));
  ASSERT_TRUE(links.AddVethPair("dvn0", "dvn1"));
  ASSERT_TRUE(links.AddIPv4("dvn0", "198.51.100.7", 24));

  dovraneNetworkMonitor monitor(20ms);
  ASSERT_EQ(monitor.Start(), NS_OK);
  EXPECT_EQ(monitor.Start(), NS_ERROR_ALREADY_INITIALIZED);
  // Loopback up and an address on a link that is down: not connected.
  ASSERT_TRUE(WaitForAnnouncements(1));
  EXPECT_EQ(mLog->mTopics, std::vector<std::string>{kDown});
  EXPECT_FALSE(monitor.IsConnected());

  // Both ends up: the addressed end has a carrier.
  ASSERT_TRUE(links.SetUp("dvn0", true));
  // A veth end has a carrier only while both ends are up. After the call above dvn0 is up but not
  // running, which still counts as disconnected, so the two calls give one announcement.
  ASSERT_TRUE(links.SetUp("dvn1", true));
  ASSERT_TRUE(WaitForAnnouncements(2));
  EXPECT_EQ(mLog->mTopics.back(), kUp);
  EXPECT_TRUE(monitor.IsConnected());

  // The far end goes down: the carrier is lost.
  ASSERT_TRUE(links.SetUp("dvn1", false));
  // dvn0 itself stays up and keeps its address; losing IFF_RUNNING is enough.
  ASSERT_TRUE(WaitForAnnouncements(3));
  EXPECT_EQ(mLog->mTopics.back(), kDown);

  // A burst of changes is heard as its end state; the states it passes
  // through on the way are all "down", so only the end is announced.
  ASSERT_TRUE(links.SetUp("dvn0", false));
  ASSERT_TRUE(links.SetUp("dvn0", true));
  // dvn1 has been down since the previous step, so this is the first call of the burst that gives
  // dvn0 a carrier.
  ASSERT_TRUE(links.SetUp("dvn1", true));
  ASSERT_TRUE(WaitForAnnouncements(4));
  EXPECT_EQ(mLog->mTopics, (std::vector<std::string>{kDown, kUp, kDown, kUp}));

  monitor.Stop();
  // Both this change and the loopback switch would matter to a running monitor; after Stop neither
  // may add to the four announcements.
  ASSERT_TRUE(links.SetUp("dvn1", false));
  monitor.SetLoopbackInUse(true);
  Settle();
  EXPECT_EQ(mLog->mTopics.size(), 4u);
}

// The changed topic gets a log of its own, so its totals (second address, carrier lost, carrier
// back) stay apart from the connected and disconnected ones.
TEST_F(NetworkMonitorTest, AnnouncesEveryChangeOfTheReachableAddresses) {
  if (!mPrivate) GTEST_SKIP() << "no network namespace of our own here";
  LinkChanger links;
  ASSERT_TRUE(links.Ready());
  ASSERT_TRUE(links.SetUp("lo", true));
  ASSERT_TRUE(links.AddVethPair("dvn0", "dvn1"));
  ASSERT_TRUE(links.SetUp("dvn0", true));
  ASSERT_TRUE(links.SetUp("dvn1", true));
  ASSERT_TRUE(links.AddIPv4("dvn0", "198.51.100.7", 24));
  nsCOMPtr<AnnouncementLog> changed = new AnnouncementLog();
  ASSERT_EQ(mObservers->AddObserver(changed, kNetworkChangedTopic, false), NS_OK);

  dovraneNetworkMonitor monitor(20ms);
  ASSERT_EQ(monitor.Start(), NS_OK);
  ASSERT_TRUE(WaitForAnnouncements(1));
  EXPECT_EQ(mLog->mTopics, std::vector<std::string>{kUp});
  EXPECT_TRUE(changed->mTopics.empty()) << "the first snapshot is no change";

  // A second address: still connected, but something new to announce.
  ASSERT_TRUE(links.AddIPv4("dvn0", "203.0.113.9", 24));
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return !changed->mTopics.empty(); }, kDeadline));
  EXPECT_EQ(changed->mTopics, std::vector<std::string>{kNetworkChangedTopic});
  EXPECT_EQ(mLog->mTopics, std::vector<std::string>{kUp});

  // The link that holds them loses its carrier: they reach nothing now.
  ASSERT_TRUE(links.SetUp("dvn1", false));
  // Losing the carrier is heard on both topics. They are waited for separately, so the test does
  // not depend on which comes first.
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return changed->mTopics.size() >= 2; }, kDeadline));
  ASSERT_TRUE(WaitForAnnouncements(2));
  EXPECT_EQ(mLog->mTopics.back(), kDown);

  dovraneNetworkSnapshot snapshot;
  ASSERT_EQ(dovraneReadNetworkSnapshot(&snapshot), NS_OK);
  // Both dvn0 addresses are still configured but drop out with the carrier. The loopback addresses
  // stay in this list although they do not count towards being connected.
  EXPECT_EQ(dovraneReachableAddresses(snapshot), (std::vector<std::string>{"127.0.0.1", "::1"}));
  ASSERT_TRUE(links.SetUp("dvn1", true));
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return changed->mTopics.size() >= 3; }, kDeadline));
  ASSERT_EQ(dovraneReadNetworkSnapshot(&snapshot), NS_OK);
  // Only membership is checked, so neither the order nor further addresses matter.
  const std::vector<std::string> reachable = dovraneReachableAddresses(snapshot);
  EXPECT_NE(std::find(reachable.begin(), reachable.end(), "203.0.113.9"), reachable.end());
  EXPECT_NE(std::find(reachable.begin(), reachable.end(), "198.51.100.7"), reachable.end());
  monitor.Stop();
  // TearDown removes only mLog, so this observer has to be taken off here.
  mObservers->RemoveObserver(changed, kNetworkChangedTopic);
}

// No link is touched, so each announcement comes from the switch. Set before Start, it is
// remembered and shapes the first announcement.
TEST_F(NetworkMonitorTest, LoopbackInUseCountsAsConnected) {
  if (!mPrivate) GTEST_SKIP() << "no network namespace of our own here";
  dovraneNetworkMonitor monitor(20ms);
  monitor.SetLoopbackInUse(true);
  EXPECT_TRUE(monitor.LoopbackInUse());
  Settle();
  EXPECT_TRUE(mLog->mTopics.empty());  // nothing before Start

  // Only the loopback exists here: connected only through the switch.
  ASSERT_EQ(monitor.Start(), NS_OK);
  ASSERT_TRUE(WaitForAnnouncements(1));
  EXPECT_EQ(mLog->mTopics, std::vector<std::string>{kUp});

  // Setting the value already in force announces nothing: true, false, false, true gives just one
  // down and one up.
  monitor.SetLoopbackInUse(true);
  monitor.SetLoopbackInUse(false);
  ASSERT_TRUE(WaitForAnnouncements(2));
  monitor.SetLoopbackInUse(false);
  monitor.SetLoopbackInUse(true);
  ASSERT_TRUE(WaitForAnnouncements(3));
  Settle();
  EXPECT_EQ(mLog->mTopics, (std::vector<std::string>{kUp, kDown, kUp}));
  EXPECT_TRUE(monitor.IsConnected());
}

// Needs rtnetlink but no private namespace, since silence is expected whatever the machine's links
// look like.
TEST_F(NetworkMonitorTest, StopBeforeTheFirstAnnouncementAnnouncesNothing) {
  dovraneNetworkMonitor monitor(20ms);
  const nsresult rv = monitor.Start();
  if (rv == NS_ERROR_NOT_AVAILABLE) GTEST_SKIP() << "no rtnetlink here";
  ASSERT_EQ(rv, NS_OK);
  monitor.Stop();
  // A second Stop must be harmless.
  monitor.Stop();
  // Runs anything the monitor had posted before Stop, so a late first announcement would show up
  // in the log.
  Settle();
  EXPECT_TRUE(mLog->mTopics.empty());
  // A monitor is good for one run: after Stop, Start is refused just as it is while running.
  EXPECT_EQ(monitor.Start(), NS_ERROR_ALREADY_INITIALIZED);
}

}  // namespace
