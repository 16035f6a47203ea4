/*
 * Creates transfer proxies through the component registry and checks that they pass calls on to
 * the live transfer that the manager holds. Init or InitTransfer has the manager add a transfer,
 * keyed by its target address, and binds the proxy to it; from then on reads, writes and progress
 * reports made on the proxy act on that transfer. The tests compare the proxy's answers with those
 * of the live transfer fetched from the manager. They also cover a proxy that is not yet bound,
 * one that is bound a second time, and a manager that cannot be reached.
 */
#include "appcore/transfers/amTransferProxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/nsICancelable.h"
#include "tests/transfers/transfer_manager_fixture.h"

namespace {

using namespace transfers_test;
using Info = amITransferInfo;

// Something that can be cancelled but is no persist.
class PlainCancelable final : public nsICancelable {
 public:
  NS_DECL_ISUPPORTS
  nsresult Cancel(nsresult) override { return NS_OK; }

 private:
  // The destructor is private, so instances live on the heap and go away through Release.
  ~PlainCancelable() override = default;
};
// QueryInterface on this class knows nsICancelable but not nsIWebBrowserPersist, which is the
// difference the test needs.
NS_IMPL_ISUPPORTS(PlainCancelable, nsICancelable)

class TransferProxyTest : public TransferManagerTest {
 protected:
  nsCOMPtr<amITransfer> NewProxy() {
    // Brings the manager up before the proxy is made, since initialising a proxy depends on it.
    Manager();
    nsresult rv = NS_OK;
    nsCOMPtr<amITransfer> proxy = do_CreateInstance(AM_TRANSFERPROXY_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return proxy;
  }
};

TEST_F(TransferProxyTest, InitMakesADownloadOrAnUploadByTheTargetScheme) {
  // All four cases share one source address, so the target alone can account for the type. A file
  // or parcel target gives a download, and the pickup and http targets give uploads.
  struct Case {
    std::string mTarget;
    PRInt16 mType;
  };
  const std::vector<Case> cases = {
      {LocalSpec("down.zip"), Info::TYPE_DOWNLOAD},
      {"parcel://peer/f00d/p.stub", Info::TYPE_DOWNLOAD},
      {RemoteSpec("up.zip"), Info::TYPE_UPLOAD},
      {"http://elsewhere.example/up", Info::TYPE_UPLOAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mTarget);
    nsCOMPtr<amITransfer> proxy = NewProxy();
    ASSERT_EQ(proxy->Init(URL(RemoteSpec("src.zip")), URL(c.mTarget), u"Shown", nullptr, 0,
                          nullptr, nullptr),
              NS_OK);
    PRInt16 type = 0;
    ASSERT_EQ(proxy->GetTransferType(&type), NS_OK);
    EXPECT_EQ(type, c.mType);
    nsCOMPtr<amITransfer> live;
    // The target is the key for uploads as well as downloads. The proxy stays a separate object
    // from the transfer it made.
    ASSERT_EQ(Manager()->GetTransfer(c.mTarget, getter_AddRefs(live)), NS_OK);
    EXPECT_NE(live.get(), proxy.get());
    nsString name;
    live->GetDisplayName(name);
    EXPECT_EQ(name, u"Shown");
    // Init names no parcel.
    nsCOMPtr<amITransferInfo> record = do_QueryInterface(proxy);
    ASSERT_TRUE(record);
    // Filled beforehand so that a getter which leaves its argument alone would be noticed.
    nsCString metaInfoName = "junk";
    record->GetMetaInfoName(metaInfoName);
    EXPECT_TRUE(metaInfoName.empty());
  }
}

TEST_F(TransferProxyTest, ACancelableThatIsNoPersistStillMakesTheTransfer) {
  nsCOMPtr<amITransfer> proxy = NewProxy();
  nsCOMPtr<nsICancelable> cancelable = new PlainCancelable();
  ASSERT_EQ(proxy->Init(URL(RemoteSpec("c.zip")), URL(LocalSpec("c.zip")), u"c", nullptr, 0,
                        nullptr, cancelable),
            NS_OK);
  nsCOMPtr<nsIWebBrowserPersist> persist;
  // Having no persist is a success with a null result, whereas having no cancelable is an error.
  ASSERT_EQ(proxy->GetPersist(getter_AddRefs(persist)), NS_OK);
  EXPECT_FALSE(persist);
  nsCOMPtr<nsICancelable> none;
  EXPECT_EQ(proxy->GetCancelable(getter_AddRefs(none)), NS_ERROR_FAILURE);

  // A persist given as the cancelable becomes the transfer's, and hears it.
  nsCOMPtr<amITransfer> second = NewProxy();
  nsCOMPtr<amTransferPersist> real = new amTransferPersist();
  // The persist goes in as a plain nsICancelable, and the cast picks the base through which it
  // converts.
  ASSERT_EQ(second->Init(URL(RemoteSpec("d.zip")), URL(LocalSpec("d.zip")), u"d", nullptr, 0,
                         nullptr, static_cast<nsIWebBrowserPersist*>(real.get())),
            NS_OK);
  ASSERT_EQ(second->GetPersist(getter_AddRefs(persist)), NS_OK);
  EXPECT_EQ(persist.get(), static_cast<nsIWebBrowserPersist*>(real.get()));
  nsCOMPtr<nsIWebProgressListener> listener;
  // The persist is wired straight to the live transfer, so its reports don't pass through the
  // proxy.
  real->GetProgressListener(getter_AddRefs(listener));
  nsCOMPtr<amITransfer> live;
  Manager()->GetTransfer(LocalSpec("d.zip"), getter_AddRefs(live));
  EXPECT_EQ(listener.get(), static_cast<nsIWebProgressListener*>(live.get()));
}

TEST_F(TransferProxyTest, EveryCallGoesToTheLiveTransfer) {
  nsCOMPtr<amITransfer> proxy = NewProxy();
  // One proxy object answers through two interfaces, whose GetStatus methods differ in width: 16
  // bits on amITransfer and 32 bits on amITransferInfo.
  nsCOMPtr<amITransferInfo> record = do_QueryInterface(proxy);
  ASSERT_TRUE(record);
  ASSERT_EQ(proxy->InitTransfer(URL(RemoteSpec("f.zip")), URL(LocalSpec("f.zip")),
                                "file:///p/f.stub", u"f", nullptr, nullptr),
            NS_OK);
  nsCOMPtr<amITransfer> live;
  ASSERT_EQ(Manager()->GetTransfer(LocalSpec("f.zip"), getter_AddRefs(live)), NS_OK);
  amTransfer* transfer = static_cast<amTransfer*>(live.get());

  // Reading through the proxy reads the live transfer.
  Advance(200);
  // The 200 ms just passed are the first watchdog delay, after which a new transfer counts as
  // resolving.
  PRInt16 status = 0;
  ASSERT_EQ(proxy->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, Info::STATUS_RESOLVING);
  PRInt32 wideStatus = 0;
  ASSERT_EQ(record->GetStatus(&wideStatus), NS_OK);
  EXPECT_EQ(wideStatus, Info::STATUS_RESOLVING);
  nsCString name;
  record->GetMetaInfoName(name);
  EXPECT_EQ(name, "file:///p/f.stub");
  // Writing through the record interface writes the live transfer.
  ASSERT_EQ(record->SetCompleted(kNow + 5 * kSecond), NS_OK);
  PRTime completed = 0;
  transfer->GetCompleted(&completed);
  EXPECT_EQ(completed, kNow + 5 * kSecond);
  // Progress reported to the proxy moves the live transfer.
  ASSERT_EQ(proxy->OnProgressChange64(nullptr, nullptr, 10, 40, 10, 40), NS_OK);
  // Progress takes the transfer from resolving straight to downloading, although no servant answer
  // or start came first. 10 of 40 bytes then read as 25 percent.
  EXPECT_EQ(transfer->Status(), Info::STATUS_DOWNLOADING);
  PRInt32 percent = 0;
  proxy->GetPercentComplete(&percent);
  EXPECT_EQ(percent, 25);
  ASSERT_EQ(proxy->OnStateChange(nullptr, nullptr, nsIWebProgressListener::STATE_STOP, NS_OK),
            NS_OK);
  EXPECT_EQ(transfer->Status(), Info::STATUS_COMPLETE);
  ASSERT_EQ(proxy->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, Info::STATUS_COMPLETE);

  // A second initialisation rebinds the proxy to a new transfer.
  ASSERT_EQ(proxy->InitTransfer(URL(RemoteSpec("g.zip")), URL(LocalSpec("g.zip")), "", u"g",
                                nullptr, nullptr),
            NS_OK);
  // The record pointer was obtained before the second initialisation and now answers for g.zip,
  // because the binding changes inside the same proxy object.
  nsCString uri;
  record->GetURI(uri);
  EXPECT_EQ(uri, LocalSpec("g.zip"));
}

TEST_F(TransferProxyTest, BeforeInitialisationEveryCallFails) {
  nsCOMPtr<amITransfer> proxy = NewProxy();
  nsCOMPtr<amITransferInfo> record = do_QueryInterface(proxy);
  ASSERT_TRUE(record);
  // The calls below get valid out pointers, so NS_ERROR_FAILURE comes from the missing transfer
  // and not from a bad argument.
  PRInt16 status = 0;
  PRInt32 number = 0;
  PRInt64 big = 0;
  nsCString text;
  nsCOMPtr<nsIURL> url;
  EXPECT_EQ(proxy->GetStatus(&status), NS_ERROR_FAILURE);
  EXPECT_EQ(proxy->GetAmountTransferred(&big), NS_ERROR_FAILURE);
  EXPECT_EQ(proxy->OnStateChange(nullptr, nullptr, 0, NS_OK), NS_ERROR_FAILURE);
  EXPECT_EQ(record->GetURI(text), NS_ERROR_FAILURE);
  EXPECT_EQ(record->GetStatus(&number), NS_ERROR_FAILURE);
  EXPECT_EQ(record->SetLocalURL(URL("file:///x")), NS_ERROR_FAILURE);
  EXPECT_EQ(record->GetLocalURL(getter_AddRefs(url)), NS_ERROR_FAILURE);
  // Refused initialisations leave it empty.
  EXPECT_EQ(proxy->Init(nullptr, URL("file:///x"), u"", nullptr, 0, nullptr, nullptr),
            NS_ERROR_NULL_POINTER);
  // The previous call lacks the source and this one the target, so each null is refused on its
  // own.
  EXPECT_EQ(proxy->InitTransfer(URL("file:///x"), nullptr, "", u"", nullptr, nullptr),
            NS_ERROR_NULL_POINTER);
  EXPECT_EQ(proxy->GetStatus(&status), NS_ERROR_FAILURE);
  // Each creation is a new, empty proxy.
  nsCOMPtr<amITransfer> other = NewProxy();
  // The first proxy is still held here, so the two addresses cannot match through reuse of freed
  // memory.
  EXPECT_NE(other.get(), proxy.get());
}

TEST_F(TransferProxyTest, AManagerFailureLeavesTheProxyAsItWas) {
  nsCOMPtr<amITransfer> proxy = NewProxy();
  ASSERT_EQ(proxy->Init(URL(RemoteSpec("k.zip")), URL(LocalSpec("k.zip")), u"k", nullptr, 0,
                        nullptr, nullptr),
            NS_OK);
  // Without a transfer manager nothing can be added.
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  // The manager is looked up again at each initialisation: a proxy that has already reached it
  // once still fails below, with the registry's error passed on unchanged.
  ASSERT_EQ(registrar->UnregisterFactory(AM_TRANSFERMANAGER_CID, nullptr), NS_OK);
  EXPECT_EQ(proxy->Init(URL(RemoteSpec("l.zip")), URL(LocalSpec("l.zip")), u"l", nullptr, 0,
                        nullptr, nullptr),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  nsCOMPtr<amITransferInfo> record = do_QueryInterface(proxy);
  nsCString uri;
  // The old binding survives the failed call, and reading through it needs no manager lookup.
  ASSERT_EQ(record->GetURI(uri), NS_OK);
  EXPECT_EQ(uri, LocalSpec("k.zip"));
  nsCOMPtr<amITransfer> empty = NewProxy();
  EXPECT_EQ(empty->Init(URL(RemoteSpec("m.zip")), URL(LocalSpec("m.zip")), u"m", nullptr, 0,
                        nullptr, nullptr),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  PRInt16 status = 0;
  EXPECT_EQ(empty->GetStatus(&status), NS_ERROR_FAILURE);
}

}  // namespace
