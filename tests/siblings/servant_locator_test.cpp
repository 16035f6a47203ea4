#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "appcore/transfers/amIServantLookupListener.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/threads/nsIEventQueue.h"
#include "platform/threads/nsIEventQueueService.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/locator/amLocalAddress.h"
#include "siblings/locator/amLocalServant.h"
#include "siblings/locator/amServantAnnounce.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/locator/amServantLocator.h"
#include "tests/platform/platform_fixture.h"

namespace {

class RecordingLookupListener final : public amIServantLookupListener {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnServantLookup(amIServantLookup* lookup, nsISupports* servant, PRUint32 flags,
                           nsresult status) override {
    ++mCalls;
    mLookup = lookup;
    mServant = do_QueryInterface(servant);
    mFlags = flags;
    mStatus = status;
    mInsideCall = sInsideLookup;
    return NS_OK;
  }
  int mCalls = 0;
  nsCOMPtr<amIServantLookup> mLookup;
  nsCOMPtr<amIServantInfo> mServant;
  PRUint32 mFlags = 99;
  nsresult mStatus = NS_ERROR_FAILURE;
  bool mInsideCall = false;
  static inline bool sInsideLookup = false;

 private:
  ~RecordingLookupListener() override = default;
};
NS_IMPL_ISUPPORTS(RecordingLookupListener, amIServantLookupListener)

class ServantLocatorTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(
        amServantLocator_Create(nullptr, NS_GET_IID(amIServantLocator), getter_AddRefs(mLocator)),
        NS_OK);
    nsCOMPtr<nsIPrefService> service = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    ASSERT_EQ(service->GetBranch("", getter_AddRefs(mPrefs)), NS_OK);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(mQueue)), NS_OK);
  }
  void TearDown() override {
    mLocator = nullptr;
    mPrefs = nullptr;
    mQueue = nullptr;
    PlatformTest::TearDown();
  }

  amServantEndpoint LocalEndpoint() {
    nsCString id;
    EXPECT_EQ(mLocator->GetLocalServantId(id), NS_OK);
    auto endpoint = amDecodeServantId(id);
    EXPECT_TRUE(endpoint.has_value()) << id;
    return endpoint.value_or(amServantEndpoint{});
  }

  std::array<std::uint8_t, 32> ProfileKeyDigest() {
    amServantKeyPair keyPair;
    EXPECT_EQ(amLoadServantKeyPair(Profile().string(), keyPair), NS_OK);
    return keyPair.mKeyDigest;
  }

  nsCOMPtr<amIServantLocator> mLocator;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIEventQueue> mQueue;
};

TEST_F(ServantLocatorTest, LocalIdNamesThePreferencesAndTheProfileKey) {
  ASSERT_EQ(mPrefs->SetCharPref(kServantAddressPref, "127.0.0.1"), NS_OK);
  ASSERT_EQ(mPrefs->SetIntPref(kServantPortPref, 4242), NS_OK);
  amServantEndpoint endpoint = LocalEndpoint();
  EXPECT_EQ(amServantAddressText(endpoint), "127.0.0.1");
  EXPECT_EQ(endpoint.mPort, 4242);
  EXPECT_EQ(endpoint.mKeyDigest, ProfileKeyDigest());

  ASSERT_EQ(mPrefs->SetCharPref(kServantAddressPref, "::1"), NS_OK);
  ASSERT_EQ(mPrefs->SetIntPref(kServantPortPref, 65535), NS_OK);
  endpoint = LocalEndpoint();
  EXPECT_EQ(amServantAddressText(endpoint), "::1");
  EXPECT_EQ(endpoint.mPort, 65535);
}

