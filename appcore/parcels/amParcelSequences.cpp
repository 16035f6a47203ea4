#include "appcore/parcels/amParcelSequences.h"

#include "platform/xpcom/nsISimpleEnumerator.h"

void amParcelSequence::Attach(nsIRDFContainer* container, amParcelSequenceRecorder* recorder,
                              std::uint8_t id) {
  mContainer = container;
  mRecorder = recorder;
  mId = id;
  mDeferring = false;
  mOrder.clear();
  mPlaces.clear();
}

void amParcelSequence::PushHead(nsIRDFNode* member) {
  Drop(member);
  mOrder.emplace_back(member);
  mPlaces[member] = mOrder.size() - 1;
}

void amParcelSequence::Drop(nsIRDFNode* member) {
  auto place = mPlaces.find(member);
  if (place == mPlaces.end()) return;
  mOrder[place->second] = nullptr;
  mPlaces.erase(place);
  // The head stays at the end, so that "already first" is one look.
  while (!mOrder.empty() && !mOrder.back()) mOrder.pop_back();
}

nsresult amParcelSequence::StartDeferring() {
  if (mDeferring) return NS_OK;
  nsCOMPtr<nsISimpleEnumerator> elements;
  nsresult rv = mContainer->GetElements(getter_AddRefs(elements));
  if (NS_FAILED(rv)) return rv;
  std::vector<nsCOMPtr<nsIRDFNode>> order;
  bool more = false;
  while (NS_SUCCEEDED(rv = elements->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = elements->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIRDFNode> node = do_QueryInterface(next);
    if (node) order.push_back(node);
  }
  if (NS_FAILED(rv)) return rv;
  mOrder.clear();
  mPlaces.clear();
  mOrder.reserve(order.size());
  // Head last; a member listed twice is found at its place nearest the head.
  for (auto element = order.rbegin(); element != order.rend(); ++element) {
    mPlaces[element->get()] = mOrder.size();
    mOrder.push_back(std::move(*element));
  }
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
    if (!mOrder.empty() && mOrder.back() == member) return NS_OK;
    PushHead(member);
    rv = index >= 1 ? NS_OK : mContainer->AppendElement(member);
    if (NS_SUCCEEDED(rv)) Record(member, true);
    return rv;
  }
  // A member already first stays as it is: the move would end where it
  // started.
  if (index == 1) return NS_OK;
  if (index > 1) {
    rv = mContainer->RemoveElementAt(index, true, nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  rv = mContainer->InsertElementAt(member, 1, true);
  if (NS_SUCCEEDED(rv)) Record(member, true);
  return rv;
}

nsresult amParcelSequence::PutAtHeadIfAbsent(nsIRDFNode* member, bool inBatch) {
  if (!mContainer) return NS_ERROR_FAILURE;
  bool present = false;
  nsresult rv = Contains(member, &present);
  if (NS_FAILED(rv)) return rv;
  if (present) return NS_OK;
  if (!inBatch) {
    rv = mContainer->InsertElementAt(member, 1, true);
  } else {
    rv = StartDeferring();
    if (NS_FAILED(rv)) return rv;
    PushHead(member);
    rv = mContainer->AppendElement(member);
  }
  if (NS_SUCCEEDED(rv)) Record(member, true);
  return rv;
}

nsresult amParcelSequence::Remove(nsIRDFNode* member, bool inBatch) {
  if (!mContainer) return NS_ERROR_FAILURE;
  std::int32_t index = -1;
  nsresult rv = mContainer->IndexOf(member, &index);
  if (NS_FAILED(rv) || index < 1) return rv;
  if (!inBatch) {
    rv = mContainer->RemoveElementAt(index, true, nullptr);
  } else {
    rv = StartDeferring();
    if (NS_FAILED(rv)) return rv;
    Drop(member);
    // The slot stays empty until the order is written.
    rv = mContainer->RemoveElementAt(index, false, nullptr);
  }
  if (NS_SUCCEEDED(rv)) Record(member, false);
  return rv;
}

nsresult amParcelSequence::Settle() {
  if (!mDeferring) return NS_OK;
  mDeferring = false;
  std::vector<nsCOMPtr<nsIRDFNode>> order = std::move(mOrder);
  mOrder.clear();
  mPlaces.clear();
  // Emptied from the end, where a removal shifts nothing, then filled again
  // in order: twice the sequence's length in steps, however many moves.
  std::int32_t count = 0;
  nsresult rv = mContainer->GetCount(&count);
  if (NS_FAILED(rv)) return rv;
  for (std::int32_t slot = count; slot >= 1; --slot) {
    rv = mContainer->RemoveElementAt(slot, true, nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  for (auto member = order.rbegin(); member != order.rend(); ++member) {
    if (!*member) continue;
    rv = mContainer->AppendElement(*member);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}
