/*
 * Runs the register and unregister steps of the component table against a live category manager
 * and checks which entries they add, replace and remove. ExpectedEntries() is the shared
 * reference: tests run the steps through RunSteps(), compare rows through Lookup() and, where
 * stray entries matter, total a category through CountEntries(). Two tests use RegisterModule()
 * instead, because they create objects rather than read categories. Restart() precedes the reading
 * where persistence is in question.
 */
#include "appcore/module/amRegistrationSteps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/appshell/amIApplicationService.h"
#include "appcore/appshell/amIWindowService.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "platform/app/nsICommandLineHandler.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIServiceManager.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsPrimitives.h"
#include "platform/xpcom/nsMemory.h"
#include "tests/platform/platform_fixture.h"

namespace {

const std::string kVendor = AM_VENDOR_DOMAIN;

struct CategoryEntry {
  std::string category;
  std::string entry;
  std::string value;
};

// The nine rows the registration steps own.
std::vector<CategoryEntry> ExpectedEntries() {
  const std::string c = "@" + kVendor;
  const std::string v = "http://" + kVendor;
  // Four rows are in urn:category:metainf:rdf, two in urn:category:appshell:startup and one in
  // each of the other three categories, nine in all. A change here must be matched by the totals
  // in RegisteringTwiceReplacesWithTheSameValues.
  return {
      {"command-line-handler", "n-dovrane", c + "/appshell/component/dovrane;1"},
      {"urn:category:metainf:rdf", v + "/parcel/stub?version=1", c + "/metainf/stub;1"},
      {"urn:category:metainf:pointer", v + "/metainf/pointer?type=stub",
       c + "/metainf/stub/pointer;1"},
      {"xpcom-directory-providers", "urn:parcel:directory:provider",
       c + "/apps/parcel/directory;1"},
      {"urn:category:appshell:startup", c + "/apps/parcel-manager;1",
       c + "/apps/parcel-manager;1"},
      {"urn:category:metainf:rdf", v + "/parctrack?version=1", c + "/apps/parctrack/metainf;1"},
      {"urn:category:metainf:rdf", v + "/summary/parc?version=1",
       c + "/summarizer/parctrack/metainf;1"},
      {"urn:category:appshell:startup", c + "/runtime/transfer-manager;1",
       c + "/runtime/transfer-manager;1"},
      {"urn:category:metainf:rdf", v + "/transfer?version=1",
       c + "/runtime/transfer/metainf;1"},
  };
}

class ModuleRegistrationTest : public PlatformTest {
 protected:
  nsCOMPtr<nsICategoryManager> Categories() {
    nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1");
    EXPECT_TRUE(categories);
    return categories;
  }

  // The value of an entry, or nothing when it is absent.
  std::string Lookup(const CategoryEntry& row) {
    char* value = nullptr;
    // The key alone is used; row.value is not read, so a caller may leave it empty.
    nsresult rv = Categories()->GetCategoryEntry(row.category.c_str(), row.entry.c_str(), &value);
    // A failed call and a null value both become "<absent>", which no expected row has as its
    // value. The text is copied here because the next line frees the buffer.
    std::string text = NS_SUCCEEDED(rv) && value ? value : "<absent>";
    NS_Free(value);
    return text;
  }

  // Counts what the enumerator yields, so it also reveals entries under names that no expected row
  // mentions. An empty category must still enumerate with NS_OK and gives 0.
  std::size_t CountEntries(const char* category) {
    nsCOMPtr<nsISimpleEnumerator> entries;
    EXPECT_EQ(Categories()->EnumerateCategory(category, getter_AddRefs(entries)), NS_OK);
    std::size_t count = 0;
    bool more = false;
    // The null test is needed because a failed EXPECT above does not end the function.
    while (entries && NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> element;
      EXPECT_EQ(entries->GetNext(getter_AddRefs(element)), NS_OK);
      ++count;
    }
    return count;
  }

  // Runs every step the table has, as the generic module would.
  void RunSteps(bool registering) {
    nsCOMPtr<nsIComponentManager> manager;
    ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(manager)), NS_OK);
    const nsModuleInfo* info = amAppCoreModuleInfo();
    for (std::uint32_t i = 0; i < info->mCount; ++i) {
      const nsModuleComponentInfo& entry = info->mComponents[i];
      SCOPED_TRACE(entry.mDescription);
      // A component may have no step, so a null pointer is skipped and is not an error.
      if (registering && entry.mRegisterSelfProc) {
        EXPECT_EQ(entry.mRegisterSelfProc(manager, nullptr, "", "", &entry), NS_OK);
      } else if (!registering && entry.mUnregisterSelfProc) {
        EXPECT_EQ(entry.mUnregisterSelfProc(manager, nullptr, "", &entry), NS_OK);
      }
    }
  }

  // Goes through the generic module itself, which makes the classes reachable by class ID and
  // contract ID.
  void RegisterModule() {
    nsCOMPtr<nsIModule> module;
    ASSERT_EQ(NS_NewGenericModule2(amAppCoreModuleInfo(), getter_AddRefs(module)), NS_OK);
    nsCOMPtr<nsIComponentManager> manager;
    ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(manager)), NS_OK);
    ASSERT_EQ(module->RegisterSelf(manager, nullptr, "", ""), NS_OK);
  }
};

TEST_F(ModuleRegistrationTest, RegistrationAddsEveryEntryWithItsValue) {
  RunSteps(true);
  for (const CategoryEntry& row : ExpectedEntries()) {
    SCOPED_TRACE(row.category + " / " + row.entry);
    EXPECT_EQ(Lookup(row), row.value);
  }
  // The meta-info look-up of the stub vocabulary finds the stub class.
  EXPECT_EQ(Lookup({"urn:category:metainf:rdf", "http://" + kVendor + "/parcel/stub?version=1",
                    ""}),
            "@" + kVendor + "/metainf/stub;1");
}

