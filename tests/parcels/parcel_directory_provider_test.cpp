#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "appcore/parcels/amParcelDirectoryProvider.h"
#include "platform/services/nsIProperties.h"
#include "tests/parcels/parcels_test_support.h"

namespace {

namespace fs = std::filesystem;

class ParcelDirectoryProviderTest : public ParcelStoresTest {
 protected:
  void SetUp() override {
    ParcelStoresTest::SetUp();
    mShared = mRoot / "shared data";
    fs::create_directories(mShared);
    mSharedProvider = new parcels_test::FolderProvider("DovraneSharedData", mShared);
    nsCOMPtr<nsIDirectoryService> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
    ASSERT_TRUE(directories);
    ASSERT_EQ(directories->RegisterProvider(mSharedProvider), NS_OK);
    mProvider = do_CreateInstance(AM_PARCELDIRECTORYPROVIDER_CONTRACTID);
    ASSERT_TRUE(mProvider);
  }
  void TearDown() override {
    mProvider = nullptr;
    mSharedProvider = nullptr;
    ParcelStoresTest::TearDown();
  }

  fs::path mShared;
  nsCOMPtr<parcels_test::FolderProvider> mSharedProvider;
  nsCOMPtr<nsIDirectoryServiceProvider> mProvider;
};

TEST_F(ParcelDirectoryProviderTest, BothParcelKeysAnswerTheSharedParcelsFolder) {
  const fs::path expected = mShared / "Shared Parcels";
  for (const char* key : {"AppParcelDestination", "AppParcelDownload"}) {
    SCOPED_TRACE(key);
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
    EXPECT_EQ(static_cast<unsigned>(fs::status(expected).permissions() & fs::perms::all),
              0775u & ~static_cast<unsigned>(mask));
  }
  // An existing folder is handed out as it is, content and all.
  parcels_test::LocalFile(expected / "kept.txt")->Create(nsIFile::NORMAL_FILE_TYPE, 0644);
  nsCOMPtr<nsIFile> folder;
  ASSERT_EQ(mProvider->GetFile("AppParcelDownload", nullptr, getter_AddRefs(folder)), NS_OK);
  EXPECT_TRUE(fs::exists(expected / "kept.txt"));
}

TEST_F(ParcelDirectoryProviderTest, OtherKeysAreLeftToTheNextProvider) {
  for (const char* key : {"appparceldownload", "AppParcelDownloads", "ProfD", ""}) {
    SCOPED_TRACE(key);
    bool persistent = false;
    nsCOMPtr<nsIFile> folder;
    EXPECT_EQ(mProvider->GetFile(key, &persistent, getter_AddRefs(folder)), NS_ERROR_FAILURE);
    EXPECT_FALSE(folder);
    EXPECT_TRUE(persistent);
  }
  EXPECT_EQ(mSharedProvider->mAsked, 0);
  EXPECT_FALSE(fs::exists(mShared / "Shared Parcels"));
  nsCOMPtr<nsIFile> folder;
  EXPECT_EQ(mProvider->GetFile(nullptr, nullptr, getter_AddRefs(folder)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mProvider->GetFile("AppParcelDownload", nullptr, nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ParcelDirectoryProviderTest, TheDirectoryServiceFindsItThroughItsCategory) {
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  nsCOMPtr<nsIFile> folder;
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
  fs::remove_all(mShared);
  parcels_test::LocalFile(mShared)->Create(nsIFile::NORMAL_FILE_TYPE, 0644);
  nsCOMPtr<nsIFile> folder;
  EXPECT_TRUE(NS_FAILED(mProvider->GetFile("AppParcelDownload", nullptr, getter_AddRefs(folder))));
  EXPECT_FALSE(folder);
}

}  // namespace
