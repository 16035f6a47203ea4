/*
 * Drives the application service through its public interfaces on a freshly booted platform. The
 * fixture registers the application's module, installs a hook that records window requests, and
 * fetches the service; the tests then compare the recorded requests, the notifications and the
 * values returned. Registration has to come before the service is fetched, and a reboot repeats
 * the whole sequence. Start-up is observed through a factory that counts its instances and an
 * observer that records topics.
 */
#include "appcore/appshell/amApplicationService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "platform/app/nsICommandLineRunner.h"
#include "platform/app/nsWindowOpenHook.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/xpcom/nsMemory.h"
#include "tests/platform/platform_fixture.h"

namespace {

// Counts notifications of one topic.
class TopicCounter final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult Observe(nsISupports*, const char* topic, const char16_t*) override {
    mTopics.emplace_back(topic);
    return NS_OK;
  }
  // Topics in order of arrival, for every topic the object was added to, so tests can check both
  // number and sequence.
  std::vector<std::string> mTopics;

 private:
  ~TopicCounter() override = default;
};
NS_IMPL_ISUPPORTS(TopicCounter, nsIObserver)

// A start-up service that counts how often it is made.
int gStartupServicesMade = 0;
class StartupServiceFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    if (outer) return NS_ERROR_NO_AGGREGATION;
    // Counts instances made, not requests for the service: a cached service leaves the number
    // alone.
    ++gStartupServicesMade;
    nsCOMPtr<nsIObserver> instance = new TopicCounter();
    // The query adds the caller's reference; the local one goes away on return.
    return instance->QueryInterface(iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~StartupServiceFactory() override = default;
};
NS_IMPL_ISUPPORTS(StartupServiceFactory, nsIFactory)

constexpr nsCID kStartupServiceCID = {
    0x5e0c1d2a, 0x7f43, 0x4c9b, {0x8a, 0x11, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}};
constexpr const char* kStartupServiceContractID = "@test/startup-service;1";

class ApplicationServiceTest : public PlatformTest {
 protected:
  // The base set-up runs first because Boot needs the component manager.
  void SetUp() override {
    PlatformTest::SetUp();
    Boot();
  }
  void TearDown() override {
    // The hook's lambda captures this fixture, so it is removed before the fixture is destroyed.
    NS_SetWindowOpenHook({});
    PlatformTest::TearDown();
  }

  // Also run after a restart, hence the clearing of windows recorded earlier. A failed ASSERT in
  // here leaves Boot only, not the test that called it.
  void Boot() {
    nsCOMPtr<nsIModule> module;
    ASSERT_EQ(NS_NewGenericModule2(amAppCoreModuleInfo(), getter_AddRefs(module)), NS_OK);
    nsCOMPtr<nsIComponentManager> manager;
    ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(manager)), NS_OK);
    ASSERT_EQ(module->RegisterSelf(manager, nullptr, "", ""), NS_OK);
    mWindows.clear();
    NS_SetWindowOpenHook([this](const nsWindowOpenRequest& request) {
      mWindows.push_back(request);
      return NS_OK;
    });
    mService = do_GetService(AM_APPLICATIONSERVICE_CONTRACTID);
    ASSERT_TRUE(mService);
  }

  // The old service is released before the restart so that no reference to it is held across it.
  // The version is set before the restart too, and Boot then registers the module and fetches the
  // service again.
  void RebootWithVersion(const std::string& version) {
    mService = nullptr;
    mConfig.mAppVersion = version;
    Restart();
    Boot();
  }

  // Puts the program name in front as argument 0, so {"-other", "-dovrane"} is passed to Init with
  // a count of 3.
  nsCOMPtr<nsICommandLineRunner> CommandLine(std::vector<const char*> arguments) {
    nsCOMPtr<nsICommandLineRunner> commandLine = do_CreateInstance(NS_COMMANDLINE_CONTRACTID);
    EXPECT_TRUE(commandLine);
    arguments.insert(arguments.begin(), "dovrane");
    EXPECT_EQ(commandLine->Init(static_cast<std::int32_t>(arguments.size()), arguments.data(),
                                nullptr),
              NS_OK);
    return commandLine;
  }

  // A null root name gives the branch that takes full preference names.
  nsCOMPtr<nsIPrefBranch> RootBranch() {
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    nsCOMPtr<nsIPrefBranch> root;
    EXPECT_EQ(prefs->GetBranch(nullptr, getter_AddRefs(root)), NS_OK);
    return root;
  }

  nsCOMPtr<amIApplicationService> mService;
  // What the hook has recorded since the last clear, oldest first.
  std::vector<nsWindowOpenRequest> mWindows;
};

const char* const kMainWindow = "chrome://dovrane/content/dovrane.xul";
// Compared as one string, so the order of the features matters as well as their presence.
const char* const kFeatures =
    "chrome,extrachrome,menubar,resizable,scrollbars,status,toolbar,dialog=no";

