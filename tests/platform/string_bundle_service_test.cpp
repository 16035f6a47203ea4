/*
 * Checks how localized texts are found and read: from chrome URL to file name, from language tag
 * to the locales to try, and on to lookup, formatting and caching. The first tests call free
 * functions. StringBundleServiceTest then runs the platform on locale files it writes itself, with
 * the locale chosen by preference or by LC_ALL; a new program folder or environment needs a
 * Restart, a new preference does not. InstalledLocaleFilesTest turns to the real files beside the
 * test program and checks that both languages have the same keys and parameters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/intl/internal/nsPropertiesParser.h"
#include "platform/intl/nsIStringBundle.h"
#include "platform/intl/nsStringBundleService.h"
#include "tests/platform/intl_test_support.h"
#include "tests/platform/platform_fixture.h"

namespace {

// The accepted name is looked up inside a locale folder, so it must be one plain file name.
// Nothing is repaired or decoded: a URL with a query is refused, not cut at the "?", and "%2e%2e"
// fails because of its "%". The prefix has to match exactly, including its case.
TEST(BundleFileNameTest, AcceptsPlainFileNamesOnly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"chrome://dovrane/locale/parcel.properties", "parcel.properties"},
      {"chrome://dovrane/locale/brand-2_x.properties", "brand-2_x.properties"},
      {"chrome://dovrane/locale/", std::nullopt},
      {"chrome://dovrane/locale/..", std::nullopt},
      {"chrome://dovrane/locale/.", std::nullopt},
      {"chrome://dovrane/locale/../../etc/passwd", std::nullopt},
      {"chrome://dovrane/locale/sub/parcel.properties", std::nullopt},
      {"chrome://dovrane/locale/parcel.properties?x=1", std::nullopt},
      {"chrome://dovrane/locale/parcel.properties#top", std::nullopt},
      {"chrome://dovrane/locale/%2e%2e", std::nullopt},
      {"chrome://dovrane/locale/a b.properties", std::nullopt},
      {"chrome://dovrane/locale/a\\b", std::nullopt},
      {"chrome://dovrane/content/parcel.properties", std::nullopt},
      {"chrome://other/locale/parcel.properties", std::nullopt},
      {"CHROME://dovrane/locale/parcel.properties", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"parcel.properties", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, name] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(NS_BundleFileName(url), name);
  }
}

// The last subtag is dropped until none is left, then "en-US" is added unless it is already in the
// list, which is why the tag "en-US" gives only two entries. A malformed tag is discarded as a
// whole: "de-" does not count as "de". The vectors are compared in order, because the order is the
// search order.
TEST(BundleLocaleCandidatesTest, DropsSubtagsThenFallsBackToEnglish) {
  using List = std::vector<std::string>;
  const std::pair<const char*, List> cases[] = {
      {"de-AT", {"de-AT", "de", "en-US"}},
      {"de", {"de", "en-US"}},
      {"en-US", {"en-US", "en"}},
      {"en-GB", {"en-GB", "en", "en-US"}},
      {"zh-Hant-TW", {"zh-Hant-TW", "zh-Hant", "zh", "en-US"}},
      {"", {"en-US"}},
      {"../de", {"en-US"}},
      {"de/AT", {"en-US"}},
      {"de_AT", {"en-US"}},
      {"-de", {"en-US"}},
      {"de-", {"en-US"}},
      {"de--AT", {"en-US"}},
  };
  for (const auto& [tag, expected] : cases) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(NS_BundleLocaleCandidates(tag), expected);
  }
}

// A booted platform whose program folder holds a small set of locale files:
//   en-US/test.properties   every key
//   de/test.properties      some keys, in German
//   de/german.properties    only in German
//   fr/                     a locale folder without test.properties
//   it/test.properties/     a folder where the file should be
// The system locale is the C locale (en-US), unless a test says otherwise.
class StringBundleServiceTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // code below would go on with a platform that did not come up.
    if (HasFatalFailure()) return;
    const std::filesystem::path locale = mRoot / "app" / "locale";
    for (const char* folder : {"en-US", "de", "fr", "it/test.properties"}) {
      std::filesystem::create_directories(locale / folder);
    }
    // The order text numbers its parameters in reverse, and there is no "umlaut" key, so a text
    // under that name can only come from the German file.
    WriteFile(locale / "en-US" / "test.properties",
              "# English\n"
              "greeting = Hello %S\n"
              "order = %2$S, then %1$S\n"
              "only.english = English only\n");
    WriteFile(locale / "de" / "test.properties",
              "greeting = Hallo %S\n"
              "order = %1$S und dann %2$S\n"
              "umlaut = Gr\\u00fc\\u00dfe aus M\xC3\xBCnchen\n");
    WriteFile(locale / "de" / "german.properties", "word = Wort\n");
    // The base SetUp has already run with the earlier configuration, so the new program folder
    // needs the Restart that follows.
    mConfig.mAppDir = (mRoot / "app").string();
    Restart();
  }

  // Asks for the service at each call, so a test that has called Restart does not go on using an
  // object from before it.
  nsCOMPtr<nsIStringBundleService> Service() {
    nsresult rv = NS_OK;
    nsCOMPtr<nsIStringBundleService> service =
        do_GetService(NS_STRINGBUNDLESERVICE_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return service;
  }

  // The text of `key` in the bundle of `url`, or the failure code as text.
  std::string Text(const char* url, const char16_t* key) {
    nsCOMPtr<nsIStringBundle> bundle;
    nsresult rv = Service()->CreateBundle(url, getter_AddRefs(bundle));
    // Returning the failure as text lets one EXPECT_EQ cover both outcomes; tests that expect a
    // failure build the same string from the code.
    if (NS_FAILED(rv)) return "bundle failed: " + std::to_string(rv);
    std::u16string text;
    rv = bundle->GetStringFromName(key, text);
    if (NS_FAILED(rv)) return "key failed: " + std::to_string(rv);
    return NS_ConvertUTF16toUTF8(text);
  }

  static constexpr const char* kTest = "chrome://dovrane/locale/test.properties";
  // Set when the fixture is constructed, hence before SetUp starts the platform and whatever reads
  // the environment.
  ScopedEnvironment mLcAll{"LC_ALL", "C"};
};

// The preference changes from row to row without a Restart, so a bundle kept from the row before
// must not answer for the new locale. A candidate counts only if it holds the requested file as a
// regular file; an existing folder is not enough.
TEST_F(StringBundleServiceTest, SelectsTheLocaleOfThePreference) {
  struct Case {
    const char* preference;  // null: unset
    const char* greeting;
  };
  const Case cases[] = {
      {"de", "Hallo %S"},    {"de-AT", "Hallo %S"},  // no de-AT folder: the language alone
      {"de_CH", "Hallo %S"},                         // written the POSIX way
      {"en-US", "Hello %S"}, {"fr", "Hello %S"},     // a folder without the file
      {"it", "Hello %S"},                            // a folder in place of the file
      {"ja", "Hello %S"},                            // no folder at all
      {"../de", "Hello %S"},                         // not a tag: the system locale
      {"", "Hello %S"},      {nullptr, "Hello %S"},  // unset: the system locale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preference ? c.preference : "(unset)");
    ASSERT_EQ(SetLocalePreference(c.preference), NS_OK);
    EXPECT_EQ(Text(kTest, u"greeting"), c.greeting);
  }
}

TEST_F(StringBundleServiceTest, UnsetPreferenceFollowsTheSystemLocale) {
  mLcAll.Set("de_DE.UTF-8");
  Restart();  // the locale service reads the environment when it is made
  EXPECT_EQ(Text(kTest, u"greeting"), "Hallo %S");
  // A preference wins over the system locale and takes effect at once, whereas the change of
  // LC_ALL needed a Restart.
  ASSERT_EQ(SetLocalePreference("en-US"), NS_OK);
  EXPECT_EQ(Text(kTest, u"greeting"), "Hello %S");
}

// The fallback works key by key: with "de" selected, "only.english" is taken from the English file
// although the German file was found.
TEST_F(StringBundleServiceTest, MissingKeysComeFromEnglishAndUnknownKeysFail) {
  for (const char* preference : {"de", "en-US"}) {
    SCOPED_TRACE(preference);
    ASSERT_EQ(SetLocalePreference(preference), NS_OK);
    EXPECT_EQ(Text(kTest, u"only.english"), "English only");
    nsCOMPtr<nsIStringBundle> bundle;
    ASSERT_EQ(Service()->CreateBundle(kTest, getter_AddRefs(bundle)), NS_OK);
    // Starts filled, so the check for empty text proves that a failed lookup clears the output.
    std::u16string text = u"stale";
    EXPECT_EQ(bundle->GetStringFromName(u"nowhere", text), NS_ERROR_FAILURE);
    EXPECT_TRUE(text.empty());
    const char16_t* params[] = {u"x"};
    EXPECT_EQ(bundle->FormatStringFromName(u"nowhere", params, 1, text), NS_ERROR_FAILURE);
  }
  ASSERT_EQ(SetLocalePreference("de"), NS_OK);
  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // escape \x9F.
  EXPECT_EQ(Text(kTest, u"umlaut"),
            "Gr\xC3\xBC\xC3\x9F"
            "e aus M\xC3\xBCnchen");
  // A file that only the selected locale has: no English to fall back on.
  EXPECT_EQ(Text("chrome://dovrane/locale/german.properties", u"word"), "Wort");
  // "greeting" exists in test.properties, but a bundle falls back only to the English file of its
  // own name.
  EXPECT_EQ(Text("chrome://dovrane/locale/german.properties", u"greeting"),
            "key failed: " + std::to_string(NS_ERROR_FAILURE));
}

// The arguments stay in the same order and the text decides where they go: "%2$S, then %1$S" puts
// the second one, "sending", first.
TEST_F(StringBundleServiceTest, FormatsWithTheSelectedLocalesOrder) {
  const char16_t* params[] = {u"packing", u"sending"};
  struct Case {
    const char* preference;
    const char16_t* expected;
  };
  for (const Case& c :
       {Case{"de", u"packing und dann sending"}, Case{"en-US", u"sending, then packing"}}) {
    SCOPED_TRACE(c.preference);
    ASSERT_EQ(SetLocalePreference(c.preference), NS_OK);
    nsCOMPtr<nsIStringBundle> bundle;
    ASSERT_EQ(Service()->CreateBundle(kTest, getter_AddRefs(bundle)), NS_OK);
    std::u16string text;
    ASSERT_EQ(bundle->FormatStringFromName(u"order", params, 2, text), NS_OK);
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(StringBundleServiceTest, RefusesBadRequests) {
  nsCOMPtr<nsIStringBundleService> service = Service();
  // A well-formed URL without a file gives a different error from a URL that is refused outright.
  // "de/test.properties" does exist on disk but is still refused, since the URL may not choose the
  // locale.
  const std::pair<const char*, nsresult> cases[] = {
      {"chrome://dovrane/locale/absent.properties", NS_ERROR_FILE_NOT_FOUND},
      {"chrome://dovrane/locale/../de/test.properties", NS_ERROR_MALFORMED_URI},
      {"chrome://dovrane/locale/de/test.properties", NS_ERROR_MALFORMED_URI},
      {"chrome://dovrane/content/test.properties", NS_ERROR_MALFORMED_URI},
      {"file:///etc/hostname", NS_ERROR_MALFORMED_URI},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    // The pointer holds its own address merely as a value that is not null and is never followed.
    // Finding null afterwards proves that the failing call wrote it.
    nsIStringBundle* bundle = reinterpret_cast<nsIStringBundle*>(&bundle);  // not null
    EXPECT_EQ(service->CreateBundle(url, &bundle), expected);
    EXPECT_EQ(bundle, nullptr);
  }
  nsCOMPtr<nsIStringBundle> bundle;
  EXPECT_EQ(service->CreateBundle(nullptr, getter_AddRefs(bundle)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(service->CreateBundle(kTest, nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(StringBundleServiceTest, CachesBundlesUntilFlushed) {
  nsCOMPtr<nsIStringBundleService> service = Service();
  ASSERT_EQ(SetLocalePreference("de"), NS_OK);
  nsCOMPtr<nsIStringBundle> first;
  nsCOMPtr<nsIStringBundle> again;
  ASSERT_EQ(service->CreateBundle(kTest, getter_AddRefs(first)), NS_OK);
  ASSERT_EQ(service->CreateBundle(kTest, getter_AddRefs(again)), NS_OK);
  // Compares the objects, not their texts: the second request must be served from the cache.
  EXPECT_EQ(first, again);

  // A changed preference needs no flush.
  ASSERT_EQ(SetLocalePreference("en-US"), NS_OK);
  nsCOMPtr<nsIStringBundle> english;
  ASSERT_EQ(service->CreateBundle(kTest, getter_AddRefs(english)), NS_OK);
  // The first bundle is still held, so a newly made one cannot have the same address. The two
  // locales therefore have separate bundles.
  EXPECT_NE(english, first);
  std::u16string text;
  ASSERT_EQ(english->GetStringFromName(u"greeting", text), NS_OK);
  EXPECT_EQ(text, u"Hello %S");

  // A changed file is read again after a flush; bundles handed out keep
  // what they were made with.
  WriteFile(mRoot / "app" / "locale" / "en-US" / "test.properties", "greeting = Hi %S\n");
  // The file on disk already says "Hi %S"; the old text shows that the cache is used until the
  // flush.
  EXPECT_EQ(Text(kTest, u"greeting"), "Hello %S");
  ASSERT_EQ(service->FlushBundles(), NS_OK);
  EXPECT_EQ(Text(kTest, u"greeting"), "Hi %S");
  // The rewritten English file has only the greeting, so this key is gone for new bundles, while
  // the bundle made earlier still has it.
  EXPECT_EQ(Text(kTest, u"only.english"), "key failed: " + std::to_string(NS_ERROR_FAILURE));
  ASSERT_EQ(english->GetStringFromName(u"only.english", text), NS_OK);
  EXPECT_EQ(text, u"English only");
}

// The class ID and the contract ID must lead to the same instance; two instances would each have a
// cache of their own.
TEST_F(StringBundleServiceTest, IsABuiltinService) {
  constexpr nsCID kCID = NS_STRINGBUNDLESERVICE_CID;
  nsCOMPtr<nsIStringBundleService> byCID = do_GetService(kCID);
  ASSERT_NE(byCID, nullptr);
  EXPECT_EQ(byCID, Service());
  void* raw = &raw;
  // Any object that is not null will do as the outer one, since aggregation is refused as such.
  // The output pointer starts filled, so the null must come from the constructor.
  EXPECT_EQ(nsStringBundleServiceConstructor(byCID, NS_GET_IID(nsIStringBundleService), &raw),
            NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(raw, nullptr);
}

// The parameters a text refers to, by number from 1, as the bundle counts
// them: "%S" the next in order, "%n$S" number n.
std::set<int> ReferencedParameters(const std::u16string& text) {
  std::set<int> referenced;
  // Counts only the plain "%S" forms; a numbered one does not move it. "%S of %S" therefore gives
  // {1, 2}, just as "%2$S, then %1$S" does.
  int next = 1;
  // Written as at + 1 < size because size() - 1 would wrap around for an empty text.
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != u'%') continue;
    // Skips both characters of an escaped percent sign, so that the second one in "%%S" is not
    // taken for the start of a parameter.
    if (text[at + 1] == u'%') {
      ++at;
    } else if (text[at + 1] == u'S') {
      referenced.insert(next++);
    } else if (text[at + 1] >= u'1' && text[at + 1] <= u'9' && at + 3 < text.size() &&
               text[at + 2] == u'$' && text[at + 3] == u'S') {
      referenced.insert(text[at + 1] - u'0');
    }
  }
  return referenced;
}

// The locale files that the build puts beside the program (here, beside
// the test).
class InstalledLocaleFilesTest : public PlatformTest {
 protected:
  // On Linux this link names the running program, so the folder is found whatever the working
  // directory is.
  static std::filesystem::path LocaleFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "locale";
  }
  ScopedEnvironment mLcAll{"LC_ALL", "C"};
};

TEST_F(InstalledLocaleFilesTest, ParcelTextsHaveEveryKeyWithItsParameters) {
  // Each key the parcel list asks for, with the number of parameters it is
  // given.
  const std::map<std::u16string, int> keys = {
      {u"parcel.status.expired", 0},
      {u"parcel.status.expirationHours", 0},
      {u"parcel.status.expirationOneDay", 0},
      {u"parcel.status.expirationMultiDay", 1},
      {u"parcel.datetime.format", 2},
      {u"parcel.status.sizeFormatKB", 1},
      {u"parcel.status.sizeFormatMB", 1},
      {u"parcel.status.sizeFormatGB", 1},
      {u"parcel.status.fileCountFormatSingle", 1},
      {u"parcel.status.fileCountFormatMulti", 1},
      {u"parcel.activity.date.today", 0},
      {u"parcel.activity.date.yesterday", 0},
      {u"parcel.status.sent", 0},
      {u"parcel.status.pickup", 0},
      {u"parcel.status.incomplete", 0},
      {u"parcel.status.incomplete.sizeFormat", 2},
  };
  for (const char* tag : {"en-US", "de"}) {
    SCOPED_TRACE(tag);
    const std::filesystem::path file = LocaleFolder() / tag / "parcel.properties";
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
    // The file is parsed directly and not read through the service, whose fallback to English
    // would hide a key that the German file lacks.
    nsPropertiesTable table = NS_ParseProperties(ReadFile(file));
    // Equal sizes, together with finding each key below, mean that the two sets of keys are the
    // same.
    EXPECT_EQ(table.size(), keys.size()) << "no keys beyond those asked for";
    for (const auto& [key, count] : keys) {
      SCOPED_TRACE(NS_ConvertUTF16toUTF8(key));
      auto found = table.find(key);
      // Has to be an ASSERT, because the iterator is dereferenced next.
      ASSERT_NE(found, table.end());
      EXPECT_FALSE(found->second.empty());
      std::set<int> expected;
      // A count of 2 gives {1, 2} and a count of 0 the empty set, so a translation that leaves out
      // a parameter fails just like one that refers to a number that is never supplied.
      for (int i = 1; i <= count; ++i) expected.insert(i);
      EXPECT_EQ(ReferencedParameters(found->second), expected)
          << NS_ConvertUTF16toUTF8(found->second);
    }
  }
}

// Goes through the whole path, from preference to formatted text, with the installed files.
// "de-DE" needs no folder of its own, since "de" is tried after it.
TEST_F(InstalledLocaleFilesTest, ThePreferenceSwitchesTheParcelTextsToGerman) {
  nsCOMPtr<nsIStringBundleService> service = do_GetService(NS_STRINGBUNDLESERVICE_CONTRACTID);
  ASSERT_NE(service, nullptr);
  const char16_t* sizes[] = {u"1.5 MB", u"10.0 MB"};
  struct Case {
    const char* preference;
    const char16_t* sent;
    const char16_t* progress;
  };
  for (const Case& c : {Case{"de-DE", u"Gesendet", u"1.5 MB von 10.0 MB"},
                        Case{"en-US", u"Sent", u"1.5 MB of 10.0 MB"}}) {
    SCOPED_TRACE(c.preference);
    ASSERT_EQ(SetLocalePreference(c.preference), NS_OK);
    nsCOMPtr<nsIStringBundle> bundle;
    ASSERT_EQ(
        service->CreateBundle("chrome://dovrane/locale/parcel.properties", getter_AddRefs(bundle)),
        NS_OK);
    std::u16string text;
    ASSERT_EQ(bundle->GetStringFromName(u"parcel.status.sent", text), NS_OK);
    EXPECT_EQ(text, c.sent);
    ASSERT_EQ(bundle->FormatStringFromName(u"parcel.status.incomplete.sizeFormat", sizes, 2, text),
              NS_OK);
    EXPECT_EQ(text, c.progress);
  }
}

}  // namespace
