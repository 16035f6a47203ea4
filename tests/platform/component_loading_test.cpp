/*
 * Boots the platform with real shared libraries copied into a temporary components folder and
 * checks which of them load, which are refused and when their registration steps run. Each test
 * looks at the result from several sides: objects created by contract ID, category entries, the
 * record in compreg.ini and a counter exported by the library itself. Libraries stay mapped across
 * platform restarts, so the counter keeps rising through a test and tells a repeated step from a
 * skipped one.
 */
#include "platform/components/nsIComponentRegistrar.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/io/nsIFile.h"
#include "platform/xpcom/nsISupportsPrimitives.h"
#include "platform/xpcom/nsMemory.h"
#include "tests/platform/platform_fixture.h"

namespace {

constexpr char kWidgetContract[] = "@test.dovrane/widget;1";
constexpr char kGadgetContract[] = "@test.dovrane/gadget;1";

// The platform is not started in SetUp(), so that a test can first install libraries or change the
// configuration. TearDown() shuts it down, so each test must end with it running.
class ComponentLoadingTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    mConfig.mProfileDir = (mRoot / "profile").string();
    mConfig.mComponentsDir = (mRoot / "components").string();
    // Only the components folder is made here. The profile folder is left for the platform to
    // create.
    std::filesystem::create_directories(mConfig.mComponentsDir);
  }
  void TearDown() override {
    EXPECT_EQ(NS_ShutdownPlatform(), NS_OK);
    TempFolderTest::TearDown();
  }

  // A copy of a built test library in the components folder.
  std::filesystem::path Install(const char* built, const std::string& name) {
    // Each copy has its own path and is loaded as a library of its own. Two copies of the same
    // build therefore keep separate counters and separate failure settings.
    std::filesystem::path target = std::filesystem::path(mConfig.mComponentsDir) / name;
    std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
    return target;
  }
  // Boots and answers what went to stderr meanwhile.
  std::string Boot() {
    testing::internal::CaptureStderr();
    nsresult rv = NS_InitPlatform(mConfig);
    std::string report = testing::internal::GetCapturedStderr();
    // A non-fatal check, because gtest's fatal ones cannot be used in a function that returns a
    // value. The capture has already ended by now.
    EXPECT_EQ(rv, NS_OK);
    return report;
  }
  void Reboot() {
    ASSERT_EQ(NS_ShutdownPlatform(), NS_OK);
    // What this start prints is dropped; a test that needs the text calls Boot() itself.
    Boot();
  }

  // Calls a control function of the loaded copy at `library`.
  template <typename Function>
  static Function* Control(const std::filesystem::path& library, const char* name) {
    // Opening a file that is already loaded gives the same mapped library, so the function works
    // on the data the platform's copy uses. RTLD_LOCAL keeps equal names in several copies apart.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    if (!handle) return nullptr;
    void* symbol = ::dlsym(handle, name);
    Function* function = nullptr;
    // Copies the address bit by bit, because C++ does not promise a cast from an object pointer to
    // a function pointer.
    std::memcpy(&function, &symbol, sizeof function);
    // The platform's own handle (or ours, for a library it never loaded)
    // keeps it mapped: libraries are never closed.
    return function;
  }
  static int Registrations(const std::filesystem::path& library) {
    auto* count = Control<int()>(library, "TestComponentRegistrations");
    // -1 means that the function could not be reached, which differs from 0, a library whose step
    // never ran.
    return count ? count() : -1;
  }

  static std::string Category(const char* category, const char* entry) {
    nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1");
    if (!categories) return "<no category manager>";
    // The same string convention as in the category tests: the value itself, or the error name in
    // angle brackets.
    char* value = nullptr;
    nsresult rv = categories->GetCategoryEntry(category, entry, &value);
    if (NS_FAILED(rv)) return std::string("<") + NS_ErrorName(rv) + ">";
    std::string text = value;
    NS_Free(value);
    return text;
  }
  static std::string Create(const char* contractID) {
    nsresult rv = NS_OK;
    nsCOMPtr<nsISupportsCString> object = do_CreateInstance(contractID, &rv);
    if (!object) return std::string("<") + NS_ErrorName(rv) + ">";
    // The object tells its own name, which shows that the contract ID led to the right class and
    // not just to some object.
    std::string name;
    object->GetData(name);
    return name;
  }
  static nsCOMPtr<nsIFile> FileAt(const std::filesystem::path& path) {
    nsCOMPtr<nsILocalFile> file;
    EXPECT_EQ(NS_NewNativeLocalFile(path.string(), getter_AddRefs(file)), NS_OK);
    return nsCOMPtr<nsIFile>(file.get());
  }

  nsPlatformConfig mConfig;
};

