// Downloads driven through the transfer manager and the persist over the
// real pickup channel, from the real servant on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "appcore/transfers/amITransfer.h"
#include "appcore/transfers/amTransfer.h"
#include "appcore/transfers/amTransferManager.h"
#include "appcore/transfers/amTransferPersist.h"
#include "platform/net/nsIProtocolHandler.h"
#include "platform/services/nsIObserverService.h"
#include "siblings/files/amFileService.h"
#include "siblings/locator/amServantId.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/locator/amServantLocator.h"
#include "siblings/pickup/amPickupProtocolHandler.h"
#include "siblings/pickup/amPickupURL.h"
#include "siblings/servant/amServant.h"
#include "tests/transfers/transfers_test_support.h"

namespace {

using namespace transfers_test;
using Info = amITransferInfo;

constexpr auto kDeadline = std::chrono::seconds(60);
const std::string kFolder = "q7k2m4x9z3b5c8d1f0a6";
const std::string kName = "holiday.parc";

class TransferPickupTest : public TransfersTest {
 protected:
  void SetUp() override {
    TransfersTest::SetUp();
    RegisterFactory(AM_SERVANTLOCATOR_CID, "amServantLocator", AM_SERVANTLOCATOR_CONTRACTID,
                    new FunctionFactory(amServantLocator_Create));
    RegisterFactory(AM_PICKUPURL_CID, "amPickupURL", AM_PICKUPURL_CONTRACTID,
                    new FunctionFactory(amPickupURL_Create));
    RegisterFactory(AM_PICKUPPROTOCOLHANDLER_CID, "amPickupProtocolHandler",
                    NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX "pickup",
                    new FunctionFactory(amPickupProtocolHandler_Create));
    // No parcels in this build of the test: nothing can have expired.
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    registrar->UnregisterFactory(AM_PARCELMANAGER_CID, nullptr);

    std::mt19937 random(2026);
    mArchive.resize(3 * 1024 * 1024 + 4321);
    for (char& c : mArchive) c = static_cast<char>(random());
    ASSERT_EQ(amLoadServantKeyPair(Profile().string(), mKeyPair), NS_OK);
    ASSERT_EQ(amFileService_Create(nullptr, NS_GET_IID(amIFileService), getter_AddRefs(mFiles)),
              NS_OK);
    fs::create_directories(mRoot / "archive" / kFolder);
    WriteFile(mRoot / "archive" / kFolder / kName, mArchive);
    nsCOMPtr<amISharedFile> shared;
    ASSERT_EQ(mFiles->ShareFile(File(mRoot / "archive" / kFolder / kName), getter_AddRefs(shared)),
              NS_OK);
    mServant = new amServant();
    amServantEndpoint listen;
    ASSERT_TRUE(amParseServantAddress("127.0.0.1", listen));
    ASSERT_EQ(mServant->StartWith(listen, mKeyPair, mFiles), NS_OK);
    PRUint16 port = 0;
    mServant->GetPort(&port);
    amServantEndpoint endpoint;
    amParseServantAddress("127.0.0.1", endpoint);
    endpoint.mPort = port;
    endpoint.mKeyDigest = mKeyPair.mKeyDigest;
    mRemote = "pickup://" + amEncodeServantId(endpoint) + "/" + kFolder + "/holiday.stub?parc=" +
              kName;
    fs::create_directories(mRoot / "downloads");
    mLocal = FileURL(mRoot / "downloads" / kName);
  }
  void TearDown() override {
    if (mServant) mServant->Stop();
    mServant = nullptr;
    mFiles = nullptr;
    mManager = nullptr;
    TransfersTest::TearDown();
  }

  amTransferManager* Manager() {
    if (!mManager) {
      nsresult rv = NS_OK;
      mManager = do_GetService(AM_TRANSFERMANAGER_CID, &rv);
      EXPECT_EQ(rv, NS_OK) << NS_ErrorName(rv);
      NS_ProcessPendingEvents();
    }
    return static_cast<amTransferManager*>(mManager.get());
  }

  // Pumps the loop until the transfer has stopped for good or failed.
  bool RunUntilStopped(const std::string& uri) {
    return NS_ProcessEventsUntil(
        [&] {
          nsCOMPtr<amITransfer> live;
          if (NS_FAILED(Manager()->GetTransfer(uri, getter_AddRefs(live)))) return true;
          PRInt16 status = 0;
          live->GetStatus(&status);
          return status == Info::STATUS_FAILED || status == Info::STATUS_NOTFOUND;
        },
        kDeadline);
  }

  PRInt32 StoredStatus() {
    return IntOf(DataSourceOf(static_cast<amIMetaInfo*>(Manager()->Store())), mLocal,
                 AM_TRANSFER_STATUS_URI);
  }

  // transfers.rdf as a previous run left it: a download interrupted after
  // `transferred` bytes.
  void WriteInterruptedRecord(PRUint32 transferred) {
    nsCOMPtr<amIMetaInfo> store = CreateFileStore(Profile() / "transfers.rdf");
    ASSERT_TRUE(store);
    nsCOMPtr<amTransferInfo> record = new amTransferInfo();
    record->SetURI(mLocal);
    record->SetLocalURL(URL(mLocal));
    record->SetRemoteURL(URL(mRemote));
    record->SetIconURL(URL("moz-icon://" + mLocal + "?size=32"));
    record->SetTransferType(Info::TYPE_DOWNLOAD);
    record->SetStatus(Info::STATUS_DOWNLOADING);
    record->SetFileSize(static_cast<PRUint32>(mArchive.size()));
    record->SetTransferred(transferred);
    record->SetFileName(u"holiday.parc");
    ASSERT_EQ(store->PutEntry(static_cast<amITransferInfo*>(record.get())), NS_OK);
  }

