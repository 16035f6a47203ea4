/*
 * Checks the directory provider that answers the two parcel folder keys, first through GetFile and
 * then through the directory service. The fixture points XDG_DATA_HOME into the test's temporary
 * folder and registers the shared data provider, because the parcel provider depends on it for the
 * parent folder: once it is unregistered, the parcel lookup fails. The parcel folder is made
 * during a lookup, so the tests look at the disk as well as at the returned file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "appcore/parcels/amParcelDirectoryProvider.h"
#include "platform/services/nsIProperties.h"
#include "siblings/shareddata/amSharedDataProvider.h"
#include "tests/parcels/parcels_test_support.h"
#include "tests/platform/intl_test_support.h"

namespace {

namespace fs = std::filesystem;

class ParcelDirectoryProviderTest : public ParcelStoresTest {
 protected:
  void SetUp() override {
    ParcelStoresTest::SetUp();
    // The user's data folder for dovrane, in the temporary folder.
    mDataHome.Set((mRoot / "shared data").c_str());
    mShared = mRoot / "shared data" / "dovrane";
    // Made after XDG_DATA_HOME is set, so that it cannot pick up the real user's folder, whether
    // it reads the variable now or at a lookup.
    ASSERT_EQ(amSharedDataProvider_Create(nullptr, NS_GET_IID(nsIDirectoryServiceProvider),
                                          getter_AddRefs(mSharedProvider)),
              NS_OK);
    nsCOMPtr<nsIDirectoryService> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
    ASSERT_TRUE(directories);
    ASSERT_EQ(directories->RegisterProvider(mSharedProvider), NS_OK);
    mProvider = do_CreateInstance(AM_PARCELDIRECTORYPROVIDER_CONTRACTID);
    ASSERT_TRUE(mProvider);
  }
  void TearDown() override {
    // Both component references go before the base class tears down, so that neither outlives what
    // the base set up.
    mProvider = nullptr;
    mSharedProvider = nullptr;
    ParcelStoresTest::TearDown();
  }

  ScopedEnvironment mDataHome{"XDG_DATA_HOME", nullptr};
  fs::path mShared;
  nsCOMPtr<nsIDirectoryServiceProvider> mSharedProvider;
  nsCOMPtr<nsIDirectoryServiceProvider> mProvider;
};

TEST_F(ParcelDirectoryProviderTest, BothParcelKeysAnswerTheSharedParcelsFolder) {
  const fs::path expected = mShared / "Shared Parcels";
  for (const char* key : {"AppParcelDestination", "AppParcelDownload"}) {
    SCOPED_TRACE(key);
    // Each key has to create the folder by itself; without this the second key would find the
    // folder of the first.
    fs::remove_all(expected);
    bool persistent = false;
    nsCOMPtr<nsIFile> folder;
    ASSERT_EQ(mProvider->GetFile(key, &persistent, getter_AddRefs(folder)), NS_OK);
    EXPECT_TRUE(persistent);
    nsCString path;
    folder->GetNativePath(path);
    EXPECT_EQ(path, expected.string());
    ASSERT_TRUE(fs::is_directory(expected));
    // 0775, less what the user's umask takes away.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The mask can only be read by setting it, hence the pair of calls above. With a umask of 022
    // the expected mode is 0775 & ~022 = 0755.
    EXPECT_EQ(static_cast<unsigned>(fs::status(expected).permissions() & fs::perms::all),
              0775u & ~static_cast<unsigned>(mask));
  }
  // An existing folder is handed out as it is, content and all.
  parcels_test::LocalFile(expected / "kept.txt")->Create(nsIFile::NORMAL_FILE_TYPE, 0644);
  nsCOMPtr<nsIFile> folder;
  // The persistent flag is optional: a null pointer for it does not fail the lookup.
  ASSERT_EQ(mProvider->GetFile("AppParcelDownload", nullptr, getter_AddRefs(folder)), NS_OK);
  EXPECT_TRUE(fs::exists(expected / "kept.txt"));
}

TEST_F(ParcelDirectoryProviderTest, OtherKeysAreLeftToTheNextProvider) {
  // Wrong case, one letter too many, another provider's key and an empty key: the match is exact
  // and on the whole key.
  for (const char* key : {"appparceldownload", "AppParcelDownloads", "ProfD", ""}) {
    SCOPED_TRACE(key);
    bool persistent = false;
    nsCOMPtr<nsIFile> folder;
    EXPECT_EQ(mProvider->GetFile(key, &persistent, getter_AddRefs(folder)), NS_ERROR_FAILURE);
    EXPECT_FALSE(folder);
    // The flag is written even for a refused key, so its value says nothing about success.
    EXPECT_TRUE(persistent);
  }
  // Refused keys leave no trace on disk; not even the parent folder is made.
  EXPECT_FALSE(fs::exists(mShared));
  nsCOMPtr<nsIFile> folder;
  EXPECT_EQ(mProvider->GetFile(nullptr, nullptr, getter_AddRefs(folder)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mProvider->GetFile("AppParcelDownload", nullptr, nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ParcelDirectoryProviderTest, TheDirectoryServiceFindsItThroughItsCategory) {
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  nsCOMPtr<nsIFile> folder;
  // The test never registers mProvider with the service, so the service has to find the component
  // on its own.
  ASSERT_EQ(directories->Get("AppParcelDestination", NS_GET_IID(nsIFile), getter_AddRefs(folder)),
            NS_OK);
  nsCString path;
  folder->GetNativePath(path);
  EXPECT_EQ(path, (mShared / "Shared Parcels").string());
}

TEST_F(ParcelDirectoryProviderTest, WithoutTheSharedDataFolderThereIsNoParcelFolder) {
  nsCOMPtr<nsIDirectoryService> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  ASSERT_EQ(directories->UnregisterProvider(mSharedProvider), NS_OK);
  nsCOMPtr<nsIFile> folder;
  EXPECT_TRUE(NS_FAILED(mProvider->GetFile("AppParcelDownload", nullptr, getter_AddRefs(folder))));
  EXPECT_FALSE(folder);
}

TEST_F(ParcelDirectoryProviderTest, AFolderThatCannotBeMadeIsAFailure) {
  // A file where the folder should go.
  fs::create_directories(mShared.parent_path());
  // With a regular file in the place of the data folder, no "Shared Parcels" can be created below
  // it.
  WriteFile(mShared, "not a folder");
  nsCOMPtr<nsIFile> folder;
  EXPECT_TRUE(NS_FAILED(mProvider->GetFile("AppParcelDownload", nullptr, getter_AddRefs(folder))));
  EXPECT_FALSE(folder);
}

}  // namespace