TEST_F(ServantLocatorTest, AnUnsetPortIsChosenOnceStoredAndKeptAcrossARestart) {
  ASSERT_EQ(mPrefs->SetCharPref(kServantAddressPref, "127.0.0.1"), NS_OK);
  nsCString first;
  ASSERT_EQ(mLocator->GetLocalServantId(first), NS_OK);
  std::int32_t stored = 0;
  ASSERT_EQ(mPrefs->GetIntPref(kServantPortPref, &stored), NS_OK);
  auto endpoint = amDecodeServantId(first);
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->mPort, stored);
  EXPECT_GT(stored, 0);
  // Saved at once, not only at shut-down.
  EXPECT_NE(ReadFile(Profile() / "prefs.js").find(kServantPortPref), std::string::npos);

  nsCString again;
  ASSERT_EQ(mLocator->GetLocalServantId(again), NS_OK);
  EXPECT_EQ(again, first);

  mLocator = nullptr;
  mPrefs = nullptr;
  mQueue = nullptr;
  Restart();
  ASSERT_EQ(
      amServantLocator_Create(nullptr, NS_GET_IID(amIServantLocator), getter_AddRefs(mLocator)),
      NS_OK);
  nsCString afterRestart;
  ASSERT_EQ(mLocator->GetLocalServantId(afterRestart), NS_OK);
  EXPECT_EQ(afterRestart, first);
}

TEST_F(ServantLocatorTest, AWildcardAddressAnnouncesTheDefaultRoute) {
  // The id names the interfaces' addresses, the default route's among them
  // (when there is one), and never the wildcard itself.
  const std::string defaultAddress = amServantAddressText(amDefaultServantAddress());
  const bool haveDefault = !amDefaultRouteInterfaceName().empty();
  for (const char* wildcard : {"0.0.0.0", ""}) {
    SCOPED_TRACE(std::string("address \"") + wildcard + "\"");
    if (*wildcard) {
      ASSERT_EQ(mPrefs->SetCharPref(kServantAddressPref, wildcard), NS_OK);
    } else {
      // Unset, the servant listens on every address too.
      ASSERT_EQ(mPrefs->ClearUserPref(kServantAddressPref), NS_OK);
    }
    ASSERT_EQ(mPrefs->SetIntPref(kServantPortPref, 5000), NS_OK);
    nsCString id;
    ASSERT_EQ(mLocator->GetLocalServantId(id), NS_OK);
    auto contents = amDecodeServantIdContents(id);
    ASSERT_TRUE(contents.has_value()) << id;
    EXPECT_EQ(contents->mVersion, kServantIdVersion2);
    EXPECT_EQ(contents->mKeyDigest, ProfileKeyDigest());
    bool namesDefault = false;
    for (const amServantEndpoint& endpoint : contents->mEndpoints) {
      const std::string address = amServantAddressText(endpoint);
      EXPECT_NE(address, "0.0.0.0");
      EXPECT_NE(address, "::");
      EXPECT_EQ(endpoint.mPort, 5000);
      namesDefault |= address == defaultAddress;
    }
    if (haveDefault) {
      EXPECT_TRUE(namesDefault) << defaultAddress << " missing from " << id;
    }
  }
}

