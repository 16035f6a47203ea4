// The sibling libraries' entry for the runtime: their components, handed to
// the generic module builder like the application library's.

#include "appcore/module/amVendor.h"
#include "platform/components/nsGenericModule.h"
#include "siblings/bytestream/amByteStreamBuffer.h"
#include "siblings/directory/amServantDirectory.h"
#include "siblings/files/amFileService.h"
#include "siblings/locator/amServantLocator.h"
#include "siblings/metainfo/amMetaInfoService.h"
#include "siblings/packer/amParcelPacker.h"
#include "siblings/pickup/amPickupProtocolHandler.h"
#include "siblings/pickup/amPickupURL.h"
#include "siblings/portmap/amPortMapper.h"
#include "siblings/servant/amServant.h"
#include "siblings/shareddata/amSharedDataProvider.h"

namespace {

// Ties eleven component classes to their class IDs, contract IDs and creation functions in one
// constant table, which kModuleInfo wraps and NSGetModule passes to the builder. Rows are filled
// by position, so a value in the wrong column may still compile: the fourth is the creation
// function, the fifth and sixth are the register and unregister hooks. Only amSharedDataProvider
// supplies those two; the other rows leave them null.
const nsModuleComponentInfo kComponents[] = {
    {"amByteStreamBuffer", AM_BYTESTREAMBUFFER_CID, AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH),
     amByteStreamBuffer_Create, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"amMetaInfoService", AM_METAINFOSERVICE_CID, AM_METAINFOSERVICE_CONTRACTID,
     amMetaInfoService_Create, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"amFileService", AM_FILESERVICE_CID, AM_FILESERVICE_CONTRACTID, amFileService_Create,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"amServantDirectory", AM_SERVANTDIRECTORY_CID, AM_SERVANTDIRECTORY_CONTRACTID,
     amServantDirectory_Create, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"amServantLocator", AM_SERVANTLOCATOR_CID, AM_SERVANTLOCATOR_CONTRACTID,
     amServantLocator_Create, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"amPickupURL", AM_PICKUPURL_CID, AM_PICKUPURL_CONTRACTID, amPickupURL_Create, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"amPickupProtocolHandler", AM_PICKUPPROTOCOLHANDLER_CID, AM_PICKUPPROTOCOLHANDLER_CONTRACTID,
     amPickupProtocolHandler_Create, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"amServant", AM_SERVANT_CID, AM_SERVANT_CONTRACTID, amServant_Create, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, 0},
    {"amPortMapper", AM_PORTMAPPER_CID, AM_PORTMAPPER_CONTRACTID, amPortMapper_Create, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"amParcelPacker", AM_PARCELPACKER_CID, AM_PARCELPACKER_CONTRACTID, amParcelPacker_Create,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"amSharedDataProvider", AM_SHAREDDATAPROVIDER_CID, AM_SHAREDDATAPROVIDER_CONTRACTID,
     amSharedDataProvider_Create, amSharedDataProvider_Register, amSharedDataProvider_Unregister,
     nullptr, nullptr, nullptr, nullptr, 0},
};

// The element count is worked out from the array's size, so it follows the table when a row is
// added or removed. The two trailing nulls mean that no module-wide constructor or destructor is
// supplied.
const nsModuleInfo kModuleInfo = {
    NS_MODULEINFO_VERSION, "amSiblingsModule", kComponents,
    sizeof kComponents / sizeof kComponents[0], nullptr, nullptr,
};

}  // namespace

// C linkage keeps the symbol's name unmangled so it can be looked up as plain NSGetModule, and
// default visibility exports it even when the library is built with hidden symbols. Neither the
// manager nor the location affects the result.
extern "C" __attribute__((visibility("default"))) nsresult NSGetModule(
    nsIComponentManager* /*manager*/, nsIFile* /*location*/, nsIModule** result) {
  // The info has static storage, so its address stays valid after this call returns. The builder's
  // status goes back unchanged, and result is not checked here.
  return NS_NewGenericModule2(&kModuleInfo, result);
}
