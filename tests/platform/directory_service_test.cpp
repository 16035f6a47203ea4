/*
 * Checks the directory service through its interfaces: built-in keys, folders taken from the
 * environment or a user-dirs.dirs file, providers registered directly or listed in a category, and
 * paths set by hand. The tests ask mostly through PathFor in the DirectoryServiceTest fixture,
 * which checks the result code and turns the file into a path. TestProvider counts its questions,
 * which tells a kept answer from a fresh one. The two tests that change the environment do so
 * first, then drop both service pointers, call Restart and fetch the service again before asking.
 */
#include "platform/services/nsDirectoryService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/io/nsIFile.h"
#include "platform_fixture.h"

namespace {

// Answers one key with one path, counting the questions.
class TestProvider final : public nsIDirectoryServiceProvider {
 public:
  NS_DECL_ISUPPORTS
  TestProvider(std::string key, std::string path, bool persistent)
      : mKey(std::move(key)), mPath(std::move(path)), mPersistent(persistent) {}

  // The count rises and the persistent flag is written before the key is compared, so questions
  // about foreign keys count too. A test that expects an exact count must mind which other keys
  // were looked up before it.
  nsresult GetFile(const char* key, bool* persistent, nsIFile** result) override {
    ++mAsked;
    if (persistent) *persistent = mPersistent;
    if (mKey != key) return NS_ERROR_FAILURE;
    // Runs only for the provider's own key and before any file is made; a failing code from the
    // hook becomes the provider's answer. The tests use it to ask the service another question
    // from inside this one.
    if (mBeforeAnswer) {
      nsresult rv = mBeforeAnswer();
      if (NS_FAILED(rv)) return rv;
    }
    nsCOMPtr<nsILocalFile> file;
    nsresult rv = NS_NewNativeLocalFile(mPath, getter_AddRefs(file));
    if (NS_FAILED(rv)) return rv;
    // Shares the very object that is returned, not a clone, so a test can change it after the
    // service has received it.
    mLastAnswer = file.get();
    *result = nsCOMPtr<nsIFile>(file.get()).forget();
    return NS_OK;
  }

  // Key and path stay changeable, since the category test turns its listed provider to another key
  // midway.
  std::string mKey;
  std::string mPath;
  bool mPersistent;
  int mAsked = 0;
  std::function<nsresult()> mBeforeAnswer;
  nsCOMPtr<nsIFile> mLastAnswer;  // the object handed out last

