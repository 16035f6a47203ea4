// Downloads driven through the transfer manager and the persist over the
// real pickup channel, from the real servant on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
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
#include "tests/transfers/transfer_manager_fixture.h"
#include "tests/transfers/transfers_test_support.h"

namespace {

using namespace transfers_test;
using Info = amITransferInfo;

// Limit for one wait in RunUntilStopped, which hands it to NS_ProcessEventsUntil.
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
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    for (const nsCOMPtr<TopicRecorder>& recorder : mRecorders) {
      for (const char* word : kTransferWords) {
        observers->RemoveObserver(recorder, (std::string(AM_TRANSFER_TOPIC("")) + word).c_str());
      }
    }
    mRecorders.clear();
    if (mServant) mServant->Stop();
    mServant = nullptr;
    mFiles = nullptr;
    mManager = nullptr;
    TransfersTest::TearDown();
  }

  // Creates the manager on first use and not in SetUp, so that a test can put a transfers.rdf in
  // the profile before the manager exists. The cast relies on this class id being served by
  // amTransferManager.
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
          // A completed transfer is no longer handed out by the manager, so a failed lookup counts
          // as stopped. A true result therefore doesn't mean success, and callers check the stored
          // status afterwards.
          if (NS_FAILED(Manager()->GetTransfer(uri, getter_AddRefs(live)))) return true;
          PRInt16 status = 0;
          live->GetStatus(&status);
          return status == Info::STATUS_FAILED || status == Info::STATUS_NOTFOUND;
        },
        kDeadline);
  }

  // Reads the status from the manager's store, which still has the entry once the live transfer is
  // gone.
  PRInt32 StoredStatus() {
    return IntOf(DataSourceOf(static_cast<amIMetaInfo*>(Manager()->Store())), mLocal,
                 AM_TRANSFER_STATUS_URI);
  }

  // transfers.rdf as a previous run left it: a download interrupted after
  // `transferred` bytes.
  void WriteInterruptedRecord(PRUint32 transferred) {
    // Call this before the first Manager() call of a test, so that the record is already there
    // when the manager comes up.
    nsCOMPtr<amIMetaInfo> store = CreateFileStore(Profile() / "transfers.rdf");
    ASSERT_TRUE(store);
    nsCOMPtr<amTransferInfo> record = new amTransferInfo();
    // The URI and the local URL are the same string, because IsRunning and the store lookup both
    // ask by mLocal.
    record->SetURI(mLocal);
    record->SetLocalURL(URL(mLocal));
    record->SetRemoteURL(URL(mRemote));
    record->SetIconURL(URL("moz-icon://" + mLocal + "?size=32"));
    record->SetTransferType(Info::TYPE_DOWNLOAD);
    record->SetStatus(Info::STATUS_DOWNLOADING);
    record->SetFileSize(static_cast<PRUint32>(mArchive.size()));
    // This count is independent of the file on disk, which lets a test make the two disagree.
    record->SetTransferred(transferred);
    record->SetFileName(u"holiday.parc");
    ASSERT_EQ(store->PutEntry(static_cast<amITransferInfo*>(record.get())), NS_OK);
  }

  // Network up, and the scan's first pass after its start-up delay.
  void NetworkUpAndScan() {
    // The manager has to exist before the notification goes out, or it could not hear it.
    Manager();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    observers->NotifyObservers(nullptr, "urn:network:status:connected", nullptr);
    // The clock is moved by hand, here by 5000 ms given in microseconds, so the test doesn't
    // really wait.
    NS_AdvanceClock(5000 * PR_USEC_PER_MSEC);
    NS_ProcessPendingEvents();
    ASSERT_TRUE(Manager()->IsRunning(mLocal));
  }

  // Moves the test clock on and runs what came due.
  static void Advance(PRTime milliseconds) {
    NS_AdvanceClock(milliseconds * PR_USEC_PER_MSEC);
    NS_ProcessPendingEvents();
  }
  void NetworkUp() {
    Manager();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    observers->NotifyObservers(nullptr, "urn:network:status:connected", nullptr);
  }
  void NetworkDown() {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    observers->NotifyObservers(nullptr, "urn:network:status:disconnected", nullptr);
  }
  // Records the transfers' notifications from here on.
  nsCOMPtr<TopicRecorder> Record() {
    nsCOMPtr<TopicRecorder> recorder = new TopicRecorder();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    for (const char* word : kTransferWords) {
      observers->AddObserver(recorder, (std::string(AM_TRANSFER_TOPIC("")) + word).c_str(), false);
    }
    mRecorders.push_back(recorder);
    return recorder;
  }
  static std::vector<std::string> WordsOf(const TopicRecorder& recorder) {
    std::vector<std::string> words;
    for (const Heard& heard : recorder.mHeard) words.push_back(heard.mWord);
    return words;
  }
  // The live transfer under `uri`, or null.
  amTransfer* Live(const std::string& uri) {
    nsCOMPtr<amITransfer> live;
    if (NS_FAILED(Manager()->GetTransfer(uri, getter_AddRefs(live)))) return nullptr;
    return static_cast<amTransfer*>(live.get());
  }
  // A download of `remote` added and its persist started, as the program's
  // pickup does it.
  nsCOMPtr<amITransfer> AddAndStart(const std::string& remote) {
    nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
    nsCOMPtr<amITransfer> transfer;
    EXPECT_EQ(Manager()->AddTransfer(URL(remote), URL(mLocal), Info::TYPE_DOWNLOAD, "",
                                     u"holiday.parc", nullptr, persist, getter_AddRefs(transfer)),
              NS_OK);
    if (transfer) {
      EXPECT_EQ(persist->StartTransfer(static_cast<amTransfer*>(transfer.get())), NS_OK);
    }
    return transfer;
  }
  // Pumps until the transfer under `uri` has failed with `delay` as its
  // retry delay.
  bool RunUntilFailedWith(const std::string& uri, PRUint32 delay) {
    return NS_ProcessEventsUntil(
        [&] {
          amTransfer* live = Live(uri);
          return live && live->Status() == Info::STATUS_FAILED && live->RetryDelay() == delay &&
                 !Manager()->IsRunning(uri);
        },
        kDeadline);
  }
  nsCOMPtr<amISharedFile> SharedArchive() {
    nsCOMPtr<amISharedFile> shared;
    EXPECT_EQ(mFiles->GetSharedFile(FileURL(mRoot / "archive" / kFolder / kName),
                                    getter_AddRefs(shared)),
              NS_OK);
    return shared;
  }

  std::vector<nsCOMPtr<TopicRecorder>> mRecorders;
  std::string mArchive;
  amServantKeyPair mKeyPair;
  nsCOMPtr<amIFileService> mFiles;
  nsCOMPtr<amServant> mServant;
  std::string mRemote;
  std::string mLocal;
  nsCOMPtr<amITransferManager> mManager;
};