  // Network up, and the scan's first pass after its start-up delay.
  void NetworkUpAndScan() {
    Manager();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    observers->NotifyObservers(nullptr, "urn:network:status:connected", nullptr);
    NS_AdvanceClock(5000 * PR_USEC_PER_MSEC);
    NS_ProcessPendingEvents();
    ASSERT_TRUE(Manager()->IsRunning(mLocal));
  }

  std::string mArchive;
  amServantKeyPair mKeyPair;
  nsCOMPtr<amIFileService> mFiles;
  nsCOMPtr<amServant> mServant;
  std::string mRemote;
  std::string mLocal;
  nsCOMPtr<amITransferManager> mManager;
};

TEST_F(TransferPickupTest, AnAddedDownloadFetchesTheArchiveByteForByte) {
  // An older, longer file in the way: the download replaces it.
  WriteFile(mRoot / "downloads" / kName, std::string(mArchive.size() + 5000, 'x'));
  nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
  nsCOMPtr<amITransfer> transfer;
  ASSERT_EQ(Manager()->AddTransfer(URL(mRemote), URL(mLocal), Info::TYPE_DOWNLOAD, "",
                                   u"holiday.parc", nullptr, persist, getter_AddRefs(transfer)),
            NS_OK);
  // Starting the persist is the caller's business.
  ASSERT_EQ(persist->StartTransfer(static_cast<amTransfer*>(transfer.get())), NS_OK);
  ASSERT_TRUE(RunUntilStopped(mLocal));
  PRInt16 status = 0;
  transfer->GetStatus(&status);
  EXPECT_EQ(status, Info::STATUS_COMPLETE);
  EXPECT_EQ(StoredStatus(), Info::STATUS_COMPLETE);
  EXPECT_TRUE(ReadFile(mRoot / "downloads" / kName) == mArchive);
  EXPECT_TRUE(RapperReads(Profile() / "transfers.rdf"));
}

TEST_F(TransferPickupTest, AnIdOfSeveralEndpointsIsFetchedFromTheOneThatAnswers) {
  // A version-2 id whose first endpoint refuses: the real locator's lookup
  // and the real channel race both, and the download comes from the live one.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  amServantEndpoint dead, live;
  amParseServantAddress("127.0.0.1", dead);
  dead.mPort = ntohs(address.sin_port);
  PRUint16 port = 0;
  mServant->GetPort(&port);
  amParseServantAddress("127.0.0.1", live);
  live.mPort = port;
  const std::string remote = "pickup://" + amEncodeServantIdV2(mKeyPair.mKeyDigest, {dead, live}) +
                             "/" + kFolder + "/holiday.stub?parc=" + kName;
  nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
  nsCOMPtr<amITransfer> transfer;
  ASSERT_EQ(Manager()->AddTransfer(URL(remote), URL(mLocal), Info::TYPE_DOWNLOAD, "",
                                   u"holiday.parc", nullptr, persist, getter_AddRefs(transfer)),
            NS_OK);
  ASSERT_EQ(persist->StartTransfer(static_cast<amTransfer*>(transfer.get())), NS_OK);
  ASSERT_TRUE(RunUntilStopped(mLocal));
  PRInt16 status = 0;
  transfer->GetStatus(&status);
  EXPECT_EQ(status, Info::STATUS_COMPLETE);
  EXPECT_TRUE(ReadFile(mRoot / "downloads" / kName) == mArchive);
  ::close(held);
}

TEST_F(TransferPickupTest, AnInterruptedDownloadResumesAtItsOffsetAfterARestart) {
  const PRUint32 offset = 1024 * 1024 + 17;
  WriteFile(mRoot / "downloads" / kName, mArchive.substr(0, offset));
  WriteInterruptedRecord(offset);
  NetworkUpAndScan();
  ASSERT_TRUE(RunUntilStopped(mLocal));
  EXPECT_EQ(StoredStatus(), Info::STATUS_COMPLETE);
  EXPECT_TRUE(ReadFile(mRoot / "downloads" / kName) == mArchive);
  // Only the rest was served.
  nsCOMPtr<amISharedFile> shared;
  ASSERT_EQ(mFiles->GetSharedFile(FileURL(mRoot / "archive" / kFolder / kName),
                                  getter_AddRefs(shared)),
            NS_OK);
  PRInt64 served = 0;
  shared->GetBytesServed(&served);
  EXPECT_EQ(served, static_cast<PRInt64>(mArchive.size() - offset));
}

TEST_F(TransferPickupTest, AResumeFromAShorterFileStartsAtItsEnd) {
  // The store counted more than reached the disk.
  const PRUint32 onDisk = 200000;
  WriteFile(mRoot / "downloads" / kName, mArchive.substr(0, onDisk));
  WriteInterruptedRecord(2 * 1024 * 1024);
  NetworkUpAndScan();
  ASSERT_TRUE(RunUntilStopped(mLocal));
  EXPECT_EQ(StoredStatus(), Info::STATUS_COMPLETE);
  EXPECT_TRUE(ReadFile(mRoot / "downloads" / kName) == mArchive);
}

}  // namespace
