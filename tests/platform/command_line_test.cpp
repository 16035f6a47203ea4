/*
 * Tests the command-line object on two levels. The first tests build it directly, without a
 * platform, and check how it finds, removes and refuses arguments. The later ones start the
 * platform, register handlers as services, list them in the handler category and let Run() call
 * them. The handlers share one log in the fixture, which shows who ran and in what order, and each
 * sees the arguments that earlier handlers left.
 */
#include "platform/app/nsCommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/app/nsICommandLineHandler.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "tests/platform/platform_fixture.h"

namespace {

// Calls the constructor function directly, so these tests need neither a started platform nor a
// registered class.
nsCOMPtr<nsICommandLineRunner> MakeCommandLine(const std::vector<const char*>& arguments) {
  nsCOMPtr<nsICommandLineRunner> commandLine;
  EXPECT_EQ(nsCommandLineConstructor(nullptr, NS_GET_IID(nsICommandLineRunner),
                                     getter_AddRefs(commandLine)),
            NS_OK);
  // The program name takes the first place, and Init() does not count it as an argument: for
  // {"-x"} the object holds one argument, at index 0.
  std::vector<const char*> argv{"dovrane"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The pointer array is gone when this function returns, while the callers go on reading
  // arguments from the object.
  EXPECT_EQ(commandLine->Init(static_cast<std::int32_t>(argv.size()), argv.data(), nullptr), NS_OK);
  return commandLine;
}

// Reads everything back through the public interface, so the tests compare what a handler would
// see.
std::vector<std::string> Arguments(nsICommandLine* commandLine) {
  std::int32_t length = 0;
  EXPECT_EQ(commandLine->GetLength(&length), NS_OK);
  std::vector<std::string> arguments;
  for (std::int32_t i = 0; i < length; ++i) {
    std::string argument;
    EXPECT_EQ(commandLine->GetArgument(i, argument), NS_OK);
    arguments.push_back(argument);
  }
  return arguments;
}

using Strings = std::vector<std::string>;

TEST(CommandLineTest, FindsFlagsWithOneOrTwoDashes) {
  // The indexes are 0 for "-Foo", 1 for "--bar", 2 for "baz", 3 for "-", 4 for "--" and 5 for
  // "---qux".
  nsCOMPtr<nsICommandLine> commandLine =
      MakeCommandLine({"-Foo", "--bar", "baz", "-", "--", "---qux"});
  struct Case {
    const char* flag;
    bool caseSensitive;
    std::int32_t index;
  };
  // At most two dashes are taken off before the names are compared. "---qux" therefore leaves
  // "-qux", which is found at 5, while "qux" is not found. The whole name must match, so "fo"
  // misses "-Foo", and an empty name does not match the bare dashes.
  const Case cases[] = {
      {"foo", false, 0}, {"FOO", false, 0},  {"foo", true, -1},  {"Foo", true, 0},
      {"bar", true, 1},  {"baz", false, -1},  // no dash: an argument, not a flag
      {"", false, -1},   {"-qux", false, 5}, {"qux", false, -1}, {"fo", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    // No case expects 99, so a result that was never written shows up. A missing flag is reported
    // by index -1 and not by an error code.
    std::int32_t index = 99;
    ASSERT_EQ(commandLine->FindFlag(c.flag, c.caseSensitive, &index), NS_OK);
    EXPECT_EQ(index, c.index);
  }
  EXPECT_EQ(commandLine->FindFlag("foo", false, nullptr), NS_ERROR_NULL_POINTER);
}

TEST(CommandLineTest, HandleFlagIgnoresCaseWhenAskedAndRemovesTheFlag) {
  nsCOMPtr<nsICommandLine> commandLine = MakeCommandLine({"file", "-DOVRANE", "--dovrane"});
  bool found = false;
  // The second argument asks for an exact match of case. The search passes over "-DOVRANE" and
  // removes "--dovrane", so the same call finds nothing the next time, and only the call that
  // ignores case takes the other one.
  ASSERT_EQ(commandLine->HandleFlag("dovrane", true, &found), NS_OK);
  EXPECT_TRUE(found) << "--dovrane matches exactly";
  EXPECT_EQ(Arguments(commandLine), (Strings{"file", "-DOVRANE"}));
  ASSERT_EQ(commandLine->HandleFlag("dovrane", true, &found), NS_OK);
  EXPECT_FALSE(found);
  ASSERT_EQ(commandLine->HandleFlag("dovrane", false, &found), NS_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(Arguments(commandLine), Strings{"file"});
  ASSERT_EQ(commandLine->HandleFlag("dovrane", false, &found), NS_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(commandLine->HandleFlag("dovrane", false, nullptr), NS_ERROR_NULL_POINTER);
}

TEST(CommandLineTest, HandleFlagWithParam) {
  struct Case {
    std::vector<const char*> arguments;
    nsresult result;
    bool found;
    std::string param;
    Strings left;
  };
  // On success both the flag and its value are removed: "x", "-PROFILE", "y" leaves "x". An absent
  // flag is no error. A flag with nothing after it, or with another flag after it, is an error and
  // leaves the arguments as they were.
  const Case cases[] = {
      {{"--profile", "/tmp/p", "-v"}, NS_OK, true, "/tmp/p", {"-v"}},
      {{"x", "-PROFILE", "y"}, NS_OK, true, "y", {"x"}},
      {{"-v"}, NS_OK, false, "", {"-v"}},
      {{"-profile"}, NS_ERROR_INVALID_ARG, false, "", {"-profile"}},
      {{"-profile", "-v"}, NS_ERROR_INVALID_ARG, false, "", {"-profile", "-v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size() ? c.arguments[0] : "");
    nsCOMPtr<nsICommandLine> commandLine = MakeCommandLine(c.arguments);
    // Both results start out wrong on purpose, so the checks prove that they are written in the
    // error cases too.
    bool found = true;
    std::string param = "stale";
    EXPECT_EQ(commandLine->HandleFlagWithParam("profile", false, &found, param), c.result);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(param, c.param);
    EXPECT_EQ(Arguments(commandLine), c.left);
  }
}

TEST(CommandLineTest, RemoveArgumentsAndIndexChecks) {
  nsCOMPtr<nsICommandLine> commandLine = MakeCommandLine({"a", "b", "c", "d"});
  // Both ends of a range are included, and with four arguments the last valid index is 3. The
  // pairs try a negative start, a reversed range, an end just past the list and a range wholly
  // past it.
  const std::pair<std::int32_t, std::int32_t> bad[] = {{-1, 0}, {2, 1}, {0, 4}, {4, 4}};
  for (auto [start, end] : bad) {
    SCOPED_TRACE(testing::Message() << start << ".." << end);
    EXPECT_EQ(commandLine->RemoveArguments(start, end), NS_ERROR_INVALID_ARG);
  }
  // Removes "b" and "c", which leaves two arguments, so index 2 below is the first one out of
  // range.
  ASSERT_EQ(commandLine->RemoveArguments(1, 2), NS_OK);
  EXPECT_EQ(Arguments(commandLine), (Strings{"a", "d"}));
  std::string argument;
  EXPECT_EQ(commandLine->GetArgument(2, argument), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(commandLine->GetArgument(-1, argument), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(commandLine->GetLength(nullptr), NS_ERROR_NULL_POINTER);
}

TEST(CommandLineTest, InitChecksItsInputAndStartsOver) {
  nsCOMPtr<nsICommandLineRunner> commandLine = MakeCommandLine({"-x"});
  ASSERT_EQ(commandLine->SetPreventDefault(true), NS_OK);
  const char* withNull[] = {"dovrane", nullptr};
  // The count covers two pointers and the second is null. The calls after it try a negative count
  // and a missing array.
  EXPECT_EQ(commandLine->Init(2, withNull, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(commandLine->Init(-1, withNull, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(commandLine->Init(1, nullptr, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(Arguments(commandLine), Strings{"-x"}) << "a refused Init changes nothing";

  const char* argv[] = {"dovrane", "-y"};
  ASSERT_EQ(commandLine->Init(2, argv, nullptr), NS_OK);
  EXPECT_EQ(Arguments(commandLine), Strings{"-y"});
  bool prevent = true;
  ASSERT_EQ(commandLine->GetPreventDefault(&prevent), NS_OK);
  // A successful Init() replaces the arguments and also clears the flag that was set before it.
  EXPECT_FALSE(prevent);

  nsCOMPtr<nsICommandLineRunner> fresh;
  ASSERT_EQ(
      nsCommandLineConstructor(nullptr, NS_GET_IID(nsICommandLineRunner), getter_AddRefs(fresh)),
      NS_OK);
  // Without a successful Init() there is nothing to run, and the object says so instead of acting
  // on an empty list.
  EXPECT_EQ(fresh->Run(), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIFile> directory;
  EXPECT_EQ(fresh->GetWorkingDirectory(getter_AddRefs(directory)), NS_ERROR_NOT_INITIALIZED);
}

// A command-line handler whose behaviour the test sets.
class TestHandler final : public nsICommandLineHandler {
 public:
  NS_DECL_ISUPPORTS
  TestHandler(std::string name, Strings* log) : mName(std::move(name)), mLog(log) {}
  nsresult Handle(nsICommandLine* commandLine) override {
    // Logged before the behaviour runs, so a handler that fails or aborts still appears in the
    // log.
    mLog->push_back(mName);
    return mHandle ? mHandle(commandLine) : NS_OK;
  }
  nsresult GetHelpInfo(nsACString& result) override {
    result = "\t-" + mName + "\t\thelp of " + mName + "\n";
    return NS_OK;
  }
  // May be changed between runs. Whatever it captures by reference must live as long as the runs
  // that call it.
  std::function<nsresult(nsICommandLine*)> mHandle;

 private:
  // Private, so that the object can only be deleted through its reference count. It must be made
  // with new and held in an nsCOMPtr.
  ~TestHandler() override = default;
  std::string mName;
  // Not owned; it points to the fixture's log, which must outlive each run that calls this
  // handler.
  Strings* mLog;
};

NS_IMPL_ISUPPORTS(TestHandler, nsICommandLineHandler)

// Hands out one existing object, so the test can register it as a service.
class SingletonFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit SingletonFactory(nsISupports* object) : mObject(object) {}
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    // An existing object cannot become part of an outer one, so aggregation is refused.
    if (outer) return NS_ERROR_NO_AGGREGATION;
    // Each call answers with the same object. QueryInterface() adds the reference that the caller
    // receives.
    return mObject->QueryInterface(iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~SingletonFactory() override = default;
  // Keeps the handler alive for as long as the factory is registered.
  nsCOMPtr<nsISupports> mObject;
};

NS_IMPL_ISUPPORTS(SingletonFactory, nsIFactory)

class CommandLineRunTest : public PlatformTest {
 protected:
  // Registers `handler` as the service `contractID` and lists it in the
  // handler category under `entry`.
  void AddHandler(const char* entry, const char* contractID, nsCID cid, nsISupports* handler) {
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    nsCOMPtr<nsIFactory> factory = new SingletonFactory(handler);
    // `entry` also serves as the class name here.
    ASSERT_EQ(registrar->RegisterFactory(cid, entry, contractID, factory), NS_OK);
    AddEntry(entry, contractID);
  }
  // Used alone, it lists a contract ID with no class behind it, which is how the run test gets its
  // missing handler.
  void AddEntry(const char* entry, const char* value) {
    nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1");
    ASSERT_NE(categories, nullptr);
    // Added without persist, so the entry lasts for this platform run and is not written to the
    // profile.
    ASSERT_EQ(categories->AddCategoryEntry(NS_COMMANDLINEHANDLER_CATEGORY, entry, value, false,
                                           true, nullptr),
              NS_OK);
  }
  nsCOMPtr<nsICommandLineRunner> Runner(const std::vector<const char*>& arguments) {
    nsresult rv = NS_OK;
    // Created through the contract ID, unlike in MakeCommandLine(), so this also checks that the
    // platform registers the class.
    nsCOMPtr<nsICommandLineRunner> runner = do_CreateInstance(NS_COMMANDLINE_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    std::vector<const char*> argv{"dovrane"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(runner->Init(static_cast<std::int32_t>(argv.size()), argv.data(), nullptr), NS_OK);
    return runner;
  }
  Strings mLog;
};

// The two class IDs differ in their last byte only. They must stay different, as each registration
// needs its own.
constexpr nsCID kOpenerCID = {
    0x5d0e8f61, 0x2a3b, 0x4c7d, {0x9e, 0x10, 0x3f, 0x55, 0x6a, 0x01, 0x02, 0x03}};
constexpr nsCID kWatcherCID = {
    0x5d0e8f61, 0x2a3b, 0x4c7d, {0x9e, 0x10, 0x3f, 0x55, 0x6a, 0x01, 0x02, 0x04}};

TEST_F(CommandLineRunTest, RunsHandlersInCategoryOrder) {
  nsCOMPtr<TestHandler> opener = new TestHandler("open", &mLog);
  opener->mHandle = [](nsICommandLine* commandLine) {
    bool found = false;
    // Case is ignored, so "-OPEN" matches. The flag is removed before the next handler runs.
    nsresult rv = commandLine->HandleFlag("open", false, &found);
    if (found) commandLine->SetPreventDefault(true);
    return rv;
  };
  Strings seenByWatcher;
  nsCOMPtr<TestHandler> watcher = new TestHandler("watch", &mLog);
  watcher->mHandle = [&](nsICommandLine* commandLine) {
    seenByWatcher = Arguments(commandLine);
    return NS_ERROR_FAILURE;  // reported, and the run goes on
  };
  // Listed second-named first: the category's order, not the names', counts.
  AddHandler("z-open", "@test/open-handler;1", kOpenerCID, opener);
  // Stands between the two real handlers, so the second is reached only if the run passes over an
  // entry that has no service.
  AddEntry("m-missing", "@test/no-such-handler;1");
  AddHandler("a-watch", "@test/watch-handler;1", kWatcherCID, watcher);

  nsCOMPtr<nsICommandLineRunner> runner = Runner({"-OPEN", "file"});
  // Succeeds although one handler is missing and another returns NS_ERROR_FAILURE.
  ASSERT_EQ(runner->Run(), NS_OK);
  EXPECT_EQ(mLog, (Strings{"open", "watch"}));
  EXPECT_EQ(seenByWatcher, Strings{"file"}) << "the flag the first handler took is gone";
  bool prevent = false;
  ASSERT_EQ(runner->GetPreventDefault(&prevent), NS_OK);
  EXPECT_TRUE(prevent) << "no default window after a handler opened one";

  std::string help;
  ASSERT_EQ(runner->GetHelpText(help), NS_OK);
  // The help texts are joined in category order, and the missing handler adds nothing.
  EXPECT_EQ(help, "\t-open\t\thelp of open\n\t-watch\t\thelp of watch\n");

  // Without the flag nobody prevents the default window.
  mLog.clear();
  runner = Runner({"file"});
  ASSERT_EQ(runner->Run(), NS_OK);
  ASSERT_EQ(runner->GetPreventDefault(&prevent), NS_OK);
  EXPECT_FALSE(prevent);

  // An abort ends the run.
  mLog.clear();
  // Unlike the plain failure above, this code stops the run before "watch" is called and becomes
  // the result of Run().
  opener->mHandle = [](nsICommandLine*) { return NS_ERROR_ABORT; };
  runner = Runner({});
  EXPECT_EQ(runner->Run(), NS_ERROR_ABORT);
  EXPECT_EQ(mLog, Strings{"open"});
}

TEST_F(CommandLineRunTest, WorkingDirectoryDefaultsToTheCurrentFolder) {
  // Runner() passes null as the working directory, which makes the object fall back to the current
  // folder.
  nsCOMPtr<nsICommandLineRunner> runner = Runner({});
  nsCOMPtr<nsIFile> directory;
  ASSERT_EQ(runner->GetWorkingDirectory(getter_AddRefs(directory)), NS_OK);
  std::string path;
  ASSERT_EQ(directory->GetNativePath(path), NS_OK);
  EXPECT_EQ(std::filesystem::path(path), std::filesystem::current_path());
  EXPECT_EQ(runner->GetWorkingDirectory(nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
