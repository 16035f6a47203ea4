#ifndef AM_COMPONENT_TABLE_H
#define AM_COMPONENT_TABLE_H

#include "platform/components/nsGenericModule.h"

// The constructor of each entry of the component table. Each lives with its
// class.
nsresult amApplicationServiceConstructor(nsISupports* outer, const nsIID& iid, void** result);

nsresult amStubMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amStubMetaInfoEntryConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amStubMetaInfoPointerConstructor(nsISupports* outer, const nsIID& iid, void** result);

nsresult amTransferManagerConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amTransferProxyConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amTransferMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amTransferPersistConstructor(nsISupports* outer, const nsIID& iid, void** result);

nsresult amParcelDirectoryProviderConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amParcelManagerConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amParcelTrackerMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amParcelSummaryMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result);
// Hands out the parcel manager's one tracker data source (a private one
// only when the manager gives none); the result is left as the caller had
// it when aggregation is refused or the manager is missing.
nsresult amParcelTrackerDataSourceConstructor(nsISupports* outer, const nsIID& iid,
                                              void** result);

// The module record itself, for tests that build the module without
// loading the library.
const nsModuleInfo* amAppCoreModuleInfo();

#endif
