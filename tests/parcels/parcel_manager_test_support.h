#ifndef TESTS_PARCELS_MANAGER_TEST_SUPPORT_H
#define TESTS_PARCELS_MANAGER_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amIStubMetaInfoEntry.h"
#include "appcore/parcels/amIParcelSummaryEntry.h"
#include "appcore/parcels/amIParcelTrackerMetaInfo.h"
#include "appcore/parcels/amParcelManager.h"
#include "appcore/parcels/amParcelSummaryMetaInfo.h"
#include "appcore/parcels/amParcelVocabulary.h"
#include "platform/intl/nsIDateTimeFormat.h"
#include "platform/intl/nsIStringBundle.h"
#include "platform/intl/nsIStringBundleService.h"
#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "siblings/packer/amIParcelPacker.h"
#include "siblings/packer/amParcelPacker.h"
#include "siblings/shareddata/amSharedDataProvider.h"
#include "tests/parcels/parcels_test_support.h"
#include "tests/platform/intl_test_support.h"

namespace parcels_test {

// Answers false also when the component registrar cannot be reached, so a false answer does not by
// itself prove that the class is unknown.
inline bool IsRegistered(const nsCID& cid) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  bool registered = false;
  if (NS_SUCCEEDED(NS_GetComponentRegistrar(getter_AddRefs(registrar)))) {
    registrar->IsCIDRegistered(cid, &registered);
  }
  return registered;
}

}  // namespace parcels_test

// One file of a slip.
struct SlipFile {
  // The defaults below let a test give just the name when size and count do not matter.
  std::string mName;
  PRUint32 mSize = 4096;
  PRUint32 mCount = 2;
};

// The ladder's last step: the platform, the stores, the sibling services
// (the file service, the servant locator, the packer and the
// "DovraneSharedData" provider, over a data folder in the temporary folder)
// and a running parcel manager service, on a clock frozen at kNow.
class ParcelManagerTest : public ParcelStoresTest {
 protected:
  // 2026-03-10 09:30:00 UTC.
  static constexpr PRTime kNow = 1773135000000000LL;
  // Microseconds, the unit of PRTime: 24 * 60 * 60 * 1000000 = 86400000000.
  static constexpr PRTime kDay = 86400000000LL;
  static constexpr PRTime kHour = 3600000000LL;

  // The order matters. The clock is frozen and the data home set before a service is made, so that
  // dates come out as kNow and paths lie in the temporary folder. The manager comes last because
  // it needs the siblings.
  void SetUp() override {
    ParcelStoresTest::SetUp();
    NS_FreezeClock(kNow);
    mDataHome.Set((mRoot / "data").c_str());
    mShared = mRoot / "data" / "dovrane";
    RegisterSiblings();
    StartManager();
  }
  void TearDown() override {
    // The manager is released while the clock is still frozen and the platform still stands.
    mManager = nullptr;
    NS_ResetClock();
    ParcelStoresTest::TearDown();
  }

  // Runs once for each platform run, from SetUp and from RestartRun, so it may rely on nothing
  // that an earlier run has registered.
  void RegisterSiblings() {
    using namespace parcels_test;
    Register(AM_FILESERVICE_CID, "amFileService", AM_FILESERVICE_CONTRACTID,
             new FunctionFactory(amFileService_Create));
    Register(AM_SERVANTLOCATOR_CID, "amServantLocator", AM_SERVANTLOCATOR_CONTRACTID,
             new FunctionFactory(amServantLocator_Create));
    Register(AM_PARCELPACKER_CID, "amParcelPacker", AM_PARCELPACKER_CONTRACTID,
             new FunctionFactory(amParcelPacker_Create));
    Register(AM_SHAREDDATAPROVIDER_CID, "amSharedDataProvider", AM_SHAREDDATAPROVIDER_CONTRACTID,
             new FunctionFactory(amSharedDataProvider_Create));
    // Registering the class alone does not make the directory service ask it. The instance is
    // fetched, kept for the fixture and handed over as a provider below.
    mSharedProvider = do_GetService(AM_SHAREDDATAPROVIDER_CID);
    ASSERT_TRUE(mSharedProvider);
    nsCOMPtr<nsIDirectoryService> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
    ASSERT_TRUE(directories);
    ASSERT_EQ(directories->RegisterProvider(mSharedProvider), NS_OK);
    // The texts of the tests are the English ones.
    Prefs()->SetCharPref("general.useragent.locale", "en-US");
    // A servant on loopback with a fixed port: nothing probes the network.
    Prefs()->SetCharPref("dovrane.servant.address", "127.0.0.1");
    Prefs()->SetIntPref("dovrane.servant.port", 47123);
  }

