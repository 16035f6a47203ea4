#ifndef AM_DATA_SOURCE_PROXY_H
#define AM_DATA_SOURCE_PROXY_H

#include "platform/rdf/nsIRDFDataSource.h"

// The store's progress writer: a synchronous, always-proxying proxy of
// `dataSource` bound to the UI thread's event queue, so that a write made on
// any thread runs on the UI thread (and one made there goes straight
// through). *writer receives a new reference.
//   NS_ERROR_NULL_POINTER  a null argument
//   the failures of the event-queue service and of the proxy manager
nsresult amNewDataSourceWriter(nsIRDFDataSource* dataSource, nsIRDFDataSource** writer);

#endif
