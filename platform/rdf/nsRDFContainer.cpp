#include "platform/rdf/nsRDFContainer.h"

#include <new>
#include <vector>

#include "platform/components/nsArrayEnumerator.h"
#include "platform/components/nsBuiltinComponents.h"
#include "platform/rdf/internal/nsRDFContainerHelpers.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

// Every target of one slot (normally one; two after an insertion without
// renumbering).
nsresult SlotTargets(nsIRDFDataSource* dataSource, nsIRDFResource* container,
                     nsIRDFResource* ordinal, std::vector<nsCOMPtr<nsIRDFNode>>* targets) {
  nsCOMPtr<nsISimpleEnumerator> found;
  nsresult rv = dataSource->GetTargets(container, ordinal, true, getter_AddRefs(found));
  if (NS_FAILED(rv)) return rv;
  bool more = false;
  while (NS_SUCCEEDED(found->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(found->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<nsIRDFNode> node = do_QueryInterface(next);
    if (node) targets->push_back(node);
  }
  return NS_OK;
}

// Assert's success code for a refused statement is a failure here.
nsresult Strict(nsresult rv) { return rv == NS_RDF_ASSERTION_REJECTED ? NS_ERROR_FAILURE : rv; }

}  // namespace

NS_IMPL_ISUPPORTS(nsRDFContainer, nsIRDFContainer)

nsresult nsRDFContainer::Init(nsIRDFDataSource* dataSource, nsIRDFResource* container) {
  if (!dataSource || !container) return NS_ERROR_NULL_POINTER;
  if (!RDF_HasContainerType(dataSource, container, nullptr)) return NS_ERROR_FAILURE;
  mDataSource = dataSource;
  mContainer = container;
  return NS_OK;
}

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
  nodes.reserve(static_cast<std::size_t>(count));
  for (std::int32_t index = 1; index <= count; ++index) {
    nsCOMPtr<nsIRDFResource> ordinal = RDF_OrdinalResource(index);
    if (!ordinal) return NS_ERROR_OUT_OF_MEMORY;
    rv = SlotTargets(mDataSource, mContainer, ordinal, &nodes);
    if (NS_FAILED(rv)) return rv;
  }
  std::vector<nsCOMPtr<nsISupports>> list(nodes.begin(), nodes.end());
  return NS_NewArrayEnumerator(std::move(list), elements);
}

nsresult nsRDFContainer::AppendElement(nsIRDFNode* element) {
  if (!element) return NS_ERROR_NULL_POINTER;
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  std::int32_t next = 1;
  nsresult rv = RDF_ContainerNextValue(mDataSource, mContainer, &next);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFResource> ordinal = RDF_OrdinalResource(next);
  if (!ordinal) return NS_ERROR_OUT_OF_MEMORY;
  rv = Strict(mDataSource->Assert(mContainer, ordinal, element, true));
  if (NS_FAILED(rv)) return rv;
  return Strict(RDF_SetContainerNextValue(mDataSource, mContainer, next + 1));
}

nsresult nsRDFContainer::RemoveElement(nsIRDFNode* element, bool renumber) {
  if (!element) return NS_ERROR_NULL_POINTER;
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  std::int32_t index = -1;
  nsresult rv = RDF_ContainerIndexOf(mDataSource, mContainer, element, &index);
  if (NS_FAILED(rv) || index < 1) return rv;
  // Only this element leaves its slot, even if an insertion without
  // renumbering put another one beside it.
  nsCOMPtr<nsIRDFResource> ordinal = RDF_OrdinalResource(index);
  if (!ordinal) return NS_ERROR_OUT_OF_MEMORY;
  rv = mDataSource->Unassert(mContainer, ordinal, element);
  if (NS_FAILED(rv)) return rv;
  std::vector<nsCOMPtr<nsIRDFNode>> rest;
  rv = SlotTargets(mDataSource, mContainer, ordinal, &rest);
  if (NS_FAILED(rv) || !renumber || !rest.empty()) return rv;
  std::int32_t next = 1;
  rv = RDF_ContainerNextValue(mDataSource, mContainer, &next);
  if (NS_FAILED(rv)) return rv;
  for (std::int32_t slot = index + 1; slot < next; ++slot) {
    rv = MoveSlot(slot, slot - 1);
    if (NS_FAILED(rv)) return rv;
  }
  return Strict(RDF_SetContainerNextValue(mDataSource, mContainer, next - 1));
}

nsresult nsRDFContainer::InsertElementAt(nsIRDFNode* element, std::int32_t index,
                                         bool renumber) {
  if (!element) return NS_ERROR_NULL_POINTER;
  if (!mDataSource) return NS_ERROR_NOT_INITIALIZED;
  std::int32_t next = 1;
  nsresult rv = RDF_ContainerNextValue(mDataSource, mContainer, &next);
  if (NS_FAILED(rv)) return rv;
  if (index < 1 || index > next) return NS_ERROR_ILLEGAL_VALUE;
  bool grows = index == next;
  if (renumber && !grows) {
    for (std::int32_t slot = next - 1; slot >= index; --slot) {
      rv = MoveSlot(slot, slot + 1);
      if (NS_FAILED(rv)) return rv;
    }
    grows = true;
  }
  nsCOMPtr<nsIRDFResource> ordinal = RDF_OrdinalResource(index);
  if (!ordinal) return NS_ERROR_OUT_OF_MEMORY;
  rv = Strict(mDataSource->Assert(mContainer, ordinal, element, true));
  if (NS_FAILED(rv) || !grows) return rv;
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
  nsCOMPtr<nsIRDFResource> ordinal = RDF_OrdinalResource(index);
  if (!ordinal) return NS_ERROR_OUT_OF_MEMORY;
  std::vector<nsCOMPtr<nsIRDFNode>> removed;
  rv = SlotTargets(mDataSource, mContainer, ordinal, &removed);
  if (NS_FAILED(rv)) return rv;
  for (const auto& node : removed) {
    rv = mDataSource->Unassert(mContainer, ordinal, node);
    if (NS_FAILED(rv)) return rv;
  }
  if (renumber) {
    for (std::int32_t slot = index + 1; slot < next; ++slot) {
      rv = MoveSlot(slot, slot - 1);
      if (NS_FAILED(rv)) return rv;
    }
    rv = Strict(RDF_SetContainerNextValue(mDataSource, mContainer, next - 1));
    if (NS_FAILED(rv)) return rv;
  }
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

nsresult nsRDFContainer::MoveSlot(std::int32_t from, std::int32_t to) {
  nsCOMPtr<nsIRDFResource> source = RDF_OrdinalResource(from);
  nsCOMPtr<nsIRDFResource> target = RDF_OrdinalResource(to);
  if (!source || !target) return NS_ERROR_OUT_OF_MEMORY;
  std::vector<nsCOMPtr<nsIRDFNode>> nodes;
  nsresult rv = SlotTargets(mDataSource, mContainer, source, &nodes);
  if (NS_FAILED(rv)) return rv;
  for (const auto& node : nodes) {
    rv = mDataSource->Unassert(mContainer, source, node);
    if (NS_FAILED(rv)) return rv;
    rv = Strict(mDataSource->Assert(mContainer, target, node, true));
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult nsRDFContainerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsRDFContainer> container = new (std::nothrow) nsRDFContainer();
  if (!container) return NS_ERROR_OUT_OF_MEMORY;
  return container->QueryInterface(iid, result);
}

static const nsBuiltinComponentRegistration sContainerRegistration{
    "nsRDFContainer", NS_RDF_CONTAINER_CID, NS_RDF_CONTAINER_CONTRACTID,
    nsRDFContainerConstructor};