TEST_F(ComponentLoadingTest, LoadsALibraryAndRunsItsRegistrationStep) {
  std::filesystem::path library = Install(TEST_COMPONENT_PATH, "libtest-good.so");
  // A clean start with a good library prints nothing at all.
  EXPECT_EQ(Boot(), "");
  EXPECT_EQ(Create(kWidgetContract), "widget");
  EXPECT_EQ(Create(kGadgetContract), "gadget");
  EXPECT_EQ(Category("test-components", "widget"), kWidgetContract);
  EXPECT_EQ(Registrations(library), 1);
  std::string registry = ReadFile(mRoot / "profile" / "compreg.ini");
  // The library must be recorded in the profile, which is what lets a later start recognise it as
  // unchanged.
  EXPECT_NE(registry.find("libtest-good.so"), std::string::npos) << registry;
}

// The counter goes 1, 1, 2, 2, 3: first start, unchanged, newer file, unchanged again, category
// registry gone.
TEST_F(ComponentLoadingTest, StepsRunOnFirstStartAndAgainWhenTheLibraryChanges) {
  std::filesystem::path library = Install(TEST_COMPONENT_PATH, "libtest-steps.so");
  Boot();
  ASSERT_EQ(Registrations(library), 1);
  // Take the step's entry away, so a later run shows whether it ran again.
  {
    nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1");
    // Deleted with persist, so it is gone from the file too and can return only if the step runs
    // again.
    ASSERT_EQ(categories->DeleteCategoryEntry("test-components", "widget", true), NS_OK);
  }

  Reboot();
  EXPECT_EQ(Registrations(library), 1) << "unchanged: the classes only";
  EXPECT_EQ(Category("test-components", "widget"), "<NS_ERROR_NOT_AVAILABLE>");
  // The classes must be available even when the step is skipped, since they are registered anew in
  // each run.
  EXPECT_EQ(Create(kWidgetContract), "widget");
  EXPECT_EQ(Create(kGadgetContract), "gadget");

  // Only the time changes, not the contents. A full hour is more than the resolution of any file
  // time could hide.
  std::filesystem::last_write_time(library,
                                   std::filesystem::last_write_time(library) + std::chrono::hours(1));
  Reboot();
  EXPECT_EQ(Registrations(library), 2) << "newer than the registry's record";
  EXPECT_EQ(Category("test-components", "widget"), kWidgetContract);

  // The new time was recorded during the last start, so the library counts as unchanged again.
  Reboot();
  EXPECT_EQ(Registrations(library), 2);

  // Without the category registry the steps' entries must be made again.
  ASSERT_EQ(NS_ShutdownPlatform(), NS_OK);
  // Removed while the platform is down, so the next start finds it missing. The library has not
  // changed, but its entries were in that file.
  std::filesystem::remove(mRoot / "profile" / "categories.ini");
  Boot();
  EXPECT_EQ(Registrations(library), 3);
  EXPECT_EQ(Category("test-components", "widget"), kWidgetContract);
}

TEST_F(ComponentLoadingTest, BrokenLibrariesAreReportedAndTheOthersStillLoad) {
  WriteFile(std::filesystem::path(mConfig.mComponentsDir) / "x.so", "this is not a library\n");
  WriteFile(std::filesystem::path(mConfig.mComponentsDir) / "empty.so", "");
  Install(TEST_COMPONENT_NOENTRY_PATH, "libnoentry.so");
  std::filesystem::path failing = Install(TEST_COMPONENT_PATH, "libfailing.so");
  // This loads the copy before the platform does. The setting stays in the mapped library and
  // takes effect when the platform opens the same path.
  Control<void(nsresult)>(failing, "TestComponentFailNextGetModule")(NS_ERROR_OUT_OF_MEMORY);
  std::filesystem::path good = Install(TEST_COMPONENT_PATH, "libzz-good.so");
  // A folder with a library's ending and a file without it must both be passed over silently, as
  // the line count below confirms.
  std::filesystem::create_directory(std::filesystem::path(mConfig.mComponentsDir) / "folder.so");
  WriteFile(std::filesystem::path(mConfig.mComponentsDir) / "README", "not a library at all");

  std::string report = Boot();
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"x.so", "not a loadable shared object"},
      {"empty.so", "not a loadable shared object"},
      {"libnoentry.so", "exports no NSGetModule"},
      {"libfailing.so", "NSGetModule failed with NS_ERROR_OUT_OF_MEMORY"},
  };
  std::vector<std::string> lines;
  // Splits the report at line breaks; text after the last one would not be collected.
  for (std::size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(report.substr(start, end - start));
  }
  // Four bad files give exactly four lines, so nothing is reported twice and the good library is
  // not mentioned on a line of its own.
  EXPECT_EQ(lines.size(), std::size(cases)) << report;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = (std::filesystem::path(mConfig.mComponentsDir) / c.file).string();
    auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
      // The full path with its colon ties a line to one file, so "x.so" cannot match a longer file
      // name.
      return text.find(path + ":") != std::string::npos;
    });
    ASSERT_NE(line, lines.end()) << report;
    EXPECT_NE(line->find(c.reason), std::string::npos) << *line;
  }
  EXPECT_EQ(Create(kWidgetContract), "widget");
  EXPECT_EQ(Category("test-components", "widget"), kWidgetContract);
  EXPECT_EQ(Registrations(good), 1);
  // The failure comes before the registration step, so the counter stays at 0.
  EXPECT_EQ(Registrations(failing), 0);
}

