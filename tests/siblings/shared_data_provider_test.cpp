/*
 * Tests a directory service provider that answers one key with a per-user folder named dovrane,
 * first on an object taken straight from its factory, then through the running directory service.
 * The folder tests steer it with XDG_DATA_HOME and, where the fallback matters, HOME, and then
 * look at what appeared under the temporary root. Environment changes are held by scoped objects,
 * so one test's settings do not leak into the next.
 */
#include "siblings/shareddata/amSharedDataProvider.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIProperties.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsMemory.h"
#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;

// Sets (or, with no value, clears) an environment variable for the life of
// the object.
class ScopedEnv {
 public:
  // The name pointer is kept, not copied, so it has to outlive the object; the callers here pass
  // literals. The old value is copied into a string because setenv and unsetenv may invalidate
  // what getenv returned.
  ScopedEnv(const char* name, std::optional<std::string> value) : mName(name) {
    if (const char* old = std::getenv(name)) mOld = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again rather than left empty. Two objects on
  // the same variable nest correctly, since locals are destroyed in reverse order.
  ~ScopedEnv() {
    if (mOld) {
      ::setenv(mName, mOld->c_str(), 1);
    } else {
      ::unsetenv(mName);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* mName;
  std::optional<std::string> mOld;
};

// Uses EXPECT because a fatal ASSERT does not compile in a function that returns a value, so after
// a failed creation the caller can receive a null pointer.
nsCOMPtr<nsIDirectoryServiceProvider> NewProvider() {
  nsCOMPtr<nsIDirectoryServiceProvider> provider;
  EXPECT_EQ(amSharedDataProvider_Create(nullptr, NS_GET_IID(nsIDirectoryServiceProvider),
                                        getter_AddRefs(provider)),
            NS_OK);
  return provider;
}

// A null file gives an empty string, so the caller's comparison with a real path fails instead of
// crashing.
std::string PathOf(nsIFile* file) {
  nsCString path;
  if (file) {
    EXPECT_EQ(file->GetNativePath(path), NS_OK);
  }
  return path;
}

// The mask keeps the set-id and sticky bits as well as the nine rwx bits, so equality with
// owner_all demands exactly 0700.
fs::perms PermissionsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

class SharedDataProviderTest : public TempFolderTest {};

TEST_F(SharedDataProviderTest, AnswersTheUsersDataFolderAndMakesIt) {
  const fs::path home = mRoot / "home";
  fs::create_directories(home);
  struct Case {
    const char* what;
    std::optional<std::string> xdg;
    fs::path expected;
  };
  // Paths are compared as strings, so the trailing slash case also catches a doubled separator:
  // root/xdg2/ has to give root/xdg2/dovrane. An unset, empty or relative value must fall back to
  // .local/share under HOME.
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME set", (mRoot / "xdg" / "data").string(), mRoot / "xdg" / "data" / "dovrane"},
      {"XDG_DATA_HOME with a trailing slash", (mRoot / "xdg2").string() + "/",
       mRoot / "xdg2" / "dovrane"},
      {"XDG_DATA_HOME unset", std::nullopt, home / ".local" / "share" / "dovrane"},
      {"XDG_DATA_HOME empty", std::string(), home / ".local" / "share" / "dovrane"},
      {"XDG_DATA_HOME relative", std::string("relative/data"), home / ".local" / "share" / "dovrane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three cases expect the same fallback folder. Without this removal the later ones would find
    // it already there and no longer test that it gets made.
    fs::remove_all(home / ".local");
    ScopedEnv homeEnv("HOME", home.string());
    ScopedEnv xdgEnv("XDG_DATA_HOME", c.xdg);
    nsCOMPtr<nsIDirectoryServiceProvider> provider = NewProvider();
    // Starts as true so that the false expected below can only come from the call.
    bool persistent = true;
    nsCOMPtr<nsIFile> folder;
    ASSERT_EQ(provider->GetFile(AM_SHAREDDATA_KEY, &persistent, getter_AddRefs(folder)), NS_OK);
    EXPECT_EQ(PathOf(folder), c.expected.string());
    // Not kept, so a folder removed while the program runs comes back.
    EXPECT_FALSE(persistent);
    ASSERT_TRUE(fs::is_directory(c.expected));
    // With a common umask of 022, a folder made with mode 0777 would end up as 0755 and fail here.
    EXPECT_EQ(PermissionsOf(c.expected), fs::perms::owner_all);
    // The folders above that had to be made are private too.
    EXPECT_EQ(PermissionsOf(c.expected.parent_path()), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(mRoot / "relative"));
  }
}

TEST_F(SharedDataProviderTest, KeepsAnExistingFolderAndWhatIsInIt) {
  const fs::path folder = mRoot / "data" / "dovrane";
  fs::create_directories(folder);
  // Mode 0750 differs from the 0700 expected of new folders, so a provider that reset the
  // permissions of an existing one would be noticed.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  WriteFile(folder / "kept.txt", "kept");
  ScopedEnv xdg("XDG_DATA_HOME", (mRoot / "data").string());
  nsCOMPtr<nsIFile> answer;
  // Also covers a null persistent pointer, which the provider has to accept, unlike a null key or
  // a null result.
  ASSERT_EQ(NewProvider()->GetFile(AM_SHAREDDATA_KEY, nullptr, getter_AddRefs(answer)), NS_OK);
  EXPECT_EQ(PathOf(answer), folder.string());
  EXPECT_EQ(ReadFile(folder / "kept.txt"), "kept");
  EXPECT_EQ(PermissionsOf(folder),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(SharedDataProviderTest, RefusesOtherKeysAndWhatCannotBeAFolder) {
  ScopedEnv xdg("XDG_DATA_HOME", (mRoot / "data").string());
  nsCOMPtr<nsIDirectoryServiceProvider> provider = NewProvider();
  nsCOMPtr<nsIFile> answer;
  bool persistent = true;
  // None of these may match: not a lower-case first letter, a trailing digit, an empty string or
  // an unrelated key.
  for (const char* key : {"dovranesharedData", "DovraneSharedData2", "", "ProfD"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(provider->GetFile(key, &persistent, getter_AddRefs(answer)), NS_ERROR_FAILURE);
    EXPECT_FALSE(answer);
  }
  // Refused keys must not create anything. This has to be checked before the test makes the data
  // folder itself further down.
  EXPECT_FALSE(fs::exists(mRoot / "data"));
  EXPECT_EQ(provider->GetFile(nullptr, &persistent, getter_AddRefs(answer)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(provider->GetFile(AM_SHAREDDATA_KEY, &persistent, nullptr), NS_ERROR_NULL_POINTER);

  // A file where the folder should be is no folder.
  fs::create_directories(mRoot / "data");
  WriteFile(mRoot / "data" / "dovrane", "not a folder");
  EXPECT_EQ(provider->GetFile(AM_SHAREDDATA_KEY, &persistent, getter_AddRefs(answer)),
            NS_ERROR_FAILURE);
  EXPECT_FALSE(answer);
  EXPECT_EQ(ReadFile(mRoot / "data" / "dovrane"), "not a folder");

  // No data folder and no home to put one in.
  ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
  // HOME points below a regular file, so no folder can be made there whatever rights the test runs
  // with; relying on permissions would not stop root.
  ScopedEnv home("HOME", (mRoot / "data" / "dovrane" / "home").string());
  EXPECT_EQ(provider->GetFile(AM_SHAREDDATA_KEY, &persistent, getter_AddRefs(answer)),
            NS_ERROR_FAILURE);
}

TEST(SharedDataProviderConstructorTest, RefusesAggregationAndNullResult) {
  nsCOMPtr<nsIDirectoryServiceProvider> provider = NewProvider();
  // Any non-null start value will do; it lets the check below prove that a refused call cleared
  // the result.
  void* result = &result;
  EXPECT_EQ(amSharedDataProvider_Create(provider, NS_GET_IID(nsIDirectoryServiceProvider), &result),
            NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(amSharedDataProvider_Create(nullptr, NS_GET_IID(nsIDirectoryServiceProvider), nullptr),
            NS_ERROR_NULL_POINTER);
}

// The library's registration puts the provider where the directory service
// looks, so the key answers through the service like any built-in one.
class SharedDataComponentTest : public PlatformTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so that the platform starts with this components folder.
    mConfig.mComponentsDir = DOVRANE_COMPONENTS;
    PlatformTest::SetUp();
  }
};

TEST_F(SharedDataComponentTest, TheDirectoryServiceAnswersTheKey) {
  nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1");
  ASSERT_TRUE(categories);
  char* value = nullptr;
  ASSERT_EQ(categories->GetCategoryEntry(NS_XPCOM_DIRECTORY_PROVIDER_CATEGORY,
                                         AM_SHAREDDATA_PROVIDER_ENTRY, &value),
            NS_OK);
  EXPECT_STREQ(value, AM_SHAREDDATAPROVIDER_CONTRACTID);
  // The entry is returned as a string the caller owns. The check above is non-fatal, so this
  // release is reached even when the value differs.
  NS_Free(value);

  ScopedEnv xdg("XDG_DATA_HOME", (mRoot / "xdg").string());
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  ASSERT_TRUE(directories);
  // The first round ends by deleting the folder, so the second passes only if the service asks the
  // provider again instead of reusing its earlier answer.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    nsCOMPtr<nsIFile> folder;
    ASSERT_EQ(directories->Get(AM_SHAREDDATA_KEY, NS_GET_IID(nsIFile), getter_AddRefs(folder)),
              NS_OK);
    EXPECT_EQ(PathOf(folder), (mRoot / "xdg" / "dovrane").string());
    EXPECT_TRUE(fs::is_directory(mRoot / "xdg" / "dovrane"));
    // Removed behind the program's back, it is there again when asked for.
    fs::remove_all(mRoot / "xdg");
  }
}

}  // namespace
