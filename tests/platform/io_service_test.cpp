/*
 * Tests how the IO service picks a protocol handler by scheme, makes URIs through it, judges ports
 * and announces offline changes. One test adds a scheme of its own: a factory is registered under
 * the network protocol prefix plus the scheme name, the service finds it there, and the handler it
 * creates builds the URI. A small observer records notifications as text for comparison in order.
 * The fixture holds the service from platform start until just before shutdown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIFileURL.h"
#include "platform/net/nsIOService.h"
#include "platform/net/nsIProtocolHandler.h"
#include "platform/net/nsIStandardURL.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "tests/platform/platform_fixture.h"

namespace {

// {6c1f3f0e-2b7a-4d8e-9a51-0f4e7b2c9d11}
constexpr nsCID kTestHandlerCID = {
    0x6c1f3f0e, 0x2b7a, 0x4d8e, {0x9a, 0x51, 0x0f, 0x4e, 0x7b, 0x2c, 0x9d, 0x11}};

// A handler of the scheme "parcel-test", registered by the test the way a
// component library registers its own schemes; it counts the URIs it makes.
class TestHandler final : public nsIProtocolHandler {
 public:
  // Declares the reference counting and interface lookup that NS_IMPL_ISUPPORTS defines below the
  // class.
  NS_DECL_ISUPPORTS
  nsresult GetScheme(nsACString& scheme) override {
    scheme = "parcel-test";
    return NS_OK;
  }
  nsresult GetDefaultPort(std::int32_t* port) override {
    *port = 4711;
    return NS_OK;
  }
  nsresult GetProtocolFlags(std::uint32_t* flags) override {
    *flags = URI_NORELATIVE;
    return NS_OK;
  }
  nsresult NewURI(const nsACString& spec, const char*, nsIURI* base, nsIURI** result) override {
    ++sMade;
    nsresult rv;
    nsCOMPtr<nsIStandardURL> url = do_CreateInstance(NS_STANDARDURL_CID, &rv);
    if (NS_FAILED(rv)) return rv;
    rv = url->Init(nsIStandardURL::URLTYPE_STANDARD, 4711, spec, nullptr, base);
    if (NS_FAILED(rv)) return rv;
    return CallQueryInterface(url, result);
  }
  nsresult NewChannel(nsIURI*, nsIChannel**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Says yes to port 25 alone, which the service refuses for "http" in a later test. A yes for
  // this scheme therefore shows that the handler was asked.
  nsresult AllowPort(std::int32_t port, const char*, bool* result) override {
    *result = port == 25;
    return NS_OK;
  }
  // Static because the factory makes the handlers, so the test has no instance to read the count
  // from. It lasts for the whole process and must be reset before counting.
  static inline int sMade = 0;

 private:
  // Private, so an instance can't live on the stack or be deleted from outside; its life ends
  // through its reference count.
  ~TestHandler() = default;
};
NS_IMPL_ISUPPORTS(TestHandler, nsIProtocolHandler)

class TestHandlerFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    // An outer object would mean aggregation, which this factory doesn't support.
    if (outer) return NS_ERROR_NO_AGGREGATION;
    // The smart pointer holds the new handler during the query. If the interface isn't supported,
    // the handler is destroyed on return instead of leaking.
    nsCOMPtr<nsIProtocolHandler> handler = new TestHandler();
    return handler->QueryInterface(iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~TestHandlerFactory() = default;
};
NS_IMPL_ISUPPORTS(TestHandlerFactory, nsIFactory)

class OfflineObserver final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult Observe(nsISupports*, const char* topic, const char16_t* data) override {
    // Joins topic and data into one entry, such as "network:offline-status-changed=offline". Null
    // data is recorded as an empty string.
    mHeard.push_back(std::string(topic) + "=" + NS_ConvertUTF16toUTF8(data ? data : u""));
    return NS_OK;
  }
  // Entries stay in order of arrival, so the test can check both the number and the order of
  // announcements.
  std::vector<std::string> mHeard;

 private:
  ~OfflineObserver() = default;
};
NS_IMPL_ISUPPORTS(OfflineObserver, nsIObserver)

class IOServiceTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    nsresult rv;
    // Looked up anew for each test, after the base class has started the platform; a failed ASSERT
    // here keeps the test body from running.
    mService = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_TRUE(mService);
  }
  void TearDown() override {
    // Must come before the base class shuts the platform down, so that the fixture no longer holds
    // the service by then.
    mService = nullptr;
    PlatformTest::TearDown();
  }

  // Takes a non-null URI; a failed read is recorded without ending the test.
  std::string SpecOf(nsIURI* uri) {
    std::string spec;
    EXPECT_EQ(uri->GetSpec(spec), NS_OK);
    return spec;
  }

  nsCOMPtr<nsIIOService> mService;
};

// Compares addresses, because the contract ID, the class ID and the helper function must all lead
// to the same object and not merely to equal ones.
TEST_F(IOServiceTest, OneServiceByContractAndClassID) {
  nsCOMPtr<nsIIOService> byCID = do_GetService(NS_IOSERVICE_CID);
  EXPECT_EQ(byCID.get(), mService.get());
  nsCOMPtr<nsIIOService> helper;
  EXPECT_EQ(NS_GetIOService(getter_AddRefs(helper)), NS_OK);
  EXPECT_EQ(helper.get(), mService.get());
}

TEST_F(IOServiceTest, StandardURLIsCreatedByClassID) {
  nsresult rv;
  nsCOMPtr<nsIURL> url = do_CreateInstance(NS_STANDARDURL_CID, &rv);
  ASSERT_EQ(rv, NS_OK);
  ASSERT_TRUE(url);
  // The scheme is given in lower case and the host "S" keeps its capital. SetQuery supplies the
  // "?" itself, as its argument doesn't contain one.
  EXPECT_EQ(url->SetSpec("pickup://S/Holidays/Photos.stub"), NS_OK);
  EXPECT_EQ(url->SetQuery("parc=Photos.parc"), NS_OK);
  EXPECT_EQ(SpecOf(url), "pickup://S/Holidays/Photos.stub?parc=Photos.parc");
  nsCOMPtr<nsIURI> byContract = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
}

TEST_F(IOServiceTest, NewURIByScheme) {
  struct Case {
    const char* mSpec;
    nsresult mResult;
    // Null marks a spec that must fail, and the loop then checks for an empty result instead of a
    // spec.
    const char* mExpected;
    // Tells whether the URI must also answer to nsIFileURL, which separates file URLs from the
    // rest.
    bool mFileURL;
  };
  // Port 80 is the default for http and is dropped, while 8080 is kept. A readable scheme without
  // a handler is an unknown protocol. A spec with no scheme and no base is malformed, and so is
  // one whose scheme is known but whose rest doesn't parse, such as port 99999.
  const Case kCases[] = {
      {"http://ambrel.org/parcel/stub?version=1", NS_OK, "http://ambrel.org/parcel/stub?version=1",
       false},
      {"HTTP://ambrel.org:80/x", NS_OK, "http://ambrel.org/x", false},
      {"http://ambrel.org:8080/x", NS_OK, "http://ambrel.org:8080/x", false},
      {"file:///tmp/a b/\xC3\xBC.stub", NS_OK, "file:///tmp/a%20b/%C3%BC.stub", true},
      {"nope://x/y", NS_ERROR_UNKNOWN_PROTOCOL, nullptr, false},
      {"pickup-unknown://S/x", NS_ERROR_UNKNOWN_PROTOCOL, nullptr, false},
      {"relative/path", NS_ERROR_MALFORMED_URI, nullptr, false},
      {"", NS_ERROR_MALFORMED_URI, nullptr, false},
      {"http://h:99999/", NS_ERROR_MALFORMED_URI, nullptr, false},
      {"file://[::1/", NS_ERROR_MALFORMED_URI, nullptr, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mSpec);
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(mService->NewURI(c.mSpec, nullptr, nullptr, getter_AddRefs(uri)), c.mResult);
    if (!c.mExpected) {
      EXPECT_FALSE(uri);
      // There is no URI to inspect after a refusal, so the remaining checks are skipped.
      continue;
    }
    ASSERT_TRUE(uri);
    EXPECT_EQ(SpecOf(uri), c.mExpected);
    nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(uri);
    EXPECT_EQ(static_cast<bool>(fileURL), c.mFileURL);
  }
  EXPECT_EQ(mService->NewURI("http://h/", nullptr, nullptr, nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(IOServiceTest, RelativeSpecsTakeTheSchemeOfTheirBase) {
  nsCOMPtr<nsIURI> base;
  ASSERT_EQ(NS_NewURI(getter_AddRefs(base), "file:///tmp/parcels/a.stub"), NS_OK);
  nsCOMPtr<nsIURI> uri;
  // From "/tmp/parcels/a.stub" the leaf is dropped, ".." removes "parcels", and "other/b%20c.parc"
  // is added to "/tmp/".
  ASSERT_EQ(NS_NewURI(getter_AddRefs(uri), "../other/b c.parc", nullptr, base), NS_OK);
  EXPECT_EQ(SpecOf(uri), "file:///tmp/other/b%20c.parc");
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(uri);
  EXPECT_TRUE(fileURL);
  // An absolute spec ignores the base.
  ASSERT_EQ(NS_NewURI(getter_AddRefs(uri), "http://h/x", nullptr, base), NS_OK);
  EXPECT_EQ(SpecOf(uri), "http://h/x");
}

TEST_F(IOServiceTest, HandlersRegisteredLaterAreFound) {
  nsCOMPtr<nsIURI> uri;
  // Asking before the registration matters: the later success shows that an earlier miss doesn't
  // stop the service from finding a new handler.
  EXPECT_EQ(mService->NewURI("parcel-test://S/x", nullptr, nullptr, getter_AddRefs(uri)),
            NS_ERROR_UNKNOWN_PROTOCOL);

  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  nsCOMPtr<nsIFactory> factory = new TestHandlerFactory();
  // The contract ID ends in the lower-case scheme, yet the spec below is written "Parcel-Test", so
  // the lookup has to ignore case.
  ASSERT_EQ(
      registrar->RegisterFactory(kTestHandlerCID, "TestHandler",
                                 NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX "parcel-test", factory),
      NS_OK);
  // Reset right before the call, so that the expected count of 1 covers this call alone.
  TestHandler::sMade = 0;
  ASSERT_EQ(mService->NewURI("Parcel-Test://S:4711/x", nullptr, nullptr, getter_AddRefs(uri)),
            NS_OK);
  EXPECT_EQ(TestHandler::sMade, 1);
  EXPECT_EQ(SpecOf(uri), "parcel-test://S/x");

  std::uint32_t flags = 0;
  // The flags must arrive just as the handler gave them.
  EXPECT_EQ(mService->GetProtocolFlags("parcel-test", &flags), NS_OK);
  EXPECT_EQ(flags, nsIProtocolHandler::URI_NORELATIVE);
  bool allowed = false;
  EXPECT_EQ(mService->AllowPort(25, "parcel-test", &allowed), NS_OK);
  EXPECT_TRUE(allowed);  // the handler lifts the restriction for its scheme
}

TEST_F(IOServiceTest, ProtocolHandlersByScheme) {
  nsCOMPtr<nsIProtocolHandler> handler;
  // Upper case on purpose, as schemes are compared without regard to case.
  ASSERT_EQ(mService->GetProtocolHandler("FILE", getter_AddRefs(handler)), NS_OK);
  std::string scheme;
  handler->GetScheme(scheme);
  EXPECT_EQ(scheme, "file");
  ASSERT_EQ(mService->GetProtocolHandler("http", getter_AddRefs(handler)), NS_OK);
  std::int32_t port = 0;
  handler->GetDefaultPort(&port);
  EXPECT_EQ(port, 80);
  // The pointer held the http handler until now, so the check that follows also proves that a miss
  // clears it.
  EXPECT_EQ(mService->GetProtocolHandler("nope", getter_AddRefs(handler)),
            NS_ERROR_UNKNOWN_PROTOCOL);
  EXPECT_FALSE(handler);
  // A space can't occur in a scheme, and the answer is the same as for a scheme nobody handles.
  EXPECT_EQ(mService->GetProtocolHandler("bad scheme", getter_AddRefs(handler)),
            NS_ERROR_UNKNOWN_PROTOCOL);
  EXPECT_EQ(mService->GetProtocolHandler(nullptr, getter_AddRefs(handler)), NS_ERROR_NULL_POINTER);
}

TEST_F(IOServiceTest, NewFileURIAndChannels) {
  std::filesystem::create_directories(mRoot / "a b");
  std::string path = (mRoot / "a b" / "\xC3\xBC.stub").string();
  nsCOMPtr<nsILocalFile> file;
  ASSERT_EQ(NS_NewNativeLocalFile(path, getter_AddRefs(file)), NS_OK);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(mService->NewFileURI(file, getter_AddRefs(uri)), NS_OK);
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(uri);
  ASSERT_TRUE(fileURL);
  nsCOMPtr<nsIFile> back;
  // Reading the file back out of the URL and comparing paths shows that escaping the space and the
  // non-ASCII name lost nothing.
  ASSERT_EQ(fileURL->GetFile(getter_AddRefs(back)), NS_OK);
  std::string backPath;
  back->GetNativePath(backPath);
  EXPECT_EQ(backPath, path);
  EXPECT_EQ(mService->NewFileURI(nullptr, getter_AddRefs(uri)), NS_ERROR_NULL_POINTER);

  nsIChannel* channel = nullptr;
  EXPECT_EQ(mService->NewChannelFromURI(fileURL, &channel), NS_ERROR_NOT_IMPLEMENTED);
  // With a known scheme the call gets as far as "not implemented", while an unknown scheme is
  // reported as such. Callers can thus tell the two failures apart.
  EXPECT_EQ(mService->NewChannel("http://h/x", nullptr, nullptr, &channel),
            NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(mService->NewChannel("nope://h/x", nullptr, nullptr, &channel),
            NS_ERROR_UNKNOWN_PROTOCOL);
  EXPECT_EQ(channel, nullptr);
}

TEST_F(IOServiceTest, OfflineChangesAreAnnounced) {
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_TRUE(observers);
  // Held by its concrete type so that mHeard can be read after the notifications.
  nsCOMPtr<OfflineObserver> observer = new OfflineObserver();
  ASSERT_EQ(observers->AddObserver(observer, NS_IOSERVICE_OFFLINE_STATUS_TOPIC, false), NS_OK);

  // Starts with the opposite of the expected answer, so a call that wrote nothing would fail the
  // check.
  bool offline = true;
  EXPECT_EQ(mService->GetOffline(&offline), NS_OK);
  EXPECT_FALSE(offline);
  // Three calls follow but two announcements are expected, since the second call sets the state
  // that already holds.
  EXPECT_EQ(mService->SetOffline(true), NS_OK);
  EXPECT_EQ(mService->SetOffline(true), NS_OK);  // no change, no announcement
  EXPECT_EQ(mService->SetOffline(false), NS_OK);
  EXPECT_EQ(mService->GetOffline(&offline), NS_OK);
  EXPECT_FALSE(offline);
  std::vector<std::string> expected = {"network:offline-status-changed=offline",
                                       "network:offline-status-changed=online"};
  EXPECT_EQ(observer->mHeard, expected);
  observers->RemoveObserver(observer, NS_IOSERVICE_OFFLINE_STATUS_TOPIC);
}

TEST_F(IOServiceTest, AllowPortAndExtractScheme) {
  struct Case {
    std::int32_t mPort;
    bool mAllowed;
  };
  // Ports 25 and 110 are refused for http although they are valid numbers, and 70000 lies above
  // 65535. Of the negative values -1 is allowed but -5 isn't, so a plain test of the sign would be
  // wrong.
  const Case kCases[] = {{-1, true},   {80, true}, {8080, true},   {25, false},
                         {110, false}, {0, true},  {70000, false}, {-5, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mPort);
    // Begins as the wrong answer, so each case proves that the service wrote a result.
    bool allowed = !c.mAllowed;
    EXPECT_EQ(mService->AllowPort(c.mPort, "http", &allowed), NS_OK);
    EXPECT_EQ(allowed, c.mAllowed);
  }
  std::string scheme;
  // The scheme is returned in lower case: "Pickup" becomes "pickup".
  EXPECT_EQ(mService->ExtractScheme("Pickup://S/x", scheme), NS_OK);
  EXPECT_EQ(scheme, "pickup");
  EXPECT_EQ(mService->ExtractScheme("/no/scheme", scheme), NS_ERROR_MALFORMED_URI);
}

}  // namespace
