#ifndef TESTS_TRANSFERS_TRANSFER_MANAGER_FIXTURE_H
#define TESTS_TRANSFERS_TRANSFER_MANAGER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/transfers/amITransfer.h"
#include "appcore/transfers/amITransferManager.h"
#include "appcore/transfers/amTransfer.h"
#include "appcore/transfers/amTransferManager.h"
#include "appcore/transfers/amTransferPersist.h"
#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "tests/transfers/pickup_fakes.h"
#include "tests/transfers/transfers_fakes.h"
#include "tests/transfers/transfers_test_support.h"

namespace transfers_test {

// {05ce16dc-06f9-4329-ae3e-b3b49f83a8ca}
inline constexpr nsCID kFakePickupURLCID = {
    0x05ce16dc, 0x06f9, 0x4329, {0xae, 0x3e, 0xb3, 0xb4, 0x9f, 0x83, 0xa8, 0xca}};
// {2cb93630-20b5-455a-856c-a957ef61c998}
inline constexpr nsCID kFakePickupHandlerCID = {
    0x2cb93630, 0x20b5, 0x455a, {0x85, 0x6c, 0xa9, 0x57, 0xef, 0x61, 0xc9, 0x98}};

inline const char* const kTransferWords[] = {
    "resolving", "restarting", "started", "restarted", "transferring", "progresschange",
    "complete",  "failed",     "notfound", "canceled", "interrupted"};

// One notification as an observer saw it.
struct Heard {
  std::string mWord;     // the topic after "urn:network:transfer:status:"
  std::string mURI;      // the subject's transfer URI
  PRInt16 mStatus = -1;  // the subject's status when it was delivered
  std::u16string mData;
};

class TopicRecorder final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) override {
    Heard heard;
    heard.mWord = std::string(topic).substr(std::string(AM_TRANSFER_TOPIC("")).size());
    nsCOMPtr<amITransfer> transfer = do_QueryInterface(subject);
    nsCOMPtr<amITransferInfo> record = do_QueryInterface(subject);
    if (transfer) transfer->GetStatus(&heard.mStatus);
    if (record) record->GetURI(heard.mURI);
    if (data) heard.mData = data;
    mHeard.push_back(heard);
    return NS_OK;
  }
  std::vector<Heard> mHeard;

 private:
  ~TopicRecorder() override = default;
};
NS_IMPL_ISUPPORTS(TopicRecorder, nsIObserver)

// A booted platform with the transfer manager's collaborators faked: the
// servant locator, the "pickup" scheme and the parcel manager.
class TransferManagerTest : public TransfersTest {
 protected:
  void SetUp() override {
    TransfersTest::SetUp();
    mLocator = new FakeServantLocator();
    RegisterService(AM_SERVANTLOCATOR_CID, AM_SERVANTLOCATOR_CONTRACTID, mLocator);
    RegisterFactory(kFakePickupURLCID, "FakePickupURL", AM_PICKUPURL_CONTRACTID,
                    new FunctionFactory(FakePickupURL::Create));
    mHandler = new FakePickupHandler();
    RegisterService(kFakePickupHandlerCID, NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX "pickup",
                    mHandler);
    mParcels = new FakeParcelManager();
    UseParcelManager(mParcels);
    mObservers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    ASSERT_TRUE(mObservers);
    mRecorder = new TopicRecorder();
    for (const char* word : kTransferWords) {
      ASSERT_EQ(mObservers->AddObserver(mRecorder, (std::string(AM_TRANSFER_TOPIC("")) + word).c_str(),
                                        false),
                NS_OK);
    }
  }
  void TearDown() override {
    // An orderly end: every load still under way is stopped and heard out,
    // as the program's shut-down would.
    if (mHandler) {
      for (const auto& channel : mHandler->mChannels) channel->Cancel(NS_BINDING_ABORTED);
      Pump();
    }
    mManager = nullptr;
    mManagerImpl = nullptr;
    mRecorder = nullptr;
    mObservers = nullptr;
    mLocator = nullptr;
    mHandler = nullptr;
    mParcels = nullptr;
    TransfersTest::TearDown();
  }

