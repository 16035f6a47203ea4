#ifndef NS_RDF_CONTAINER_H
#define NS_RDF_CONTAINER_H

#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The container object (see nsIRDFContainer.h). Renumbering moves every
// later element by one slot, each as an Unassert and an Assert, so
// observers of the data source see every step.
class nsRDFContainer final : public nsIRDFContainer {
 public:
  NS_DECL_ISUPPORTS

  nsresult GetDataSource(nsIRDFDataSource** dataSource) override;
  nsresult GetResource(nsIRDFResource** resource) override;
  nsresult GetCount(std::int32_t* count) override;
  nsresult GetElements(nsISimpleEnumerator** elements) override;
  nsresult AppendElement(nsIRDFNode* element) override;
  nsresult RemoveElement(nsIRDFNode* element, bool renumber) override;
  nsresult InsertElementAt(nsIRDFNode* element, std::int32_t index, bool renumber) override;
  nsresult RemoveElementAt(std::int32_t index, bool renumber, nsIRDFNode** element) override;
  nsresult IndexOf(nsIRDFNode* element, std::int32_t* index) override;
  nsresult Init(nsIRDFDataSource* dataSource, nsIRDFResource* container) override;

 private:
  ~nsRDFContainer() override = default;
  // Moves whatever slot `from` holds into slot `to`.
  nsresult MoveSlot(std::int32_t from, std::int32_t to);

  nsCOMPtr<nsIRDFDataSource> mDataSource;  // where the container lives; null before Init
  nsCOMPtr<nsIRDFResource> mContainer;     // the container resource
};

nsresult nsRDFContainerConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
