// A small component library for the loading tests: the platform dlopens it,
// calls NSGetModule and registers its classes like any product library.
//
// Built twice: as test_component (NSGetModule, two classes, one registration
// step) and, with TEST_COMPONENT_NO_ENTRY, as test_component_noentry, a
// valid shared object that lacks NSGetModule.

#include <atomic>
#include <new>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsGenericModule.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsISupportsPrimitives.h"
#include "platform/xpcom/nsMemory.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef TEST_COMPONENT_NO_ENTRY

namespace {

std::atomic<int> gRegistrations{0};            // registration steps run so far
std::atomic<nsresult> gGetModuleResult{NS_OK}; // what the next NSGetModule answers

// Answers its own name, so a test sees which class it got.
class TestNamed final : public nsISupportsCString {
 public:
  NS_DECL_ISUPPORTS
  explicit TestNamed(const char* name) : mName(name) {}
  nsresult GetData(nsACString& data) override {
    data = mName;
    return NS_OK;
  }
  nsresult SetData(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~TestNamed() override = default;
  const char* mName;
};
NS_IMPL_ISUPPORTS(TestNamed, nsISupportsCString, nsISupportsPrimitive)

template <const char* Name>
nsresult Construct(nsISupports* outer, const nsIID& iid, void** result) {
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<TestNamed> instance = new (std::nothrow) TestNamed(Name);
  if (!instance) return NS_ERROR_OUT_OF_MEMORY;
  return instance->QueryInterface(iid, result);
}

constexpr char kWidget[] = "widget";
constexpr char kGadget[] = "gadget";

nsresult RegisterWidget(nsIComponentManager*, nsIFile*, const char*, const char*,
                        const nsModuleComponentInfo* info) {
  ++gRegistrations;
  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1", &rv);
  if (NS_FAILED(rv)) return rv;
  char* previous = nullptr;
  rv = categories->AddCategoryEntry("test-components", "widget", info->mContractID, true, true,
                                    &previous);
  NS_Free(previous);
  return rv;
}

nsresult UnregisterWidget(nsIComponentManager*, nsIFile*, const char*,
                          const nsModuleComponentInfo*) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1", &rv);
  if (NS_FAILED(rv)) return rv;
  return categories->DeleteCategoryEntry("test-components", "widget", true);
}

const nsModuleComponentInfo kComponents[] = {
    {"TestWidget",
     {0x3c1e5a70, 0x8d2b, 0x4f61, {0x9a, 0x0e, 0x51, 0x7c, 0x2d, 0x44, 0x10, 0x01}},
     "@test.dovrane/widget;1", Construct<kWidget>, RegisterWidget, UnregisterWidget, nullptr,
     nullptr, nullptr, nullptr, 0},
    {"TestGadget",
     {0x3c1e5a70, 0x8d2b, 0x4f61, {0x9a, 0x0e, 0x51, 0x7c, 0x2d, 0x44, 0x10, 0x02}},
     "@test.dovrane/gadget;1", Construct<kGadget>, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, 0},
};

const nsModuleInfo kModule = {NS_MODULEINFO_VERSION, "TestComponentModule", kComponents,
                              sizeof kComponents / sizeof kComponents[0], nullptr, nullptr};

}  // namespace

TEST_EXPORT nsresult NSGetModule(nsIComponentManager*, nsIFile*, nsIModule** result) {
  nsresult forced = gGetModuleResult.exchange(NS_OK);
  if (NS_FAILED(forced)) return forced;
  return NS_NewGenericModule2(&kModule, result);
}

// Test controls, reached through dlsym on the same path.
TEST_EXPORT int TestComponentRegistrations() { return gRegistrations.load(); }
TEST_EXPORT void TestComponentFailNextGetModule(nsresult rv) { gGetModuleResult = rv; }

#else

TEST_EXPORT int TestComponentWithoutEntry() { return 1; }

#endif
