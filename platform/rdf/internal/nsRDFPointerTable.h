#ifndef NS_RDF_POINTER_TABLE_H
#define NS_RDF_POINTER_TABLE_H

#include <cstddef>
#include <cstdint>
#include <new>

// A hash set of pointers, each held with its hash in one flat array: open
// addressing with linear probing, power-of-two room, at most three quarters
// full. A look-up reads one run of adjacent slots and touches an element
// only when its hash matches, so a miss costs about one cache line.
// Removal shifts the following run back, so there are no tombstones.
//
// The table does not know its keys: callers pass a hash and a test of the
// element. Slot pointers last until the next insertion or removal. Internal
// to platform/rdf.
template <typename T>
class nsRDFPointerTable {
 public:
  struct Slot {
    std::uint64_t mHash;
    T* mElem;  // null: empty
  };

  nsRDFPointerTable() = default;
  nsRDFPointerTable(const nsRDFPointerTable&) = delete;
  nsRDFPointerTable& operator=(const nsRDFPointerTable&) = delete;
  ~nsRDFPointerTable() { ::operator delete(mSlots); }

  std::size_t size() const { return mSize; }
  std::size_t capacity() const { return mMask ? mMask + 1 : 0; }

  // The slot of the element with `hash` for which `matches(elem)` holds, or
  // null.
  template <typename Match>
  Slot* Find(std::uint64_t hash, Match&& matches) const {
    if (!mSlots) return nullptr;
    for (std::size_t i = Home(hash);; i = (i + 1) & mMask) {
      Slot* slot = mSlots + i;
      if (!slot->mElem) return nullptr;
      if (slot->mHash == hash && matches(slot->mElem)) return slot;
    }
  }

  // The same, but when there is no such element: the empty slot where it
  // belongs, which the caller may Fill (or leave empty). Makes room for one
  // more element first; out of memory surfaces as std::bad_alloc, with the
  // table unchanged.
  template <typename Match>
  Slot* FindOrEmpty(std::uint64_t hash, Match&& matches) {
    if ((mSize + 1) * 4 > capacity() * 3) Rehash(capacity() ? capacity() * 2 : kMinRoom);
    for (std::size_t i = Home(hash);; i = (i + 1) & mMask) {
      Slot* slot = mSlots + i;
      if (!slot->mElem || (slot->mHash == hash && matches(slot->mElem))) return slot;
    }
  }

  // Puts an element into an empty slot FindOrEmpty returned for `hash`.
  void Fill(Slot* slot, std::uint64_t hash, T* elem) {
    slot->mHash = hash;
    slot->mElem = elem;
    ++mSize;
  }

  // `slot` must hold an element.
  void Erase(Slot* slot) {
    std::size_t gap = static_cast<std::size_t>(slot - mSlots);
    for (std::size_t i = (gap + 1) & mMask; mSlots[i].mElem; i = (i + 1) & mMask) {
      // An element may move back into the gap only if the gap is not before
      // its home position along its probe run.
      std::size_t home = Home(mSlots[i].mHash);
      bool movable = gap <= i ? (home <= gap || home > i) : (home <= gap && home > i);
      if (movable) {
        mSlots[gap] = mSlots[i];
        gap = i;
      }
    }
    mSlots[gap].mElem = nullptr;
    --mSize;
  }

  // Room for `count` elements without growing. Out of memory surfaces as
  // std::bad_alloc, with the table unchanged.
  void Reserve(std::size_t count) {
    std::size_t room = capacity() ? capacity() : kMinRoom;
    while (count * 4 > room * 3) room *= 2;
    if (room != capacity()) Rehash(room);
  }

  // f(T*) for every element; f must not change the table.
  template <typename F>
  void ForEach(F&& f) const {
    for (std::size_t i = 0; i < capacity(); ++i) {
      if (mSlots[i].mElem) f(mSlots[i].mElem);
    }
  }

 private:
  static constexpr std::size_t kMinRoom = 16;

  // Fibonacci hashing spreads hashes whose low bits vary little (pointers,
  // times in microseconds) over the whole table.
  std::size_t Home(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> mShift);
  }

  void Rehash(std::size_t room) {
    Slot* slots = static_cast<Slot*>(::operator new(sizeof(Slot) * room));
    for (std::size_t i = 0; i < room; ++i) slots[i].mElem = nullptr;
    Slot* old = mSlots;
    std::size_t oldRoom = capacity();
    mSlots = slots;
    mMask = room - 1;
    mShift = 64;
    for (std::size_t r = room; r > 1; r >>= 1) --mShift;
    for (std::size_t i = 0; i < oldRoom; ++i) {
      if (!old[i].mElem) continue;
      std::size_t j = Home(old[i].mHash);
      while (mSlots[j].mElem) j = (j + 1) & mMask;
      mSlots[j] = old[i];
    }
    ::operator delete(old);
  }

  Slot* mSlots = nullptr;  // capacity() slots, or null before the first insertion
  std::size_t mMask = 0;   // capacity() - 1
  unsigned mShift = 64;    // 64 - log2(capacity())
  std::size_t mSize = 0;   // elements held
};

#endif
