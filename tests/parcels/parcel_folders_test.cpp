/*
 * Checks where the parcel manager keeps its four folders and which folders on disk removing a
 * parcel may delete. The folder tests run getters and setters through a table of member pointers
 * and compare the results with the stored preferences. The removal tests write an entry with a
 * chosen local path straight into the tracker store, call RemoveParcel, then look at the result
 * code, the disk and the tracker. A refused deletion still drops the entry, so a loop can use the
 * same parcel name again for its next case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/parcels/amParcelManager.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "platform/services/nsIProperties.h"
#include "tests/parcels/parcel_manager_test_support.h"

namespace {

namespace fs = std::filesystem;
using parcels_test::FileURL;
using parcels_test::LocalFile;
using parcels_test::MakeURL;

using Getter = nsresult (amParcelManager::*)(nsILocalFile**);
using Setter = nsresult (amParcelManager::*)(nsIFile*);

// Ties a preference name to the getter and setter that must work on it, so that one loop can put
// every folder through the same checks.
struct Folder {
  const char* mPreference;
  Getter mGet;
  Setter mSet;
};

const Folder kFolders[] = {
    {"dovrane.parcel.archive.directory", &amParcelManager::GetArchiveDirectory,
     &amParcelManager::SetArchiveDirectory},
    {"dovrane.parcel.download.directory", &amParcelManager::GetDownloadDirectory,
     &amParcelManager::SetDownloadDirectory},
    {"dovrane.parcel.default.directory", &amParcelManager::GetDefaultDirectory,
     &amParcelManager::SetDefaultDirectory},
    {"dovrane.parcel.extract.directory", &amParcelManager::GetExtractDirectory,
     &amParcelManager::SetExtractDirectory},
};

class ParcelFoldersTest : public ParcelManagerTest {
 protected:
  // EXPECT is used since gtest's ASSERT macros return without a value and so don't compile in a
  // function that returns a string. A null folder gives an empty path, which makes the caller's
  // comparison fail instead of crashing the test.
  std::string PathOf(Getter getter) {
    nsCOMPtr<nsILocalFile> folder;
    EXPECT_EQ((mManager.get()->*getter)(getter_AddRefs(folder)), NS_OK);
    nsCString path;
    if (folder) folder->GetNativePath(path);
    return path;
  }
  // Reads the stored text itself, not the folder a getter makes of it, so a setter's effect can be
  // told apart from a getter's fallback.
  std::string Pref(const char* name) {
    nsCString value;
    Prefs()->GetCharPref(name, value);
    return value;
  }

  // A parcel in the tracker store whose local file is `localPath`, written
  // as anyone who can write parctrack.rdf could.
  std::string TrackByHand(const std::string& name, const fs::path& localPath) {
    nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
    const std::string uri = "file:///hand/" + name + ".stub";
    entry->SetURI(uri);
    entry->SetEntryType(amIParcelTrackerEntry::TYPE_PICKED_UP);
    entry->SetEntryStatus(amIParcelTrackerEntry::STATUS_ACTIVE);
    entry->SetActivityTarget(MakeURL("pickup://s/" + name + "/x.stub?parc=x.parc"));
    entry->SetLocalPath(NS_ConvertUTF8toUTF16(localPath.string()));
    EXPECT_EQ(Tracker()->PutEntry(entry), NS_OK);
    return uri;
  }
};

TEST_F(ParcelFoldersTest, WithoutPreferencesTheParcelFoldersAreTheSharedParcelsFolder) {
  EXPECT_EQ(PathOf(&amParcelManager::GetDownloadDirectory), SharedParcels().string());
  EXPECT_EQ(PathOf(&amParcelManager::GetArchiveDirectory), SharedParcels().string());
  // The folder must exist on disk once the getters have answered, not merely be named by them.
  EXPECT_TRUE(fs::is_directory(SharedParcels()));

  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  // These two folders have other fallbacks than the shared parcels folder. The expected paths are
  // asked of the directory service, so the test writes down no path of its own.
  for (const auto& [getter, key] : {std::pair{&amParcelManager::GetDefaultDirectory, "DeskP"},
                                    std::pair{&amParcelManager::GetExtractDirectory, "Pers"}}) {
    SCOPED_TRACE(key);
    nsCOMPtr<nsIFile> expected;
    ASSERT_EQ(directories->Get(key, NS_GET_IID(nsIFile), getter_AddRefs(expected)), NS_OK);
    nsCString path;
    expected->GetNativePath(path);
    EXPECT_EQ(PathOf(getter), path);
  }
  EXPECT_EQ(mManager->GetDownloadDirectory(nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ParcelFoldersTest, ASetterKeepsAFolderAndTheFolderOfAFile) {
  // The spaces and the accented letter must come through the preference and back unchanged.
  const fs::path folder = mRoot / "my parcels \u00e9";
  fs::create_directories(folder);
  WriteFile(folder / "a file.txt", "x");
  for (const Folder& each : kFolders) {
    SCOPED_TRACE(each.mPreference);
    ASSERT_EQ((mManager.get()->*each.mSet)(LocalFile(folder)), NS_OK);
    EXPECT_EQ(Pref(each.mPreference), folder.string());
    EXPECT_EQ(PathOf(each.mGet), folder.string());

    // Given a file, the setter stores its parent, so the preference has the same value as after
    // the call with the folder itself.
    ASSERT_EQ((mManager.get()->*each.mSet)(LocalFile(folder / "a file.txt")), NS_OK);
    EXPECT_EQ(Pref(each.mPreference), folder.string());
    // A path that does not exist yet: its folder is meant, and nothing is made.
    ASSERT_EQ((mManager.get()->*each.mSet)(LocalFile(mRoot / "later" / "x")), NS_OK);
    EXPECT_EQ(Pref(each.mPreference), (mRoot / "later").string());
    EXPECT_FALSE(fs::exists(mRoot / "later"));
    EXPECT_EQ((mManager.get()->*each.mSet)(nullptr), NS_ERROR_NULL_POINTER);
  }
}

TEST_F(ParcelFoldersTest, KeepingExpiredParcelsIsAPreferenceWithoutDefault) {
  bool keep = true;
  // With no preference set the getter fails instead of answering false, so a caller has to check
  // the result before it uses the value.
  EXPECT_TRUE(NS_FAILED(mManager->GetKeepExpired(&keep)));
  ASSERT_EQ(mManager->SetKeepExpired(true), NS_OK);
  ASSERT_EQ(mManager->GetKeepExpired(&keep), NS_OK);
  EXPECT_TRUE(keep);
  // The variable still holds true from the read before, so the false expected below can only come
  // from the getter writing it.
  ASSERT_EQ(mManager->SetKeepExpired(false), NS_OK);
  ASSERT_EQ(mManager->GetKeepExpired(&keep), NS_OK);
  EXPECT_FALSE(keep);
  EXPECT_EQ(mManager->GetKeepExpired(nullptr), NS_ERROR_NULL_POINTER);
}

// Where a tracked parcel's file says it is, and whether removing the parcel
// may delete the folder that holds it.
struct RemovalCase {
  const char* mWhat;
  // A function, because both folders are known only once the fixture has set up its root.
  std::function<fs::path(const fs::path& downloads, const fs::path& outside)> mLocalPath;
  bool mDeleted;
};

TEST_F(ParcelFoldersTest, OnlyAParcelFolderInsideOurFoldersIsEverDeleted) {
  const fs::path downloads = SharedParcels();
  const fs::path outside = mRoot / "outside";
  fs::create_directories(downloads);
  fs::create_directories(outside / "mine");
  WriteFile(outside / "mine" / "precious.txt", "keep me");
  fs::create_directories(downloads / "linked");
  // The link's path lies inside the download folder while the folder it leads to lies outside. The
  // file in that folder shows whether a removal followed the link.
  fs::create_symlink(outside / "mine", downloads / "link to mine");

  // With no preferences set, the download and archive folders are one, so both name forms can be
  // deleted here. A dated name needs an eight-digit date, a time on a 12-hour clock and " - "
  // after the bracket: 0930AM passes, 1330PM does not, and the text after the dash may be empty. A
  // package name ends in 16 Base32 characters: "abcdefghijklmn23" passes, while "abcdefghijklmn01"
  // fails because 0 and 1 are not in that alphabet.
  const RemovalCase cases[] = {
      {"a pickup's dated folder in the download folder",
       [](const fs::path& d, const fs::path&) { return d / "[20260310-0930AM] - P" / "P.parc"; },
       true},
      {"a numbered dated folder",
       [](const fs::path& d, const fs::path&) {
         return d / "[20261231-1259PM] - P (2)" / "P.parc";
       },
       true},
      {"a package folder in the archive folder (here the same)",
       [](const fs::path& d, const fs::path&) { return d / "P-abcdefghijklmn23" / "P.parc"; },
       true},
      {"a folder of the user's right in the download folder",
       [](const fs::path& d, const fs::path&) { return d / "Taxes" / "x"; }, false},
      {"a name almost like a dated one",
       [](const fs::path& d, const fs::path&) { return d / "[2026031-0930AM] - P" / "x"; }, false},
      {"a dated folder of an archive named .parc (no name left)",
       [](const fs::path& d, const fs::path&) { return d / "[20260310-0930AM] - " / ".parc"; },
       true},
      {"a dated stamp alone",
       [](const fs::path& d, const fs::path&) { return d / "[20260310-0930AM]" / "x"; }, false},
      {"a dated stamp at 13 o'clock",
       [](const fs::path& d, const fs::path&) { return d / "[20260310-1330PM] - P" / "x"; },
       false},
      {"a package name with a letter outside Base32",
       [](const fs::path& d, const fs::path&) { return d / "P-abcdefghijklmn01" / "x"; }, false},
      {"a file right in the download folder (the folder itself)",
       [](const fs::path& d, const fs::path&) { return d / "P.parc"; }, false},
      {"a folder elsewhere", [](const fs::path&, const fs::path& o) { return o / "mine" / "x"; },
       false},
      {"a folder deeper in the download folder (one of the user's own)",
       [](const fs::path& d, const fs::path&) { return d / "Taxes" / "2025" / "x"; }, false},
      {"a way out with ..",
       [](const fs::path& d, const fs::path&) {
         // The text begins with the download folder, so comparing prefixes would take it for
         // inside, yet the two steps up leave that folder.
         return d / ".." / ".." / "outside" / "mine" / "x";
       },
       false},
      {"a link in the download folder to a folder elsewhere",
       [](const fs::path& d, const fs::path&) { return d / "link to mine" / "x"; }, false},
      {"the root", [](const fs::path&, const fs::path&) { return fs::path("/x"); }, false},
  };
  for (const RemovalCase& test : cases) {
    SCOPED_TRACE(test.mWhat);
    const fs::path localPath = test.mLocalPath(downloads, outside);
    std::error_code ec;
    // Only the parent folder is made, as that is what a removal deletes; the file itself may be
    // missing. The error code keeps a failure here from throwing and ending the remaining cases.
    fs::create_directories(localPath.parent_path(), ec);
    const std::string uri = TrackByHand("case", localPath);
    const nsresult rv = mManager->RemoveParcel(uri);
    EXPECT_EQ(NS_SUCCEEDED(rv), test.mDeleted) << NS_ErrorName(rv);
    if (test.mDeleted) {
      EXPECT_FALSE(fs::exists(localPath.parent_path()));
    } else {
      // A refusal has this one code, so a removal that failed for another reason does not pass as
      // one.
      EXPECT_EQ(rv, NS_ERROR_FILE_ACCESS_DENIED);
    }
    // The parcel is forgotten either way; what lies outside stays.
    bool tracked = true;
    ASSERT_EQ(mManager->IsTracked(uri, &tracked), NS_OK);
    EXPECT_FALSE(tracked);
    EXPECT_EQ(ReadFile(outside / "mine" / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory(downloads));
  }
  // Refused cases in the loop made these folders, so they must still be there at the end.
  EXPECT_TRUE(fs::is_directory(downloads / "Taxes" / "2025"));
  EXPECT_TRUE(fs::is_directory(downloads / "P-abcdefghijklmn01"));
}

TEST_F(ParcelFoldersTest, LinksInsideAParcelFolderAreRemovedNotFollowed) {
  const fs::path outside = mRoot / "outside";
  fs::create_directories(outside / "album");
  WriteFile(outside / "album" / "photo.jpg", "photo");
  WriteFile(outside / "notes.txt", "notes");
  const fs::path folder = SharedParcels() / "[20260310-0930AM] - P";
  fs::create_directories(folder);
  WriteFile(folder / "P.parc", "archive");
  // One link leads to a folder and one to a file. A recursive delete that followed the first would
  // empty the album.
  fs::create_symlink(outside / "album", folder / "album link");
  fs::create_symlink(outside / "notes.txt", folder / "notes link");

  // Another folder for the archive preference: both roots count.
  const fs::path archive = mRoot / "archive";
  const fs::path package = archive / PackageFolder("pkg");
  fs::create_directories(package);
  WriteFile(package / "Q.parc", "q");
  // This must come before the removals: the second parcel lies under this folder alone and would
  // otherwise be refused as outside.
  ASSERT_EQ(mManager->SetArchiveDirectory(LocalFile(archive)), NS_OK);

  ASSERT_EQ(mManager->RemoveParcel(TrackByHand("p", folder / "P.parc")), NS_OK);
  ASSERT_EQ(mManager->RemoveParcel(TrackByHand("q", package / "Q.parc")), NS_OK);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(package));
  // The archive folder stays even though the only folder in it has just been deleted.
  EXPECT_TRUE(fs::is_directory(archive));
  EXPECT_EQ(ReadFile(outside / "album" / "photo.jpg"), "photo");
  EXPECT_EQ(ReadFile(outside / "notes.txt"), "notes");
}

TEST_F(ParcelFoldersTest, EachFolderLosesOnlyFoldersOfItsOwnParcels) {
  // The download folder a broad one, such as the home folder; the archive
  // folder another.
  const fs::path downloads = mRoot / "home";
  const fs::path archive = mRoot / "archive";
  fs::create_directories(downloads);
  fs::create_directories(archive);
  ASSERT_EQ(mManager->SetDownloadDirectory(LocalFile(downloads)), NS_OK);
  ASSERT_EQ(mManager->SetArchiveDirectory(LocalFile(archive)), NS_OK);
  struct Case {
    fs::path mLocalPath;
    bool mDeleted;
  };
  // Each root accepts one form of name: dated folders go only from the download folder, package
  // folders only from the archive folder. The same two names swapped between the roots are
  // refused.
  const Case cases[] = {
      {downloads / "[20260310-0930AM] - P" / "P.parc", true},
      {downloads / PackageFolder("P") / "P.parc", false},
      {downloads / "Taxes" / "x", false},
      {archive / PackageFolder("P") / "P.parc", true},
      {archive / "[20260310-0930AM] - P" / "P.parc", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.mLocalPath.string());
    fs::create_directories(test.mLocalPath.parent_path());
    // The file exists in every case, so a refusal comes from the folder's place and name, not from
    // something missing.
    WriteFile(test.mLocalPath, "x");
    const nsresult rv = mManager->RemoveParcel(TrackByHand("case", test.mLocalPath));
    EXPECT_EQ(rv, test.mDeleted ? NS_OK : NS_ERROR_FILE_ACCESS_DENIED) << NS_ErrorName(rv);
    EXPECT_EQ(fs::exists(test.mLocalPath.parent_path()), !test.mDeleted);
  }
}

TEST_F(ParcelFoldersTest, AFolderThatIsAlreadyGoneIsNotFound) {
  // The folder is never made, and "[x]" is no valid date stamp either. The answer is still "not
  // found" and not "access denied", so a missing folder is reported ahead of a wrong name.
  const std::string uri = TrackByHand("gone", SharedParcels() / "[x] - Gone" / "Gone.parc");
  EXPECT_EQ(mManager->RemoveParcel(uri), NS_ERROR_FILE_NOT_FOUND);
  bool tracked = true;
  ASSERT_EQ(mManager->IsTracked(uri, &tracked), NS_OK);
  EXPECT_FALSE(tracked);
}

}  // namespace