  // The parcel manager service becomes `parcels` (null: none at all).
  static void UseParcelManager(nsISupports* parcels) {
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    registrar->UnregisterFactory(AM_PARCELMANAGER_CID, nullptr);
    if (parcels) RegisterService(AM_PARCELMANAGER_CID, AM_PARCELMANAGER_CONTRACTID, parcels);
  }

  // The manager service, made on first use, with its observers in place.
  amTransferManager* Manager() {
    if (!mManager) {
      nsresult rv = NS_OK;
      mManager = do_GetService(AM_TRANSFERMANAGER_CID, &rv);
      EXPECT_EQ(rv, NS_OK) << NS_ErrorName(rv);
      mManagerImpl = static_cast<amTransferManager*>(mManager.get());
      Pump();
    }
    return mManagerImpl;
  }
  amTransferMetaInfo* Store() { return Manager()->Store(); }
  nsCOMPtr<nsIRDFDataSource> StoreDataSource() {
    return DataSourceOf(static_cast<amIMetaInfo*>(Store()));
  }

  // Runs the events and timers that are due now, and what they post, until
  // nothing is left to run at this moment.
  static void Pump() {
    for (int i = 0; i < 10000 && NS_HasPendingEvents(); ++i) NS_ProcessPendingEvents();
  }
  // Moves the clock on and runs what has come due.
  static void Advance(PRTime milliseconds) {
    NS_AdvanceClock(milliseconds * PR_USEC_PER_MSEC);
    Pump();
  }

  void Network(bool up) {
    Manager();
    mObservers->NotifyObservers(nullptr,
                                up ? "urn:network:status:connected"
                                   : "urn:network:status:disconnected",
                                nullptr);
    Pump();
  }

  // The words heard so far (and forgets them), for transfer `uri` or all.
  std::vector<std::string> Words(const std::string& uri = {}) {
    std::vector<std::string> words;
    for (const Heard& heard : mRecorder->mHeard) {
      if (uri.empty() || heard.mURI == uri) words.push_back(heard.mWord);
    }
    mRecorder->mHeard.clear();
    return words;
  }

  std::string LocalSpec(const std::string& name) { return FileURL(mRoot / name); }
  static std::string RemoteSpec(const std::string& name) {
    return "pickup://servant.example/f00d/" + name + ".stub?parc=" + name;
  }

  struct Added {
    nsCOMPtr<amITransfer> mTransfer;
    amTransfer* mLive = nullptr;
    std::string mURI;
  };
  // Adds a download of `name` into mRoot/name, with a persist when asked.
  Added AddDownload(const std::string& name, const std::string& metaInfoName = {},
                    nsIWebBrowserPersist* persist = nullptr,
                    nsresult expected = NS_OK) {
    Added added;
    added.mURI = LocalSpec(name);
    nsresult rv = Manager()->AddTransfer(URL(RemoteSpec(name)), URL(added.mURI),
                                         amITransferInfo::TYPE_DOWNLOAD, metaInfoName,
                                         NS_ConvertUTF8toUTF16(name), nullptr, persist,
                                         getter_AddRefs(added.mTransfer));
    EXPECT_EQ(rv, expected) << NS_ErrorName(rv);
    added.mLive = static_cast<amTransfer*>(added.mTransfer.get());
    return added;
  }

  // The stored record of `uri`, or null.
  nsCOMPtr<amITransferInfo> StoredRecord(const std::string& uri) {
    nsCOMPtr<nsISupports> entry;
    static_cast<amIMetaInfo*>(Store())->GetEntry(uri, getter_AddRefs(entry));
    return nsCOMPtr<amITransferInfo>(do_QueryInterface(entry));
  }
  PRInt32 StoredStatus(const std::string& uri) {
    return IntOf(StoreDataSource(), uri, AM_TRANSFER_STATUS_URI);
  }

  nsCOMPtr<FakeServantLocator> mLocator;
  nsCOMPtr<FakePickupHandler> mHandler;
  nsCOMPtr<FakeParcelManager> mParcels;
  nsCOMPtr<nsIObserverService> mObservers;
  nsCOMPtr<TopicRecorder> mRecorder;
  nsCOMPtr<amITransferManager> mManager;
  amTransferManager* mManagerImpl = nullptr;
};

}  // namespace transfers_test

#endif
