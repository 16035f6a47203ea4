#ifndef AM_COMPONENT_TABLE_H
#define AM_COMPONENT_TABLE_H

#include "platform/components/nsGenericModule.h"

// The constructor of each entry of the component table. Each lives with its
// class; those whose class is not in this build yet are the unbuilt
// constructors of amConstructors.h.
nsresult amApplicationServiceConstructor(nsISupports* outer, const nsIID& iid, void** result);

nsresult amStubMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amStubMetaInfoEntryConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amStubMetaInfoPointerConstructor(nsISupports* outer, const nsIID& iid, void** result);

nsresult amTransferManagerConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amTransferProxyConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amTransferMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result);
nsresult amTransferPersistConstructor(nsISupports* outer, const nsIID& iid, void** result);

#define amParcelDirectoryProviderConstructor amUnbuiltPlainConstructor
#define amParcelManagerConstructor amUnbuiltInitConstructor
#define amParcelTrackerMetaInfoConstructor amUnbuiltPlainConstructor
#define amParcelSummaryMetaInfoConstructor amUnbuiltPlainConstructor
#define amParcelTrackerDataSourceConstructor amUnbuiltInitConstructor

// The module record itself, for tests that build the module without
// loading the library.
const nsModuleInfo* amAppCoreModuleInfo();

#endif
