#include "appcore/parcels/amParcelSequences.h"

#include "platform/xpcom/nsISimpleEnumerator.h"

void amParcelSequence::Attach(nsIRDFContainer* container) {
  mContainer = container;
  mDeferring = false;
  mOrder.clear();
}

std::size_t amParcelSequence::Find(nsIRDFNode* member) const {
  for (std::size_t i = 0; i < mOrder.size(); ++i) {
    if (mOrder[i] == member) return i;
  }
  return mOrder.size();
}

nsresult amParcelSequence::StartDeferring() {
  if (mDeferring) return NS_OK;
  nsCOMPtr<nsISimpleEnumerator> elements;
  nsresult rv = mContainer->GetElements(getter_AddRefs(elements));
  if (NS_FAILED(rv)) return rv;
  mOrder.clear();
  bool more = false;
  while (NS_SUCCEEDED(rv = elements->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = elements->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIRDFNode> node = do_QueryInterface(next);
    if (node) mOrder.push_back(node);
  }
  if (NS_FAILED(rv)) return rv;
  mDeferring = true;
  return NS_OK;
}

nsresult amParcelSequence::Contains(nsIRDFNode* member, bool* contains) {
  *contains = false;
  if (!mContainer) return NS_ERROR_FAILURE;
  std::int32_t index = -1;
  nsresult rv = mContainer->IndexOf(member, &index);
  *contains = NS_SUCCEEDED(rv) && index >= 1;
  return rv;
}

nsresult amParcelSequence::MoveToHead(nsIRDFNode* member, bool inBatch) {
  if (!mContainer) return NS_ERROR_FAILURE;
  std::int32_t index = -1;
  nsresult rv = mContainer->IndexOf(member, &index);
  if (NS_FAILED(rv)) return rv;
  if (inBatch) {
    rv = StartDeferring();
    if (NS_FAILED(rv)) return rv;
    const std::size_t at = Find(member);
    if (at == 0 && !mOrder.empty()) return NS_OK;
    if (at < mOrder.size()) mOrder.erase(mOrder.begin() + static_cast<std::ptrdiff_t>(at));
    mOrder.insert(mOrder.begin(), nsCOMPtr<nsIRDFNode>(member));
    return index >= 1 ? NS_OK : mContainer->AppendElement(member);
  }
  // A member already first stays as it is: the move would end where it
  // started.
  if (index == 1) return NS_OK;
  if (index > 1) {
    rv = mContainer->RemoveElementAt(index, true, nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  return mContainer->InsertElementAt(member, 1, true);
}

nsresult amParcelSequence::PutAtHeadIfAbsent(nsIRDFNode* member, bool inBatch) {
  if (!mContainer) return NS_ERROR_FAILURE;
  bool present = false;
  nsresult rv = Contains(member, &present);
  if (NS_FAILED(rv)) return rv;
  if (present) return NS_OK;
  if (!inBatch) return mContainer->InsertElementAt(member, 1, true);
  rv = StartDeferring();
  if (NS_FAILED(rv)) return rv;
  mOrder.insert(mOrder.begin(), nsCOMPtr<nsIRDFNode>(member));
  return mContainer->AppendElement(member);
}

nsresult amParcelSequence::Remove(nsIRDFNode* member, bool inBatch) {
  if (!mContainer) return NS_ERROR_FAILURE;
  std::int32_t index = -1;
  nsresult rv = mContainer->IndexOf(member, &index);
  if (NS_FAILED(rv) || index < 1) return rv;
  if (!inBatch) return mContainer->RemoveElementAt(index, true, nullptr);
  rv = StartDeferring();
  if (NS_FAILED(rv)) return rv;
  const std::size_t at = Find(member);
  if (at < mOrder.size()) mOrder.erase(mOrder.begin() + static_cast<std::ptrdiff_t>(at));
  // The slot stays empty until the order is written.
  return mContainer->RemoveElementAt(index, false, nullptr);
}

nsresult amParcelSequence::Settle() {
  if (!mDeferring) return NS_OK;
  mDeferring = false;
  std::vector<nsCOMPtr<nsIRDFNode>> order = std::move(mOrder);
  mOrder.clear();
  // Emptied from the end, where a removal shifts nothing, then filled again
  // in order: twice the sequence's length in steps, however many moves.
  std::int32_t count = 0;
  nsresult rv = mContainer->GetCount(&count);
  if (NS_FAILED(rv)) return rv;
  for (std::int32_t slot = count; slot >= 1; --slot) {
    rv = mContainer->RemoveElementAt(slot, true, nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  for (const nsCOMPtr<nsIRDFNode>& member : order) {
    rv = mContainer->AppendElement(member);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}
