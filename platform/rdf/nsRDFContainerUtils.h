/*
 * Declares the stateless service that answers questions about RDF containers and creates them. The
 * public type tests lead to IsType and the three Make variants to Make, differing only in the type
 * resource they pass, so a change to either helper reaches all of them.
 */
#ifndef NS_RDF_CONTAINER_UTILS_H
#define NS_RDF_CONTAINER_UTILS_H

#include "platform/rdf/nsIRDFContainerUtils.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The container utilities (see nsIRDFContainerUtils.h).
class nsRDFContainerUtils final : public nsIRDFContainerUtils {
 public:
  NS_DECL_ISUPPORTS

  nsresult IsOrdinalProperty(nsIRDFResource* property, bool* result) override;
  nsresult IndexToOrdinalResource(std::int32_t index, nsIRDFResource** ordinal) override;
  nsresult OrdinalResourceToIndex(nsIRDFResource* ordinal, std::int32_t* index) override;
  nsresult IsContainer(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                       bool* result) override;
  nsresult IsEmpty(nsIRDFDataSource* dataSource, nsIRDFResource* resource, bool* result) override;
  nsresult IsBag(nsIRDFDataSource* dataSource, nsIRDFResource* resource, bool* result) override;
  nsresult IsSeq(nsIRDFDataSource* dataSource, nsIRDFResource* resource, bool* result) override;
  nsresult IsAlt(nsIRDFDataSource* dataSource, nsIRDFResource* resource, bool* result) override;
  nsresult MakeBag(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                   nsIRDFContainer** container) override;
  nsresult MakeSeq(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                   nsIRDFContainer** container) override;
  nsresult MakeAlt(nsIRDFDataSource* dataSource, nsIRDFResource* resource,
                   nsIRDFContainer** container) override;
  nsresult IndexOf(nsIRDFDataSource* dataSource, nsIRDFResource* container, nsIRDFNode* element,
                   std::int32_t* index) override;

 private:
  // Private, so the object cannot live on the stack or be deleted directly; its life ends with the
  // last Release.
  ~nsRDFContainerUtils() override = default;
  // A null type asks for any of the three container kinds.
  nsresult IsType(nsIRDFDataSource* dataSource, nsIRDFResource* resource, nsIRDFResource* type,
                  bool* result);
  // type must not be null here, as it becomes the target of the type statement; container may be
  // null.
  nsresult Make(nsIRDFDataSource* dataSource, nsIRDFResource* resource, nsIRDFResource* type,
                nsIRDFContainer** container);
};

nsresult nsRDFContainerUtilsConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