TEST_F(ApplicationServiceTest, FlagInAnyCaseOpensTheMainWindowAndPreventsTheDefault) {
  for (const char* flag : {"-DOVRANE", "-dovrane", "--Dovrane"}) {
    SCOPED_TRACE(flag);
    // The hook appends, so without this the second flag would find two windows instead of one.
    mWindows.clear();
    nsCOMPtr<nsICommandLineRunner> commandLine = CommandLine({"-other", flag});
    nsCOMPtr<nsICommandLineHandler> handler = do_QueryInterface(mService);
    ASSERT_EQ(handler->Handle(commandLine), NS_OK);
    ASSERT_EQ(mWindows.size(), 1u);
    EXPECT_EQ(mWindows[0].mURL, kMainWindow);
    EXPECT_EQ(mWindows[0].mName, "_blank");
    EXPECT_EQ(mWindows[0].mFeatures, kFeatures);
    EXPECT_TRUE(mWindows[0].mArguments.empty());
    // Starts at the opposite of the expected value, so a getter that writes nothing fails the
    // test.
    bool preventDefault = false;
    commandLine->GetPreventDefault(&preventDefault);
    EXPECT_TRUE(preventDefault);
    // The flag is taken away; what others own stays.
    std::int32_t length = 0;
    commandLine->GetLength(&length);
    // The program name is not counted: "-other" and the flag make two, and taking the flag away
    // leaves one.
    EXPECT_EQ(length, 1);
  }
}

TEST_F(ApplicationServiceTest, CommandLineWithoutTheFlagOpensNothing) {
  // Begins with the whole flag plus one letter, so a handler that matched prefixes would open a
  // window here.
  nsCOMPtr<nsICommandLineRunner> commandLine = CommandLine({"-dovranex"});
  nsCOMPtr<nsICommandLineHandler> handler = do_QueryInterface(mService);
  EXPECT_EQ(handler->Handle(commandLine), NS_OK);
  EXPECT_TRUE(mWindows.empty());
  bool preventDefault = true;
  commandLine->GetPreventDefault(&preventDefault);
  EXPECT_FALSE(preventDefault);
  EXPECT_EQ(handler->Handle(nullptr), NS_ERROR_NULL_POINTER);

  nsCString help;
  EXPECT_EQ(handler->GetHelpInfo(help), NS_OK);
  EXPECT_EQ(help, "\t-dovrane\t\tLaunch Ambrel Dovrane.\n");
}

TEST_F(ApplicationServiceTest, TheRunnerFindsTheHandlerThroughItsCategory) {
  nsCOMPtr<nsICommandLineRunner> commandLine = CommandLine({"-DOVRANE"});
  // Handle is not called directly here: a window appears only if the runner reaches the handler by
  // itself, which relies on the module registration done in Boot.
  ASSERT_EQ(commandLine->Run(), NS_OK);
  EXPECT_EQ(mWindows.size(), 1u);
}

TEST_F(ApplicationServiceTest, OpenMainWindowHandsTwoStringArgumentsInOrder) {
  nsCOMPtr<amIWindowService> windows = do_QueryInterface(mService);
  ASSERT_EQ(windows->OpenMainWindow("first text", "second text"), NS_OK);
  ASSERT_EQ(mWindows.size(), 1u);
  EXPECT_EQ(mWindows[0].mURL, kMainWindow);
  // Comparing whole vectors checks the number and order of the arguments along with their text.
  EXPECT_EQ(mWindows[0].mArguments, (std::vector<std::string>{"first text", "second text"}));
}

