/*
 * Keeps an ordered list in an RDF graph: an element is the target of a statement from the
 * container through a numbered ordinal resource, counted from 1, and a stored next value marks the
 * first slot past the end. Init has to succeed before the other methods can work. SlotTargets and
 * MoveSlot use direct graph access where the data source offers it and ordinary statements
 * otherwise. A renumbering removal shifts later slots down at once or, inside a removal batch,
 * notes the gap in mGaps. CloseGaps then closes the noted gaps in one pass; inserting and moving
 * trigger it first.
 */
#include "platform/rdf/nsRDFContainer.h"

#include <algorithm>
#include <new>

#include "platform/components/nsArrayEnumerator.h"
#include "platform/components/nsBuiltinComponents.h"
#include "platform/rdf/internal/nsRDFContainerHelpers.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

// Assert's success code for a refused statement is a failure here.
nsresult Strict(nsresult rv) { return rv == NS_RDF_ASSERTION_REJECTED ? NS_ERROR_FAILURE : rv; }

}  // namespace

NS_IMPL_ISUPPORTS(nsRDFContainer, nsIRDFContainer)

nsRDFContainer::~nsRDFContainer() {
  // A batch left open must not leave the container with holes.
  if (!mGaps.empty()) CloseGaps();
}

nsresult nsRDFContainer::Init(nsIRDFDataSource* dataSource, nsIRDFResource* container) {
  if (!dataSource || !container) return NS_ERROR_NULL_POINTER;
  // The type check precedes any change of state, so an Init that fails here leaves the earlier
  // binding intact.
  if (!RDF_HasContainerType(dataSource, container, nullptr)) return NS_ERROR_FAILURE;
  // The noted gaps are slot numbers of the old container, so they have to be closed before the
  // fields point to the new one.
  if (!mGaps.empty()) CloseGaps();
  mRemovalBatches = 0;
  mDataSource = dataSource;
  mContainer = container;
  mAccess = nullptr;
  void* access = nullptr;
  // QueryInterface adds a reference, which is given back at once. mAccess is thus a bare pointer,
  // valid only while mDataSource holds the same object, so the two must change together.
  if (NS_SUCCEEDED(dataSource->QueryInterface(NS_GET_IID(nsRDFGraphAccess), &access)) && access) {
    mAccess = static_cast<nsRDFGraphAccess*>(access);
    dataSource->Release();  // held as mDataSource
  }
  return NS_OK;
}

