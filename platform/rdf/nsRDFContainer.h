#ifndef NS_RDF_CONTAINER_H
#define NS_RDF_CONTAINER_H

#include <vector>

#include "platform/rdf/internal/nsRDFGraphAccess.h"
#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFResource.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The container object (see nsIRDFContainer.h). Renumbering moves each slot
// that must move by one step, as an Unassert and an Assert, so observers of
// the data source see every step; a move or a batch of removals moves each
// element once. On a data source of the RDF layer a step is a direct move of
// the statement (internal/nsRDFGraphAccess.h), elsewhere it goes through
// nsIRDFDataSource.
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
  nsresult MoveElementAt(std::int32_t from, std::int32_t to) override;
  nsresult BeginRemovalBatch() override;
  nsresult EndRemovalBatch() override;

 private:
  ~nsRDFContainer() override;

  // rdf:_index, kept once made; null when memory runs out.
  nsIRDFResource* Ordinal(std::int32_t index);
  // Every element of slot `index` (normally one; two after an insertion
  // without renumbering), appended to *targets.
  nsresult SlotTargets(std::int32_t index, std::vector<nsCOMPtr<nsIRDFNode>>* targets);
  // Moves whatever slot `from` holds into slot `to`.
  nsresult MoveSlot(std::int32_t from, std::int32_t to);
  // Slots first..last each one down / up (none when last < first).
  nsresult ShiftDown(std::int32_t first, std::int32_t last);
  nsresult ShiftUp(std::int32_t first, std::int32_t last);
  // Deletes the slots that removals of the open batch emptied, moving the
  // later ones down, and sets the count.
  nsresult CloseGaps();

  nsCOMPtr<nsIRDFDataSource> mDataSource;       // where the container lives; null before Init
  nsCOMPtr<nsIRDFResource> mContainer;          // the container resource
  nsRDFGraphAccess* mAccess = nullptr;          // mDataSource's direct access, or null
  std::vector<nsCOMPtr<nsIRDFResource>> mOrdinals;  // [i]: rdf:_i once used (0 unused)
  std::int32_t mRemovalBatches = 0;             // open removal batches
  std::vector<std::int32_t> mGaps;              // slots emptied in them, to delete at the end
};

nsresult nsRDFContainerConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