TEST_F(ApplicationServiceTest, MajorVersionIsTheValueOfTheLeadingDigits) {
  struct Case {
    const char* version;
    PRUint32 major;
  };
  // Reading stops at the first character that is not a digit: "12b" gives 12, "1.5.0" gives 1, and
  // with no leading digit, as in "" or "beta", the result is 0.
  for (const Case& c : {Case{"2.0", 2}, Case{"1.5.0", 1}, Case{"12b", 12}, Case{"", 0},
                        Case{"beta", 0}}) {
    SCOPED_TRACE(c.version);
    // The version belongs to the platform's configuration, so each case needs a restart.
    RebootWithVersion(c.version);
    // No case expects 99, so an output left unwritten shows up, even where 0 is expected.
    PRUint32 major = 99;
    ASSERT_EQ(mService->GetMajorVersion(&major), NS_OK);
    EXPECT_EQ(major, c.major);
  }
  EXPECT_EQ(mService->GetMajorVersion(nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ApplicationServiceTest, LocaleComesFromThePreference) {
  nsCString locale;
  // Has to run before the preference is set below, as it checks the failure without one.
  EXPECT_TRUE(NS_FAILED(mService->GetLocale(locale)));  // unset

  ASSERT_EQ(RootBranch()->SetCharPref("general.useragent.locale", "de-DE"), NS_OK);
  ASSERT_EQ(mService->GetLocale(locale), NS_OK);
  EXPECT_EQ(locale, "de-DE");

  nsCString description;
  ASSERT_EQ(mService->GetPlatformDescription(description), NS_OK);
  // Guards the next line: on a shorter string the unsigned subtraction would wrap and substr would
  // throw. The suffix " (de-DE)" is 8 characters: a space, two brackets and five for the locale.
  ASSERT_GE(description.size(), 8u);
  EXPECT_EQ(description.substr(description.size() - 8), " (de-DE)");
  EXPECT_GT(description.size(), 8u);  // the platform version comes first

  nsCString name;
  ASSERT_EQ(mService->GetName(name), NS_OK);
  EXPECT_EQ(name, mConfig.mAppName);

  nsCString userAgent = "ua:";
  ASSERT_EQ(mService->GetUserAgentLocale(userAgent), NS_OK);
  EXPECT_GT(userAgent.size(), 3u);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(userAgent.rfind("ua:", 0), 0u);  // appended, not replaced

  nsCString runtime;
  EXPECT_EQ(mService->GetRuntimeInfo(runtime), NS_OK);
  EXPECT_FALSE(runtime.empty());
}

TEST_F(ApplicationServiceTest, StartupCreatesEachStartupServiceOnceAndAnnouncesOnce) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  nsCOMPtr<nsIFactory> factory = new StartupServiceFactory();
  ASSERT_EQ(registrar->RegisterFactory(kStartupServiceCID, "StartupService",
                                       kStartupServiceContractID, factory),
            NS_OK);
  nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1");
  // The entry's value is the contract ID that start-up creates the service from. The flags keep
  // the entry out of persistent storage and allow it to replace an existing one.
  ASSERT_EQ(categories->AddCategoryEntry("urn:category:appshell:startup",
                                         kStartupServiceContractID, kStartupServiceContractID,
                                         false, true, nullptr),
            NS_OK);
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  nsCOMPtr<TopicCounter> counter = new TopicCounter();
  // One observer takes both topics, so their relative order can be read from a single list. The
  // false asks for a strong reference, which lasts until the observer is removed below.
  observers->AddObserver(counter, "urn:appshell:status:startup:complete", false);
  observers->AddObserver(counter, "urn:appshell:status:shutdown:started", false);

  // The counter is global and outlives a single test, so it is reset before the measured calls.
  gStartupServicesMade = 0;
  // The module's own start-up entries name managers not in this build: they
  // fail and the others are still made.
  ASSERT_EQ(mService->Startup(), NS_OK);
  // A repeated call succeeds but neither makes the service again nor announces anything.
  ASSERT_EQ(mService->Startup(), NS_OK);
  EXPECT_EQ(gStartupServicesMade, 1);
  EXPECT_EQ(counter->mTopics,
            (std::vector<std::string>{"urn:appshell:status:startup:complete"}));

  ASSERT_EQ(mService->Shutdown(), NS_OK);
  EXPECT_EQ(counter->mTopics.back(), "urn:appshell:status:shutdown:started");
  // Started again after a shut-down: the step runs again (the service
  // itself is cached, so it is not made twice).
  ASSERT_EQ(mService->Startup(), NS_OK);
  // Three topics by now: complete, shutdown started, complete.
  EXPECT_EQ(counter->mTopics.size(), 3u);
  EXPECT_EQ(gStartupServicesMade, 1);

  // The other registration's instance keeps a flag of its own.
  nsCOMPtr<amIApplicationService> bootstrap = do_GetService(AM_APPLICATIONBOOTSTRAP_CONTRACTID);
  ASSERT_EQ(bootstrap->Startup(), NS_OK);
  // The fourth topic shows that this instance announces start-up although the first one has
  // already started.
  EXPECT_EQ(counter->mTopics.size(), 4u);
  // Each topic holds its own registration, so each is removed separately.
  observers->RemoveObserver(counter, "urn:appshell:status:startup:complete");
  observers->RemoveObserver(counter, "urn:appshell:status:shutdown:started");
}

TEST_F(ApplicationServiceTest, QueryAnswersItsThreeInterfacesOnly) {
  // A non-null start value shows that a refused query clears the result instead of leaving it as
  // it was.
  void* result = reinterpret_cast<void*>(1);
  EXPECT_EQ(mService->QueryInterface(NS_GET_IID(nsIObserver), &result), NS_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  nsCOMPtr<nsISupports> identity = do_QueryInterface(mService);
  nsCOMPtr<amIWindowService> windows = do_QueryInterface(mService);
  nsCOMPtr<nsISupports> identityAgain = do_QueryInterface(windows);
  // Asking for nsISupports must give the same pointer whichever interface the question goes
  // through, since callers compare objects by it.
  EXPECT_EQ(identity.get(), identityAgain.get());
  // Stricter than the identity rule: the application service interface itself must sit at that
  // same address.
  EXPECT_EQ(static_cast<void*>(identity.get()), static_cast<void*>(mService.get()));
}

}  // namespace
