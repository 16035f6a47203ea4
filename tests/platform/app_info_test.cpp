/*
 * Checks what the platform reports about the application, its runtime and its locale. The
 * application test reads back a name and version that its fixture puts into the configuration
 * before the boot. The locale tests work at three levels: turning a locale name into a tag, a
 * service built directly on a controlled environment, and the service of a booted platform, where
 * a preference can override that environment. Environment variables belong to the whole process,
 * so the fixture that clears them also puts them back.
 */
#include "platform/app/nsXULAppInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/app/nsLocaleService.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "tests/platform/intl_test_support.h"
#include "tests/platform/platform_fixture.h"

namespace {

class AppInfoTest : public PlatformTest {
 protected:
  // The configuration is filled in before the base SetUp boots the platform, so that the service
  // has these values to report.
  void SetUp() override {
    mConfig.mAppName = "parcels";
    mConfig.mAppVersion = "2.5.1";
    PlatformTest::SetUp();
  }
};

TEST_F(AppInfoTest, AnswersTheConfiguredApplicationAndTheRuntime) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIXULAppInfo> info = do_GetService(NS_XULAPPINFO_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  std::string text;
  ASSERT_EQ(info->GetName(text), NS_OK);
  EXPECT_EQ(text, "parcels");
  ASSERT_EQ(info->GetVersion(text), NS_OK);
  EXPECT_EQ(text, "2.5.1");
  ASSERT_EQ(info->GetID(text), NS_OK);
  // The fixture sets no ID, so this is a default. AM_VENDOR_DOMAIN is a string literal that the
  // compiler joins to the first part.
  EXPECT_EQ(text, "dovrane@" AM_VENDOR_DOMAIN);
  ASSERT_EQ(info->GetPlatformVersion(text), NS_OK);
  // An ASSERT, because the next line reads text[0]. Only that first character is checked, so a new
  // platform version does not break the test.
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(text[0] >= '0' && text[0] <= '9') << text;
  ASSERT_EQ(info->GetPlatformBuildID(text), NS_OK);
  // The build ID changes with the build, so only its length is compared.
  EXPECT_EQ(text.size(), 8u) << "YYYYMMDD: " << text;

  nsCOMPtr<nsIXULRuntime> runtime = do_QueryInterface(info);
  ASSERT_NE(runtime, nullptr) << "the runtime interface of the same object";
  // Starts as the opposite of the expected answer, so a getter that succeeds without writing the
  // value is caught.
  bool safeMode = true;
  ASSERT_EQ(runtime->GetInSafeMode(&safeMode), NS_OK);
  EXPECT_FALSE(safeMode);
  EXPECT_EQ(runtime->GetInSafeMode(nullptr), NS_ERROR_NULL_POINTER);
  bool log = false;
  ASSERT_EQ(runtime->SetLogConsoleErrors(false), NS_OK);
  ASSERT_EQ(runtime->GetLogConsoleErrors(&log), NS_OK);
  EXPECT_FALSE(log);
  ASSERT_EQ(runtime->GetOS(text), NS_OK);
  EXPECT_EQ(text, "Linux");
  ASSERT_EQ(runtime->GetXPCOMABI(text), NS_OK);
  EXPECT_TRUE(text.ends_with("-gcc3")) << text;

  // Points at itself merely to be non-null. The last check then shows that the constructor clears
  // the result even when it refuses the outer object.
  void* raw = &raw;
  EXPECT_EQ(nsXULAppInfoConstructor(info, NS_GET_IID(nsIXULAppInfo), &raw),
            NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(raw, nullptr);
}

// The codeset after a dot and the modifier after @ are dropped, an underscore becomes a hyphen and
// the region goes to upper case: de_DE.UTF-8 gives de-DE and en-us gives en-US. An empty name, one
// with a space or bare punctuation gives no tag at all.
TEST(LocaleTagTest, TurnsLocaleNamesIntoTags) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"de_DE.UTF-8", "de-DE"},
      {"de_DE", "de-DE"},
      {"en-us", "en-US"},
      {"fr_CA@euro", "fr-CA"},
      {"pt_BR.ISO-8859-1", "pt-BR"},
      {"ja", "ja"},
      {"", std::nullopt},
      {"de DE", std::nullopt},
      {"..", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& [text, tag] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NS_LocaleTagFromText(text), tag);
  }
}

// Sets environment variables for one test and puts them back afterwards.
class LocaleServiceTest : public ::testing::Test {
 protected:
  // Clears the variables as well as saving them, so a test starts without a locale whatever the
  // machine uses.
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copies the value before unsetenv, which may invalidate the pointer from getenv. An unset
      // variable becomes nullopt, distinct from one set to an empty string, so that TearDown knows
      // to unset it again.
      mSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : mSaved) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  // Calls the constructor directly instead of asking the service manager, so each call builds a
  // service after the test's latest setenv.
  nsCOMPtr<nsILocaleService> Service() {
    nsCOMPtr<nsILocaleService> service;
    EXPECT_EQ(
        nsLocaleServiceConstructor(nullptr, NS_GET_IID(nsILocaleService), getter_AddRefs(service)),
        NS_OK);
    return service;
  }
  static std::u16string Category(nsILocale* locale, const char16_t* category) {
    std::u16string tag;
    EXPECT_EQ(locale->GetCategory(category, tag), NS_OK);
    return tag;
  }
  // Only these variables are saved and restored. A test that sets another one has to add it here,
  // or its value stays for later tests.
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LC_TIME", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> mSaved;
};