TEST_F(ModuleRegistrationTest, RegisteringTwiceReplacesWithTheSameValues) {
  RunSteps(true);
  RunSteps(true);
  for (const CategoryEntry& row : ExpectedEntries()) {
    SCOPED_TRACE(row.category + " / " + row.entry);
    EXPECT_EQ(Lookup(row), row.value);
  }
  // Lookup() cannot show a surplus entry, so the totals are checked too: still four and two after
  // the second run, not eight and four.
  EXPECT_EQ(CountEntries("urn:category:metainf:rdf"), 4u);
  EXPECT_EQ(CountEntries("urn:category:appshell:startup"), 2u);
}

TEST_F(ModuleRegistrationTest, UnregistrationLeavesNoEntryBehind) {
  RunSteps(true);
  RunSteps(false);
  for (const CategoryEntry& row : ExpectedEntries()) {
    SCOPED_TRACE(row.category + " / " + row.entry);
    EXPECT_EQ(Lookup(row), "<absent>");
  }
  // The look-ups above cover the nine known keys; a count of 0 shows that nothing is left under
  // another name either.
  for (const char* category :
       {"command-line-handler", "urn:category:metainf:rdf", "urn:category:metainf:pointer",
        "xpcom-directory-providers", "urn:category:appshell:startup"}) {
    SCOPED_TRACE(category);
    EXPECT_EQ(CountEntries(category), 0u);
  }
  // Gone from the registry file too, not only for this run.
  Restart();
  for (const CategoryEntry& row : ExpectedEntries()) {
    SCOPED_TRACE("after a restart: " + row.category + " / " + row.entry);
    EXPECT_EQ(Lookup(row), "<absent>");
  }
}

TEST_F(ModuleRegistrationTest, EntriesArePersistentAcrossARestart) {
  RunSteps(true);
  Restart();
  // The steps are not run again after the restart, so these values must come from what was stored.
  for (const CategoryEntry& row : ExpectedEntries()) {
    SCOPED_TRACE(row.category + " / " + row.entry);
    EXPECT_EQ(Lookup(row), row.value);
  }
}

TEST_F(ModuleRegistrationTest, TheTwoApplicationEntriesGiveTwoServiceInstances) {
  RegisterModule();
  nsCOMPtr<nsIServiceManager> services;
  ASSERT_EQ(NS_GetServiceManager(getter_AddRefs(services)), NS_OK);

  nsCOMPtr<amIApplicationService> first;
  nsCOMPtr<amIApplicationService> second;
  // One entry is asked for by class ID, the other by contract ID. Both build the same class, but
  // services are kept per class ID, so two objects are expected.
  ASSERT_EQ(services->GetService(AM_APPLICATIONSERVICE_CID, NS_GET_IID(amIApplicationService),
                                 getter_AddRefs(first)),
            NS_OK);
  ASSERT_EQ(services->GetServiceByContractID(AM_APPLICATIONBOOTSTRAP_CONTRACTID,
                                             NS_GET_IID(amIApplicationService),
                                             getter_AddRefs(second)),
            NS_OK);
  // Checked before the comparison, since one null and one valid pointer would also differ.
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());

  // Each instance is the service of its own entry.
  nsCOMPtr<amIApplicationService> firstAgain =
      do_GetService(AM_APPLICATIONSERVICE_CONTRACTID);
  EXPECT_EQ(firstAgain.get(), first.get());

  // The raw pointers are borrowed; first and second keep the objects alive during the loop.
  for (amIApplicationService* service : {first.get(), second.get()}) {
    nsCOMPtr<amIWindowService> window = do_QueryInterface(service);
    nsCOMPtr<nsICommandLineHandler> handler = do_QueryInterface(service);
    EXPECT_TRUE(window);
    EXPECT_TRUE(handler);
  }
}

TEST_F(ModuleRegistrationTest, EveryClassOfTheTableIsInTheBuild) {
  RegisterModule();
  // Classes that need other services may fail here for want of them, but
  // none answers that it is not built.
  const nsModuleInfo* info = amAppCoreModuleInfo();
  for (std::uint32_t i = 0; i < info->mCount; ++i) {
    const nsModuleComponentInfo& entry = info->mComponents[i];
    SCOPED_TRACE(entry.mDescription);
    void* result = nullptr;
    // Called directly, so the constructor's own result code is seen. Asking for nsISupports is
    // what makes the cast from void* below valid.
    const nsresult rv = entry.mConstructor(nullptr, NS_GET_IID(nsISupports), &result);
    EXPECT_NE(rv, NS_ERROR_NOT_IMPLEMENTED);
    // Success hands over one reference, which is given back here; after a failure the result is
    // not used.
    if (NS_SUCCEEDED(rv)) static_cast<nsISupports*>(result)->Release();
  }
  nsresult rv = NS_OK;
  // These three must be created successfully, and through the component manager, which also tests
  // the path from contract ID to class.
  for (const char* contract : {AM_PARCELTRACKERMETAINFO_CONTRACTID,
                               AM_PARCELSUMMARYMETAINFO_CONTRACTID,
                               AM_PARCELDIRECTORYPROVIDER_CONTRACTID}) {
    SCOPED_TRACE(contract);
    nsCOMPtr<nsISupports> instance = do_CreateInstance(contract, &rv);
    EXPECT_EQ(rv, NS_OK);
    EXPECT_TRUE(instance);
  }
}

}  // namespace
