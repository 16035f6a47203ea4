/*
 * Checks preferences from their text form up to a booted platform, in three layers. The parser
 * tests turn text into entries and back without any service. The PrefStoreTest cases create the
 * service directly and work through its branches: types, defaults under user values, files and
 * strings as values, and saving. The PrefServiceTest cases get the service from the platform and
 * use Restart to see what reaches prefs.js and comes back. A rule running through the file tests
 * is that a save either replaces the old file completely or leaves it as it was.
 */
#include "platform/services/nsPrefService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIObserverService.h"
#include "platform/services/nsIPrefLocalizedString.h"
#include "platform/services/nsPrefLocalizedString.h"
#include "platform/services/nsPrefsParser.h"
#include "platform/xpcom/nsISupportsPrimitives.h"
#include "platform_fixture.h"

namespace {

nsCOMPtr<nsILocalFile> LocalFile(const std::string& path) {
  nsCOMPtr<nsILocalFile> file;
  // A non-fatal check, because the fatal ones can't be used in a function that returns a value; on
  // failure the caller gets whatever the pointer then holds.
  EXPECT_EQ(NS_NewNativeLocalFile(path, getter_AddRefs(file)), NS_OK);
  return file;
}

// --- the text form ----------------------------------------------------------

nsPrefsEntry Bool(const char* name, bool value) {
  nsPrefsEntry entry;
  entry.mName = name;
  entry.mType = nsPrefsEntry::kBool;
  entry.mBool = value;
  return entry;
}
nsPrefsEntry Int(const char* name, std::int32_t value) {
  nsPrefsEntry entry;
  entry.mName = name;
  entry.mType = nsPrefsEntry::kInt;
  entry.mInt = value;
  return entry;
}
// Takes a std::string, not a C string, so that a value with a NUL inside can be passed with its
// length.
nsPrefsEntry Text(const char* name, std::string value) {
  nsPrefsEntry entry;
  entry.mName = name;
  entry.mType = nsPrefsEntry::kString;
  entry.mString = std::move(value);
  return entry;
}

TEST(PrefsParser, ReadsEveryFormOfTheStatements) {
  struct Case {
    const char* text;
    std::vector<nsPrefsEntry> entries;
  };
  const Case cases[] = {
      {"", {}},
      {"\xEF\xBB\xBF// only a comment\n# another\n/* and\n a block */\n", {}},
      {"user_pref(\"a\", true);", {Bool("a", true)}},
      {"  user_pref ( 'a.b' ,false ) ;\n", {Bool("a.b", false)}},
      {"user_pref(\"n\", -2147483648);user_pref(\"m\", +2147483647);",
       {Int("n", INT32_MIN), Int("m", INT32_MAX)}},
      {"user_pref(\"s\", \"q\\\"\\'\\\\\\n\\t\\x41\\u00fc\\ud83d\\ude00\\ud800x\");",
       {Text("s", "q\"'\\\n\tAü\xF0\x9F\x98\x80\xEF\xBF\xBDx")}},
      {"user_pref(\"p\", \"/home/me/Shared Parcels/Ünï\"); // trailing\n",
       {Text("p", "/home/me/Shared Parcels/Ünï")}},
      {"user_pref(/* here */\"x\",/* there */1)/**/;", {Int("x", 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<nsPrefsEntry> entries;
    nsPrefsParseError error;
    ASSERT_TRUE(NS_ParsePrefs(c.text, &entries, &error)) << error.mLine << ": " << error.mMessage;
    EXPECT_EQ(entries, c.entries);
  }
}

TEST(PrefsParser, ReportsTheLineOfTheFirstError) {
  struct Case {
    const char* text;
    unsigned line;
  };
  const Case cases[] = {
      {"user_pref(\"a\", true)", 1},                        // no semicolon
      {"\n\nuser_pref(\"a\" true);", 3},                    // no comma
      {"user_pref(\"a\", true);\npref(\"b\", 1);", 2},      // unknown statement
      {"user_pref(\"a\", yes);", 1},                        // not a value
      {"user_pref(\"a\", 2147483648);", 1},                 // out of range
      {"user_pref(\"a\", -2147483649);", 1},
      {"user_pref(\"a\", 12abc);", 1},
      {"\nuser_pref(\"a\", \"open);\n\n", 2},               // string not closed
      {"user_pref(\"a\", \"x\\q\\u12\");", 1},              // short \u escape
      {"user_pref(\"a\", 1);\n/* never\n closed", 2},       // comment not closed
      {"user_pref(a, 1);", 1},                              // name not a string
      {"garbage", 1},
      {"user_pref(\"a\", 1);;", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An entry placed beforehand shows that a failed parse adds nothing and clears nothing: the
    // size must still be 1.
    std::vector<nsPrefsEntry> entries{Bool("untouched", true)};
    nsPrefsParseError error;
    EXPECT_FALSE(NS_ParsePrefs(c.text, &entries, &error));
    EXPECT_EQ(error.mLine, c.line) << error.mMessage;
    EXPECT_FALSE(error.mMessage.empty());
    EXPECT_EQ(entries.size(), 1u);
  }
}

TEST(PrefsParser, WrittenEntriesReadBackTheSame) {
  std::vector<nsPrefsEntry> entries{
      Bool("b", true), Int("i", INT32_MIN), Int("j", 0),
      Text("s", std::string("quote\" back\\ nl\n cr\r tab\t nul\0 del\x7f ü 名前", 41)),
      Text("with \"odd\" name\n", ""), Text("bytes", "\xff\xfe not UTF-8")};
  std::string text = NS_SerializePrefs(entries);
  std::vector<nsPrefsEntry> back;
  nsPrefsParseError error;
  // Names and values go through the same round trip, including quotes and newlines in a name, an
  // empty value and bytes that are not UTF-8.
  ASSERT_TRUE(NS_ParsePrefs(text, &back, &error)) << error.mLine << ": " << error.mMessage;
  EXPECT_EQ(back, entries);
  // Equal entries alone would not pin down the written form, so one statement is compared as text.
  EXPECT_NE(text.find("user_pref(\"b\", true);\n"), std::string::npos);
}

// --- the service without a platform ------------------------------------------

class PrefStoreTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Created without the component manager, so it has no file until a test calls ReadUserPrefs.
    mService = new nsPrefService();
    // A null root asks for the whole tree, as the empty string does in other tests.
    ASSERT_EQ(mService->GetBranch(nullptr, getter_AddRefs(mRoot_)), NS_OK);
  }
  nsCOMPtr<nsPrefService> mService;
  // The root preference branch. mRoot, without the underscore, is the temporary folder from the
  // base fixture.
  nsCOMPtr<nsIPrefBranch> mRoot_;
};

TEST_F(PrefStoreTest, TypedValuesAndTheirFailures) {
  nsIPrefBranch* root = mRoot_;
  ASSERT_EQ(root->SetBoolPref("dovrane.parcel.keep.expired", true), NS_OK);
  ASSERT_EQ(root->SetIntPref("count", -7), NS_OK);
  ASSERT_EQ(root->SetCharPref("general.useragent.locale", "de-DE"), NS_OK);

  bool flag = false;
  std::int32_t number = 0;
  nsCString text;
  EXPECT_EQ(root->GetBoolPref("dovrane.parcel.keep.expired", &flag), NS_OK);
  EXPECT_TRUE(flag);
  EXPECT_EQ(root->GetIntPref("count", &number), NS_OK);
  EXPECT_EQ(number, -7);
  EXPECT_EQ(root->GetCharPref("general.useragent.locale", text), NS_OK);
  EXPECT_EQ(text, "de-DE");

  // Wrong type and missing both answer NS_ERROR_UNEXPECTED and leave the out value alone.
  number = 99;
  // A bool is not converted to an int; a wrong type is answered like a missing name.
  EXPECT_EQ(root->GetIntPref("dovrane.parcel.keep.expired", &number), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(root->GetIntPref("missing", &number), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(number, 99);
  EXPECT_EQ(root->GetBoolPref("count", &flag), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(root->GetCharPref("count", text), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(root->GetBoolPref(nullptr, &flag), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(root->GetBoolPref("count", nullptr), NS_ERROR_NULL_POINTER);

  std::int32_t type = -1;
  ASSERT_EQ(root->GetPrefType("count", &type), NS_OK);
  EXPECT_EQ(type, nsIPrefBranch::PREF_INT);
  // Asking for the type of a missing name succeeds and answers PREF_INVALID, so this is the way to
  // test for a name without an error.
  ASSERT_EQ(root->GetPrefType("missing", &type), NS_OK);
  EXPECT_EQ(type, nsIPrefBranch::PREF_INVALID);

  // A user value alone may change its type.
  ASSERT_EQ(root->SetCharPref("count", "seven"), NS_OK);
  ASSERT_EQ(root->GetPrefType("count", &type), NS_OK);
  EXPECT_EQ(type, nsIPrefBranch::PREF_STRING);

  // The service is the root branch too.
  nsCOMPtr<nsIPrefBranch> direct = do_QueryInterface(static_cast<nsIPrefService*>(mService));
  ASSERT_TRUE(direct);
  // Reads through the service object what was set through the branch: both work on one store.
  EXPECT_EQ(direct->GetCharPref("count", text), NS_OK);
  EXPECT_EQ(text, "seven");
}

TEST_F(PrefStoreTest, BranchesSeeNamesBelowTheirRoot) {
  // The third name shares the letters of the branch root but has no dot after them, so it must
  // stay outside the branch.
  for (const char* name : {"dovrane.parcel.a", "dovrane.parcel.b.c", "dovrane.parcelx", "other"}) {
    ASSERT_EQ(mRoot_->SetIntPref(name, 1), NS_OK);
  }
  nsCOMPtr<nsIPrefBranch> branch;
  ASSERT_EQ(mService->GetBranch("dovrane.parcel.", getter_AddRefs(branch)), NS_OK);
  nsCString root;
  ASSERT_EQ(branch->GetRoot(root), NS_OK);
  EXPECT_EQ(root, "dovrane.parcel.");
  std::vector<nsCString> children;
  // Names come back relative to the root and from any depth: dovrane.parcel.b.c is listed as b.c.
  ASSERT_EQ(branch->GetChildList("", children), NS_OK);
  EXPECT_EQ(children, (std::vector<nsCString>{"a", "b.c"}));
  // The root is put in front of the name as plain text, so d is stored as dovrane.parcel.d.
  ASSERT_EQ(branch->SetIntPref("d", 4), NS_OK);
  std::int32_t value = 0;
  ASSERT_EQ(mRoot_->GetIntPref("dovrane.parcel.d", &value), NS_OK);
  EXPECT_EQ(value, 4);

  // "dovrane.parcel" takes itself and what lies below its dot, not "dovrane.parcelx".
  ASSERT_EQ(mRoot_->SetIntPref("dovrane.parcel", 0), NS_OK);
  ASSERT_EQ(mRoot_->DeleteBranch("dovrane.parcel"), NS_OK);
  // The list is replaced, not added to: the a and b.c from the earlier call are gone.
  ASSERT_EQ(mRoot_->GetChildList("", children), NS_OK);
  EXPECT_EQ(children, (std::vector<nsCString>{"dovrane.parcelx", "other"}));
}

TEST_F(PrefStoreTest, DefaultsShowUnderUserValuesAndAreTypedWithThem) {
  nsCOMPtr<nsIPrefBranch> defaults;
  ASSERT_EQ(mService->GetDefaultBranch("", getter_AddRefs(defaults)), NS_OK);
  ASSERT_EQ(defaults->SetIntPref("limit", 10), NS_OK);
  std::int32_t value = 0;
  // Starts as true, so the false checked below must have been written by the call.
  bool user = true;
  ASSERT_EQ(mRoot_->GetIntPref("limit", &value), NS_OK);
  EXPECT_EQ(value, 10);
  ASSERT_EQ(mRoot_->PrefHasUserValue("limit", &user), NS_OK);
  EXPECT_FALSE(user);
  // Setting a default does not mark the store as changed, since only user values make a save
  // necessary.
  EXPECT_FALSE(mService->IsDirty());

  ASSERT_EQ(mRoot_->SetIntPref("limit", 20), NS_OK);
  ASSERT_EQ(mRoot_->GetIntPref("limit", &value), NS_OK);
  EXPECT_EQ(value, 20);
  // The default branch answers 10 although the user value 20 now covers it for ordinary reads.
  ASSERT_EQ(defaults->GetIntPref("limit", &value), NS_OK);
  EXPECT_EQ(value, 10);
  EXPECT_TRUE(mService->IsDirty());
  // With an int default in place the user value can't become a string, whereas a user value
  // without a default may change its type. The default can't change type here either.
  EXPECT_EQ(mRoot_->SetCharPref("limit", "x"), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(defaults->SetBoolPref("limit", true), NS_ERROR_UNEXPECTED);

  // Removing the user value uncovers the default again: reads go from 20 back to 10.
  ASSERT_EQ(mRoot_->ClearUserPref("limit"), NS_OK);
  ASSERT_EQ(mRoot_->GetIntPref("limit", &value), NS_OK);
  EXPECT_EQ(value, 10);
  // Clearing a name that has no user value counts as success.
  EXPECT_EQ(mRoot_->ClearUserPref("never set"), NS_OK);
}

TEST_F(PrefStoreTest, ComplexValuesForFilesAndTexts) {
  const std::string path = (mRoot / "Shared Parcels" / "Ünïcødé 名前").string();
  ASSERT_EQ(mRoot_->SetComplexValue("dovrane.parcel.download.directory", NS_GET_IID(nsILocalFile),
                                    LocalFile(path)),
            NS_OK);
  nsCString stored;
  ASSERT_EQ(mRoot_->GetCharPref("dovrane.parcel.download.directory", stored), NS_OK);
  // A file is stored as its native path in an ordinary string preference, so GetCharPref can read
  // it too.
  EXPECT_EQ(stored, path);
  // The stored text does not record which interface it was set with, so it can be read back
  // through either one.
  for (const nsIID* iid : {&NS_GET_IID(nsILocalFile), &NS_GET_IID(nsIFile)}) {
    nsCOMPtr<nsIFile> file;
    ASSERT_EQ(mRoot_->GetComplexValue("dovrane.parcel.download.directory", *iid,
                                      getter_AddRefs(file)),
              NS_OK);
    nsCString native;
    ASSERT_EQ(file->GetNativePath(native), NS_OK);
    EXPECT_EQ(native, path);
  }

  nsCOMPtr<nsIPrefLocalizedString> text;
  void* raw = nullptr;
  // No component manager is running in this fixture, so the class's constructor function is called
  // directly.
  ASSERT_EQ(nsPrefLocalizedStringConstructor(nullptr, NS_GET_IID(nsIPrefLocalizedString), &raw),
            NS_OK);
  // The constructor already counted a reference for the caller; adopt takes that one over, where a
  // plain assignment would add another and leak the object.
  text.adopt(static_cast<nsIPrefLocalizedString*>(raw));
  ASSERT_EQ(text->SetData(u"Grüße 名前"), NS_OK);
  ASSERT_EQ(mRoot_->SetComplexValue("greeting", NS_GET_IID(nsIPrefLocalizedString), text), NS_OK);
  ASSERT_EQ(mRoot_->GetCharPref("greeting", stored), NS_OK);
  // The UTF-16 text is kept as UTF-8 in the store and widened again when it is read as an object.
  EXPECT_EQ(stored, "Grüße 名前");
  nsCOMPtr<nsISupportsString> asString;
  ASSERT_EQ(mRoot_->GetComplexValue("greeting", NS_GET_IID(nsISupportsString),
                                    getter_AddRefs(asString)),
            NS_OK);
  nsString wide;
  ASSERT_EQ(asString->GetData(wide), NS_OK);
  EXPECT_EQ(wide, u"Grüße 名前");

  // Failures: unknown type, a value without the interface, a stored text
  // that is no absolute path, a missing preference.
  nsCOMPtr<nsISupports> out;
  // The value exists, but the interface asked for is not one that a stored text can be turned
  // into.
  EXPECT_EQ(mRoot_->GetComplexValue("greeting", NS_GET_IID(nsIPrefBranch), getter_AddRefs(out)),
            NS_NOINTERFACE);
  // The object passed is a localized string, which does not offer the nsIFile interface named in
  // the call.
  EXPECT_EQ(mRoot_->SetComplexValue("x", NS_GET_IID(nsIFile), text), NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsILocalFile> notAFile;
  EXPECT_EQ(mRoot_->GetComplexValue("greeting", NS_GET_IID(nsILocalFile), getter_AddRefs(notAFile)),
            NS_ERROR_FILE_UNRECOGNIZED_PATH);
  EXPECT_FALSE(notAFile);
  EXPECT_EQ(mRoot_->GetComplexValue("missing", NS_GET_IID(nsILocalFile), getter_AddRefs(notAFile)),
            NS_ERROR_UNEXPECTED);
}

TEST_F(PrefStoreTest, AFailedSaveLeavesTheOldFileWhole) {
  const std::string path = (mRoot / "prefs.js").string();
  const std::string old = "user_pref(\"kept\", 1);\n";
  WriteFile(path, old);
  // Reading also fixes the target: SavePrefFile with null writes to this same path later.
  ASSERT_EQ(mService->ReadUserPrefs(LocalFile(path)), NS_OK);
  ASSERT_EQ(mRoot_->SetIntPref("kept", 2), NS_OK);
  // The injected fault makes step 1, 2, 3 or 4 of the atomic write fail, so the old file is
  // checked after a failure at each of these points.
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    NS_SetAtomicWriteFaultForTesting(step, ENOSPC);
    // The ENOSPC from the injected fault must reach the caller as the matching file error, not as
    // a general failure.
    EXPECT_EQ(mService->SavePrefFile(nullptr), NS_ERROR_FILE_NO_DEVICE_SPACE);
    // Switched off at once, so that the fault can't affect anything after this save.
    NS_SetAtomicWriteFaultForTesting(0, 0);
    EXPECT_EQ(ReadFile(path), old);
    // The change still counts as unsaved, so the plain save after the loop writes it.
    EXPECT_TRUE(mService->IsDirty());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mRoot)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"prefs.js"});  // no temporary file left
  }
  ASSERT_EQ(mService->SavePrefFile(nullptr), NS_OK);
  EXPECT_FALSE(mService->IsDirty());
  EXPECT_NE(ReadFile(path).find("user_pref(\"kept\", 2);"), std::string::npos);
}

TEST_F(PrefStoreTest, ReleasingTheServiceSavesLateChanges) {
  const std::string path = (mRoot / "prefs.js").string();
  // The file does not exist yet; reading a missing file succeeds and still sets the path for later
  // saves.
  ASSERT_EQ(mService->ReadUserPrefs(LocalFile(path)), NS_OK);
  // Delivers the shut-down notice by hand, as there is no observer service here to send it.
  ASSERT_EQ(mService->Observe(nullptr, NS_XPCOM_SHUTDOWN_OBSERVER_ID, nullptr), NS_OK);
  EXPECT_FALSE(std::filesystem::exists(path));  // nothing changed, nothing written
  // Comes after the save at shut-down, so the release of the service is the last chance to write
  // it.
  ASSERT_EQ(mRoot_->SetBoolPref("set.after.shutdown", true), NS_OK);
  // The branch pointer goes as well as the service pointer, so that neither can keep the store
  // alive when the file is read below.
  mRoot_ = nullptr;
  mService = nullptr;
  EXPECT_NE(ReadFile(path).find("user_pref(\"set.after.shutdown\", true);"), std::string::npos);
}

// --- the service on a booted platform -------------------------------------------

class PrefServiceTest : public PlatformTest {
 protected:
  // Asks for the service anew on each call, so after a Restart it returns a branch of the new
  // service. Callers drop the result before they restart, by a block, a null assignment or a
  // temporary.
  nsCOMPtr<nsIPrefBranch> RootBranch() {
    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    nsCOMPtr<nsIPrefBranch> root;
    if (prefs) {
      EXPECT_EQ(prefs->GetBranch("", getter_AddRefs(root)), NS_OK);
    }
    return root;
  }
  std::filesystem::path PrefsFile() const { return Profile() / "prefs.js"; }
};

TEST_F(PrefServiceTest, ValuesComeBackAfterARestart) {
  const std::string folder = (mRoot / "my parcels" / "Ünïcødé 名前").string();
  {
    // Held in a block so that the pointer is gone before the platform shuts down.
    nsCOMPtr<nsIPrefBranch> root = RootBranch();
    ASSERT_TRUE(root);
    ASSERT_EQ(root->SetComplexValue("dovrane.parcel.download.directory",
                                    NS_GET_IID(nsILocalFile), LocalFile(folder)),
              NS_OK);
    ASSERT_EQ(root->SetBoolPref("dovrane.parcel.keep.expired", true), NS_OK);
    // The lowest int has no positive counterpart, so it fails if the number is read first and
    // negated afterwards.
    ASSERT_EQ(root->SetIntPref("dovrane.count", INT32_MIN), NS_OK);
    // Quotes and a newline have to be escaped in the file for this value to come back whole.
    ASSERT_EQ(root->SetCharPref("general.useragent.locale", "de-DE \"quoted\"\n"), NS_OK);
  }
  // Setting values changes memory alone; the file appears at shut-down.
  EXPECT_FALSE(std::filesystem::exists(PrefsFile()));
  Restart();  // saved at "xpcom-shutdown"
  ASSERT_TRUE(std::filesystem::exists(PrefsFile()));
  // A newly created file is readable and writable by its owner and no one else. The mask drops the
  // special mode bits from the comparison.
  EXPECT_EQ(std::filesystem::status(PrefsFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  nsCOMPtr<nsIPrefBranch> root = RootBranch();
  ASSERT_TRUE(root);
  nsCOMPtr<nsILocalFile> file;
  ASSERT_EQ(root->GetComplexValue("dovrane.parcel.download.directory", NS_GET_IID(nsILocalFile),
                                  getter_AddRefs(file)),
            NS_OK);
  nsCString path;
  ASSERT_EQ(file->GetNativePath(path), NS_OK);
  EXPECT_EQ(path, folder);
  bool flag = false;
  ASSERT_EQ(root->GetBoolPref("dovrane.parcel.keep.expired", &flag), NS_OK);
  EXPECT_TRUE(flag);
  std::int32_t number = 0;
  ASSERT_EQ(root->GetIntPref("dovrane.count", &number), NS_OK);
  EXPECT_EQ(number, INT32_MIN);
  nsCString text;
  ASSERT_EQ(root->GetCharPref("general.useragent.locale", text), NS_OK);
  EXPECT_EQ(text, "de-DE \"quoted\"\n");
}

TEST_F(PrefServiceTest, AnUnchangedStoreIsNotRewritten) {
  // The comment, the single quotes and the odd spacing would be lost in a rewrite, so equal bytes
  // prove that none took place.
  const std::string handWritten = "# by hand\nuser_pref('a',  1) ;\n";
  // The platform is already running, but this is early enough: the service reads the file when it
  // is first asked for.
  WriteFile(PrefsFile(), handWritten);
  {
    nsCOMPtr<nsIPrefBranch> root = RootBranch();
    std::int32_t value = 0;
    ASSERT_EQ(root->GetIntPref("a", &value), NS_OK);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(root->SetIntPref("a", 1), NS_OK);  // the same value: no change
  }
  Restart();
  EXPECT_EQ(ReadFile(PrefsFile()), handWritten);
}

TEST_F(PrefServiceTest, AMalformedFileIsReportedAndNeverOverwritten) {
  const std::string broken =
      "user_pref(\"dovrane.parcel.keep.expired\", true);\n"
      "// fine so far\n"
      "user_pref(\"general.useragent.locale\" \"de-DE\");\n"
      "user_pref(\"later\", 1);\n";
  WriteFile(PrefsFile(), broken);
  Restart();  // the platform boots again; the service reads the file when first asked for

  // The capture has to surround the first request for the service, because that is when the file
  // is read and the message printed.
  testing::internal::CaptureStderr();
  nsCOMPtr<nsIPrefBranch> root = RootBranch();
  std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(root);
  // The message names the path and then the line, 3.
  EXPECT_NE(messages.find(PrefsFile().string() + ":3:"), std::string::npos) << messages;
  EXPECT_NE(messages.find("will not be saved"), std::string::npos) << messages;

  // Nothing of the file is used; defaults still answer; changes stay in memory.
  bool flag = false;
  // A file is taken whole or not at all: the valid first line counts as missing too.
  EXPECT_EQ(root->GetBoolPref("dovrane.parcel.keep.expired", &flag), NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> defaults;
  ASSERT_EQ(prefs->GetDefaultBranch("", getter_AddRefs(defaults)), NS_OK);
  ASSERT_EQ(defaults->SetCharPref("general.useragent.locale", "en-US"), NS_OK);
  nsCString locale;
  ASSERT_EQ(root->GetCharPref("general.useragent.locale", locale), NS_OK);
  EXPECT_EQ(locale, "en-US");
  ASSERT_EQ(root->SetIntPref("changed", 5), NS_OK);
  // Refused with a clear error instead of being skipped silently, as the change just made would
  // otherwise seem saved.
  EXPECT_EQ(prefs->SavePrefFile(nullptr), NS_ERROR_FILE_CORRUPTED);
  // Naming the same file explicitly does not get around the refusal.
  EXPECT_EQ(prefs->SavePrefFile(LocalFile(PrefsFile().string())), NS_ERROR_FILE_CORRUPTED);
  // All three pointers must go before the restart, or the old service would outlive its platform.
  root = nullptr;
  prefs = nullptr;
  defaults = nullptr;

  Restart();
  // The store had an unsaved change at shut-down, and the file is still the same byte for byte.
  EXPECT_EQ(ReadFile(PrefsFile()), broken);

  // Once repaired, it is read and written again.
  WriteFile(PrefsFile(), "user_pref(\"later\", 1);\n");
  // The refusal belongs to the service that met the broken file; the one created after the restart
  // reads the repaired text and may save.
  ASSERT_EQ(RootBranch()->SetIntPref("later", 2), NS_OK);
  Restart();
  EXPECT_NE(ReadFile(PrefsFile()).find("user_pref(\"later\", 2);"), std::string::npos);
}

TEST_F(PrefServiceTest, AFileTooLargeForPreferencesIsRefusedAndNeverOverwritten) {
  // 4 * 1024 * 1024 is 4194304, the number expected in the message below.
  const std::size_t bound = 4u * 1024 * 1024;
  const std::string statement = "user_pref(\"dovrane.parcel.keep.expired\", true);\n";
  struct Case {
    const char* name;
    std::size_t size;
    bool read;
  };
  const Case cases[] = {
      {"at the bound", bound, true},
      {"one byte more", bound + 1, false},
      {"far more", 3 * bound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One statement, then a comment that fills the file to its size.
    const std::string text = statement + "/*" + std::string(c.size - statement.size() - 5, ' ') +
                             "*/\n";
    // The 5 taken off above is the comment's own frame: two characters open it, two close it, and
    // one is the newline.
    ASSERT_EQ(text.size(), c.size);
    WriteFile(PrefsFile(), text);
    // The file is written before this restart, so it also relies on the old service having nothing
    // left to save over it.
    Restart();
    testing::internal::CaptureStderr();
    nsCOMPtr<nsIPrefBranch> root = RootBranch();
    const std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(root);
    bool flag = false;
    if (c.read) {
      // A file of exactly the bound is still accepted, without any message.
      EXPECT_EQ(messages, "");
      EXPECT_EQ(root->GetBoolPref("dovrane.parcel.keep.expired", &flag), NS_OK);
      EXPECT_TRUE(flag);
      continue;
    }
    EXPECT_NE(messages.find(PrefsFile().string() + " is larger than 4194304 bytes"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("will not be saved"), std::string::npos) << messages;
    // The statement stands at the very start of the file, so a missing value shows that the
    // beginning was not used by itself.
    EXPECT_EQ(root->GetBoolPref("dovrane.parcel.keep.expired", &flag), NS_ERROR_UNEXPECTED);
    ASSERT_EQ(root->SetIntPref("changed", 5), NS_OK);
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    // Saving reports the same error as for a malformed file, while reading again names the real
    // cause, the size.
    EXPECT_EQ(prefs->SavePrefFile(nullptr), NS_ERROR_FILE_CORRUPTED);
    EXPECT_EQ(prefs->ReadUserPrefs(nullptr), NS_ERROR_FILE_TOO_BIG);
    root = nullptr;
    prefs = nullptr;
    // Captured and dropped, to keep whatever the shut-down prints out of the test output.
    testing::internal::CaptureStderr();
    Restart();  // shut-down saves nothing over it
    testing::internal::GetCapturedStderr();
    // The size is compared first, so a changed length shows as two numbers before the texts of
    // several megabytes are compared.
    EXPECT_EQ(std::filesystem::file_size(PrefsFile()), c.size);
    EXPECT_EQ(ReadFile(PrefsFile()), text);
  }
}

TEST_F(PrefServiceTest, ASaveKeepsTheFilesModeAndWritesThroughALink) {
  WriteFile(PrefsFile(), "user_pref(\"a\", 1);\n");
  // Differs from the owner-only mode that a new file gets, so a save that simply created a new
  // file would show.
  ASSERT_EQ(::chmod(PrefsFile().c_str(), 0644), 0);
  Restart();
  // The branch is a temporary that ends with this statement, so nothing is held when Restart runs.
  ASSERT_EQ(RootBranch()->SetIntPref("a", 2), NS_OK);
  Restart();
  EXPECT_NE(ReadFile(PrefsFile()).find("user_pref(\"a\", 2);"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(PrefsFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  // The user keeps the file elsewhere; the profile has a link to it.
  const std::filesystem::path synced = mRoot / "synced" / "prefs.js";
  std::filesystem::create_directories(synced.parent_path());
  WriteFile(synced, "user_pref(\"a\", 3);\n");
  ASSERT_EQ(::chmod(synced.c_str(), 0640), 0);
  // Creating a link fails if the name is taken, so the plain file goes first.
  std::filesystem::remove(PrefsFile());
  std::filesystem::create_symlink("../synced/prefs.js", PrefsFile());
  Restart();
  int32_t value = 0;
  ASSERT_EQ(RootBranch()->GetIntPref("a", &value), NS_OK);
  EXPECT_EQ(value, 3);
  ASSERT_EQ(RootBranch()->SetIntPref("a", 4), NS_OK);
  Restart();
  // Renaming a new file onto the link's own name would turn the link into a plain file, so the
  // save has to replace the file behind it.
  EXPECT_TRUE(std::filesystem::is_symlink(PrefsFile()));
  EXPECT_EQ(std::filesystem::read_symlink(PrefsFile()), "../synced/prefs.js");
  EXPECT_NE(ReadFile(synced).find("user_pref(\"a\", 4);"), std::string::npos);
  // The mode kept is that of the file behind the link, 0640, not the 0644 of the file that was
  // there before.
  EXPECT_EQ(std::filesystem::status(synced).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
}

TEST_F(PrefServiceTest, TheLocalizedStringClassIsRegistered) {
  nsresult rv = NS_ERROR_FAILURE;
  // Goes through the contract ID, so it fails if the class isn't registered, even though calling
  // its constructor directly would work.
  nsCOMPtr<nsIPrefLocalizedString> text = do_CreateInstance(NS_PREFLOCALIZEDSTRING_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  ASSERT_EQ(text->SetData(u"fr-FR"), NS_OK);
  nsCOMPtr<nsIPrefBranch> root = RootBranch();
  ASSERT_EQ(root->SetComplexValue("general.useragent.locale", NS_GET_IID(nsIPrefLocalizedString),
                                  text),
            NS_OK);
  nsCOMPtr<nsIPrefLocalizedString> back;
  // Returns an object built from the stored text, so this checks the stored value and not the
  // instance passed in.
  ASSERT_EQ(root->GetComplexValue("general.useragent.locale", NS_GET_IID(nsIPrefLocalizedString),
                                  getter_AddRefs(back)),
            NS_OK);
  nsString data;
  ASSERT_EQ(back->GetData(data), NS_OK);
  EXPECT_EQ(data, u"fr-FR");
}

}  // namespace
