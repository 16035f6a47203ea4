#ifndef NS_IRDFCONTAINERUTILS_H
#define NS_IRDFCONTAINERUTILS_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIRDFContainer;
class nsIRDFDataSource;
class nsIRDFNode;
class nsIRDFResource;

#define NS_RDF_CONTAINERUTILS_CONTRACTID "@mozilla.org/rdf/container-utils;1"
// {6a1f0c84-3e2d-4b57-8c9a-d4b05e71f238}
#define NS_RDF_CONTAINERUTILS_CID \
  { 0x6a1f0c84, 0x3e2d, 0x4b57, { 0x8c, 0x9a, 0xd4, 0xb0, 0x5e, 0x71, 0xf2, 0x38 } }

// Helpers over RDF containers (a service; stateless). NS_ERROR_NULL_POINTER
// for a null argument or out pointer.
class nsIRDFContainerUtils : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFCONTAINERUTILS_IID)
  // True for rdf:_1, rdf:_2, ... (a positive decimal number without sign or
  // leading zeros).
  virtual nsresult IsOrdinalProperty(nsIRDFResource* property, bool* result) = 0;
  // rdf:_index; NS_ERROR_ILLEGAL_VALUE for an index below 1.
  virtual nsresult IndexToOrdinalResource(std::int32_t index, nsIRDFResource** ordinal) = 0;
  // The index of rdf:_N; NS_ERROR_UNEXPECTED for a resource that is not one.
  virtual nsresult OrdinalResourceToIndex(nsIRDFResource* ordinal, std::int32_t* index) = 0;
  // Whether the resource is a container (of any kind / of that kind) in the
  // data source: whether it has rdf:type rdf:Seq, rdf:Bag or rdf:Alt.
  virtual nsresult IsContainer(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                               bool* result) = 0;
  // True for a container without elements (and for a resource that is no
  // container).
  virtual nsresult IsEmpty(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                           bool* result) = 0;
  virtual nsresult IsBag(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                         bool* result) = 0;
  virtual nsresult IsSeq(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                         bool* result) = 0;
  virtual nsresult IsAlt(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                         bool* result) = 0;
  // Makes the resource a container of that kind (rdf:type and rdf:nextVal 1)
  // unless it already is one, and hands out a container object over it in
  // *container (which may be null when the caller wants none).
  virtual nsresult MakeBag(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                           nsIRDFContainer** container) = 0;
  virtual nsresult MakeSeq(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                           nsIRDFContainer** container) = 0;
  virtual nsresult MakeAlt(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                           nsIRDFContainer** container) = 0;
  // The lowest index of `element` in `container`, or -1 (also when the
  // resource is no container).
  virtual nsresult IndexOf(nsIRDFDataSource* dataSource, nsIRDFResource* container,
                           nsIRDFNode* element, std::int32_t* index) = 0;
};

#endif