TEST_F(ServantLocatorTest, AnnouncedEndpointsComeFromThePreferencesAndTheMapping) {
  ASSERT_EQ(mPrefs->SetCharPref(kServantAddressPref, "127.0.0.1"), NS_OK);
  ASSERT_EQ(mPrefs->SetIntPref(kServantPortPref, 4242), NS_OK);
  ASSERT_EQ(mPrefs->SetCharPref(kServantAnnouncePref, "203.0.113.5:6881, [2001:db8::5]"), NS_OK);
  EXPECT_EQ(mLocator->SetMappedEndpoint("198.51.100.9", 0), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mLocator->SetMappedEndpoint("fe80::1", 7000), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mLocator->SetMappedEndpoint("router", 7000), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(mLocator->SetMappedEndpoint("198.51.100.9", 7000), NS_OK);
  const auto shown = [&] {
    nsCString id;
    EXPECT_EQ(mLocator->GetLocalServantId(id), NS_OK);
    nsCOMPtr<amIServantInfo> info;
    EXPECT_EQ(mLocator->ResolveServantId(id, getter_AddRefs(info)), NS_OK);
    std::vector<std::string> endpoints;
    PRUint32 count = 0;
    if (!info || NS_FAILED(info->GetEndpointCount(&count))) return endpoints;
    for (PRUint32 i = 0; i < count; ++i) {
      nsCString address;
      PRUint16 port = 0;
      EXPECT_EQ(info->GetEndpointAt(i, address, &port), NS_OK);
      endpoints.push_back(std::string(address) + "/" + std::to_string(port));
    }
    nsCString ignored;
    PRUint16 port = 0;
    EXPECT_EQ(info->GetEndpointAt(count, ignored, &port), NS_ERROR_INVALID_ARG);
    return endpoints;
  };
  EXPECT_EQ(shown(), (std::vector<std::string>{"198.51.100.9/7000", "203.0.113.5/6881",
                                               "2001:db8::5/4242", "127.0.0.1/4242"}));
  ASSERT_EQ(mLocator->ClearMappedEndpoint(), NS_OK);
  EXPECT_EQ(shown(),
            (std::vector<std::string>{"203.0.113.5/6881", "2001:db8::5/4242", "127.0.0.1/4242"}));
  // A list that holds no endpoint makes no id.
  ASSERT_EQ(mPrefs->SetCharPref(kServantAnnouncePref, "203.0.113.5:6881, router:80"), NS_OK);
  nsCString id;
  EXPECT_EQ(mLocator->GetLocalServantId(id), NS_ERROR_INVALID_ARG);
}

TEST_F(ServantLocatorTest, BadPreferencesAreRefused) {
  struct Case {
    std::string address;
    std::int32_t port;
  };
  const std::vector<Case> cases = {
      {"localhost", 4000},  {"192.0.2", 4000}, {"[::1]", 4000},
      {"127.0.0.1", 65536}, {"127.0.0.1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + ":" + std::to_string(c.port));
    ASSERT_EQ(mPrefs->SetCharPref(kServantAddressPref, c.address), NS_OK);
    ASSERT_EQ(mPrefs->SetIntPref(kServantPortPref, c.port), NS_OK);
    nsCString id = "untouched";
    EXPECT_EQ(mLocator->GetLocalServantId(id), NS_ERROR_INVALID_ARG);
  }
}

TEST_F(ServantLocatorTest, AnUnreadableKeyFileFailsAndIsKept) {
  WriteFile(Profile() / kServantKeyFileName, "garbage");
  ASSERT_EQ(mPrefs->SetCharPref(kServantAddressPref, "127.0.0.1"), NS_OK);
  ASSERT_EQ(mPrefs->SetIntPref(kServantPortPref, 4000), NS_OK);
  nsCString id;
  EXPECT_EQ(mLocator->GetLocalServantId(id), NS_ERROR_FAILURE);
  EXPECT_EQ(ReadFile(Profile() / kServantKeyFileName), "garbage");
}

TEST_F(ServantLocatorTest, ResolveDecodesAtOnce) {
  amServantEndpoint endpoint;
  ASSERT_TRUE(amParseServantAddress("fd00::2", endpoint));
  endpoint.mPort = 7777;
  endpoint.mKeyDigest.fill(0xab);
  nsCOMPtr<amIServantInfo> info;
  ASSERT_EQ(mLocator->ResolveServantId(amEncodeServantId(endpoint), getter_AddRefs(info)), NS_OK);
  nsCString address, pin;
  PRUint16 port = 0;
  ASSERT_EQ(info->GetAddress(address), NS_OK);
  ASSERT_EQ(info->GetPort(&port), NS_OK);
  ASSERT_EQ(info->GetKeyPin(pin), NS_OK);
  EXPECT_EQ(address, "fd00::2");
  EXPECT_EQ(port, 7777);
  EXPECT_EQ(pin, amServantKeyPin(endpoint.mKeyDigest));
  EXPECT_EQ(info->GetPort(nullptr), NS_ERROR_NULL_POINTER);

  nsCOMPtr<amIServantInfo> none;
  EXPECT_EQ(mLocator->ResolveServantId("example.com", getter_AddRefs(none)), NS_ERROR_UNKNOWN_HOST);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(mLocator->ResolveServantId("example.com", nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ServantLocatorTest, LookupAnswersThroughTheQueueNeverInsideTheCall) {
  amServantEndpoint endpoint;
  ASSERT_TRUE(amParseServantAddress("127.0.0.1", endpoint));
  endpoint.mPort = 4100;
  endpoint.mKeyDigest.fill(7);
  nsCOMPtr<RecordingLookupListener> listener = new RecordingLookupListener();
  nsCOMPtr<amIServantLookup> lookup;
  RecordingLookupListener::sInsideLookup = true;
  ASSERT_EQ(mLocator->LookupServant(amEncodeServantId(endpoint), 0x200, 0, listener, mQueue,
                                    getter_AddRefs(lookup)),
            NS_OK);
  RecordingLookupListener::sInsideLookup = false;
  ASSERT_TRUE(lookup);
  EXPECT_EQ(listener->mCalls, 0);
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return listener->mCalls > 0; }, std::chrono::seconds(5)));
  EXPECT_FALSE(listener->mInsideCall);
  EXPECT_EQ(listener->mLookup, lookup);
  ASSERT_TRUE(listener->mServant);
  EXPECT_EQ(listener->mStatus, NS_OK);
  nsCString address, pin;
  PRUint16 port = 0;
  listener->mServant->GetAddress(address);
  listener->mServant->GetPort(&port);
  listener->mServant->GetKeyPin(pin);
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, 4100);
  EXPECT_EQ(pin, amServantKeyPin(endpoint.mKeyDigest));
  // Answered once; ending it afterwards is harmless.
  EXPECT_EQ(lookup->Cancel(), NS_OK);
  NS_ProcessPendingEvents();
  EXPECT_EQ(listener->mCalls, 1);
}