  void StartManager() {
    nsresult rv = NS_OK;
    nsCOMPtr<amIParcelManager> service = do_GetService(AM_PARCELMANAGER_CID, &rv);
    ASSERT_TRUE(service) << NS_ErrorName(rv);
    // The concrete class and not only the interface, because the folder tests call it through
    // pointers to its members.
    mManager = do_QueryInterface(service);
    ASSERT_TRUE(mManager);
  }

  // What the application service announces.
  static void Announce(const char* topic) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    ASSERT_TRUE(observers);
    observers->NotifyObservers(nullptr, topic, nullptr);
  }

  // Start-up complete: "rdf:parctrack" is made and loads every tracked
  // parcel; pumps until `parcels` summaries exist.
  void CompleteStartup(std::size_t parcels) {
    Announce("urn:appshell:status:startup:complete");
    // Waits for at least this many, so CompleteStartup(0) does not wait and just runs what is
    // pending. A test that expects no parcels has to check the lists itself.
    ASSERT_TRUE(PumpUntil([&] { return Summaries().size() >= parcels; }))
        << Summaries().size() << " of " << parcels;
    NS_ProcessPendingEvents();
  }

  // Shut-down, then a new run of the platform on the same profile.
  void RestartRun() {
    Announce("urn:appshell:status:shutdown:started");
    // References into the old run are dropped before the platform restarts. The base fixture's
    // service pointers are fetched anew further down for the same reason.
    mManager = nullptr;
    mSharedProvider = nullptr;
    // The clock is not touched, so a test that has moved it forward starts the next run at the
    // later time; the expiry tests depend on that.
    PlatformTest::Restart();
    RegisterClasses();
    mRDF = do_GetService(NS_RDF_SERVICE_CONTRACTID);
    mUtils = do_GetService(NS_RDF_CONTAINERUTILS_CONTRACTID);
    mService = do_GetService(AM_METAINFOSERVICE_CID);
    RegisterSiblings();
    StartManager();
  }

  static nsCOMPtr<nsIPrefBranch> Prefs() {
    nsCOMPtr<nsIPrefService> service = do_GetService(NS_PREFSERVICE_CONTRACTID);
    nsCOMPtr<nsIPrefBranch> branch;
    // A null root gives the branch at the top of the tree, so callers pass full preference names.
    if (service) service->GetBranch(nullptr, getter_AddRefs(branch));
    return branch;
  }

  std::filesystem::path SharedParcels() const { return mShared / "Shared Parcels"; }

  // A folder name of the packer's form for `name` (the program deletes no
  // folder of another name).
  static std::string PackageFolder(const std::string& name) {
    return name + "-abcdefghijklmn23";
  }

  // A packed parcel: NAME.parc with some bytes in ARCHIVE/FOLDER.
  nsCOMPtr<parcels_test::FakePackage> Pack(const std::string& name, const std::string& folder,
                                           std::filesystem::path archiveFolder = {}) {
    // An empty path stands for the shared folder, since a default argument cannot use the member
    // mShared.
    if (archiveFolder.empty()) archiveFolder = SharedParcels();
    const std::filesystem::path dir = archiveFolder / folder;
    std::filesystem::create_directories(dir);
    // Pack("Photos", "f1") writes "archive of Photos" to f1/Photos.parc in the shared folder and
    // gives the package the identifier "pack:f1/Photos".
    WriteFile(dir / (name + ".parc"), "archive of " + name);
    return new parcels_test::FakePackage(name, dir / (name + ".parc"),
                                         "pack:" + folder + "/" + name);
  }

  // Sends: stub with `days` of life, slip, tracker entry. Answers the URI.
  std::string Send(parcels_test::FakePackage* package, PRUint32 days = 7) {
    nsCOMPtr<amIStubMetaInfo> stub;
    // The three calls follow the order of a real sending, and the days given here set the parcel's
    // life. The stub and slip objects are let go at the end; only the URI is needed to find the
    // parcel again.
    EXPECT_EQ(mManager->CreateParcelStub(package, days, getter_AddRefs(stub)), NS_OK);
    nsCOMPtr<amIMetaInfoPointer> pointer;
    EXPECT_EQ(mManager->CreatePickupSlip(package, getter_AddRefs(pointer)), NS_OK);
    nsCString uri;
    EXPECT_EQ(mManager->TrackSentParcel(package, uri), NS_OK);
    return uri;
  }

  // Asks the manager each time and keeps no copy, so the answer belongs to the current run even
  // after a restart.
  nsCOMPtr<amIParcelTrackerMetaInfo> Tracker() {
    nsCOMPtr<amIMetaInfo> store;
    mManager->GetTrackerStore(getter_AddRefs(store));
    return do_QueryInterface(store);
  }
  // Null when the store is null or offers no storage interface, because the query then gives a
  // null pointer.
  nsCOMPtr<nsIRDFDataSource> DataOf(amIMetaInfo* store) {
    nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(store);
    nsCOMPtr<nsIRDFDataSource> data;
    if (storage) storage->GetDataSource(getter_AddRefs(data));
    return data;
  }
  std::vector<std::string> Summaries() {
    nsCOMPtr<amIMetaInfo> store;
    // There is no manager to ask between its release and the next start; the list is then empty.
    if (!mManager) return {};
    mManager->GetSummaryStore(getter_AddRefs(store));
    return Sequence(DataOf(store), AM_METAINF_RESOURCES_CONTAINER_URI);
  }
  std::vector<std::string> TrackedList() {
    // Reads the same container as Summaries, but in the tracker store: this shows what is tracked,
    // the other what has been summarised.
    return Sequence(DataOf(Tracker()), AM_METAINF_RESOURCES_CONTAINER_URI);
  }

  // The summary texts of a parcel: activity day, activity time, activity,
  // content, progress, expiry, created, expires, expires short.
  std::vector<nsString> SummaryOf(const std::string& uri) {
    nsCOMPtr<amIMetaInfo> store;
    mManager->GetSummaryStore(getter_AddRefs(store));
    nsCOMPtr<nsISupports> found;
    EXPECT_EQ(store->GetEntry(uri, getter_AddRefs(found)), NS_OK);
    nsCOMPtr<amIParcelSummaryEntry> entry = do_QueryInterface(found);
    // The answer has nine places even when the entry is missing, so a test can index it and gets
    // empty texts.
    std::vector<nsString> texts(9);
    if (!entry) return texts;
    entry->GetActivityDay(texts[0]);
    entry->GetActivityTime(texts[1]);
    entry->GetActivitySummary(texts[2]);
    entry->GetContentSummary(texts[3]);
    entry->GetProgressSummary(texts[4]);
    entry->GetExpirySummary(texts[5]);
    entry->GetCreated(texts[6]);
    entry->GetExpires(texts[7]);
    entry->GetExpiresShort(texts[8]);
    return texts;
  }

  // A stranger's slip, read back into a pointer: a stub in memory with
  // the files, as the sender's stub would be.
  nsCOMPtr<amIMetaInfoPointer> Slip(const std::string& location, const std::vector<SlipFile>& files,
                                    PRTime expires = 0) {
    // The stub lives in memory under the given location, so neither a file nor the manager's own
    // sending is involved.
    nsCOMPtr<amIMetaInfo> store;
    EXPECT_EQ(
        mService->CreateMemoryMetaInfo(AM_STUB_VOCABULARY_URI, parcels_test::MakeURL(location), "",
                                       getter_AddRefs(store)),
        NS_OK);
    nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(store);
    for (const SlipFile& file : files) {
      EXPECT_EQ(stub->AddFile(
                    NS_ConvertUTF8toUTF16(file.mName), parcels_test::MakeURL("file:///sender/x"),
                    static_cast<PRInt32>(file.mSize), kNow - kHour,
                    expires ? expires : kNow + 5 * kDay, "", static_cast<PRInt32>(file.mCount)),
                NS_OK);
    }
    nsCOMPtr<amIMetaInfoPointer> pointer;
    EXPECT_EQ(stub->GetPointer(getter_AddRefs(pointer)), NS_OK);
    return pointer;
  }

  std::vector<nsCOMPtr<amIParcelTrackerEntry>> Pending() {
    std::vector<nsCOMPtr<amIParcelTrackerEntry>> entries;
    nsCOMPtr<nsISimpleEnumerator> walk;
    EXPECT_EQ(mManager->GetPendingPickups(getter_AddRefs(walk)), NS_OK);
    bool more = false;
    // Ends on a null enumerator, on a failed call or when nothing is left; a failure thus shortens
    // the list and does not loop for ever.
    while (walk && NS_SUCCEEDED(walk->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      walk->GetNext(getter_AddRefs(next));
      entries.push_back(do_QueryInterface(next));
    }
    return entries;
  }

  static std::string LocalPathOf(amIParcelTrackerEntry* entry) {
    nsString path;
    entry->GetLocalPath(path);
    // Turned into UTF-8 so that it compares directly with the string form of a file system path.
    return NS_ConvertUTF16toUTF8(path);
  }

  PRUint32 ActiveCount() {
    // Starts at 0 so that a failed getter gives a defined number next to the recorded failure.
    PRUint32 count = 0;
    EXPECT_EQ(mManager->GetActiveParcelCount(&count), NS_OK);
    return count;
  }
  PRUint32 ExpiredCount() {
    PRUint32 count = 0;
    EXPECT_EQ(mManager->GetExpiredParcelCount(&count), NS_OK);
    return count;
  }

  // Declared before the service pointers and therefore destroyed after them, as members go in
  // reverse order.
  ScopedEnvironment mDataHome{"XDG_DATA_HOME", nullptr};
  std::filesystem::path mShared;  // the user's data folder for dovrane
  nsCOMPtr<nsIDirectoryServiceProvider> mSharedProvider;
  nsCOMPtr<amParcelManager> mManager;
};

#endif
