#ifndef NS_RDF_POSITION_INDEX_H
#define NS_RDF_POSITION_INDEX_H

#include <cstddef>
#include <cstdint>
#include <new>

// The positions of a long list's elements by their key, a non-null pointer:
// one flat array of (key, position) pairs, open addressing with linear
// probing, power-of-two room, at most three quarters full, removal by
// shifting the following run back (no tombstones). A look-up reads one run
// of adjacent pairs and no node of its own, and nothing is allocated per
// element: the index of a container with thousands of slots is updated at
// every step of a renumbering. Internal to platform/rdf.
template <typename Key>
class nsRDFPositionIndex {
 public:
  nsRDFPositionIndex() = default;
  nsRDFPositionIndex(const nsRDFPositionIndex&) = delete;
  nsRDFPositionIndex& operator=(const nsRDFPositionIndex&) = delete;
  ~nsRDFPositionIndex() { ::operator delete(mSlots); }

  std::size_t size() const { return mSize; }
  std::size_t capacity() const { return mMask ? mMask + 1 : 0; }

  // The position of `key`, or null.
  std::uint32_t* Find(Key key) const {
    if (!mSlots) return nullptr;
    for (std::size_t i = Home(key);; i = (i + 1) & mMask) {
      Slot& slot = mSlots[i];
      if (!slot.mKey) return nullptr;
      if (slot.mKey == key) return &slot.mPosition;
    }
  }

  // Adds `key`, which must not be there. Out of memory surfaces as
  // std::bad_alloc, with the index unchanged; it cannot happen right after
  // an Erase (the room it left is reused).
  void Insert(Key key, std::uint32_t position) {
    if ((mSize + 1) * 4 > capacity() * 3) Rehash(capacity() ? capacity() * 2 : kMinRoom);
    std::size_t i = Home(key);
    while (mSlots[i].mKey) i = (i + 1) & mMask;
    mSlots[i] = Slot{key, position};
    ++mSize;
  }

  // Drops `key`; nothing when it is not there.
  void Erase(Key key) noexcept {
    if (!mSlots) return;
    std::size_t gap = Home(key);
    while (mSlots[gap].mKey != key) {
      if (!mSlots[gap].mKey) return;
      gap = (gap + 1) & mMask;
    }
    for (std::size_t i = (gap + 1) & mMask; mSlots[i].mKey; i = (i + 1) & mMask) {
      // A pair may move back into the gap only if the gap is not before its
      // home along its probe run.
      std::size_t home = Home(mSlots[i].mKey);
      bool movable = gap <= i ? (home <= gap || home > i) : (home <= gap && home > i);
      if (movable) {
        mSlots[gap] = mSlots[i];
        gap = i;
      }
    }
    mSlots[gap].mKey = nullptr;
    --mSize;
  }

  // Room for `count` keys without growing; std::bad_alloc as for Insert.
  void Reserve(std::size_t count) {
    std::size_t room = capacity() ? capacity() : kMinRoom;
    while (count * 4 > room * 3) room *= 2;
    if (room != capacity()) Rehash(room);
  }

 private:
  struct Slot {
    Key mKey;                 // null: empty
    std::uint32_t mPosition;  // where the key's element is
  };
  static constexpr std::size_t kMinRoom = 16;

  // Fibonacci hashing: pointers differ little in their low bits.
  std::size_t Home(Key key) const {
    auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> mShift);
  }

  void Rehash(std::size_t room) {
    Slot* slots = static_cast<Slot*>(::operator new(sizeof(Slot) * room));
    for (std::size_t i = 0; i < room; ++i) slots[i].mKey = nullptr;
    Slot* old = mSlots;
    std::size_t oldRoom = capacity();
    mSlots = slots;
    mMask = room - 1;
    mShift = 64;
    for (std::size_t r = room; r > 1; r >>= 1) --mShift;
    for (std::size_t i = 0; i < oldRoom; ++i) {
      if (!old[i].mKey) continue;
      std::size_t j = Home(old[i].mKey);
      while (mSlots[j].mKey) j = (j + 1) & mMask;
      mSlots[j] = old[i];
    }
    ::operator delete(old);
  }

  Slot* mSlots = nullptr;  // capacity() pairs, or null before the first insertion
  std::size_t mMask = 0;   // capacity() - 1
  unsigned mShift = 64;    // 64 - log2(capacity())
  std::size_t mSize = 0;   // keys held
};

#endif
