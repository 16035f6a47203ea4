/*
 * Checks what the manager does with a slip when a pickup begins, is cancelled or is completed:
 * which folder and file names it chooses, what it writes there, and which lists the parcel shows
 * up in. Slips mostly come from the base fixture's Slip, go through TrackPickedUpParcel, and the
 * entry that comes back leads to the stub, the slip and the download path on disk. Folder names
 * carry the minute of the pickup, so the tests depend on the frozen clock and on a fixed time
 * zone. A pickup stays out of the tracker until CompletePickup, and cancelling it removes its
 * folder.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/parcels/amParcelManager.h"
#include "platform/fs/nsAtomicFile.h"
#include "tests/parcels/parcel_manager_test_support.h"
#include "tests/platform/intl_test_support.h"

namespace {

namespace fs = std::filesystem;
using parcels_test::FileURL;
using parcels_test::LocalFile;
using parcels_test::MakeURL;

// Pickups on the local clock of UTC, so the dated folders are known.
class ParcelReceivingTest : public ParcelManagerTest {
 protected:
  // TZ is set by the member mZone, which is built before SetUp runs; tzset then makes the C
  // library take it up before the manager starts.
  void SetUp() override {
    ::tzset();
    ParcelManagerTest::SetUp();
    mDownloads = mRoot / "downloads";
    fs::create_directories(mDownloads);
    ASSERT_EQ(mManager->SetDownloadDirectory(LocalFile(mDownloads)), NS_OK);
  }

  // A directory iterator gives no fixed order, so callers compare the whole list just where one
  // folder is expected, and otherwise look at its size or emptiness.
  std::vector<std::string> DownloadFolders() {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(mDownloads)) {
      names.push_back(item.path().filename().string());
    }
    return names;
  }

  // 2006-06-30 08:55 UTC.
  static constexpr PRTime kJune30At0855 = 1151657700000000LL;

  // Without a fixed zone the hour, and near midnight the date, in the expected folder names would
  // depend on the machine.
  ScopedEnvironment mZone{"TZ", "UTC"};
  fs::path mDownloads;
};

TEST_F(ParcelReceivingTest, APickupLandsInADatedFolderAsAPendingParcel) {
  NS_FreezeClock(kJune30At0855);
  const std::string location = "pickup://sender7/Holidays/Photos.stub";
  nsCOMPtr<amIMetaInfoPointer> pointer = Slip(location, {{"Photos.parc", 700000, 5}});
  nsCOMPtr<amIParcelTrackerEntry> entry;
  ASSERT_EQ(mManager->TrackPickedUpParcel(pointer, getter_AddRefs(entry)), NS_OK);
  ASSERT_TRUE(entry);

  // The folder name is made of the local date, the time on a 12-hour clock and the file's base
  // name.
  const fs::path folder = mDownloads / "[20060630-0855AM] - Photos";
  EXPECT_EQ(LocalPathOf(entry), (folder / "Photos.parc").string());
  nsCString uri;
  entry->GetURI(uri);
  // The entry's URI is the file URL of the stub, not of the download. Both lie in the same folder
  // and share the base name.
  EXPECT_EQ(uri, FileURL(folder / "Photos.stub"));
  PRUint16 type = 0;
  PRTime date = 0;
  PRUint16 status = 0;
  entry->GetEntryType(&type);
  entry->GetActivityDate(&date);
  entry->GetEntryStatus(&status);
  EXPECT_EQ(type, amIParcelTrackerEntry::TYPE_PICKED_UP);
  EXPECT_EQ(date, kJune30At0855);
  EXPECT_EQ(status, amIParcelTrackerEntry::STATUS_ACTIVE);
  nsCOMPtr<nsIURL> target;
  entry->GetActivityTarget(getter_AddRefs(target));
  nsCString targetSpec;
  target->GetSpec(targetSpec);
  // The target is the slip's location with the archive's name as query, so it still tells where
  // the parcel comes from after the files are local.
  EXPECT_EQ(targetSpec, location + "?parc=Photos.parc");

  // The stub beside the download tells the pointer's files, named by the
  // parcel URL; the download itself is not there yet.
  EXPECT_FALSE(fs::exists(folder / "Photos.parc"));
  nsCOMPtr<amIMetaInfo> stubStore;
  ASSERT_EQ(mService->OpenMetaInfo(LocalFile(folder / "Photos.stub"), getter_AddRefs(stubStore)),
            NS_OK);
  nsCOMPtr<nsISupports> found;
  ASSERT_EQ(stubStore->GetEntry("Photos.parc", getter_AddRefs(found)), NS_OK);
  nsCOMPtr<amIStubMetaInfoEntry> file = do_QueryInterface(found);
  ASSERT_TRUE(file);
  nsCOMPtr<nsIURI> fileURL;
  PRInt32 size = 0;
  PRInt32 count = 0;
  file->GetFileURL(getter_AddRefs(fileURL));
  file->GetFilesize(&size);
  file->GetFilecount(&count);
  nsCString fileSpec;
  fileURL->GetSpec(fileSpec);
  EXPECT_EQ(fileSpec, location + "?parc=Photos.parc");
  EXPECT_EQ(size, 700000);
  EXPECT_EQ(count, 5);
  if (parcels_test::HaveRapper()) {
    EXPECT_TRUE(parcels_test::RapperReads(folder / "Photos.stub"));
  }

  // Pending: listed as such, not in the tracker store, not counted.
  const auto pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  // The list holds the same entry object that TrackPickedUpParcel returned.
  EXPECT_EQ(pending[0].get(), entry.get());
  EXPECT_TRUE(TrackedList().empty());
  EXPECT_EQ(ActiveCount(), 0u);
  // Index 3 is the content text. It is there right after the pickup, without the start-up notice.
  EXPECT_FALSE(SummaryOf(uri)[3].empty());
}

TEST_F(ParcelReceivingTest, TheFolderIsNamedAfterTheNameBeforeItsFirstPartOrParc) {
  // The base ends at the first ".part" or ".parc", whatever follows it: "My.party.parc" is cut
  // inside ".party" and gives "My", and "a.parc.parc" gives "a". Spaces, "&" and non-ASCII letters
  // stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"Photos.parc", "Photos"},
      {"My.party.parc", "My"},
      {"movie.part", "movie"},
      {"a.parc.parc", "a"},
      {"Z\u00fcrich 2024 & more.parc", "Z\u00fcrich 2024 & more"},
  };
  // 08:55 plus 8 hours is 16:55, written as 0455PM, so the afternoon half of the 12-hour clock is
  // covered too.
  NS_FreezeClock(kJune30At0855 + 8 * kHour);  // 16:55
  for (const auto& [name, base] : cases) {
    SCOPED_TRACE(name);
    nsCOMPtr<nsIFile> file;
    ASSERT_EQ(mManager->MakePickupFile(nsCString(name), getter_AddRefs(file)), NS_OK);
    nsCString path;
    file->GetNativePath(path);
    // The shortened base names the folder alone; the file inside keeps its full name.
    EXPECT_EQ(path, (mDownloads / (std::string("[20060630-0455PM] - ") + base) / name).string());
  }
  // MakePickupFile works out a path and creates nothing, not even the dated folder.
  EXPECT_TRUE(DownloadFolders().empty());
}

TEST_F(ParcelReceivingTest, NamesThatWouldLeaveTheFolderAreRefusedAndNothingIsMade) {
  // Two kinds of refusal: a name with a slash or with two leading dots is an unrecognized path,
  // while "notes.txt", which has neither ".part" nor ".parc" in it, is a plain failure.
  const std::pair<std::string, nsresult> cases[] = {
      {"../../evil.parc", NS_ERROR_FILE_UNRECOGNIZED_PATH},
      {"sub/dir.parc", NS_ERROR_FILE_UNRECOGNIZED_PATH},
      {"/etc/passwd.parc", NS_ERROR_FILE_UNRECOGNIZED_PATH},
      {"..hidden.parc", NS_ERROR_FILE_UNRECOGNIZED_PATH},
      {"..", NS_ERROR_FILE_UNRECOGNIZED_PATH},
      {"notes.txt", NS_ERROR_FAILURE},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    nsCOMPtr<amIParcelTrackerEntry> entry;
    EXPECT_EQ(
        mManager->TrackPickedUpParcel(Slip("pickup://s/F/x.stub", {{name}}), getter_AddRefs(entry)),
        expected);
    nsCOMPtr<nsIFile> file;
    // MakePickupFile gives the same code as the whole pickup, so a caller that asks for the path
    // alone gets the same answer.
    EXPECT_EQ(mManager->MakePickupFile(name, getter_AddRefs(file)), expected);
  }
  // A slip without files has no name at all.
  nsCOMPtr<amIParcelTrackerEntry> entry;
  EXPECT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://s/F/x.stub", {}), getter_AddRefs(entry)),
            NS_ERROR_FILE_UNRECOGNIZED_PATH);
  EXPECT_TRUE(DownloadFolders().empty());
  EXPECT_TRUE(fs::is_empty(mRoot / "downloads"));
  // From a dated folder in downloads, "../../evil.parc" leads up two levels to exactly this path.
  EXPECT_FALSE(fs::exists(mRoot / "evil.parc"));
  EXPECT_TRUE(Pending().empty());
  EXPECT_TRUE(Summaries().empty());
}

TEST_F(ParcelReceivingTest, TheSameParcelPickedUpAgainIsTheSamePendingPickup) {
  const std::string location = "pickup://sender7/Holidays/Photos.stub";
  nsCOMPtr<amIParcelTrackerEntry> first;
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip(location, {{"Photos.parc"}}), getter_AddRefs(first)),
            NS_OK);
  // Three hours on, a new folder would be stamped 1230PM instead of 0930AM, so a repeated pickup
  // that made its own folder would show up in the count below.
  NS_AdvanceClock(3 * kHour);
  nsCOMPtr<amIParcelTrackerEntry> second;
  ASSERT_EQ(
      mManager->TrackPickedUpParcel(Slip(location, {{"Photos.parc"}}), getter_AddRefs(second)),
      NS_OK);
  // Same location and same file name give the same entry object, not a second one for the same
  // parcel.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(DownloadFolders().size(), 1u);
  EXPECT_EQ(Pending().size(), 1u);
}

TEST_F(ParcelReceivingTest, ATakenFolderOfTheMinuteGivesTheNextNumberedOne) {
  // The frozen clock stands at 09:30 UTC on 2026-03-10, which gives this stamp.
  const fs::path first = mDownloads / "[20260310-0930AM] - Photos";
  nsCOMPtr<amIParcelTrackerEntry> alice;
  // The two slips agree in file name and minute but differ in location. They are therefore two
  // parcels that want the same folder name.
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://alice/F1/Photos.stub", {{"Photos.parc"}}),
                                          getter_AddRefs(alice)),
            NS_OK);
  EXPECT_EQ(LocalPathOf(alice), (first / "Photos.parc").string());
  WriteFile(first / "Photos.parc", "alice's bytes");
  // Another slip of the same name in the same minute (a mistyped one that
  // failed, say) does not block the right one.
  nsCOMPtr<amIParcelTrackerEntry> bob;
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://bob/F2/Photos.stub", {{"Photos.parc"}}),
                                          getter_AddRefs(bob)),
            NS_OK);
  // Numbering starts at 2, as the folder without a number counts as the first. The number goes on
  // the folder; the files inside keep their names.
  const fs::path second = mDownloads / "[20260310-0930AM] - Photos (2)";
  EXPECT_EQ(LocalPathOf(bob), (second / "Photos.parc").string());
  nsCString bobURI;
  bob->GetURI(bobURI);
  EXPECT_EQ(bobURI, FileURL(second / "Photos.stub"));
  EXPECT_TRUE(fs::exists(second / "Photos.stub"));
  EXPECT_EQ(Pending().size(), 2u);
  // Cancelling one leaves the other's folder alone.
  ASSERT_EQ(mManager->CancelPickup(bob), NS_OK);
  // The cancel frees the name with (2), which the last pickup of this test takes again.
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(ReadFile(first / "Photos.parc"), "alice's bytes");

  // The same slip again once its pickup is done, in the same minute: a new
  // copy in the first free numbered folder.
  ASSERT_EQ(mManager->CompletePickup(alice), NS_OK);
  nsCOMPtr<amIParcelTrackerEntry> again;
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://alice/F1/Photos.stub", {{"Photos.parc"}}),
                                          getter_AddRefs(again)),
            NS_OK);
  // A completed pickup no longer answers for its slip, unlike a pending one, so the same slip
  // starts afresh.
  EXPECT_NE(again.get(), alice.get());
  // The first folder still holds the completed parcel, and (2) is free since the cancel.
  EXPECT_EQ(LocalPathOf(again), (second / "Photos.parc").string());
  EXPECT_EQ(ReadFile(first / "Photos.parc"), "alice's bytes");
}

TEST_F(ParcelReceivingTest, NumberedFoldersAreBoundedAndNothingIsMadeBeyond) {
  const std::string dated = (mDownloads / "[20260310-0930AM] - Full").string();
  fs::create_directories(dated);
  // The plain folder is the first try and the loop makes numbers 2 up to and including the limit,
  // so every name the manager may try is taken.
  for (int number = 2; number <= amParcelManager::kMaxPickupFolderTries; ++number) {
    fs::create_directories(dated + " (" + std::to_string(number) + ")");
  }
  const std::size_t before = DownloadFolders().size();
  nsCOMPtr<amIParcelTrackerEntry> entry;
  EXPECT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://s/F/Full.stub", {{"Full.parc"}}),
                                          getter_AddRefs(entry)),
            NS_ERROR_FILE_ALREADY_EXISTS);
  // The same number of folders as before, and below all of them still empty: the refused pickup
  // neither added a folder nor left a stub or slip in one that was already there.
  EXPECT_EQ(DownloadFolders().size(), before);
  EXPECT_TRUE(Pending().empty());
  for (const auto& item : fs::directory_iterator(mDownloads)) {
    SCOPED_TRACE(item.path().string());
    EXPECT_TRUE(fs::is_empty(item.path()));
  }
}

TEST_F(ParcelReceivingTest, APickupWhoseStubCannotBeWrittenLeavesNoFolder) {
  nsCOMPtr<nsIRDFDataSource> list;
  // The list is fetched before the fault is set, so that the failure below belongs to the pickup
  // and not to this call.
  ASSERT_EQ(mManager->GetTrackerDataSource(getter_AddRefs(list)), NS_OK);
  // A full disk refuses the stub.
  NS_SetAtomicWriteFaultForTesting(2, ENOSPC);
  nsCOMPtr<amIParcelTrackerEntry> entry;
  const nsresult rv = mManager->TrackPickedUpParcel(
      Slip("pickup://s/F/Photos.stub", {{"Photos.parc"}}), getter_AddRefs(entry));
  // Cleared before the first check, because the second try further down has to be able to write.
  NS_SetAtomicWriteFaultForTesting(0, 0);
  EXPECT_EQ(rv, NS_ERROR_FILE_NO_DEVICE_SPACE);
  EXPECT_TRUE(DownloadFolders().empty());
  EXPECT_TRUE(Pending().empty());
  // So the minute's folder is free for the next try.
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://s/F/Photos.stub", {{"Photos.parc"}}),
                                          getter_AddRefs(entry)),
            NS_OK);
  // The name has no number. Had the failed try left its folder behind, this pickup would have
  // landed in "Photos (2)".
  EXPECT_EQ(DownloadFolders(), std::vector<std::string>{"[20260310-0930AM] - Photos"});
}

TEST_F(ParcelReceivingTest, APickupsFolderAndFilesAreTheOwnersAlone) {
  nsCOMPtr<amIParcelTrackerEntry> entry;
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://s/F/Photos.stub", {{"Photos.parc"}}),
                                          getter_AddRefs(entry)),
            NS_OK);
  const fs::path download = LocalPathOf(entry);
  const fs::path folder = download.parent_path();
  // Masking with perms::all keeps the nine read, write and execute bits and drops set-user-ID,
  // set-group-ID and sticky, which a parent folder may pass on.
  const auto mode = [](const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
  };
  // Mode 0700 for the folder and 0600 for the files: group and others get nothing.
  EXPECT_EQ(mode(folder), fs::perms::owner_all);
  const fs::perms ownerFile = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(mode(folder / "Photos.slip"), ownerFile);
  EXPECT_EQ(mode(folder / "Photos.stub"), ownerFile);
  // Completed without a download: the empty file in its place, too.
  ASSERT_EQ(mManager->CompletePickup(entry), NS_OK);
  EXPECT_EQ(mode(download), ownerFile);
}

TEST_F(ParcelReceivingTest, ACancelledPickupLeavesNoFolder) {
  // Also a numbered folder, and the folder of an archive named ".parc",
  // whose name has nothing after its date.
  fs::create_directories(mDownloads / "[20260310-0930AM] - Taken");
  // The three names cover three folder forms. "Photos.parc" gets the plain dated folder,
  // "Taken.parc" the one with (2) because its plain name was made above, and ".parc" has an empty
  // base.
  for (const char* name : {"Photos.parc", "Taken.parc", ".parc"}) {
    SCOPED_TRACE(name);
    nsCOMPtr<amIParcelTrackerEntry> entry;
    ASSERT_EQ(mManager->TrackPickedUpParcel(
                  Slip(std::string("pickup://s/F") + name + "/x.stub", {{name}}),
                  getter_AddRefs(entry)),
              NS_OK);
    // The folder holds a partial download besides the stub and the slip, so a cancel has to remove
    // it with its contents.
    WriteFile(LocalPathOf(entry), "half");
    ASSERT_EQ(mManager->CancelPickup(entry), NS_OK);
    // The folder made by hand stays, though "Taken.parc" wanted the same name: a cancel removes
    // the pickup's own folder and no neighbour.
    EXPECT_EQ(DownloadFolders(), std::vector<std::string>{"[20260310-0930AM] - Taken"});
    EXPECT_TRUE(Pending().empty());
    // The test still holds the entry, but the manager no longer lists it. Both ways to end a
    // pickup must then fail, and the failed completion must not track the parcel.
    EXPECT_EQ(mManager->CancelPickup(entry), NS_ERROR_FAILURE);
    EXPECT_EQ(mManager->CompletePickup(entry), NS_ERROR_FAILURE);
    EXPECT_TRUE(TrackedList().empty());
  }
}

TEST_F(ParcelReceivingTest, ACompletedPickupIsTrackedAndCounted) {
  nsCOMPtr<amIParcelTrackerEntry> entry;
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://s/F/Photos.stub", {{"Photos.parc"}}),
                                          getter_AddRefs(entry)),
            NS_OK);
  const fs::path download = LocalPathOf(entry);
  // The slip lies beside the stub while the pickup is pending and goes when it is completed.
  const fs::path slip = download.parent_path() / "Photos.slip";
  EXPECT_TRUE(fs::exists(slip));
  // Completed without a file: an empty one takes its place.
  ASSERT_EQ(mManager->CompletePickup(entry), NS_OK);
  ASSERT_TRUE(fs::is_regular_file(download));
  // The tracked parcel thus has a file at its local path even when nothing was downloaded.
  EXPECT_EQ(fs::file_size(download), 0u);
  EXPECT_FALSE(fs::exists(slip));
  EXPECT_TRUE(Pending().empty());
  nsCString uri;
  entry->GetURI(uri);
  EXPECT_EQ(TrackedList(), std::vector<std::string>{uri});
  EXPECT_EQ(ActiveCount(), 1u);
  bool tracked = false;
  ASSERT_EQ(mManager->IsTracked(uri, &tracked), NS_OK);
  EXPECT_TRUE(tracked);
  // A pickup can be completed once; a second call fails because the entry is no longer pending.
  EXPECT_EQ(mManager->CompletePickup(entry), NS_ERROR_FAILURE);
}

TEST_F(ParcelReceivingTest, TheStubStaysBesideTheDownloadWhateverTheFolderIsCalled) {
  // Both folder names contain ".parc". The stub's name must come from the file name alone:
  // replacing ".parc" in the whole path would turn "my.parcels" into "my.stubels", the path ruled
  // out below.
  const fs::path downloads = mRoot / "my.parcels" / "in.parc";
  fs::create_directories(downloads);
  ASSERT_EQ(mManager->SetDownloadDirectory(LocalFile(downloads)), NS_OK);
  nsCOMPtr<amIParcelTrackerEntry> entry;
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://s/F/Photos.stub", {{"Photos.parc"}}),
                                          getter_AddRefs(entry)),
            NS_OK);
  const fs::path folder = fs::path(LocalPathOf(entry)).parent_path();
  EXPECT_EQ(folder.parent_path(), downloads);
  EXPECT_TRUE(fs::exists(folder / "Photos.stub"));
  nsCString uri;
  entry->GetURI(uri);
  EXPECT_EQ(uri, FileURL(folder / "Photos.stub"));
  EXPECT_FALSE(fs::exists(mRoot / "my.stubels"));

  // A name without ".parc" gets a stub of its own name, never the download.
  nsCOMPtr<amIParcelTrackerEntry> partial;
  // "movie.part" has no ".parc" to replace, so ".stub" is added to the full name. Otherwise stub
  // and download would share one path and overwrite each other.
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://s/G/m.stub", {{"movie.part"}}),
                                          getter_AddRefs(partial)),
            NS_OK);
  const fs::path movie = LocalPathOf(partial);
  EXPECT_TRUE(fs::exists(movie.parent_path() / "movie.part.stub"));
  EXPECT_FALSE(fs::exists(movie));
}

TEST_F(ParcelReceivingTest, TheParcelURLIsTheStubMemberOfTheArchive) {
  // Names that differ only in escaping keep apart, in the stub and in the
  // parcel URL alike.
  for (const char* name : {"a b.parc", "a%20b.parc", "x#y.parc", "caf\u00e9.parc"}) {
    SCOPED_TRACE(name);
    nsCOMPtr<amIParcelTrackerEntry> entry;
    ASSERT_EQ(
        mManager->TrackPickedUpParcel(
            Slip(std::string("pickup://s/F") + name + "/x.stub", {{name}}), getter_AddRefs(entry)),
        NS_OK);
    nsCOMPtr<nsIURL> target;
    entry->GetActivityTarget(getter_AddRefs(target));
    nsCString parcelURL;
    target->GetSpec(parcelURL);
    nsCString uri;
    entry->GetURI(uri);
    nsCOMPtr<nsIFile> stubFile;
    ASSERT_EQ(NS_GetFileFromURLSpec(uri, getter_AddRefs(stubFile)), NS_OK);
    nsCOMPtr<amIMetaInfo> stub;
    ASSERT_EQ(mService->OpenMetaInfo(stubFile, getter_AddRefs(stub)), NS_OK);
    nsCOMPtr<nsISupports> found;
    // The entry is looked up by the raw name, not by an escaped form.
    ASSERT_EQ(stub->GetEntry(nsCString(name), getter_AddRefs(found)), NS_OK);
    nsCOMPtr<amIMetaInfoEntry> member = do_QueryInterface(found);
    nsCString memberURI;
    member->GetURI(memberURI);
    // Spelling counts here: the two URLs are compared as strings, so they must be escaped in the
    // same way.
    EXPECT_EQ(parcelURL, memberURI);
  }
}

TEST_F(ParcelReceivingTest, SeveralFilesAllPointAtTheFirstFilesParcelURL) {
  nsCOMPtr<amIParcelTrackerEntry> entry;
  const std::string location = "pickup://s/F/Set.stub";
  // The first file gives the folder, the stub and the parcel URL their name. "extra.bin" and
  // "more.bin" have no ".parc" and are accepted behind it. The counts 1, 1 and 2 add up to the 4
  // files of the content text.
  ASSERT_EQ(mManager->TrackPickedUpParcel(
                Slip(location, {{"Set.parc", 10, 1}, {"extra.bin", 20, 1}, {"more.bin", 30, 2}}),
                getter_AddRefs(entry)),
            NS_OK);
  nsCString uri;
  entry->GetURI(uri);
  nsCOMPtr<nsIFile> stubFile;
  ASSERT_EQ(NS_GetFileFromURLSpec(uri, getter_AddRefs(stubFile)), NS_OK);
  nsCOMPtr<amIMetaInfo> stub;
  ASSERT_EQ(mService->OpenMetaInfo(stubFile, getter_AddRefs(stub)), NS_OK);
  for (const char* name : {"Set.parc", "extra.bin", "more.bin"}) {
    SCOPED_TRACE(name);
    nsCOMPtr<nsISupports> found;
    ASSERT_EQ(stub->GetEntry(nsCString(name), getter_AddRefs(found)), NS_OK);
    nsCOMPtr<amIStubMetaInfoEntry> file = do_QueryInterface(found);
    nsCOMPtr<nsIURI> fileURL;
    file->GetFileURL(getter_AddRefs(fileURL));
    nsCString spec;
    fileURL->GetSpec(spec);
    // The query names Set.parc for all three, since the other files travel under the first file's
    // parcel URL and have none of their own.
    EXPECT_EQ(spec, location + "?parc=Set.parc");
  }
  // The content text adds up the files.
  EXPECT_NE(SummaryOf(uri)[3].find(u"4 files"), nsString::npos)
      << NS_ConvertUTF16toUTF8(SummaryOf(uri)[3]);
}

TEST_F(ParcelReceivingTest, TheArchivesDigestFromTheSlipGoesIntoTheStub) {
  // A sender's stub whose archive has a digest: its pointer carries the
  // digest as a record in the entry's extra data.
  const std::string fingerprint = "sha256:" + std::string(32, '0') + std::string(32, 'f');
  // Slip hands AddFile an empty fingerprint, so this test builds the sender's stub itself.
  nsCOMPtr<amIMetaInfo> store;
  ASSERT_EQ(
      mService->CreateMemoryMetaInfo(AM_STUB_VOCABULARY_URI, MakeURL("pickup://s/F/Signed.stub"),
                                     "", getter_AddRefs(store)),
      NS_OK);
  nsCOMPtr<amIStubMetaInfo> sender = do_QueryInterface(store);
  ASSERT_EQ(sender->AddFile(u"Signed.parc", MakeURL("file:///sender/Signed.parc"), 99, kNow,
                            kNow + kDay, fingerprint, 1),
            NS_OK);
  nsCOMPtr<amIMetaInfoPointer> pointer;
  // Just the pointer goes to the manager, so a digest found in the new stub must have come through
  // it.
  ASSERT_EQ(sender->GetPointer(getter_AddRefs(pointer)), NS_OK);

  nsCOMPtr<amIParcelTrackerEntry> entry;
  ASSERT_EQ(mManager->TrackPickedUpParcel(pointer, getter_AddRefs(entry)), NS_OK);
  nsCString uri;
  entry->GetURI(uri);
  nsCOMPtr<nsIFile> stubFile;
  ASSERT_EQ(NS_GetFileFromURLSpec(uri, getter_AddRefs(stubFile)), NS_OK);
  // The stub is opened again from its file, so the digest is read from what was written and not
  // from the entry in memory.
  nsCOMPtr<amIMetaInfo> stub;
  ASSERT_EQ(mService->OpenMetaInfo(stubFile, getter_AddRefs(stub)), NS_OK);
  nsCOMPtr<nsISupports> found;
  ASSERT_EQ(stub->GetEntry("Signed.parc", getter_AddRefs(found)), NS_OK);
  nsCOMPtr<amIStubMetaInfoEntry> file = do_QueryInterface(found);
  nsCString copied;
  file->GetFingerprint(copied);
  EXPECT_EQ(copied, fingerprint);

  // A slip without a digest gives an empty fingerprint.
  nsCOMPtr<amIParcelTrackerEntry> plain;
  ASSERT_EQ(mManager->TrackPickedUpParcel(Slip("pickup://s/G/Plain.stub", {{"Plain.parc"}}),
                                          getter_AddRefs(plain)),
            NS_OK);
  nsCString plainUri;
  plain->GetURI(plainUri);
  // stubFile, stub, found and file are used again here and now refer to the second pickup's stub.
  ASSERT_EQ(NS_GetFileFromURLSpec(plainUri, getter_AddRefs(stubFile)), NS_OK);
  ASSERT_EQ(mService->OpenMetaInfo(stubFile, getter_AddRefs(stub)), NS_OK);
  ASSERT_EQ(stub->GetEntry("Plain.parc", getter_AddRefs(found)), NS_OK);
  file = do_QueryInterface(found);
  // The string still holds the first digest at this point, so finding it empty shows that the call
  // really overwrote it.
  file->GetFingerprint(copied);
  EXPECT_TRUE(copied.empty()) << copied;
}

}  // namespace