// LC_TIME decides its own category, while messages have no variable set here and fall back to
// LANG. The user agent follows the messages, so it is de-DE and not fr-FR.
TEST_F(LocaleServiceTest, ReadsTheEnvironmentLikeTheCLibrary) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("LC_TIME", "fr_FR.UTF-8", 1);
  nsCOMPtr<nsILocaleService> service = Service();
  nsCOMPtr<nsILocale> locale;
  ASSERT_EQ(service->GetApplicationLocale(getter_AddRefs(locale)), NS_OK);
  EXPECT_EQ(Category(locale, NSILOCALE_MESSAGES), u"de-DE");
  EXPECT_EQ(Category(locale, NSILOCALE_TIME), u"fr-FR");
  std::u16string agent;
  ASSERT_EQ(service->GetLocaleComponentForUserAgent(agent), NS_OK);
  EXPECT_EQ(agent, u"de-DE");

  // Holds text beforehand to show that a failed lookup empties the string and does not leave an
  // old tag behind.
  std::u16string unknown = u"stale";
  EXPECT_EQ(locale->GetCategory(u"NSILOCALE_WEATHER", unknown), NS_ERROR_NOT_AVAILABLE);
  EXPECT_TRUE(unknown.empty());

  ::setenv("LC_ALL", "C", 1);  // wins over everything, and means en-US
  service = Service();
  ASSERT_EQ(service->GetSystemLocale(getter_AddRefs(locale)), NS_OK);
  EXPECT_EQ(Category(locale, NSILOCALE_TIME), u"en-US");
  ASSERT_EQ(service->GetLocaleComponentForUserAgent(agent), NS_OK);
  EXPECT_EQ(agent, u"en-US");
}

TEST_F(LocaleServiceTest, NewLocaleAcceptsTagsOnly) {
  nsCOMPtr<nsILocaleService> service = Service();
  nsCOMPtr<nsILocale> locale;
  ASSERT_EQ(service->NewLocale(u"pt_BR", getter_AddRefs(locale)), NS_OK);
  EXPECT_EQ(Category(locale, NSILOCALE_COLLATE), u"pt-BR");
  // The pointer still holds the pt-BR locale from above; the null check makes sure that a refused
  // name does not leave it there.
  EXPECT_EQ(service->NewLocale(u"not a tag", getter_AddRefs(locale)), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(locale, nullptr);
  EXPECT_EQ(service->NewLocale(u"en", nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(service->GetSystemLocale(nullptr), NS_ERROR_NULL_POINTER);
}

// The locale service of a booted platform, with the preference at hand.
class ApplicationLocaleTest : public PlatformTest {
 protected:
  static std::u16string Tag(nsILocale* locale, const char16_t* category) {
    std::u16string tag;
    EXPECT_EQ(locale->GetCategory(category, tag), NS_OK);
    return tag;
  }
  // Member initialisers run before SetUp, so the variable is already set when the platform boots.
  ScopedEnvironment mLcAll{"LC_ALL", "fr_FR.UTF-8"};
};

// One service answers all the cases, so a changed preference has to take effect without a new
// boot. A usable one is normalised, de_CH.UTF-8 to de-CH, and one that is unset, empty or no tag
// falls back to the fr-FR of LC_ALL. The system locale stays fr-FR throughout.
TEST_F(ApplicationLocaleTest, ThePreferenceOverridesTheApplicationLocaleOnly) {
  nsCOMPtr<nsILocaleService> service = do_GetService(NS_LOCALESERVICE_CONTRACTID);
  ASSERT_NE(service, nullptr);
  struct Case {
    const char* preference;  // null: unset
    const char16_t* application;
  };
  const Case cases[] = {
      {nullptr, u"fr-FR"},  {"de-AT", u"de-AT"}, {"de_CH.UTF-8", u"de-CH"},
      {"en", u"en"},        {"", u"fr-FR"},      {"../../etc", u"fr-FR"},
      {"not a tag", u"fr-FR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preference ? c.preference : "(unset)");
    ASSERT_EQ(SetLocalePreference(c.preference), NS_OK);
    nsCOMPtr<nsILocale> application;
    ASSERT_EQ(service->GetApplicationLocale(getter_AddRefs(application)), NS_OK);
    for (const char16_t* category : {NSILOCALE_MESSAGES, NSILOCALE_TIME, NSILOCALE_COLLATE}) {
      EXPECT_EQ(Tag(application, category), c.application);
    }
    std::u16string agent;
    ASSERT_EQ(service->GetLocaleComponentForUserAgent(agent), NS_OK);
    EXPECT_EQ(agent, c.application);
    nsCOMPtr<nsILocale> system;
    ASSERT_EQ(service->GetSystemLocale(getter_AddRefs(system)), NS_OK);
    EXPECT_EQ(Tag(system, NSILOCALE_MESSAGES), u"fr-FR");
  }
  EXPECT_EQ(service->GetApplicationLocale(nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
