#ifndef NS_IRDFSERVICE_H
#define NS_IRDFSERVICE_H

#include <cstdint>

#include <prtime.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

class nsIRDFDataSource;
class nsIRDFDate;
class nsIRDFInt;
class nsIRDFLiteral;
class nsIRDFResource;

#define NS_RDF_SERVICE_CONTRACTID "@mozilla.org/rdf/rdf-service;1"
// {e3b9a5f2-71c4-4d08-9f36-5b8c2a04d7e9}
#define NS_RDF_SERVICE_CID \
  { 0xe3b9a5f2, 0x71c4, 0x4d08, { 0x9f, 0x36, 0x5b, 0x8c, 0x2a, 0x04, 0xd7, 0xe9 } }

// The RDF service: the nodes and the named data sources.
//
// Nodes: for one value (a URI, a text, a date, an integer) there is one node
// object while anyone references it, in the whole process, so nodes compare
// by identity. The node tables are locked: nodes may be made and released on
// any thread. The data-source table is main-thread only.
//
// Data sources: registering does not keep a data source alive when it
// supports weak references (nsISupportsWeakReference): the service then
// holds a weak reference, and once the data source's last owner releases it,
// it is no longer found and its URI is free again. Only a data source without
// weak references is held (a reference kept until it is unregistered or the
// service goes away).
//
// NS_ERROR_NULL_POINTER for a null argument or out pointer; out references
// are new references.
class nsIRDFService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFSERVICE_IID)
  // The resource of a URI (UTF-8); NS_ERROR_INVALID_ARG for an empty URI.
  virtual nsresult GetResource(const nsACString& uri, nsIRDFResource** resource) = 0;
  // A new resource with a URI of its own ("rdf:#$" and a serial).
  virtual nsresult GetAnonymousResource(nsIRDFResource** resource) = 0;
  virtual nsresult GetLiteral(const char16_t* value, nsIRDFLiteral** literal) = 0;
  virtual nsresult GetDateLiteral(PRTime value, nsIRDFDate** date) = 0;
  virtual nsresult GetIntLiteral(std::int32_t value, nsIRDFInt** literal) = 0;
  virtual nsresult IsAnonymousResource(nsIRDFResource* resource, bool* result) = 0;
  // Makes GetResource of the resource's URI answer this (foreign) resource;
  // the service then holds a reference to it until UnregisterResource.
  // NS_ERROR_FAILURE when another resource answers that URI and not replace.
  virtual nsresult RegisterResource(nsIRDFResource* resource, bool replace) = 0;
  virtual nsresult UnregisterResource(nsIRDFResource* resource) = 0;
  // Files the data source under its URI (GetURI). NS_ERROR_INVALID_ARG when
  // it has no URI; NS_ERROR_FAILURE when another data source that still
  // lives is filed under that URI and not replace (registering the same one
  // again is NS_OK).
  virtual nsresult RegisterDataSource(nsIRDFDataSource* dataSource, bool replace) = 0;
  // NS_ERROR_FAILURE when this data source is not the one filed under its URI.
  virtual nsresult UnregisterDataSource(nsIRDFDataSource* dataSource) = 0;
  // The registered data source of `uri` while it lives; otherwise, for
  // "rdf:NAME", a new instance of "@mozilla.org/rdf/datasource;1?name=NAME"
  // (not registered: such data sources register themselves when they want
  // to be shared); for any other URL, an RDF/XML data source over it, read
  // before this returns and registered (weakly), so later calls get the same
  // one while somebody holds it. A read failure is answered
  // (NS_ERROR_FILE_CORRUPTED for a file that is no RDF/XML) and nothing is
  // registered.
  virtual nsresult GetDataSource(const char* uri, nsIRDFDataSource** dataSource) = 0;
  // The same (every read is blocking here).
  virtual nsresult GetDataSourceBlocking(const char* uri, nsIRDFDataSource** dataSource) = 0;
};

#endif
