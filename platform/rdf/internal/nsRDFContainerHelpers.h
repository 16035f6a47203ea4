#ifndef NS_RDF_CONTAINER_HELPERS_H
#define NS_RDF_CONTAINER_HELPERS_H

#include <cstdint>

#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/xpcom/nsCOMPtr.h"

// What the container object and the container utilities share. Internal to
// platform/rdf.

// The resources of the RDF vocabulary, made once and kept.
nsIRDFResource* RDF_TypeProperty();
nsIRDFResource* RDF_NextValProperty();
nsIRDFResource* RDF_SeqType();
nsIRDFResource* RDF_BagType();
nsIRDFResource* RDF_AltType();

// rdf:_index (index >= 1); null when memory runs out.
nsCOMPtr<nsIRDFResource> RDF_OrdinalResource(std::int32_t index);
// The index of an ordinal property, 0 for any other resource.
std::int32_t RDF_OrdinalIndex(nsIRDFResource* property);

// Whether `resource` has rdf:type `type` (any container type when type is null).
bool RDF_HasContainerType(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                          nsIRDFResource* type);
// The container's next free index: rdf:nextVal, or, when that is missing or
// malformed (a file from elsewhere), one past the highest ordinal in use.
nsresult RDF_ContainerNextValue(nsIRDFDataSource* dataSource, nsIRDFResource* container,
                                std::int32_t* next);
nsresult RDF_SetContainerNextValue(nsIRDFDataSource* dataSource, nsIRDFResource* container,
                                   std::int32_t next);
// The lowest index of `element` in `container`, or -1; costs the element's
// own arcs, not the container's size.
nsresult RDF_ContainerIndexOf(nsIRDFDataSource* dataSource, nsIRDFResource* container,
                              nsIRDFNode* element, std::int32_t* index);

#endif