// The temporary copy gives the caller a reference of its own while the field keeps its. Before
// Init the caller gets null and NS_ERROR_NOT_INITIALIZED.
nsresult nsRDFContainer::GetDataSource(nsIRDFDataSource** dataSource) {
  if (!dataSource) return NS_ERROR_NULL_POINTER;
  *dataSource = nsCOMPtr<nsIRDFDataSource>(mDataSource).forget();
  return mDataSource ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

nsresult nsRDFContainer::GetResource(nsIRDFResource** resource) {
  if (!resource) return NS_ERROR_NULL_POINTER;
  *resource = nsCOMPtr<nsIRDFResource>(mContainer).forget();
  return mContainer ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

nsresult nsRDFContainer::GetCount(std::int32_t* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = 0;
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  std::int32_t next = 1;
  // A next value of 4 means slots 1 to 3, so a count of 3. Slots are counted, not elements: one
  // emptied without renumbering, or in a batch still open, is included.
  nsresult rv = RDF_ContainerNextValue(mDataSource, mContainer, &next);
  if (NS_FAILED(rv)) return rv;
  *count = next - 1;
  return NS_OK;
}

nsresult nsRDFContainer::GetElements(nsISimpleEnumerator** elements) {
  if (!elements) return NS_ERROR_NULL_POINTER;
  *elements = nullptr;
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  std::int32_t count = 0;
  nsresult rv = GetCount(&count);
  if (NS_FAILED(rv)) return rv;
  std::vector<nsCOMPtr<nsIRDFNode>> nodes;
  try {
    nodes.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  for (std::int32_t index = 1; index <= count; ++index) {
    // SlotTargets appends to the list. A slot may hold no element or several, so the result can be
    // shorter or longer than the count.
    rv = SlotTargets(index, &nodes);
    if (NS_FAILED(rv)) return rv;
  }
  std::vector<nsCOMPtr<nsISupports>> list;
  try {
    list.reserve(nodes.size());
    for (const auto& node : nodes) list.emplace_back(node.get());
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_NewArrayEnumerator(std::move(list), elements);
}

nsresult nsRDFContainer::AppendElement(nsIRDFNode* element) {
  if (!element) return NS_ERROR_NULL_POINTER;
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  std::int32_t next = 1;
  nsresult rv = RDF_ContainerNextValue(mDataSource, mContainer, &next);
  if (NS_FAILED(rv)) return rv;
  nsIRDFResource* ordinal = Ordinal(next);
  if (!ordinal) return NS_ERROR_OUT_OF_MEMORY;
  // Asserting first means a refused statement leaves the count alone. With next at 4 the element
  // takes slot 4 and next becomes 5. Gaps of an open batch can wait: CloseGaps rereads the next
  // value and moves this slot down with the others.
  rv = Strict(mDataSource->Assert(mContainer, ordinal, element, true));
  if (NS_FAILED(rv)) return rv;
  return Strict(RDF_SetContainerNextValue(mDataSource, mContainer, next + 1));
}

nsresult nsRDFContainer::RemoveElement(nsIRDFNode* element, bool renumber) {
  if (!element) return NS_ERROR_NULL_POINTER;
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  std::int32_t index = -1;
  nsresult rv = RDF_ContainerIndexOf(mDataSource, mContainer, element, &index);
  // An element that is not in the container is no error; the lookup's success code is returned and
  // nothing changes.
  if (NS_FAILED(rv) || index < 1) return rv;
  // Only this element leaves its slot, even if an insertion without
  // renumbering put another one beside it.
  nsIRDFResource* ordinal = Ordinal(index);
  if (!ordinal) return NS_ERROR_OUT_OF_MEMORY;
  rv = mDataSource->Unassert(mContainer, ordinal, element);
  if (NS_FAILED(rv)) return rv;
  std::vector<nsCOMPtr<nsIRDFNode>> rest;
  rv = SlotTargets(index, &rest);
  // Later slots move down only if this one is now empty; an element still in it keeps its number.
  if (NS_FAILED(rv) || !renumber || !rest.empty()) return rv;
  if (mRemovalBatches > 0) {
    try {
      mGaps.push_back(index);
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
    return NS_OK;
  }
  std::int32_t next = 1;
  rv = RDF_ContainerNextValue(mDataSource, mContainer, &next);
  if (NS_FAILED(rv)) return rv;
  // With next at 6 and index 2, slots 3 to 5 move to 2 to 4 and next becomes 5. For the last
  // element the range is empty and only the count drops.
  rv = ShiftDown(index + 1, next - 1);
  if (NS_FAILED(rv)) return rv;
  return Strict(RDF_SetContainerNextValue(mDataSource, mContainer, next - 1));
}

nsresult nsRDFContainer::InsertElementAt(nsIRDFNode* element, std::int32_t index,
                                         bool renumber) {
  if (!element) return NS_ERROR_NULL_POINTER;
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  nsresult rv = NS_OK;
  if (!mGaps.empty()) {
    // Closing gaps changes slot numbers, so from here on `index` refers to the closed-up
    // numbering, even inside a batch.
    rv = CloseGaps();
    if (NS_FAILED(rv)) return rv;
  }
  std::int32_t next = 1;
  rv = RDF_ContainerNextValue(mDataSource, mContainer, &next);
  if (NS_FAILED(rv)) return rv;
  // An index equal to next is allowed and means appending; anything beyond would leave a hole.
  if (index < 1 || index > next) return NS_ERROR_ILLEGAL_VALUE;
  nsIRDFResource* ordinal = Ordinal(index);
  if (!ordinal) return NS_ERROR_OUT_OF_MEMORY;
  if (renumber && index < next) {
    // The count grows first, so that no element ever stands past it, even
    // when a step fails.
    rv = Strict(RDF_SetContainerNextValue(mDataSource, mContainer, next + 1));
    if (NS_FAILED(rv)) return rv;
    // With next at 4 and index 2, next is already 5; slot 3 moves to 4, then 2 to 3, and the
    // element goes into the emptied slot 2.
    rv = ShiftUp(index, next - 1);
    if (NS_FAILED(rv)) return rv;
    return Strict(mDataSource->Assert(mContainer, ordinal, element, true));
  }
  rv = Strict(mDataSource->Assert(mContainer, ordinal, element, true));
  // Without renumbering, the element joins whatever is in the slot and the count stays; only an
  // insertion at the end adds a slot.
  if (NS_FAILED(rv) || index < next) return rv;
  return Strict(RDF_SetContainerNextValue(mDataSource, mContainer, next + 1));
}

nsresult nsRDFContainer::RemoveElementAt(std::int32_t index, bool renumber,
                                         nsIRDFNode** element) {
  if (element) *element = nullptr;
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  std::int32_t next = 1;
  nsresult rv = RDF_ContainerNextValue(mDataSource, mContainer, &next);
  if (NS_FAILED(rv)) return rv;
  if (index < 1 || index >= next) return NS_ERROR_ILLEGAL_VALUE;
  nsIRDFResource* ordinal = Ordinal(index);
  if (!ordinal) return NS_ERROR_OUT_OF_MEMORY;
  std::vector<nsCOMPtr<nsIRDFNode>> removed;
  rv = SlotTargets(index, &removed);
  if (NS_FAILED(rv)) return rv;
  // The slot is emptied completely, even if it holds several elements; `removed` keeps references
  // to them meanwhile.
  for (const auto& node : removed) {
    rv = mDataSource->Unassert(mContainer, ordinal, node);
    if (NS_FAILED(rv)) return rv;
  }
  // Inside a batch later slots keep their numbers, so a caller can remove 2 and then 4 by the
  // indexes it started with.
  if (renumber && mRemovalBatches > 0) {
    // A slot the batch emptied before is deleted once, whatever asks again.
    if (std::find(mGaps.begin(), mGaps.end(), index) == mGaps.end()) {
      try {
        mGaps.push_back(index);
      } catch (const std::bad_alloc&) {
        return NS_ERROR_OUT_OF_MEMORY;
      }
    }
  } else if (renumber) {
    rv = ShiftDown(index + 1, next - 1);
    if (NS_FAILED(rv)) return rv;
    rv = Strict(RDF_SetContainerNextValue(mDataSource, mContainer, next - 1));
    if (NS_FAILED(rv)) return rv;
  }
  // The caller gets the first element of the slot, or null if the slot was already empty, which
  // still counts as success.
  if (element && !removed.empty()) *element = removed.front().forget();
  return NS_OK;
}

nsresult nsRDFContainer::IndexOf(nsIRDFNode* element, std::int32_t* index) {
  if (!index) return NS_ERROR_NULL_POINTER;
  *index = -1;
  if (!element) return NS_ERROR_NULL_POINTER;
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  return RDF_ContainerIndexOf(mDataSource, mContainer, element, index);
}

nsresult nsRDFContainer::MoveElementAt(std::int32_t from, std::int32_t to) {
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  nsresult rv = NS_OK;
  if (!mGaps.empty()) {
    rv = CloseGaps();
    if (NS_FAILED(rv)) return rv;
  }
  std::int32_t next = 1;
  rv = RDF_ContainerNextValue(mDataSource, mContainer, &next);
  if (NS_FAILED(rv)) return rv;
  if (from < 1 || from >= next || to < 1 || to >= next) return NS_ERROR_ILLEGAL_VALUE;
  if (from == to) return NS_OK;
  nsIRDFResource* source = Ordinal(from);
  nsIRDFResource* target = Ordinal(to);
  if (!source || !target) return NS_ERROR_OUT_OF_MEMORY;
  std::vector<nsCOMPtr<nsIRDFNode>> moving;
  rv = SlotTargets(from, &moving);
  if (NS_FAILED(rv)) return rv;
  for (const auto& node : moving) {
    rv = mDataSource->Unassert(mContainer, source, node);
    if (NS_FAILED(rv)) return rv;
  }
  // The slots between close over the old place and open the new one. Moving 2 to 4 shifts 3 and 4
  // down to 2 and 3; moving 4 to 2 shifts 3 and then 2 up to 4 and 3. The count does not change.
  rv = from < to ? ShiftDown(from + 1, to) : ShiftUp(to, from - 1);
  if (NS_FAILED(rv)) return rv;
  for (const auto& node : moving) {
    rv = Strict(mDataSource->Assert(mContainer, target, node, true));
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult nsRDFContainer::BeginRemovalBatch() {
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  ++mRemovalBatches;
  return NS_OK;
}

nsresult nsRDFContainer::EndRemovalBatch() {
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  // An end without a matching begin is an error and leaves the counter at zero.
  if (mRemovalBatches == 0) return NS_ERROR_UNEXPECTED;
  // Batches nest, and only the outermost end closes the gaps.
  if (--mRemovalBatches > 0 || mGaps.empty()) return NS_OK;
  return CloseGaps();
}

// Caches the ordinal resources by number, with entry 0 unused. A cache of 8 entries asked for
// index 9 grows to 16, the larger of 10 and 16. Null means an index below 1 or no memory; the
// caller gets no reference to release.
nsIRDFResource* nsRDFContainer::Ordinal(std::int32_t index) {
  if (index < 1) return nullptr;
  const auto slot = static_cast<std::size_t>(index);
  try {
    if (slot >= mOrdinals.size()) {
      // Renumbering walks up or down from a slot: make room for the rest.
      mOrdinals.resize(std::max(slot + 1, mOrdinals.size() * 2));
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!mOrdinals[slot]) mOrdinals[slot] = RDF_OrdinalResource(index);
  return mOrdinals[slot];
}

nsresult nsRDFContainer::SlotTargets(std::int32_t index,
                                     std::vector<nsCOMPtr<nsIRDFNode>>* targets) {
  nsIRDFResource* ordinal = Ordinal(index);
  if (!ordinal) return NS_ERROR_OUT_OF_MEMORY;
  if (mAccess) {
    // Direct access reports failure as false, which is passed on as lack of memory.
    return mAccess->AppendTargets(mContainer, ordinal, targets) ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
  }
  nsCOMPtr<nsISimpleEnumerator> found;
  nsresult rv = mDataSource->GetTargets(mContainer, ordinal, true, getter_AddRefs(found));
  if (NS_FAILED(rv)) return rv;
  bool more = false;
  // The walk ends at the first enumerator error and keeps what it has; entries that are not RDF
  // nodes are skipped.
  while (NS_SUCCEEDED(found->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(found->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<nsIRDFNode> node = do_QueryInterface(next);
    if (!node) continue;
    try {
      targets->push_back(node);
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  return NS_OK;
}

nsresult nsRDFContainer::MoveSlot(std::int32_t from, std::int32_t to) {
  nsIRDFResource* source = Ordinal(from);
  nsIRDFResource* target = Ordinal(to);
  if (!source || !target) return NS_ERROR_OUT_OF_MEMORY;
  if (mAccess) return mAccess->MoveTargets(mContainer, source, target);
  std::vector<nsCOMPtr<nsIRDFNode>> nodes;
  // The targets are listed in full before the first change, so no enumerator is open while
  // statements are removed. An empty slot moves nothing and succeeds.
  nsresult rv = SlotTargets(from, &nodes);
  if (NS_FAILED(rv)) return rv;
  for (const auto& node : nodes) {
    rv = mDataSource->Unassert(mContainer, source, node);
    if (NS_FAILED(rv)) return rv;
    rv = Strict(mDataSource->Assert(mContainer, target, node, true));
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult nsRDFContainer::ShiftDown(std::int32_t first, std::int32_t last) {
  // Goes upwards so that each slot is read before its upper neighbour moves into it. A range with
  // first above last does nothing.
  for (std::int32_t slot = first; slot <= last; ++slot) {
    nsresult rv = MoveSlot(slot, slot - 1);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult nsRDFContainer::ShiftUp(std::int32_t first, std::int32_t last) {
  // Goes downwards for the same reason: moving 2 to 3 before 3 has left would put both slots'
  // elements together and carry them on to 4.
  for (std::int32_t slot = last; slot >= first; --slot) {
    nsresult rv = MoveSlot(slot, slot + 1);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult nsRDFContainer::CloseGaps() {
  std::vector<std::int32_t> gaps;
  // Emptying mGaps before any other step means a failure below does not leave old slot numbers
  // behind for a later call.
  gaps.swap(mGaps);
  std::int32_t next = 1;
  nsresult rv = RDF_ContainerNextValue(mDataSource, mContainer, &next);
  if (NS_FAILED(rv)) return rv;
  std::sort(gaps.begin(), gaps.end());
  gaps.erase(std::unique(gaps.begin(), gaps.end()), gaps.end());
  // Only slots still empty go: one filled meanwhile holds an element now.
  std::vector<nsCOMPtr<nsIRDFNode>> held;
  // A gap at or past the end needs no closing, and one that cannot be read is left alone. `held`
  // is cleared for each slot because SlotTargets appends.
  std::erase_if(gaps, [&](std::int32_t slot) {
    if (slot >= next) return true;
    held.clear();
    return NS_FAILED(SlotTargets(slot, &held)) || !held.empty();
  });
  if (gaps.empty()) return NS_OK;
  // Every slot after the first gap moves down by the gaps below it, lowest
  // first, so each lands in a slot that is empty by then.
  std::int32_t write = gaps.front();
  auto gap = gaps.begin();
  for (std::int32_t read = gaps.front(); read < next; ++read) {
    if (gap != gaps.end() && *gap == read) {
      ++gap;
      continue;
    }
    // With next at 8 and gaps 2 and 5, the moves are 3 to 2, 4 to 3, 6 to 4 and 7 to 5. `write`
    // ends at 6, which becomes the new next value: 8 less the two gaps.
    rv = MoveSlot(read, write++);
    if (NS_FAILED(rv)) return rv;
  }
  return Strict(RDF_SetContainerNextValue(mDataSource, mContainer, write));
}

nsresult nsRDFContainerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // The local reference keeps the container alive through QueryInterface and destroys it on return
  // if that fails. The container is still unbound; the caller has to run Init.
  nsCOMPtr<nsRDFContainer> container = new (std::nothrow) nsRDFContainer();
  if (!container) return NS_ERROR_OUT_OF_MEMORY;
  return container->QueryInterface(iid, result);
}

// Ties the container's class ID and contract ID to the constructor function above.
static const nsBuiltinComponentRegistration sContainerRegistration{
    "nsRDFContainer", NS_RDF_CONTAINER_CID, NS_RDF_CONTAINER_CONTRACTID,
    nsRDFContainerConstructor};
