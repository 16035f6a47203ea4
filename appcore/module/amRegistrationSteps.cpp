/*
 * Writes and removes the category entries through which the runtime and other components find this
 * library's components. Each pair of steps is generated from one constant row, so registering and
 * unregistering work on the same category and entry name. AddRow and DeleteRow fill a row's null
 * fields from the component table entry passed to the step, then call the category manager. No
 * state is kept between calls.
 */
#include "appcore/module/amRegistrationSteps.h"

#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amModuleConstants.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/xpcom/nsMemory.h"

namespace {

constexpr const char* kCategoryManagerContractID = "@mozilla.org/categorymanager;1";

// Where a step writes: a null entry or value means the registered
// component's own contract ID.
struct CategoryRow {
  // Always set; only the two fields below can be null.
  const char* category;
  const char* entry;
  const char* value;
};

// Example: kStubMetaInfo has an entry but no value, so the stub vocabulary URI is stored with
// AM_STUBMETAINFO_CONTRACTID as its value. A row with a null field needs a non-null info, since
// the contract ID comes from there.
nsresult AddRow(const CategoryRow& row, const nsModuleComponentInfo* info) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(kCategoryManagerContractID, &rv);
  if (NS_FAILED(rv)) return rv;
  // Covers a lookup that reports success but yields no service, so the call below never goes
  // through a null pointer.
  if (!categories) return NS_ERROR_FAILURE;
  const char* own = info ? info->mContractID : nullptr;
  char* previous = nullptr;
  // The two flags ask for the entry to persist and to replace an existing one, so registering
  // again overwrites the old value instead of failing.
  rv = categories->AddCategoryEntry(row.category, row.entry ? row.entry : own,
                                    row.value ? row.value : own, true, true, &previous);
  // The category manager hands a replaced value over as an allocated string, which the caller has
  // to free; it is not used here.
  NS_Free(previous);
  return rv;
}

// Removes by category and entry name only; the stored value is not compared. The entry name falls
// back to the contract ID exactly as in AddRow, or the deletion would miss what was added.
nsresult DeleteRow(const CategoryRow& row, const nsModuleComponentInfo* info) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(kCategoryManagerContractID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!categories) return NS_ERROR_FAILURE;
  const char* own = info ? info->mContractID : nullptr;
  // The flag extends the deletion to the persisted entry, the counterpart of the persist flag in
  // AddRow.
  return categories->DeleteCategoryEntry(row.category, row.entry ? row.entry : own, true);
}

// The command-line handler's value is entry 0's contract ID, written here,
// whichever entry runs the step.
constexpr CategoryRow kCommandLineHandler{AM_CATEGORY_COMMAND_LINE_HANDLER, "n-dovrane",
                                          AM_APPLICATIONSERVICE_CONTRACTID};
constexpr CategoryRow kStubMetaInfo{AM_CATEGORY_METAINF_RDF, AM_STUB_VOCABULARY_URI, nullptr};
constexpr CategoryRow kStubPointer{AM_CATEGORY_METAINF_POINTER, AM_STUB_POINTER_TYPE_URI,
                                   nullptr};
constexpr CategoryRow kDirectoryProvider{AM_CATEGORY_DIRECTORY_PROVIDERS,
                                         "urn:parcel:directory:provider", nullptr};
// With both fields null, the parcel manager's row becomes AM_PARCELMANAGER_CONTRACTID for entry
// and value alike, and the transfer manager's uses its own ID, so the two never overwrite each
// other.
constexpr CategoryRow kStartupService{AM_CATEGORY_APPSHELL_STARTUP, nullptr, nullptr};
constexpr CategoryRow kTrackerMetaInfo{AM_CATEGORY_METAINF_RDF, AM_PARCTRACK_VOCABULARY_URI,
                                       nullptr};
constexpr CategoryRow kSummaryMetaInfo{AM_CATEGORY_METAINF_RDF, AM_SUMMARY_VOCABULARY_URI,
                                       nullptr};
constexpr CategoryRow kTransferMetaInfo{AM_CATEGORY_METAINF_RDF, AM_TRANSFER_VOCABULARY_URI,
                                        nullptr};

}  // namespace

// Defines both steps of a pair with the signatures the component table expects. The unregister
// form takes one string fewer. Only info is named, because the rows need nothing else.
#define AM_DEFINE_STEPS(Name, row)                                                        \
  nsresult amRegister##Name(nsIComponentManager*, nsIFile*, const char*, const char*,     \
                            const nsModuleComponentInfo* info) {                          \
    return AddRow(row, info);                                                             \
  }                                                                                       \
  nsresult amUnregister##Name(nsIComponentManager*, nsIFile*, const char*,                \
                              const nsModuleComponentInfo* info) {                        \
    return DeleteRow(row, info);                                                          \
  }

AM_DEFINE_STEPS(CommandLineHandler, kCommandLineHandler)
AM_DEFINE_STEPS(StubMetaInfo, kStubMetaInfo)
AM_DEFINE_STEPS(StubPointer, kStubPointer)
AM_DEFINE_STEPS(DirectoryProvider, kDirectoryProvider)
AM_DEFINE_STEPS(StartupService, kStartupService)
AM_DEFINE_STEPS(TrackerMetaInfo, kTrackerMetaInfo)
AM_DEFINE_STEPS(SummaryMetaInfo, kSummaryMetaInfo)
AM_DEFINE_STEPS(TransferMetaInfo, kTransferMetaInfo)

#undef AM_DEFINE_STEPS
