#include "appcore/parcels/amParcelSequences.h"

#include <algorithm>

#include "platform/xpcom/nsISimpleEnumerator.h"

void amParcelSequence::Attach(nsIRDFContainer* container, amParcelSequenceRecorder* recorder,
                              std::uint8_t id) {
  mContainer = container;
  mRecorder = recorder;
  mId = id;
  mDeferring = false;
  mDirty = false;
  mLazy = false;
  mOrder.clear();
  mPlaces.clear();
}

nsresult amParcelSequence::SetLazy(bool lazy) {
  if (mLazy == lazy) return NS_OK;
  mLazy = lazy;
  return lazy ? NS_OK : Settle();
}

void amParcelSequence::Compact() {
  if (mOrder.size() < 1024 || mOrder.size() / 2 < mPlaces.size()) return;
  std::size_t write = 0;
  for (std::size_t read = 0; read < mOrder.size(); ++read) {
    if (!mOrder[read]) continue;
    mPlaces[mOrder[read].get()] = write;
    if (write != read) mOrder[write] = std::move(mOrder[read]);
    ++write;
  }
  mOrder.resize(write);
  ++mGeneration;
}

amParcelSequence::Place amParcelSequence::Locate(nsIRDFNode* member) {
  Place place;
  if (!mContainer || !member) return place;
  mContainer->IndexOf(member, &place.mSlot);
  place.mPosition = place.mSlot;
  place.mGeneration = mGeneration;
  if (mDeferring) {
    auto found = mPlaces.find(member);
    if (found == mPlaces.end()) return place;
    place.mPending = found->second;
    // The head is last; only members count, not the empty places.
    place.mPosition = 1;
    for (std::size_t at = found->second + 1; at < mOrder.size(); ++at) {
      if (mOrder[at]) ++place.mPosition;
    }
  }
  return place;
}

nsresult amParcelSequence::Restore(nsIRDFNode* member, const Place& place) {
  if (!mContainer || !member || place.mSlot < 1) return NS_OK;
  if (!mDeferring) return mContainer->InsertElementAt(member, place.mPosition, true);
  if (place.mGeneration == mGeneration && place.mPending != kNoPlace) {
    // The removal left its slot empty and its pending place too (or, for
    // the head, took the place off the end).
    if (place.mPending >= mOrder.size()) mOrder.resize(place.mPending + 1);
    mOrder[place.mPending] = member;
    mPlaces[member] = place.mPending;
    mDirty = true;
    return mContainer->InsertElementAt(member, place.mSlot, false);
  }
  // The pending order was begun or written since (a whole write that
  // failed): the order is written, and the member goes back at its
  // position in both.
  nsresult rv = Settle();
  if (NS_FAILED(rv)) return rv;
  if (!mDeferring) return mContainer->InsertElementAt(member, place.mPosition, true);
  std::int32_t count = 0;
  rv = mContainer->GetCount(&count);
  if (NS_FAILED(rv)) return rv;
  const auto members = static_cast<std::int32_t>(mPlaces.size());
  if (count != members || mOrder.size() != mPlaces.size()) return NS_ERROR_UNEXPECTED;
  const std::int32_t position = std::clamp(place.mPosition, 1, members + 1);
  rv = mContainer->InsertElementAt(member, position, true);
  if (NS_FAILED(rv)) return rv;
  mOrder.insert(mOrder.begin() + (members + 1 - position), member);
  for (std::size_t at = 0; at < mOrder.size(); ++at) mPlaces[mOrder[at].get()] = at;
  return NS_OK;
}

void amParcelSequence::PushHead(nsIRDFNode* member) {
  Drop(member);
  mDirty = true;
  mOrder.emplace_back(member);
  mPlaces[member] = mOrder.size() - 1;
  Compact();
}

void amParcelSequence::Drop(nsIRDFNode* member) {
  auto place = mPlaces.find(member);
  if (place == mPlaces.end()) return;
  mDirty = true;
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
  ++mGeneration;
  return NS_OK;
}

nsresult amParcelSequence::Contains(nsIRDFNode* member, bool* contains) {
  *contains = false;
  if (!mContainer) return NS_ERROR_FAILURE;
  // Container positions count from 1, so an index below 1 means no element.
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
  if (Defer(inBatch)) {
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
  if (!Defer(inBatch)) {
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
  if (!Defer(inBatch)) {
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
  if (!mDeferring || (mLazy && !mDirty)) return NS_OK;
  std::vector<nsCOMPtr<nsIRDFNode>> order = std::move(mOrder);
  mOrder.clear();
  mPlaces.clear();
  mDeferring = false;
  mDirty = false;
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
  if (mLazy) {
    // The written order is the pending one of the next moves, so that the
    // first of them does not read the whole sequence back.
    std::erase_if(order, [](const nsCOMPtr<nsIRDFNode>& member) { return !member; });
    mOrder = std::move(order);
    for (std::size_t place = 0; place < mOrder.size(); ++place) mPlaces[mOrder[place].get()] = place;
    mDeferring = true;
    ++mGeneration;
  }
  return NS_OK;
}
