#ifndef NS_IRDFCONTAINER_H
#define NS_IRDFCONTAINER_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIRDFDataSource;
class nsIRDFNode;
class nsIRDFResource;
class nsISimpleEnumerator;

#define NS_RDF_CONTAINER_CONTRACTID "@mozilla.org/rdf/container;1"
// {0d6a7c3e-95b4-4c18-a2f6-61e3b7d9c405}
#define NS_RDF_CONTAINER_CID \
  { 0x0d6a7c3e, 0x95b4, 0x4c18, { 0xa2, 0xf6, 0x61, 0xe3, 0xb7, 0xd9, 0xc4, 0x05 } }

// A view of an RDF container (a Seq, Bag or Alt) held in a data source: the
// elements are the targets of the ordinal properties rdf:_1, rdf:_2, ... of
// the container resource, and rdf:nextVal holds the next free index. The
// operations that renumber keep the indices 1-based and without holes.
//
// Every operation but Init answers NS_ERROR_NOT_INITIALIZED before Init, and
// NS_ERROR_NULL_POINTER for a null argument.
class nsIRDFContainer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFCONTAINER_IID)
  virtual nsresult GetDataSource(nsIRDFDataSource** dataSource) = 0;
  virtual nsresult GetResource(nsIRDFResource** resource) = 0;
  // The number of index slots in use: rdf:nextVal - 1.
  virtual nsresult GetCount(std::int32_t* count) = 0;
  // The elements in index order (a snapshot).
  virtual nsresult GetElements(nsISimpleEnumerator** elements) = 0;
  // Puts the element at the next free index.
  virtual nsresult AppendElement(nsIRDFNode* element) = 0;
  // Removes the first occurrence of the element; NS_OK when it is not there.
  virtual nsresult RemoveElement(nsIRDFNode* element, bool renumber) = 0;
  // Puts the element at `index` (1 to count + 1; NS_ERROR_ILLEGAL_VALUE
  // otherwise). With renumber the elements from `index` on move up by one;
  // without, the slot gets the element beside whatever it held.
  virtual nsresult InsertElementAt(nsIRDFNode* element, std::int32_t index, bool renumber) = 0;
  // Removes the element at `index` (1 to count; NS_ERROR_ILLEGAL_VALUE
  // otherwise) and hands it out in *element (may be null: then it is just
  // dropped; null when the slot was empty). With renumber the elements after
  // it move down by one; without, the slot stays empty.
  virtual nsresult RemoveElementAt(std::int32_t index, bool renumber, nsIRDFNode** element) = 0;
  // The lowest index of the element, or -1 when it is not an element.
  virtual nsresult IndexOf(nsIRDFNode* element, std::int32_t* index) = 0;
  // Binds the view to `container` in `dataSource`. NS_ERROR_FAILURE when the
  // resource is not a container there (make one with nsIRDFContainerUtils).
  virtual nsresult Init(nsIRDFDataSource* dataSource, nsIRDFResource* container) = 0;

  // Moves what slot `from` holds to slot `to` (both 1 to count;
  // NS_ERROR_ILLEGAL_VALUE otherwise), the slots between moving by one to
  // make room: for a slot that holds one element, what RemoveElementAt(from,
  // true) and then InsertElementAt(that element, to, true) leave, but only
  // the slots between the two move. An empty slot moves as an empty slot;
  // from == to changes nothing.
  virtual nsresult MoveElementAt(std::int32_t from, std::int32_t to) = 0;

  // Removal batches, for taking many elements out of a long container:
  // between BeginRemovalBatch and the matching EndRemovalBatch (batches
  // nest), a removal with renumbering empties its slot but moves nothing, so
  // indices keep the numbering the batch began with; the end of the
  // outermost batch closes every gap those removals left in one pass, which
  // leaves the container as the same removals made one by one would.
  //  - GetCount counts the emptied slots until then; IndexOf, GetElements
  //    and AppendElement work as usual (an appended element ends up after
  //    the others).
  //  - InsertElementAt and MoveElementAt close the gaps first, so indices
  //    read before them no longer hold.
  //  - A gap that something filled in the meantime stays.
  //  - Observers hear each removal as it is made (the slot empties, the
  //    elements after it stay where they are), then, at the end, each
  //    element that closes a gap leaving its slot and arriving in the one
  //    it moves to, in index order, and the new count.
  // Edit the container through this object while a batch is open; one
  // released before its batch ends closes the gaps then.
  // EndRemovalBatch without a batch open: NS_ERROR_UNEXPECTED; else the
  // first failure of the closing pass.
  virtual nsresult BeginRemovalBatch() = 0;
  virtual nsresult EndRemovalBatch() = 0;
};

#endif
