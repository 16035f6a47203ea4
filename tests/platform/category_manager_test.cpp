/*
 * Drives the category manager service through its public interface against a real profile folder,
 * whose categories.ini the tests read, corrupt and reload. The usual path is to change entries,
 * check them in memory, restart the platform and check what the file gave back. The fixture holds
 * one service reference, which must be dropped before each shutdown and fetched again after the
 * next start. Small helpers turn results, error codes included, into plain strings and lists that
 * can be compared directly. The last two tests do without the fixture because they need a platform
 * start with an unusual profile setting.
 */
#include "platform/components/nsICategoryManager.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsPrimitives.h"
#include "platform/xpcom/nsMemory.h"
#include "tests/platform/platform_fixture.h"

namespace {

// The service reference belongs to one platform run. A test that shuts the platform down by itself
// must clear mCategories first and call Connect() after the new start before it uses any helper.
class CategoryManagerTest : public PlatformTest {
 protected:
  void SetUp() override {
    // The base class comes first, as do_GetService() in Connect() needs a running platform.
    PlatformTest::SetUp();
    Connect();
  }
  void TearDown() override {
    // Released before the base class tears down, the same order that RestartPlatform() keeps.
    mCategories = nullptr;
    PlatformTest::TearDown();
  }
  void Connect() {
    // Starts as a failure, so the check below cannot pass on a code that was never written.
    nsresult rv = NS_ERROR_FAILURE;
    mCategories = do_GetService("@mozilla.org/categorymanager;1", &rv);
    // A fatal assertion leaves only this function. From SetUp() gtest then skips the test body,
    // but after a RestartPlatform() in mid-test the body carries on.
    ASSERT_EQ(rv, NS_OK);
  }
  void RestartPlatform() {
    mCategories = nullptr;
    Restart();
    Connect();
  }