TEST_F(ServantLocatorTest, ACancelledOrUndecodableLookupIsNeverAnswered) {
  amServantEndpoint endpoint;
  ASSERT_TRUE(amParseServantAddress("127.0.0.1", endpoint));
  endpoint.mPort = 4100;
  nsCOMPtr<RecordingLookupListener> cancelled = new RecordingLookupListener();
  nsCOMPtr<RecordingLookupListener> unknown = new RecordingLookupListener();
  nsCOMPtr<RecordingLookupListener> answered = new RecordingLookupListener();
  nsCOMPtr<amIServantLookup> first, second, third;
  ASSERT_EQ(mLocator->LookupServant(amEncodeServantId(endpoint), 0x200, 0, cancelled, mQueue,
                                    getter_AddRefs(first)),
            NS_OK);
  ASSERT_EQ(first->Cancel(), NS_OK);
  ASSERT_EQ(mLocator->LookupServant("peer.example.com", 0x200, 0, unknown, mQueue,
                                    getter_AddRefs(second)),
            NS_OK);
  ASSERT_TRUE(second);
  // Posted last: once it is answered, the earlier ones had their turn.
  ASSERT_EQ(mLocator->LookupServant(amEncodeServantId(endpoint), 0x200, 0, answered, mQueue,
                                    getter_AddRefs(third)),
            NS_OK);
  ASSERT_TRUE(NS_ProcessEventsUntil([&] { return answered->mCalls > 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(cancelled->mCalls, 0);
  EXPECT_EQ(unknown->mCalls, 0);
  EXPECT_EQ(second->Cancel(), NS_OK);
}

TEST_F(ServantLocatorTest, LookupRefusesNullArguments) {
  nsCOMPtr<RecordingLookupListener> listener = new RecordingLookupListener();
  nsCOMPtr<amIServantLookup> lookup;
  EXPECT_EQ(mLocator->LookupServant("x", 0, 0, nullptr, mQueue, getter_AddRefs(lookup)),
            NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mLocator->LookupServant("x", 0, 0, listener, nullptr, getter_AddRefs(lookup)),
            NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mLocator->LookupServant("x", 0, 0, listener, mQueue, nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