// The old file is 5000 bytes longer than the archive, so writing over it without cutting it off
// would leave a tail of x characters and fail the comparison.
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
  // The test's own reference keeps the transfer readable after the manager has let go of it.
  PRInt16 status = 0;
  transfer->GetStatus(&status);
  EXPECT_EQ(status, Info::STATUS_COMPLETE);
  EXPECT_EQ(StoredStatus(), Info::STATUS_COMPLETE);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of three megabytes
  // each.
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
  // The offset is 1,048,593, just past a whole mebibyte, so a resume rounded to a block boundary
  // would not match. With 3,150,049 bytes in all, 2,101,456 remain to be served.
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

TEST_F(TransferPickupTest, ARestartAtTheFilesFullSizeCompletes) {
  // The last bytes reached the disk, the stop did not: the restart asks
  // for the range at the file's end, which the servant refuses (416).
  WriteFile(mRoot / "downloads" / kName, mArchive);
  WriteInterruptedRecord(static_cast<PRUint32>(mArchive.size()));
  NetworkUpAndScan();
  ASSERT_TRUE(RunUntilStopped(mLocal));
  EXPECT_EQ(StoredStatus(), Info::STATUS_COMPLETE);
  EXPECT_EQ(Live(mLocal), nullptr);
  EXPECT_TRUE(ReadFile(mRoot / "downloads" / kName) == mArchive);
  PRInt64 served = -1;
  SharedArchive()->GetBytesServed(&served);
  EXPECT_EQ(served, 0);
}

TEST_F(TransferPickupTest, ADeadServantIsRetriedWithAGrowingBackOff) {
  // Every run's connection is refused: the channel reports a start, then
  // the failure.
  mServant->Stop();
  NetworkUp();
  Advance(5000);
  ASSERT_TRUE(AddAndStart(mRemote));
  for (PRUint32 delay : {30000u, 90000u, 270000u, 810000u}) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(RunUntilFailedWith(mLocal, delay));
    EXPECT_EQ(Live(mLocal)->RetryTime(), NS_Now() + delay * PR_USEC_PER_MSEC);
    EXPECT_EQ(StoredStatus(), Info::STATUS_FAILED);
    Advance(delay - 1000);
    EXPECT_FALSE(Manager()->IsRunning(mLocal)) << "retried before its time";
    Advance(1000);
  }
}