  // The value, or "<code name>" when there is none.
  std::string Get(const char* category, const char* entry) {
    // Starts null so that the failure branch can check that a failed lookup hands back no string.
    char* value = nullptr;
    nsresult rv = mCategories->GetCategoryEntry(category, entry, &value);
    if (NS_FAILED(rv)) {
      EXPECT_EQ(value, nullptr);
      // The angle brackets keep an error apart from a stored value: a missing entry reads
      // "<NS_ERROR_NOT_AVAILABLE>", an entry with an empty value reads "".
      return std::string("<") + NS_ErrorName(rv) + ">";
    }
    // The caller owns the returned string, so it is copied before NS_Free() releases it.
    std::string text = value;
    NS_Free(value);
    return text;
  }
  nsresult Add(const char* category, const char* entry, const char* value, bool persist = true,
               bool replace = true) {
    // The last argument is null because these callers do not want the previous value;
    // ReplaceAndPreviousValue calls the service directly to get it.
    return mCategories->AddCategoryEntry(category, entry, value, persist, replace, nullptr);
  }
  // Reads the enumerator to its end, so it can be used once per enumerator. A failing
  // HasMoreElements() ends the loop just as the end of the list does.
  static std::vector<std::string> Names(nsISimpleEnumerator* enumerator) {
    std::vector<std::string> names;
    bool more = false;
    while (NS_SUCCEEDED(enumerator->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> element;
      EXPECT_EQ(enumerator->GetNext(getter_AddRefs(element)), NS_OK);
      nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
      std::string text;
      // An element that is not a string still adds an empty name, so it shows up as a mismatch in
      // the comparison instead of vanishing.
      if (name) name->GetData(text);
      names.push_back(text);
    }
    return names;
  }
  std::vector<std::string> Entries(const char* category) {
    nsCOMPtr<nsISimpleEnumerator> enumerator;
    EXPECT_EQ(mCategories->EnumerateCategory(category, getter_AddRefs(enumerator)), NS_OK);
    // A null enumerator becomes an empty list, so the test reports a wrong result and does not
    // crash in Names().
    return enumerator ? Names(enumerator) : std::vector<std::string>{};
  }
  std::vector<std::string> Categories() {
    nsCOMPtr<nsISimpleEnumerator> enumerator;
    EXPECT_EQ(mCategories->EnumerateCategories(getter_AddRefs(enumerator)), NS_OK);
    return enumerator ? Names(enumerator) : std::vector<std::string>{};
  }
  std::filesystem::path Registry() const { return Profile() / "categories.ini"; }

  nsCOMPtr<nsICategoryManager> mCategories;
};

TEST_F(CategoryManagerTest, AddsAndLooksUpEntries) {
  // Written at the first start even when empty, so the next start knows
  // the registry is there and need not run every registration step again.
  EXPECT_TRUE(std::filesystem::exists(Registry()));
  // An unknown category and an unknown entry in a known category give the same code. The lookups
  // below cover both.
  EXPECT_EQ(Get("urn:category:metainf:rdf", "x"), "<NS_ERROR_NOT_AVAILABLE>");
  ASSERT_EQ(Add("urn:category:metainf:rdf", "http://ambrel.org/parcel/stub?version=1",
                "@ambrel.org/metainf/stub;1"),
            NS_OK);
  EXPECT_EQ(Get("urn:category:metainf:rdf", "http://ambrel.org/parcel/stub?version=1"),
            "@ambrel.org/metainf/stub;1");
  EXPECT_EQ(Get("urn:category:metainf:rdf", "http://ambrel.org/other"), "<NS_ERROR_NOT_AVAILABLE>");
  EXPECT_EQ(Get("no-such-category", "x"), "<NS_ERROR_NOT_AVAILABLE>");
  // An empty value is a stored value like any other: the lookup succeeds with "" and does not
  // answer that the entry is missing.
  ASSERT_EQ(Add("c", "empty", ""), NS_OK);
  EXPECT_EQ(Get("c", "empty"), "");

  char* value = nullptr;
  // Null is refused in each position tried here: the category name, the place for the result, the
  // entry name, the value and the place for the enumerator.
  EXPECT_EQ(mCategories->GetCategoryEntry(nullptr, "x", &value), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mCategories->GetCategoryEntry("c", "empty", nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(Add("c", nullptr, "v"), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(Add("c", "e", nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mCategories->EnumerateCategory("c", nullptr), NS_ERROR_NULL_POINTER);
}

// Both cases add "old" and then "new" to the same entry. With replace set, the second call
// succeeds, hands back "old" and leaves "new". Without it, the call fails, hands back nothing and
// leaves "old".
TEST_F(CategoryManagerTest, ReplaceAndPreviousValue) {
  struct Case {
    const char* name;
    bool replace;
    nsresult expected;
    const char* previous;  // null: none handed back
    const char* after;
  };
  const Case cases[] = {
      {"replace an entry", true, NS_OK, "old", "new"},
      {"keep an entry", false, NS_ERROR_INVALID_ARG, nullptr, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, which also came back from the file after its restart. On
    // the first pass there is no such category, and the delete must still succeed.
    ASSERT_EQ(mCategories->DeleteCategory("cat"), NS_OK);
    // A non-null marker that is never a real string. Finding null after the call proves that the
    // service wrote the result itself, even when there was nothing to hand back.
    char* previous = reinterpret_cast<char*>(0x1);
    ASSERT_EQ(mCategories->AddCategoryEntry("cat", "e", "old", true, c.replace, &previous), NS_OK);
    EXPECT_EQ(previous, nullptr) << "a new entry has no previous value";
    // Set again, because the refused call must write null too and the first call has already
    // cleared the marker.
    previous = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(mCategories->AddCategoryEntry("cat", "e", "new", true, c.replace, &previous),
              c.expected);
    if (c.previous) {
      ASSERT_NE(previous, nullptr);
      EXPECT_STREQ(previous, c.previous);
      // The previous value belongs to the caller, as with GetCategoryEntry().
      NS_Free(previous);
    } else {
      EXPECT_EQ(previous, nullptr);
    }
    EXPECT_EQ(Get("cat", "e"), c.after);
    RestartPlatform();
    EXPECT_EQ(Get("cat", "e"), c.after) << "the file agrees with memory";
  }
}

TEST_F(CategoryManagerTest, EnumeratesInInsertionOrder) {
  // Traced through the steps below: the list starts as zeta, alpha, mu, beta. Replacing alpha
  // moves nothing, deleting and adding mu puts it after beta, and the last entry joins at the end.
  for (const char* entry : {"zeta", "alpha", "mu", "beta"}) ASSERT_EQ(Add("order", entry, "v"), NS_OK);
  // This category holds nothing but a non-persistent entry. It is listed during this run and gone
  // after the restart further down.
  ASSERT_EQ(Add("second", "x", "v", false), NS_OK);
  ASSERT_EQ(Add("first-after-all", "x", "v"), NS_OK);
  ASSERT_EQ(Add("order", "alpha", "replaced"), NS_OK);  // keeps its place
  ASSERT_EQ(mCategories->DeleteCategoryEntry("order", "mu", true), NS_OK);
  ASSERT_EQ(Add("order", "mu", "v"), NS_OK);  // back at the end
  ASSERT_EQ(Add("order", "nonpersistent", "v", false), NS_OK);

  EXPECT_EQ(Entries("order"), (std::vector<std::string>{"zeta", "alpha", "beta", "mu", "nonpersistent"}));
  EXPECT_EQ(Categories(), (std::vector<std::string>{"order", "second", "first-after-all"}));
  // Enumerating an unknown category succeeds with an empty list; Entries() itself expects NS_OK.
  EXPECT_EQ(Entries("unknown"), std::vector<std::string>{});

  // A snapshot: changes during an enumeration do not disturb it.
  nsCOMPtr<nsISimpleEnumerator> enumerator;
  ASSERT_EQ(mCategories->EnumerateCategory("order", getter_AddRefs(enumerator)), NS_OK);
  ASSERT_EQ(mCategories->DeleteCategory("order"), NS_OK);
  // The enumerator was made before the delete and still gives the five names the category had
  // then.
  EXPECT_EQ(Names(enumerator).size(), 5u);

  ASSERT_EQ(Add("order", "one", "v"), NS_OK);
  ASSERT_EQ(Add("order", "two", "v"), NS_OK);
  ASSERT_EQ(Add("order", "three", "v"), NS_OK);
  RestartPlatform();
  EXPECT_EQ(Entries("order"), (std::vector<std::string>{"one", "two", "three"}));
  // "order" was deleted and made anew, so it now comes after "first-after-all". "second" had
  // nothing in the file to bring it back.
  EXPECT_EQ(Categories(), (std::vector<std::string>{"first-after-all", "order"}));
}

TEST_F(CategoryManagerTest, PersistentEntriesOutliveARestart) {
  ASSERT_EQ(Add("kept", "persistent", "1", true), NS_OK);
  ASSERT_EQ(Add("kept", "memory-only", "2", false), NS_OK);
  ASSERT_EQ(Add("kept", "demoted", "3", true), NS_OK);
  ASSERT_EQ(Add("kept", "shadowed", "3", true), NS_OK);
  // From here on the entry has two values: "3b" in memory for this run and "3" in the file. The
  // non-persistent add must not overwrite the stored one.
  ASSERT_EQ(Add("kept", "shadowed", "3b", false), NS_OK);  // for this run only
  ASSERT_EQ(Add("kept", "forgotten-for-now", "4", true), NS_OK);
  // Without persist the entry disappears from memory only, so the file still brings it back as "4"
  // after the restart.
  ASSERT_EQ(mCategories->DeleteCategoryEntry("kept", "forgotten-for-now", false), NS_OK);
  ASSERT_EQ(Add("kept", "deleted", "5", true), NS_OK);
  ASSERT_EQ(mCategories->DeleteCategoryEntry("kept", "deleted", true), NS_OK);
  ASSERT_EQ(Add("dropped", "a", "6", true), NS_OK);
  ASSERT_EQ(mCategories->DeleteCategory("dropped"), NS_OK);
  EXPECT_EQ(Get("kept", "forgotten-for-now"), "<NS_ERROR_NOT_AVAILABLE>");
  EXPECT_EQ(Get("kept", "shadowed"), "3b");
  // Deleting an entry that does not exist counts as success.
  EXPECT_EQ(mCategories->DeleteCategoryEntry("kept", "never-there", true), NS_OK);

  RestartPlatform();
  EXPECT_EQ(Get("kept", "persistent"), "1");
  EXPECT_EQ(Get("kept", "memory-only"), "<NS_ERROR_NOT_AVAILABLE>");
  EXPECT_EQ(Get("kept", "shadowed"), "3") << "the persistent value comes back";
  EXPECT_EQ(Get("kept", "forgotten-for-now"), "4") << "a delete without persist lasts one run";
  EXPECT_EQ(Get("kept", "deleted"), "<NS_ERROR_NOT_AVAILABLE>");
  EXPECT_EQ(Get("dropped", "a"), "<NS_ERROR_NOT_AVAILABLE>");
  // After all these writes the profile folder must hold no leftover temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(Profile())) {
    EXPECT_FALSE(NS_IsAtomicTemporaryName(entry.path().filename().string())) << entry.path();
  }
}

TEST_F(CategoryManagerTest, AnyTextSurvivesTheFile) {
  // Each text holds something that a line-based file with sections and escapes could misread. If
  // "%" were not escaped itself, "percent %41" would come back as "percent A". The bytes 0xff 0xfe
  // are not valid UTF-8 and must return unchanged.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"with=equals", "a=b=c"},
      {"[brackets]", "]["},
      {"percent %41", "%%2"},
      {"line\nbreak\r", "tab\there"},
      {" spaces around ", " "},
      {"# comment-like", "#"},
      {"k\xc3\xa4se \xe2\x82\xac", "\xff\xfe raw bytes"},
  };
  for (const auto& [entry, value] : texts) {
    // The category name is awkward as well, with brackets, an equals sign, a percent sign and a
    // line break, so section headers are tested along with entries.
    ASSERT_EQ(Add("odd [category]=%\n", entry.c_str(), value.c_str()), NS_OK);
  }
  RestartPlatform();
  for (const auto& [entry, value] : texts) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(Get("odd [category]=%\n", entry.c_str()), value);
  }
  // The order of the entries must survive the file too, not just their texts.
  std::vector<std::string> expected;
  for (const auto& item : texts) expected.push_back(item.first);
  EXPECT_EQ(Entries("odd [category]=%\n"), expected);
}

TEST_F(CategoryManagerTest, CorruptRegistryIsReportedAndKept) {
  struct Case {
    const char* name;
    const char* text;
    const char* where;  // what the report must say about the place
  };
  const Case cases[] = {
      {"stray line", "# header\n[good]\na=b\nnot an entry\n", "line 4"},
      {"bad escape", "[good]\na=%G1\n", "line 2"},
      {"entry before a category", "a=b\n[good]\n", "line 1"},
      {"unclosed category", "[good\n", "line 1"},
      {"entry twice", "[good]\na=b\na=c\n", "appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mCategories = nullptr;
    // The platform must be down while the file is replaced, so that the next start is what reads
    // the bad text.
    ASSERT_EQ(NS_ShutdownPlatform(), NS_OK);
    // Frees the name for this case. With the copy from the previous case still there, the new one
    // would be kept under a numbered name and the comparison below would read old bytes.
    std::filesystem::remove(Profile() / "categories.ini.corrupt");
    WriteFile(Registry(), c.text);

    testing::internal::CaptureStderr();
    ASSERT_EQ(NS_InitPlatform(mConfig), NS_OK) << "the platform still starts";
    std::string report = testing::internal::GetCapturedStderr();
    Connect();
    EXPECT_NE(report.find(Registry().string()), std::string::npos) << report;
    EXPECT_NE(report.find(c.where), std::string::npos) << report;
    // One line break means one line of report for each bad file.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;

    // The bytes are kept aside, untouched; the run starts without them.
    EXPECT_EQ(ReadFile(Profile() / "categories.ini.corrupt"), c.text);
    // Nothing from a bad file is used, not even the "a=b" that stands before the faulty line in
    // the first case.
    EXPECT_EQ(Get("good", "a"), "<NS_ERROR_NOT_AVAILABLE>");
    // A start from a corrupt registry must still be able to save, which the restart proves.
    ASSERT_EQ(Add("fresh", "entry", "saved"), NS_OK);
    RestartPlatform();
    EXPECT_EQ(Get("fresh", "entry"), "saved");
    ASSERT_EQ(mCategories->DeleteCategory("fresh"), NS_OK);
  }
}

TEST_F(CategoryManagerTest, ASecondCorruptFileDoesNotReplaceTheFirstOneKept) {
  mCategories = nullptr;
  // The first start moves its text to categories.ini.corrupt. The second finds that name taken and
  // uses categories.ini.corrupt.1, so both survive.
  for (const char* text : {"first garbage\n", "second garbage\n"}) {
    ASSERT_EQ(NS_ShutdownPlatform(), NS_OK);
    WriteFile(Registry(), text);
    testing::internal::CaptureStderr();
    ASSERT_EQ(NS_InitPlatform(mConfig), NS_OK);
    // The text is dropped on purpose, but the capture must end here: gtest allows one stderr
    // capture at a time, and the next pass starts another.
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(ReadFile(Profile() / "categories.ini.corrupt"), "first garbage\n");
  EXPECT_EQ(ReadFile(Profile() / "categories.ini.corrupt.1"), "second garbage\n");
  Connect();
}

TEST_F(CategoryManagerTest, FailedWriteLosesNothing) {
  ASSERT_EQ(Add("safe", "before", "1"), NS_OK);
  // The exact bytes, compared after the failure to show that the old file was not even partly
  // rewritten.
  const std::string before = ReadFile(Registry());
  NS_SetAtomicWriteFaultForTesting(4, ENOSPC);  // the rename fails
  testing::internal::CaptureStderr();
  EXPECT_EQ(Add("safe", "during", "2"), NS_ERROR_FILE_NO_DEVICE_SPACE)
      << "a change that is not saved is not reported saved";
  std::string report = testing::internal::GetCapturedStderr();
  // Cleared before the later Add(), which must reach the disk. Only non-fatal checks stand between
  // setting and clearing the fault, so a failed check cannot leave it on.
  NS_SetAtomicWriteFaultForTesting(0, 0);
  EXPECT_NE(report.find("cannot rename"), std::string::npos) << report;
  EXPECT_NE(report.find(Registry().string()), std::string::npos) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_EQ(ReadFile(Registry()), before) << "the old file is untouched";
  EXPECT_EQ(Get("safe", "during"), "2") << "memory keeps the change";
  // The failed write must also have removed its own temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(Profile())) {
    EXPECT_FALSE(NS_IsAtomicTemporaryName(entry.path().filename().string())) << entry.path();
  }

  // A write saves the whole persistent state and not just the new entry, so "during" reaches the
  // file here as well.
  ASSERT_EQ(Add("safe", "after", "3"), NS_OK);
  RestartPlatform();
  EXPECT_EQ(Get("safe", "before"), "1");
  EXPECT_EQ(Get("safe", "during"), "2") << "the next write carries the earlier change too";
  EXPECT_EQ(Get("safe", "after"), "3");
}

TEST_F(CategoryManagerTest, LinksPlantedAtTheOldTemporaryNamesAreNeverFollowed) {
  // The registry was once written through a fixed name beside it; a link
  // planted there must neither be written through nor become the registry.
  const std::filesystem::path victim = mRoot / "victim.txt";
  // The target lies outside the profile folder. Had the save written through the link, this text
  // would have changed.
  WriteFile(victim, "precious\n");
  std::filesystem::create_symlink(victim, Profile() / "categories.ini.tmp");
  ASSERT_EQ(Add("planted", "entry", "value"), NS_OK);
  RestartPlatform();
  EXPECT_EQ(Get("planted", "entry"), "value");
  EXPECT_EQ(ReadFile(victim), "precious\n");
  // Had the link been renamed into place, the registry itself would now be a link to the target.
  EXPECT_FALSE(std::filesystem::is_symlink(Registry()));
  // The link stays where it was, neither removed nor reused.
  EXPECT_TRUE(std::filesystem::is_symlink(Profile() / "categories.ini.tmp"));
}

TEST(PlatformBoot, RefusesAProfileThatCannotBeAFolder) {
  // mkdtemp() replaces the six X characters in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "dovrane-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  std::filesystem::path root = pattern;
  std::ofstream(root / "a-file") << "x";
  nsPlatformConfig config;
  // The parent of the wanted folder is a regular file, so the folder cannot be created whatever
  // rights the test runs with.
  config.mProfileDir = (root / "a-file" / "profile").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(NS_InitPlatform(config), NS_ERROR_FILE_ACCESS_DENIED);
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find(config.mProfileDir), std::string::npos) << report;
  // A refused start leaves no configuration behind, and the test therefore ends without a
  // shutdown.
  EXPECT_EQ(NS_GetPlatformConfig(), nullptr) << "the platform did not start";
  std::filesystem::remove_all(root);
}

TEST(CategoryManagerNoProfile, WorksInMemoryOnly) {
  nsPlatformConfig config;  // no profile folder: nothing is written anywhere
  ASSERT_EQ(NS_InitPlatform(config), NS_OK);
  {
    // The inner block releases the service reference before NS_ShutdownPlatform() runs below.
    nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1");
    ASSERT_TRUE(categories);
    // Asking for persistence succeeds even though there is no file to write to.
    EXPECT_EQ(categories->AddCategoryEntry("c", "e", "v", true, true, nullptr), NS_OK);
    char* value = nullptr;
    ASSERT_EQ(categories->GetCategoryEntry("c", "e", &value), NS_OK);
    EXPECT_STREQ(value, "v");
    NS_Free(value);
  }
  EXPECT_EQ(NS_ShutdownPlatform(), NS_OK);
}

}  // namespace