 private:
  ~TestProvider() override = default;
};
NS_IMPL_ISUPPORTS(TestProvider, nsIDirectoryServiceProvider)

// Hands out one provider object as a service.
class SingletonFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit SingletonFactory(nsISupports* object) : mObject(object) {}
  // Makes nothing new: each call queries the one held object, so all callers share its key, path
  // and count. An interface the object lacks comes back as the failure of QueryInterface.
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    if (outer) return NS_ERROR_NO_AGGREGATION;
    return mObject->QueryInterface(iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~SingletonFactory() override = default;
  nsCOMPtr<nsISupports> mObject;
};
NS_IMPL_ISUPPORTS(SingletonFactory, nsIFactory)

// {3f0f2c55-8d3e-4d5b-9a57-0a1f3d2b7c01}
constexpr nsCID kCategoryProviderCID = {
    0x3f0f2c55, 0x8d3e, 0x4d5b, {0x9a, 0x57, 0x0a, 0x1f, 0x3d, 0x2b, 0x7c, 0x01}};
constexpr const char* kCategoryProviderContract = "@test/directory-provider;1";

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : mName(name) {
    // The old value is copied into a string before the change, because setenv and unsetenv may
    // invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) mOld = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was unset before is unset again rather than left empty; the optional keeps
  // those two states apart.
  ~ScopedEnv() {
    if (mOld) {
      ::setenv(mName, mOld->c_str(), 1);
    } else {
      ::unsetenv(mName);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* mName;
  std::optional<std::string> mOld;
};

class DirectoryServiceTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    mService = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both
    // pointers without checking them again.
    ASSERT_TRUE(mService);
    mDirectory = do_QueryInterface(mService);
    ASSERT_TRUE(mDirectory);
  }
  // Mirrors SetUp: the fixture lets go of its references before the base class tears down.
  void TearDown() override {
    mService = nullptr;
    mDirectory = nullptr;
    PlatformTest::TearDown();
  }

  // The path the service answers for `key`, or "" after a failure.
  std::string PathFor(const char* key, nsresult expected = NS_OK) {
    nsCOMPtr<nsIFile> file;
    nsresult rv = mService->Get(key, NS_GET_IID(nsIFile), getter_AddRefs(file));
    EXPECT_EQ(rv, expected) << key;
    // A failed lookup must also leave the out pointer null. The early return keeps the code below
    // from using a null file when a lookup fails unexpectedly, since EXPECT_EQ does not stop the
    // test.
    if (NS_FAILED(rv)) {
      EXPECT_FALSE(file);
      return {};
    }
    nsCString path;
    EXPECT_EQ(file->GetNativePath(path), NS_OK);
    return path;
  }

  nsCOMPtr<nsIProperties> mService;
  // A second interface of the object behind mService: that one looks up and sets keys, this one
  // adds and removes providers.
  nsCOMPtr<nsIDirectoryService> mDirectory;
};

TEST_F(DirectoryServiceTest, BuiltinKeysNameTheUsersFolders) {
  const std::string home = (mRoot / "home dir").string();
  ScopedEnv homeEnv("HOME", home.c_str());
  // Unset here, with XDG_CONFIG_HOME, so that the settings of whoever runs the test cannot reach
  // the expected paths. Pers then falls back to Documents under HOME.
  ScopedEnv documents("XDG_DOCUMENTS_DIR", nullptr);
  // setenv copies the value, so the temporary string need not outlive this line.
  ScopedEnv desktop("XDG_DESKTOP_DIR", (mRoot / "Schreibtisch ü").string().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv temp("TMPDIR", "relative/is/ignored");
  mConfig.mAppDir = (mRoot / "app").string();
  mConfig.mComponentsDir = (mRoot / "app" / "components").string();
  // Both pointers are dropped before Restart, so the fixture does not hold on to the service of
  // the earlier run.
  mService = nullptr;
  mDirectory = nullptr;
  Restart();
  mService = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  ASSERT_TRUE(mService);

  struct Case {
    const char* key;
    std::string path;
  };
  const Case cases[] = {
      {"ProfD", Profile().string()},
      {"Home", home},
      {"Pers", home + "/Documents"},
      {"DeskP", (mRoot / "Schreibtisch ü").string()},
      {"TmpD", "/tmp"},
      {"CurProcD", (mRoot / "app").string()},
      {"XCurProcD", (mRoot / "app").string()},
      {"ComsD", (mRoot / "app" / "components").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(PathFor(c.key), c.path);
  }
  EXPECT_EQ(PathFor("profd", NS_ERROR_FAILURE), "");  // keys are exact
  EXPECT_EQ(PathFor("NoSuchKey", NS_ERROR_FAILURE), "");
  void* raw = nullptr;
  // A null key or a null result place has its own code, distinct from the NS_ERROR_FAILURE of an
  // unknown key.
  EXPECT_EQ(mService->Get(nullptr, NS_GET_IID(nsIFile), &raw), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mService->Get("ProfD", NS_GET_IID(nsIFile), nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(DirectoryServiceTest, TheUsersFoldersFollowTheDesktopsUserDirs) {
  const std::string home = (mRoot / "home").string();
  ScopedEnv homeEnv("HOME", home.c_str());
  // With both direct variables unset, the names can only come from the file written below.
  // Dokumente differs from the fallback Documents, so a file that was not read would show.
  ScopedEnv documents("XDG_DOCUMENTS_DIR", nullptr);
  ScopedEnv desktop("XDG_DESKTOP_DIR", nullptr);
  ScopedEnv config("XDG_CONFIG_HOME", (mRoot / "config").string().c_str());
  std::filesystem::create_directories(mRoot / "config");
  // As xdg-user-dirs writes it on a German desktop.
  WriteFile(mRoot / "config" / "user-dirs.dirs",
            "# This file is written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
            "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  mService = nullptr;
  mDirectory = nullptr;
  Restart();
  mService = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  ASSERT_TRUE(mService);
  EXPECT_EQ(PathFor("Pers"), home + "/Dokumente");
  EXPECT_EQ(PathFor("DeskP"), home + "/Schreibtisch");
}

TEST_F(DirectoryServiceTest, CallersGetCopiesOfWhatIsKept) {
  nsCOMPtr<nsIFile> first;
  ASSERT_EQ(mService->Get("ProfD", NS_GET_IID(nsIFile), getter_AddRefs(first)), NS_OK);
  // Changes the caller's object in place. Had Get handed out the kept object, the next lookup
  // would end in this extra name.
  ASSERT_EQ(first->AppendNative("changed by a caller"), NS_OK);
  EXPECT_EQ(PathFor("ProfD"), Profile().string());

  nsCOMPtr<TestProvider> provider = new TestProvider("Kept", "/srv/kept", true);
  ASSERT_EQ(mDirectory->RegisterProvider(provider), NS_OK);
  EXPECT_EQ(PathFor("Kept"), "/srv/kept");
  // The other direction: the answer was persistent and is already kept. If the service had stored
  // the provider's own object, the next lookup would give "/srv/kept/changed by the provider".
  ASSERT_EQ(provider->mLastAnswer->AppendNative("changed by the provider"), NS_OK);
  EXPECT_EQ(PathFor("Kept"), "/srv/kept");
}

TEST_F(DirectoryServiceTest, RegisteredProvidersAnswerFirstAndPersistentAnswersAreKept) {
  nsCOMPtr<TestProvider> kept = new TestProvider("AppParcelDownload", "/srv/shared parcels", true);
  nsCOMPtr<TestProvider> asked = new TestProvider("Volatile", "/srv/volatile", false);
  // Pers is also a built-in key. Nothing in this test looks it up before the provider is
  // registered, as a kept answer would come ahead of the provider.
  nsCOMPtr<TestProvider> overriding = new TestProvider("Pers", "/srv/my documents", true);
  for (auto* provider : {kept.get(), asked.get(), overriding.get()}) {
    ASSERT_EQ(mDirectory->RegisterProvider(provider), NS_OK);
  }
  ASSERT_EQ(mDirectory->RegisterProvider(kept), NS_OK);  // once only

  EXPECT_EQ(PathFor("AppParcelDownload"), "/srv/shared parcels");
  EXPECT_EQ(PathFor("AppParcelDownload"), "/srv/shared parcels");
  EXPECT_EQ(kept->mAsked, 1);
  EXPECT_EQ(PathFor("Volatile"), "/srv/volatile");
  EXPECT_EQ(PathFor("Volatile"), "/srv/volatile");
  // The two Volatile lookups make 2. The first AppParcelDownload lookup did not add to it, because
  // the provider registered earlier had already answered.
  EXPECT_EQ(asked->mAsked, 2);
  EXPECT_EQ(PathFor("Pers"), "/srv/my documents");

  ASSERT_EQ(mDirectory->UnregisterProvider(asked), NS_OK);
  EXPECT_EQ(mDirectory->UnregisterProvider(asked), NS_ERROR_FAILURE);
  // This answer was not persistent, so the key is lost with its provider, unlike the one checked
  // next.
  EXPECT_EQ(PathFor("Volatile", NS_ERROR_FAILURE), "");
  ASSERT_EQ(mDirectory->UnregisterProvider(kept), NS_OK);
  EXPECT_EQ(PathFor("AppParcelDownload"), "/srv/shared parcels");  // kept
  EXPECT_EQ(mDirectory->RegisterProvider(nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(DirectoryServiceTest, CategoryProvidersAnswerAfterRegisteredOnes) {
  nsCOMPtr<TestProvider> listed = new TestProvider("DovraneSharedData", "/srv/shared", true);
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  nsCOMPtr<nsIFactory> factory = new SingletonFactory(static_cast<nsIDirectoryServiceProvider*>(listed.get()));
  ASSERT_EQ(registrar->RegisterFactory(kCategoryProviderCID, "TestProvider",
                                       kCategoryProviderContract, factory),
            NS_OK);
  // A registered factory alone does not make the service ask it; the category entry below does.
  // The failure is not remembered either, as the same key succeeds once the entry exists.
  EXPECT_EQ(PathFor("DovraneSharedData", NS_ERROR_FAILURE), "");  // not listed yet

  nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1");
  ASSERT_TRUE(categories);
  // The entry's value is the contract ID, which leads through the factory to the listed provider.
  ASSERT_EQ(categories->AddCategoryEntry(NS_XPCOM_DIRECTORY_PROVIDER_CATEGORY, "test-provider",
                                         kCategoryProviderContract, false, true, nullptr),
            NS_OK);
  EXPECT_EQ(PathFor("DovraneSharedData"), "/srv/shared");

  // A registered provider of the same key comes first; the kept answer
  // comes before both.
  nsCOMPtr<TestProvider> registered = new TestProvider("OtherKey", "/srv/registered", false);
  // The factory hands out this same object, so the change reaches the service without a new
  // registration. The registered rival answers with persistent false; otherwise "/srv/registered"
  // would be kept and the listed provider would not get its turn after the rival is removed.
  listed->mKey = "OtherKey";
  listed->mPath = "/srv/listed";
  ASSERT_EQ(mDirectory->RegisterProvider(registered), NS_OK);
  EXPECT_EQ(PathFor("OtherKey"), "/srv/registered");
  ASSERT_EQ(mDirectory->UnregisterProvider(registered), NS_OK);
  EXPECT_EQ(PathFor("OtherKey"), "/srv/listed");
  // The provider no longer answers this key, so the path can only be the kept one.
  EXPECT_EQ(PathFor("DovraneSharedData"), "/srv/shared");
}

TEST_F(DirectoryServiceTest, ProvidersMayAskForOtherKeysButNotTheirOwn) {
  // Like the parcel-folder provider: one key built on another.
  nsCOMPtr<TestProvider> base = new TestProvider("Base", "/srv/base", true);
  nsCOMPtr<TestProvider> derived = new TestProvider("Derived", "/srv/base/Shared Parcels", true);
  // The hooks capture a plain pointer, so the providers hold no reference to the service; mService
  // keeps it alive while they run.
  nsIProperties* service = mService;
  derived->mBeforeAnswer = [service] {
    nsCOMPtr<nsIFile> file;
    return service->Get("Base", NS_GET_IID(nsIFile), getter_AddRefs(file));
  };
  nsCOMPtr<TestProvider> selfish = new TestProvider("Loop", "/srv/loop", true);
  selfish->mBeforeAnswer = [service] {
    nsCOMPtr<nsIFile> file;
    return service->Get("Loop", NS_GET_IID(nsIFile), getter_AddRefs(file));
  };
  for (auto* provider : {derived.get(), base.get(), selfish.get()}) {
    ASSERT_EQ(mDirectory->RegisterProvider(provider), NS_OK);
  }
  EXPECT_EQ(PathFor("Derived"), "/srv/base/Shared Parcels");
  // The provider is asked, its hook asks for Loop again, and that inner Get fails at once. The
  // hook returns the failure, so the outer lookup fails as well instead of recursing without end.
  EXPECT_EQ(PathFor("Loop", NS_ERROR_FAILURE), "");
  EXPECT_EQ(selfish->mAsked, 1);  // the inner question is refused without asking again
}

TEST_F(DirectoryServiceTest, SetHasUndefineAndKeys) {
  nsCOMPtr<nsILocalFile> file;
  ASSERT_EQ(NS_NewNativeLocalFile("/srv/set by hand", getter_AddRefs(file)), NS_OK);
  ASSERT_EQ(mService->Set("Manual", file), NS_OK);
  ASSERT_EQ(file->AppendNative("later change"), NS_OK);  // the service kept its own copy
  EXPECT_EQ(PathFor("Manual"), "/srv/set by hand");
  bool has = false;
  ASSERT_EQ(mService->Has("Manual", &has), NS_OK);
  EXPECT_TRUE(has);
  // For Has a missing key is a plain false with NS_OK, while Get and Undefine report a failure.
  ASSERT_EQ(mService->Has("NoSuchKey", &has), NS_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(PathFor("ProfD"), Profile().string());

  std::vector<nsCString> keys;
  ASSERT_EQ(mService->GetKeys(keys), NS_OK);
  // Holds the key set by hand and the one just looked up. Built-in keys not asked for here, such
  // as Home, and the missed NoSuchKey are absent. The comparison is ordered.
  EXPECT_EQ(keys, (std::vector<nsCString>{"Manual", "ProfD"}));
  ASSERT_EQ(mService->Undefine("Manual"), NS_OK);
  EXPECT_EQ(mService->Undefine("Manual"), NS_ERROR_FAILURE);
  EXPECT_EQ(PathFor("Manual", NS_ERROR_FAILURE), "");
  EXPECT_EQ(mService->Set("x", nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
