#ifndef AM_PARCEL_SEQUENCES_H
#define AM_PARCEL_SEQUENCES_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/rdf/nsIRDFContainer.h"
#include "platform/rdf/nsIRDFNode.h"
#include "platform/xpcom/nsCOMPtr.h"

// One RDF sequence of a parcel store, with the three moves the stores make:
// to the head, to the head unless already there, and out.
//
// Outside an update batch each move is made at once, renumbering the
// sequence as the RDF container does. Inside a batch, where a store may
// make thousands of moves (loading every parcel, expiring a thousand at
// once), renumbering for each would cost the length of the sequence every
// time; so a move inside a batch only keeps membership right at once (a
// new member is appended, a removed one leaves its slot empty) and the
// order is written once, by Settle at the batch's end, exactly as the moves
// made one by one would have left it. Main thread.
//
// A lazy sequence (SetLazy) defers its moves outside a batch too, and
// writes its order only when Settle is called: what the daemon's tracker
// store does while it journals, where a send or a removal would otherwise
// renumber every element of a sequence of 100 000. Membership is right at
// every moment (IndexOf and Contains answer at once); the order is written
// before the store is written whole and before a reader asks for it.
//
// A recorder, when attached, hears every move that changed the sequence, as
// one of two kinds: to the head, or out. Replaying those in order gives the
// same sequence over any sequence that already holds an earlier part of
// them, which is what makes a journal of them safe to replay twice.
class amParcelSequenceRecorder {
 public:
  virtual void SequenceChanged(std::uint8_t sequence, nsIRDFNode* member, bool toHead) = 0;

 protected:
  ~amParcelSequenceRecorder() = default;
};

class amParcelSequence {
 public:
  // `recorder` (not held; it outlives the sequence's use) hears the moves,
  // named by `id`.
  void Attach(nsIRDFContainer* container, amParcelSequenceRecorder* recorder = nullptr,
              std::uint8_t id = 0);
  nsIRDFContainer* Container() const { return mContainer; }
  explicit operator bool() const { return mContainer != nullptr; }

  // Makes `member` the first element, whether it was an element or not.
  nsresult MoveToHead(nsIRDFNode* member, bool inBatch);
  // Makes `member` the first element if it is none; an element keeps its
  // place.
  nsresult PutAtHeadIfAbsent(nsIRDFNode* member, bool inBatch);
  // Takes `member` out (nothing when it is no element).
  nsresult Remove(nsIRDFNode* member, bool inBatch);
  // Whether `member` is an element.
  nsresult Contains(nsIRDFNode* member, bool* contains);
  // Writes the order the moves of the batch left (nothing when there were
  // none). The container's failure is returned.
  nsresult Settle();
  // Whether moves outside a batch are deferred until Settle. Turning it off
  // settles.
  nsresult SetLazy(bool lazy);
  bool IsLazy() const { return mLazy; }

  // Where a member stands, so that a removal can be taken back.
  struct Place {
    std::int32_t mSlot = -1;                // its ordinal in the store, or -1
    std::size_t mPending = kNoPlace;        // its place in the pending order
    std::int32_t mPosition = -1;            // its place counted from the head, 1 first
    std::uint64_t mGeneration = 0;          // the pending order it was found in
  };
  static constexpr std::size_t kNoPlace = static_cast<std::size_t>(-1);
  Place Locate(nsIRDFNode* member);
  // Puts a member that Remove took out back at `place`, where nothing but
  // writing the order happened since.
  nsresult Restore(nsIRDFNode* member, const Place& place);

 private:
  // The elements in order, read when the first move of a batch is made.
  nsresult StartDeferring();
  // Puts `member` at the head of the pending order, leaving its old place
  // empty.
  void PushHead(nsIRDFNode* member);
  // Empties the place of `member` in the pending order, if it has one.
  void Drop(nsIRDFNode* member);

  // Moves outside a batch are deferred too.
  bool Defer(bool inBatch) const { return inBatch || mLazy; }
  // Drops the empty places of the pending order once they outnumber the
  // members, so that a long run of moves keeps it as long as the sequence.
  void Compact();

  void Record(nsIRDFNode* member, bool toHead) {
    if (mRecorder) mRecorder->SequenceChanged(mId, member, toHead);
  }

  nsCOMPtr<nsIRDFContainer> mContainer;  // the sequence in the store
  amParcelSequenceRecorder* mRecorder = nullptr;  // hears the moves, or null
  std::uint8_t mId = 0;                           // the sequence's name for it
  bool mDeferring = false;               // moves of a batch are pending
  bool mLazy = false;                    // moves outside a batch are deferred too
  bool mDirty = false;                   // the pending order differs from the written one
  std::uint64_t mGeneration = 0;         // counts the pending orders begun
  // The pending order, head last, so that a move to the head is one step
  // at the end; a member that moved or left leaves an empty place behind.
  // Settle reads it backwards, skipping the empty places.
  std::vector<nsCOMPtr<nsIRDFNode>> mOrder;
  std::unordered_map<nsIRDFNode*, std::size_t> mPlaces;  // member -> its place in mOrder
};

#endif
