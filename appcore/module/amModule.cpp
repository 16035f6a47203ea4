// The library's entry for the runtime: the module-information record with
// the fourteen components, handed to the generic module builder.

#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amRegistrationSteps.h"
#include "platform/components/nsGenericModule.h"

namespace {

// Class-information fields and flags are empty in every entry.
#define AM_COMPONENT(name, cid, contract, constructor, reg, unreg) \
  { name, cid, contract, constructor, reg, unreg, nullptr, nullptr, nullptr, nullptr, 0 }

// A registration step reads the contract ID from the entry it is handed, so one step can serve
// several rows: both managers use amRegisterStartupService, and each gets a startup entry under
// its own contract ID. The first two rows share a constructor under different IDs, but only the
// first carries the command-line handler steps; giving them to the second as well would let
// unregistering either one delete the single shared category entry. Rows with null steps write no
// category entry and are reached by class or contract ID alone.
const nsModuleComponentInfo kComponents[] = {
    AM_COMPONENT("amApplicationService", AM_APPLICATIONSERVICE_CID,
                 AM_APPLICATIONSERVICE_CONTRACTID, amApplicationServiceConstructor,
                 amRegisterCommandLineHandler, amUnregisterCommandLineHandler),
    AM_COMPONENT("amApplicationBootstrap", AM_APPLICATIONBOOTSTRAP_CID,
                 AM_APPLICATIONBOOTSTRAP_CONTRACTID, amApplicationServiceConstructor, nullptr,
                 nullptr),
    AM_COMPONENT("amStubMetaInfo", AM_STUBMETAINFO_CID, AM_STUBMETAINFO_CONTRACTID,
                 amStubMetaInfoConstructor, amRegisterStubMetaInfo, amUnregisterStubMetaInfo),
    AM_COMPONENT("amStubMetaInfoEntry", AM_STUBMETAINFOENTRY_CID, AM_STUBMETAINFOENTRY_CONTRACTID,
                 amStubMetaInfoEntryConstructor, nullptr, nullptr),
    AM_COMPONENT("amStubMetaInfoPointer", AM_STUBMETAINFOPOINTER_CID,
                 AM_STUBMETAINFOPOINTER_CONTRACTID, amStubMetaInfoPointerConstructor,
                 amRegisterStubPointer, amUnregisterStubPointer),
    AM_COMPONENT("amParcelDirectoryProvider", AM_PARCELDIRECTORYPROVIDER_CID,
                 AM_PARCELDIRECTORYPROVIDER_CONTRACTID, amParcelDirectoryProviderConstructor,
                 amRegisterDirectoryProvider, amUnregisterDirectoryProvider),
    AM_COMPONENT("amParcelManager", AM_PARCELMANAGER_CID, AM_PARCELMANAGER_CONTRACTID,
                 amParcelManagerConstructor, amRegisterStartupService,
                 amUnregisterStartupService),
    AM_COMPONENT("amParcelTrackerMetaInfo", AM_PARCELTRACKERMETAINFO_CID,
                 AM_PARCELTRACKERMETAINFO_CONTRACTID, amParcelTrackerMetaInfoConstructor,
                 amRegisterTrackerMetaInfo, amUnregisterTrackerMetaInfo),
    AM_COMPONENT("amParcelSummaryMetaInfo", AM_PARCELSUMMARYMETAINFO_CID,
                 AM_PARCELSUMMARYMETAINFO_CONTRACTID, amParcelSummaryMetaInfoConstructor,
                 amRegisterSummaryMetaInfo, amUnregisterSummaryMetaInfo),
    AM_COMPONENT("amParcelTrackerDataSource", AM_PARCELTRACKERDATASOURCE_CID,
                 AM_PARCELTRACKERDATASOURCE_CONTRACTID, amParcelTrackerDataSourceConstructor,
                 nullptr, nullptr),
    AM_COMPONENT("amTransferManager", AM_TRANSFERMANAGER_CID, AM_TRANSFERMANAGER_CONTRACTID,
                 amTransferManagerConstructor, amRegisterStartupService,
                 amUnregisterStartupService),
    AM_COMPONENT("amTransferProxy", AM_TRANSFERPROXY_CID, AM_TRANSFERPROXY_CONTRACTID,
                 amTransferProxyConstructor, nullptr, nullptr),
    AM_COMPONENT("amTransferMetaInfo", AM_TRANSFERMETAINFO_CID, AM_TRANSFERMETAINFO_CONTRACTID,
                 amTransferMetaInfoConstructor, amRegisterTransferMetaInfo,
                 amUnregisterTransferMetaInfo),
    AM_COMPONENT("amTransferPersist", AM_TRANSFERPERSIST_CID, AM_TRANSFERPERSIST_CONTRACTID,
                 amTransferPersistConstructor, nullptr, nullptr),
};

#undef AM_COMPONENT

// Stops the build when a row is added or dropped without changing this number, a reminder that the
// IDs and constructor declarations kept in other headers must follow.
static_assert(sizeof kComponents / sizeof kComponents[0] == 14);

// The count is computed from the array, so it cannot drift from the table. The last two fields are
// the generic module's optional constructor and destructor hooks, which this library does not use.
// Static storage keeps the record valid for as long as the library stays loaded.
const nsModuleInfo kModuleInfo = {
    NS_MODULEINFO_VERSION, "amAppCoreModule", kComponents,
    sizeof kComponents / sizeof kComponents[0], nullptr, nullptr,
};

}  // namespace

// Returns the same record NSGetModule uses, so a module built from it has the same components as
// the loaded library.
const nsModuleInfo* amAppCoreModuleInfo() { return &kModuleInfo; }

// The runtime finds this function by its symbol name after loading the library. C linkage keeps
// the name unmangled, and default visibility exports it even when the build hides symbols by
// default. Manager and location are not needed, because the record alone describes the module; the
// builder's result code goes back unchanged.
extern "C" __attribute__((visibility("default"))) nsresult NSGetModule(
    nsIComponentManager* /*manager*/, nsIFile* /*location*/, nsIModule** result) {
  return NS_NewGenericModule2(&kModuleInfo, result);
}