TEST_F(ComponentLoadingTest, RegistrarLoadsAndUnloadsOneLibrary) {
  // With no components folder set, the start loads none of the test libraries, and each
  // registration below comes from an explicit call.
  mConfig.mComponentsDir.clear();
  Boot();
  std::filesystem::path library = mRoot / "elsewhere" / "libtest-one.so";
  std::filesystem::create_directories(library.parent_path());
  std::filesystem::copy_file(TEST_COMPONENT_PATH, library);
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  nsCOMPtr<nsIFile> file = FileAt(library);

  EXPECT_EQ(Create(kWidgetContract), "<NS_ERROR_FACTORY_NOT_REGISTERED>");
  ASSERT_EQ(registrar->AutoRegister(file), NS_OK);
  EXPECT_EQ(Create(kWidgetContract), "widget");
  EXPECT_EQ(Category("test-components", "widget"), kWidgetContract);
  // A second call for an unchanged file succeeds without running the step again.
  ASSERT_EQ(registrar->AutoRegister(file), NS_OK);
  EXPECT_EQ(Registrations(library), 1) << "an unchanged library registers once";

  ASSERT_EQ(registrar->AutoUnregister(file), NS_OK);
  EXPECT_EQ(Create(kWidgetContract), "<NS_ERROR_FACTORY_NOT_REGISTERED>");
  // Unregistering also takes back the category entry that the step had made.
  EXPECT_EQ(Category("test-components", "widget"), "<NS_ERROR_NOT_AVAILABLE>");
  // Released before Reboot() shuts the platform down, and fetched again afterwards.
  registrar = nullptr;
  Reboot();
  EXPECT_EQ(Category("test-components", "widget"), "<NS_ERROR_NOT_AVAILABLE>");
  EXPECT_EQ(ReadFile(mRoot / "profile" / "compreg.ini").find("libtest-one.so"), std::string::npos);

  // Registering again after an unregistration runs the steps again.
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  ASSERT_EQ(registrar->AutoRegister(file), NS_OK);
  // Unregistering removed the record, so the same file counts as new. The first registration made
  // the count 1 and this one makes it 2, across the restart.
  EXPECT_EQ(Registrations(library), 2);

  testing::internal::CaptureStderr();
  // A missing file gives an error code to the caller and also a message that names the file.
  EXPECT_EQ(registrar->AutoRegister(FileAt(mRoot / "missing.so")), NS_ERROR_FILE_NOT_FOUND);
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("missing.so"), std::string::npos) << report;
  EXPECT_EQ(registrar->AutoUnregister(nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ComponentLoadingTest, CorruptComponentRegistryIsKeptAndLibrariesRegisterAfresh) {
  std::filesystem::path library = Install(TEST_COMPONENT_PATH, "libtest-reg.so");
  Boot();
  ASSERT_EQ(NS_ShutdownPlatform(), NS_OK);
  std::filesystem::path registry = mRoot / "profile" / "compreg.ini";
  // The section names the real library, but its size cannot be read as a number, so the file as a
  // whole is treated as corrupt.
  WriteFile(registry, "[" + library.string() + "]\nsize=not a number\n");
  std::string report = Boot();
  EXPECT_NE(report.find(registry.string()), std::string::npos) << report;
  EXPECT_EQ(ReadFile(registry.string() + ".corrupt"), "[" + library.string() + "]\nsize=not a number\n");
  // With the record lost the library counts as new, so the step runs a second time although the
  // file has not changed.
  EXPECT_EQ(Registrations(library), 2);
  EXPECT_EQ(Create(kWidgetContract), "widget");
}

}  // namespace