TEST_F(TransferPickupTest, ARetryAfterARunThatReceivedNothingFetchesTheWholeArchive) {
  // The parcel is not offered (404) when the first run asks, and is again
  // when its retry comes. The first run learnt no size: none is stored, so
  // the retry asks for the archive to its end.
  nsCOMPtr<amISharedFile> shared = SharedArchive();
  ASSERT_TRUE(shared);
  shared->StopSharing();
  NetworkUp();
  Advance(5000);
  ASSERT_TRUE(AddAndStart(mRemote));
  ASSERT_TRUE(RunUntilFailedWith(mLocal, 30000));
  const PRInt32 storedSize = IntOf(DataSourceOf(static_cast<amIMetaInfo*>(Manager()->Store())),
                                   mLocal, AM_TRANSFER_FILESIZE_URI);
  EXPECT_EQ(storedSize, 0) << "a size that no servant told was stored";
  ASSERT_EQ(mFiles->ShareFile(File(mRoot / "archive" / kFolder / kName), getter_AddRefs(shared)),
            NS_OK);
  Advance(30000);
  ASSERT_TRUE(RunUntilStopped(mLocal));
  EXPECT_EQ(StoredStatus(), Info::STATUS_COMPLETE);
  EXPECT_TRUE(ReadFile(mRoot / "downloads" / kName) == mArchive);
}

TEST_F(TransferPickupTest, ARestartWhoseLoadCannotBeOpenedFailsAndIsRetriedAgain) {
  // A file name no request may carry: the channel cannot even be opened, in
  // the first run and in each restart, whose lookup the real locator
  // answers at once.
  const std::string remote = "pickup://" + mRemote.substr(9, mRemote.find('/', 9) - 9) + "/" +
                             kFolder + "/holiday.stub?parc=tab%09bed.parc";
  NetworkUp();
  Advance(5000);
  nsCOMPtr<TopicRecorder> recorder = Record();
  ASSERT_TRUE(AddAndStart(remote));
  for (PRUint32 delay : {30000u, 90000u, 270000u}) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(RunUntilFailedWith(mLocal, delay))
        << "status " << (Live(mLocal) ? Live(mLocal)->Status() : -1);
    Advance(delay);
    ASSERT_TRUE(NS_ProcessEventsUntil([&] { return !recorder->mHeard.empty(); }, kDeadline));
  }
  const std::vector<std::string> words = WordsOf(*recorder);
  EXPECT_EQ(std::count(words.begin(), words.end(), "failed"), 3) << ::testing::PrintToString(words);
}

TEST_F(TransferPickupTest, ANetworkLossWhileConnectingInterruptsAndFailsNothing) {
  // The real persist and channel: the save is cancelled before its load
  // started, and the cancelled load reports no start that would make the
  // interrupted download a started, then failed one.
  struct Case {
    const char* mName;
    std::function<void()> mStart;
    PRInt32 mStatus;  // when the network goes
  };
  const std::vector<Case> cases = {
      // The stored interrupted download, started again on request.
      {"restart pending", [&] { ASSERT_EQ(Manager()->RetryTransfer(mLocal), NS_OK); },
       Info::STATUS_RESTART_PENDING},
      {"new", [&] { ASSERT_TRUE(AddAndStart(mRemote)); }, Info::STATUS_NEW},
  };
  WriteInterruptedRecord(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    NetworkUp();
    nsCOMPtr<TopicRecorder> recorder = Record();
    c.mStart();
    amTransfer* live = Live(mLocal);
    ASSERT_TRUE(live);
    ASSERT_EQ(live->Status(), c.mStatus);
    NetworkDown();
    EXPECT_EQ(live->Status(), Info::STATUS_INTERRUPTED);
    // The load's stop is heard ("failed", as every stop that does not
    // complete), and leaves the download interrupted.
    ASSERT_TRUE(NS_ProcessEventsUntil(
        [&] {
          const std::vector<std::string> words = WordsOf(*recorder);
          return std::count(words.begin(), words.end(), "failed") > 0;
        },
        kDeadline));
    NS_ProcessPendingEvents();
    EXPECT_EQ(live->Status(), Info::STATUS_INTERRUPTED);
    EXPECT_EQ(StoredStatus(), Info::STATUS_INTERRUPTED);
    EXPECT_EQ(live->RetryDelay(), amTransfer::kRetryDelay);
    EXPECT_EQ(WordsOf(*recorder), (std::vector<std::string>{"interrupted", "failed"}));
    Manager()->CancelTransfer(mLocal);
    NS_ProcessPendingEvents();
  }
}

}  // namespace
