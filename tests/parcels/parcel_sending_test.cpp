/*
 * Checks the sending side: a packed archive gets a stub with its pickup address, a slip to hand to
 * the recipient and an entry in the tracker. CreateParcelStub writes the stub with a chosen
 * lifetime, CreatePickupSlip adds the slip, and TrackSentParcel enters the parcel under the file
 * URL of its stub. Most tests use a made-up package from Pack, so that size, count and digest can
 * be set freely; the last runs the real packer from source files to the digest in the slip. The
 * remaining tests cover unusual names, wrong folders and missing input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amParcelDigestRecord.h"
#include "appcore/metainf/amPickupSlip.h"
#include "appcore/parcels/amParcelManager.h"
#include "tests/parcels/parcel_manager_test_support.h"

namespace {

namespace fs = std::filesystem;
using parcels_test::FakePackage;
using parcels_test::FileURL;
using parcels_test::LocalFile;

// A package that is no request: the manager cannot key its stub.
class RequestlessPackage final : public amIParcelPackage {
 public:
  // Reference counted like other XPCOM objects, so it is made with new and held in an nsCOMPtr.
  NS_DECL_ISUPPORTS
  nsresult GetParcelName(nsACString& name) override {
    name = "X";
    return NS_OK;
  }
  // Everything but the name answers NS_ERROR_NOT_AVAILABLE. The test expects NS_ERROR_FAILURE, so
  // the code tells a refusal for the missing request apart from an error passed on from one of
  // these getters.
  nsresult GetArchiveFile(nsIFile**) override { return NS_ERROR_NOT_AVAILABLE; }
  nsresult GetFileCount(PRUint32*) override { return NS_ERROR_NOT_AVAILABLE; }
  nsresult GetTotalSize(PRInt64*) override { return NS_ERROR_NOT_AVAILABLE; }
  nsresult GetArchiveDigest(nsACString&) override { return NS_ERROR_NOT_AVAILABLE; }
  nsresult GetSkippedFiles(nsISimpleEnumerator**) override { return NS_ERROR_NOT_AVAILABLE; }
  nsresult GetFailedFile(nsIFile**) override { return NS_ERROR_NOT_AVAILABLE; }
  nsresult GetFailureText(nsACString&) override { return NS_ERROR_NOT_AVAILABLE; }

 private:
  // Private, so the object can be destroyed only through Release and not by a stray delete or on
  // the stack.
  ~RequestlessPackage() override = default;
};
// amIParcelPackage is the one interface listed besides nsISupports, so a QueryInterface for a
// request fails. This is what makes the package requestless.
NS_IMPL_ISUPPORTS(RequestlessPackage, amIParcelPackage)

class ParcelSendingTest : public ParcelManagerTest {
 protected:
  // Asks the locator for the id instead of fixing one in the tests, so the expected addresses are
  // built from the same source on every machine.
  std::string ServantId() {
    nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CID);
    nsCString id;
    EXPECT_EQ(locator->GetLocalServantId(id), NS_OK);
    return id;
  }

  // A plain copy of one stub entry, so tests can compare values without holding on to the store.
  // mSize has 32 bits, as in the entry's getter.
  struct StubFile {
    std::string mURI;
    std::u16string mName;
    std::string mFileURL;
    PRInt32 mSize = 0;
    PRTime mModified = 0;
    PRTime mExpires = 0;
    std::string mFingerprint;
    PRInt32 mCount = 0;
  };
  // Copies the entries in the order the store lists them. It stops at the first one that is not a
  // stub entry, so such an entry shows up as a short list in the caller's size check.
  static std::vector<StubFile> FilesOf(amIStubMetaInfo* stub) {
    std::vector<StubFile> files;
    nsCOMPtr<nsISimpleEnumerator> walk;
    EXPECT_EQ(stub->GetEntries(getter_AddRefs(walk)), NS_OK);
    bool more = false;
    while (walk && NS_SUCCEEDED(walk->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      EXPECT_EQ(walk->GetNext(getter_AddRefs(next)), NS_OK);
      nsCOMPtr<amIStubMetaInfoEntry> entry = do_QueryInterface(next);
      if (!entry) break;
      StubFile file;
      nsCOMPtr<nsIURI> url;
      entry->GetURI(file.mURI);
      entry->GetFilename(file.mName);
      entry->GetFileURL(getter_AddRefs(url));
      // An entry without a file URL leaves mFileURL empty rather than ending the walk.
      if (url) url->GetSpec(file.mFileURL);
      entry->GetFilesize(&file.mSize);
      entry->GetModified(&file.mModified);
      entry->GetExpires(&file.mExpires);
      entry->GetFingerprint(file.mFingerprint);
      entry->GetFilecount(&file.mCount);
      files.push_back(file);
    }
    return files;
  }
  nsCOMPtr<amIStubMetaInfo> OpenStub(const fs::path& path) {
    nsCOMPtr<amIMetaInfo> store;
    EXPECT_EQ(mService->OpenMetaInfo(LocalFile(path), getter_AddRefs(store)), NS_OK) << path;
    // do_QueryInterface takes a null store and gives null, so a failed open reaches the caller as
    // a null stub after the EXPECT has reported the path.
    return do_QueryInterface(store);
  }
  // Gives an empty string when the store has no location.
  static std::string LocationOf(amIMetaInfo* store) {
    nsCOMPtr<nsIURL> location;
    EXPECT_EQ(store->GetLocation(getter_AddRefs(location)), NS_OK);
    nsCString spec;
    if (location) location->GetSpec(spec);
    return spec;
  }
};

TEST_F(ParcelSendingTest, APackageGetsItsStubSlipAndTrackerEntry) {
  const std::string servant = ServantId();
  auto package = Pack("Photos", "Holidays");
  package->mTotalSize = 5000000000LL + 1234;  // only the low 32 bits fit the stub
  package->mFileCount = 12;

  nsCOMPtr<amIMetaInfoPointer> pointer;
  // The slip is made first; TrackSentParcel then works with the same package, and both share one
  // stub.
  ASSERT_EQ(mManager->CreatePickupSlip(package, getter_AddRefs(pointer)), NS_OK);
  nsCString uri;
  ASSERT_EQ(mManager->TrackSentParcel(package, uri), NS_OK);

  const fs::path folder = SharedParcels() / "Holidays";
  EXPECT_EQ(uri, FileURL(folder / "Photos.stub"));
  nsCOMPtr<amIStubMetaInfo> stub = OpenStub(folder / "Photos.stub");
  ASSERT_TRUE(stub);
  EXPECT_EQ(LocationOf(stub), "pickup://" + servant + "/Holidays/Photos.stub");
  const std::vector<StubFile> files = FilesOf(stub);
  ASSERT_EQ(files.size(), 1u);
  // The entry is named by its public pickup address, while its file URL points to the archive on
  // this machine. The recipient uses the first, the sending side needs the second.
  EXPECT_EQ(files[0].mURI, "pickup://" + servant + "/Holidays/Photos.stub?parc=Photos.parc");
  EXPECT_EQ(files[0].mName, u"Photos.parc");
  EXPECT_EQ(files[0].mFileURL, FileURL(folder / "Photos.parc"));
  // 5000001234 does not fit 32 bits. Less 4294967296 it leaves 705033938, and both sides are cast
  // to PRUint32 to compare just that part.
  EXPECT_EQ(static_cast<PRUint32>(files[0].mSize), static_cast<PRUint32>(package->mTotalSize));
  EXPECT_EQ(files[0].mCount, 12);
  EXPECT_EQ(files[0].mModified, kNow);
  // CreatePickupSlip takes no lifetime, so this is the default of seven days.
  EXPECT_EQ(files[0].mExpires, kNow + 7 * kDay);
  EXPECT_EQ(files[0].mFingerprint, package->mDigest);
  if (parcels_test::HaveRapper()) {
    EXPECT_TRUE(parcels_test::RapperReads(folder / "Photos.stub"));
  }

  // The slip beside it is the pointer's.
  char* text = nullptr;
  // The text is allocated for the caller, who has to release it with NS_Free; it is copied into a
  // string first.
  ASSERT_EQ(pointer->GetPickupSlip(&text), NS_OK);
  const std::string slip(text);
  NS_Free(text);
  EXPECT_EQ(ReadFile(folder / "Photos.slip"), slip);
  // rfind from position 0 can match only at the start, so this tests that the slip begins with the
  // marker.
  EXPECT_EQ(slip.rfind(kPickupSlipBegin, 0), 0u);

  // The tracker entry.
  nsCOMPtr<nsISupports> found;
  // The tracker finds the entry by the URI that TrackSentParcel returned, the file URL of the
  // stub.
  ASSERT_EQ(Tracker()->GetEntry(uri, getter_AddRefs(found)), NS_OK);
  nsCOMPtr<amIParcelTrackerEntry> entry = do_QueryInterface(found);
  ASSERT_TRUE(entry);
  PRUint16 type = 0;
  PRUint16 status = 0;
  PRTime date = 0;
  nsCOMPtr<nsIURL> target;
  nsString path;
  entry->GetEntryType(&type);
  entry->GetEntryStatus(&status);
  entry->GetActivityDate(&date);
  entry->GetActivityTarget(getter_AddRefs(target));
  entry->GetLocalPath(path);
  EXPECT_EQ(type, amIParcelTrackerEntry::TYPE_SENT);
  EXPECT_EQ(status, amIParcelTrackerEntry::STATUS_ACTIVE);
  EXPECT_EQ(date, kNow);
  nsCString targetSpec;
  target->GetSpec(targetSpec);
  EXPECT_EQ(targetSpec, "pickup://" + servant + "/Holidays/Photos.stub?parc=Photos.parc");
  EXPECT_EQ(path, NS_ConvertUTF8toUTF16((folder / "Photos.parc").string()));
  EXPECT_EQ(ActiveCount(), 1u);
}

TEST_F(ParcelSendingTest, TheLifetimeSetsTheExpiry) {
  for (PRUint32 days : {0u, 1u, 30u}) {
    SCOPED_TRACE(days);
    // Each lifetime gets its own name and folder, so no round meets the stub of the one before.
    auto package = Pack("L" + std::to_string(days), "life" + std::to_string(days));
    nsCOMPtr<amIStubMetaInfo> stub;
    ASSERT_EQ(mManager->CreateParcelStub(package, days, getter_AddRefs(stub)), NS_OK);
    const std::vector<StubFile> files = FilesOf(stub);
    ASSERT_EQ(files.size(), 1u);
    // With 0 days the parcel expires at the moment it is made; 30 days gives kNow plus 30 times
    // kDay.
    EXPECT_EQ(files[0].mExpires, kNow + days * kDay);
  }
}

TEST_F(ParcelSendingTest, ASecondStubForThePackageReplacesTheFirst) {
  auto package = Pack("Photos", "Holidays");
  nsCOMPtr<amIStubMetaInfo> first;
  ASSERT_EQ(mManager->CreateParcelStub(package, 2, getter_AddRefs(first)), NS_OK);
  nsCOMPtr<amIStubMetaInfo> second;
  ASSERT_EQ(mManager->CreateParcelStub(package, 5, getter_AddRefs(second)), NS_OK);
  nsCOMPtr<amIMetaInfoPointer> pointer;
  // The slip has to take over the stub that is already there. Its expiry of 5 days tells the cases
  // apart: 2 would be the replaced stub, 7 a new one with the default lifetime.
  ASSERT_EQ(mManager->CreatePickupSlip(package, getter_AddRefs(pointer)), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> entries;
  pointer->GetEntries(getter_AddRefs(entries));
  nsCOMPtr<nsISupports> next;
  entries->GetNext(getter_AddRefs(next));
  nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(next);
  ASSERT_TRUE(entry);
  PRTime expires = 0;
  entry->GetExpires(&expires);
  EXPECT_EQ(expires, kNow + 5 * kDay);
  // Reads the file again, since the replacement has to have reached the disk as well as the
  // manager's memory.
  EXPECT_EQ(FilesOf(OpenStub(SharedParcels() / "Holidays" / "Photos.stub"))[0].mExpires,
            kNow + 5 * kDay);

  // Another package's stub file of the same name is never replaced.
  auto stranger = new FakePackage("Photos", package->mArchive, "another packing run");
  // Takes a reference before the raw pointer is passed on; otherwise a callee that adds and drops
  // one would delete the package.
  nsCOMPtr<amIParcelPackage> hold(stranger);
  nsCOMPtr<amIStubMetaInfo> third;
  // Name and archive are the same as before, but the package comes from another run. The match
  // therefore cannot rest on the path, and the existing stub stays.
  EXPECT_EQ(mManager->CreateParcelStub(stranger, 9, getter_AddRefs(third)),
            NS_ERROR_FILE_ALREADY_EXISTS);
}

TEST_F(ParcelSendingTest, FolderAndParcelNamesWithBlanksAndOtherCharactersWork) {
  const std::string servant = ServantId();
  // Blanks, non-ASCII letters and characters with a meaning in URLs or in a shell, each in the
  // folder as well as the parcel name. On disk they have to appear exactly as written.
  const std::pair<std::string, std::string> names[] = {
      {"Holiday pics", "Beach day"},
      {"\u00c9t\u00e9 \u6587\u4ef6", "Z\u00fcrich"},
      {"a;b$(c)&d|e'f`g!h*", "x y; rm -rf $HOME"},
  };
  for (const auto& [folder, name] : names) {
    SCOPED_TRACE(folder + " / " + name);
    auto package = Pack(name, folder);
    nsCOMPtr<amIMetaInfoPointer> pointer;
    ASSERT_EQ(mManager->CreatePickupSlip(package, getter_AddRefs(pointer)), NS_OK);
    nsCString uri;
    ASSERT_EQ(mManager->TrackSentParcel(package, uri), NS_OK);
    const fs::path stubPath = SharedParcels() / folder / (name + ".stub");
    EXPECT_EQ(uri, FileURL(stubPath));
    EXPECT_TRUE(fs::exists(SharedParcels() / folder / (name + ".slip")));

    // The pickup address escapes the names; the pointer carries them plain.
    nsCOMPtr<amIStubMetaInfo> stub = OpenStub(stubPath);
    const std::string location = LocationOf(stub);
    EXPECT_EQ(location.find(' '), std::string::npos) << location;
    // Unescaping has to give back the original names, which shows that escaping lost nothing and
    // was not applied twice.
    EXPECT_EQ(NS_UnescapeURL(location),
              "pickup://" + servant + "/" + folder + "/" + name + ".stub");
    nsCOMPtr<nsIURI> pointerLocation;
    ASSERT_EQ(pointer->GetLocation(getter_AddRefs(pointerLocation)), NS_OK);
    nsCString pointerSpec;
    pointerLocation->GetSpec(pointerSpec);
    EXPECT_EQ(NS_UnescapeURL(pointerSpec), NS_UnescapeURL(location));
    if (parcels_test::HaveRapper()) {
      EXPECT_TRUE(parcels_test::RapperReads(stubPath));
    }
  }
  if (parcels_test::HaveRapper()) {
    EXPECT_TRUE(parcels_test::RapperReads(Profile() / "parctrack.rdf"));
  }
  // One tracked parcel for each of the three pairs, so no two were taken for the same.
  EXPECT_EQ(ActiveCount(), 3u);
}

TEST_F(ParcelSendingTest, APackageOutsideTheArchiveFolderIsNotTracked) {
  // Two levels down: the stub's address names only the last folder.
  auto deep = Pack("Deep", "outer/inner");
  nsCString uri;
  // No slip was made first, so TrackSentParcel writes the stub itself. The address then says
  // "inner/Deep.stub", which leads to a place straight under the archive folder where no such file
  // lies, and the call fails.
  EXPECT_EQ(mManager->TrackSentParcel(deep, uri), NS_ERROR_FILE_NOT_FOUND);
  auto elsewhere = Pack("Else", "pkg", mRoot / "elsewhere");
  EXPECT_EQ(mManager->TrackSentParcel(elsewhere, uri), NS_ERROR_FILE_NOT_FOUND);
  // uri is shared by both calls and has to stay empty, so a caller cannot take a failed parcel's
  // key for a tracked one.
  EXPECT_TRUE(uri.empty());
  EXPECT_TRUE(TrackedList().empty());
  EXPECT_EQ(ActiveCount(), 0u);
  // The stubs were written all the same.
  EXPECT_TRUE(fs::exists(SharedParcels() / "outer" / "inner" / "Deep.stub"));
}

TEST_F(ParcelSendingTest, ASlipThatCannotBeWrittenIsAFailure) {
  auto package = Pack("Photos", "Holidays");
  // A folder where the slip should go.
  fs::create_directories(SharedParcels() / "Holidays" / "Photos.slip");
  nsCOMPtr<amIMetaInfoPointer> pointer;
  // A directory already has the slip's name, so the file cannot be opened for writing. The call
  // has to fail as a whole and hand out no pointer, since the caller would otherwise think the
  // slip was there.
  EXPECT_TRUE(NS_FAILED(mManager->CreatePickupSlip(package, getter_AddRefs(pointer))));
  EXPECT_FALSE(pointer);
  // What stood in the way is left in place, not deleted to make room.
  EXPECT_TRUE(fs::is_directory(SharedParcels() / "Holidays" / "Photos.slip"));
}

TEST_F(ParcelSendingTest, MissingPackagesAndRequestsAreRefused) {
  nsCOMPtr<amIMetaInfoPointer> pointer;
  nsCOMPtr<amIStubMetaInfo> stub;
  nsCString uri;
  EXPECT_EQ(mManager->CreatePickupSlip(nullptr, getter_AddRefs(pointer)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mManager->CreateParcelStub(nullptr, 7, getter_AddRefs(stub)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mManager->TrackSentParcel(nullptr, uri), NS_ERROR_NULL_POINTER);
  auto package = Pack("P", "f");
  // The package is valid here, so the null result argument alone causes the error.
  EXPECT_EQ(mManager->CreatePickupSlip(package, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mManager->CreateParcelStub(package, 7, nullptr), NS_ERROR_NULL_POINTER);

  nsCOMPtr<amIParcelPackage> requestless = new RequestlessPackage();
  // A real object this time, so it passes the null check and fails one step later, where the
  // manager looks for the request.
  EXPECT_EQ(mManager->CreatePickupSlip(requestless, getter_AddRefs(pointer)), NS_ERROR_FAILURE);
  EXPECT_EQ(mManager->TrackSentParcel(requestless, uri), NS_ERROR_FAILURE);
}

TEST_F(ParcelSendingTest, AServantIdThatCannotBeHadStopsTheStub) {
  // Has to be set before the stub is made. The servant id is the host part of the pickup address,
  // so without a valid one there is no address to write.
  Prefs()->SetCharPref("dovrane.servant.address", "not an address");
  auto package = Pack("P", "f");
  nsCOMPtr<amIStubMetaInfo> stub;
  EXPECT_EQ(mManager->CreateParcelStub(package, 7, getter_AddRefs(stub)), NS_ERROR_INVALID_ARG);
  // The failure has to come before the file is written; a stub without a usable address must not
  // stay behind.
  EXPECT_FALSE(fs::exists(SharedParcels() / "f" / "P.stub"));
}

TEST_F(ParcelSendingTest, APackageFromThePackerIsSentWithItsDigest) {
  const std::string servant = ServantId();
  const fs::path sources = mRoot / "to send";
  fs::create_directories(sources / "album");
  WriteFile(sources / "album" / "beach 1.jpg", std::string(5000, 'b'));
  WriteFile(sources / "notes \u00e9t\u00e9.txt", "notes");
  nsCOMPtr<amIParcelPacker> packer = do_GetService(AM_PARCELPACKER_CID);
  ASSERT_TRUE(packer);
  nsCOMPtr<nsILocalFile> archiveFolder;
  ASSERT_EQ(mManager->GetArchiveDirectory(getter_AddRefs(archiveFolder)), NS_OK);
  // This array holds the references, while raw below is the plain pointer array that PackNow
  // takes. files has to outlive the call.
  nsCOMPtr<nsIFile> files[] = {LocalFile(sources / "album"),
                               LocalFile(sources / "notes \u00e9t\u00e9.txt")};
  nsIFile* raw[] = {files[0], files[1]};
  nsCOMPtr<amIParcelPackage> package;
  ASSERT_EQ(packer->PackNow("Summer 2026", archiveFolder, 2, raw, amIParcelPacker::NO_SIZE_LIMIT,
                            nullptr, getter_AddRefs(package)),
            NS_OK);
  nsCOMPtr<nsIFile> archive;
  ASSERT_EQ(package->GetArchiveFile(getter_AddRefs(archive)), NS_OK);
  nsCString digest;
  ASSERT_EQ(package->GetArchiveDigest(digest), NS_OK);
  PRUint32 count = 0;
  package->GetFileCount(&count);
  PRInt64 size = 0;
  package->GetTotalSize(&size);

  nsCOMPtr<amIMetaInfoPointer> pointer;
  ASSERT_EQ(mManager->CreatePickupSlip(package, getter_AddRefs(pointer)), NS_OK);
  nsCString uri;
  ASSERT_EQ(mManager->TrackSentParcel(package, uri), NS_OK);

  // The packer chooses the folder for the archive, so its name is read back from the archive's
  // parent instead of being assumed.
  nsCOMPtr<nsIFile> folder;
  archive->GetParent(getter_AddRefs(folder));
  nsCString folderName;
  folder->GetNativeLeafName(folderName);
  const fs::path packageFolder = SharedParcels() / folderName;
  EXPECT_EQ(uri, FileURL(packageFolder / "Summer 2026.stub"));
  EXPECT_TRUE(fs::exists(packageFolder / "Summer 2026.slip"));
  nsCOMPtr<amIStubMetaInfo> stub = OpenStub(packageFolder / "Summer 2026.stub");
  EXPECT_EQ(NS_UnescapeURL(LocationOf(stub)),
            "pickup://" + servant + "/" + folderName + "/Summer 2026.stub");
  const std::vector<StubFile> stubFiles = FilesOf(stub);
  ASSERT_EQ(stubFiles.size(), 1u);
  EXPECT_EQ(stubFiles[0].mFingerprint, digest);
  EXPECT_EQ(stubFiles[0].mCount, static_cast<PRInt32>(count));
  // The archive is small, so unlike in the 5 GB case above the size fits the 32-bit field
  // unchanged.
  EXPECT_EQ(stubFiles[0].mSize, static_cast<PRInt32>(size));
  // Two items were passed, a folder and a file. The folder counts by its content, one picture,
  // which with the notes makes 2.
  EXPECT_EQ(count, 2u);
  nsCString archivePath;
  archive->GetNativePath(archivePath);
  // The size reported is that of the finished archive on disk, not the sum of the source files.
  EXPECT_EQ(static_cast<std::uintmax_t>(size), fs::file_size(archivePath));
  // The slip's pointer carries the digest to the recipient.
  nsCOMPtr<nsISimpleEnumerator> entries;
  pointer->GetEntries(getter_AddRefs(entries));
  nsCOMPtr<nsISupports> next;
  entries->GetNext(getter_AddRefs(next));
  nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(next);
  ASSERT_TRUE(entry);
  nsCOMPtr<amIByteStreamBuffer> extra;
  ASSERT_EQ(entry->GetExtraData(getter_AddRefs(extra)), NS_OK);
  amParcelDigest carried{};
  // Decodes the digest from the pointer's extra data as a recipient would. Formatted again, it has
  // to equal the packer's text, so nothing was lost between package, stub and slip.
  ASSERT_EQ(amDecodeParcelDigestRecords(extra, carried), amParcelDigestFound::kDigest);
  EXPECT_EQ(amFormatParcelFingerprint(carried), digest);
}

}  // namespace
