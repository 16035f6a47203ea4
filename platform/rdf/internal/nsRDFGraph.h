#ifndef NS_RDF_GRAPH_H
#define NS_RDF_GRAPH_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rdf/internal/nsRDFPositionIndex.h"
#include "platform/rdf/nsIRDFResource.h"

// The statement store behind the data sources: every statement is indexed
// by its source and by its target, so a query costs the size of its answer
// (or of the node's own arcs), never the size of the store. No
// notifications, no argument checks. Internal to platform/rdf.
//
// The graph holds one reference to each source (per source), each property
// (per source and property) and each target (per statement); the reverse
// index holds none, since every entry in it mirrors a forward one.
//
// A small store (a stub holds some fifteen statements, and the program
// keeps one per parcel) is held as one flat array of statements, scanned,
// in the order they were added: the indexes cost some 150 bytes and three
// allocations a statement, which for a small store is most of its memory
// and of the time it takes to read. The indexes are built once the store
// grows past kFlatLimit statements (or is reserved for more), and kept from
// then on. Flat, each statement holds one reference to each of its nodes.
// Both forms answer every walk of one source's or one target's statements
// in the same order while nothing was removed; the walk over all sources
// (ForEachSource without arguments) follows the order of addition only in
// the flat form, and the index's hash order in the other.

// The elements of an nsRDFIndexedList: one held inline (most sources have
// one target per property, most targets one source), more on the heap.
// Elements move when it grows; pointers to them last until the next change.
template <typename Elem>
class nsRDFArcStorage {
 public:
  nsRDFArcStorage() noexcept {}
  nsRDFArcStorage(const nsRDFArcStorage&) = delete;
  nsRDFArcStorage& operator=(const nsRDFArcStorage&) = delete;
  nsRDFArcStorage(nsRDFArcStorage&& other) noexcept { Take(other); }
  nsRDFArcStorage& operator=(nsRDFArcStorage&& other) noexcept {
    if (this != &other) {
      Free();
      Take(other);
    }
    return *this;
  }
  ~nsRDFArcStorage() { Free(); }

  Elem* data() { return mCapacity > 1 ? mHeap : Inline(); }
  const Elem* data() const { return mCapacity > 1 ? mHeap : Inline(); }
  std::uint32_t size() const { return mSize; }
  bool empty() const { return mSize == 0; }
  Elem& operator[](std::size_t i) { return data()[i]; }
  Elem& back() { return data()[mSize - 1]; }
  Elem* begin() { return data(); }
  Elem* end() { return data() + mSize; }
  const Elem* begin() const { return data(); }
  const Elem* end() const { return data() + mSize; }

  // Out of memory surfaces as std::bad_alloc, with the storage unchanged.
  void push_back(Elem&& item) {
    if (mSize == mCapacity) Grow();
    new (data() + mSize) Elem(std::move(item));
    ++mSize;
  }
  void pop_back() {
    --mSize;
    data()[mSize].~Elem();
  }

 private:
  Elem* Inline() { return std::launder(reinterpret_cast<Elem*>(mInline)); }
  const Elem* Inline() const { return std::launder(reinterpret_cast<const Elem*>(mInline)); }

  void Grow() {
    std::uint32_t capacity = mCapacity > 1 ? mCapacity * 2 : 4;
    Elem* heap = static_cast<Elem*>(::operator new(sizeof(Elem) * capacity));
    Elem* old = data();
    for (std::uint32_t i = 0; i < mSize; ++i) {
      new (heap + i) Elem(std::move(old[i]));
      old[i].~Elem();
    }
    if (mCapacity > 1) ::operator delete(mHeap);
    mHeap = heap;
    mCapacity = capacity;
  }
  void Free() {
    Elem* items = data();
    for (std::uint32_t i = 0; i < mSize; ++i) items[i].~Elem();
    if (mCapacity > 1) ::operator delete(mHeap);
    mSize = 0;
    mCapacity = 1;
  }
  void Take(nsRDFArcStorage& other) noexcept {
    if (other.mCapacity > 1) {
      mHeap = other.mHeap;
      mCapacity = other.mCapacity;
    } else if (other.mSize) {
      new (Inline()) Elem(std::move(*other.Inline()));
      other.Inline()->~Elem();
    }
    mSize = other.mSize;
    other.mSize = 0;
    other.mCapacity = 1;
  }

  union {
    alignas(Elem) unsigned char mInline[sizeof(Elem)];  // the element while mCapacity is 1
    Elem* mHeap;                                         // the elements once it is more
  };
  std::uint32_t mSize = 0;      // elements held
  std::uint32_t mCapacity = 1;  // 1: inline; more: the room at mHeap
};

// A list found by key: a scan while short, a hash index once it grows long
// and is searched for the first time (the reverse lists of a shared target,
// such as an integer many sources have, are appended to while a store loads
// but searched only when a statement is removed). Removal moves the last
// element into the gap, so order holds only until the first removal.
template <typename Elem, typename Key>
class nsRDFIndexedList {
 public:
  Elem* Find(Key key) {
    if (!mIndex && mItems.size() > kIndexFrom) BuildIndex();
    return Lookup(key);
  }
  // Never builds the index, so readers never change the list.
  const Elem* Find(Key key) const { return const_cast<nsRDFIndexedList*>(this)->Lookup(key); }

  // The key must not be there yet.
  Elem& Add(Elem&& item) {
    mItems.push_back(std::move(item));
    if (mIndex) {
      try {
        mIndex->Insert(mItems.back().key(), static_cast<std::uint32_t>(mItems.size() - 1));
      } catch (...) {
        mItems.pop_back();
        throw;
      }
    }
    return mItems.back();
  }

  // `item` must point into this list.
  void Remove(Elem* item) {
    std::size_t position = static_cast<std::size_t>(item - mItems.data());
    if (mIndex) mIndex->Erase(item->key());
    if (position + 1 != mItems.size()) {
      mItems[position] = std::move(mItems.back());
      if (mIndex) *mIndex->Find(mItems[position].key()) = static_cast<std::uint32_t>(position);
    }
    mItems.pop_back();
    if (mItems.empty()) mIndex.reset();
  }

  // `item`, which points into this list, was found under `oldKey` and now
  // answers another key, not in the list yet; it keeps its place.
  void Rekeyed(Elem* item, Key oldKey) noexcept {
    if (!mIndex) return;
    mIndex->Erase(oldKey);
    // Cannot grow the index: it has the room the old key left.
    mIndex->Insert(item->key(), static_cast<std::uint32_t>(item - mItems.data()));
  }

  bool empty() const { return mItems.empty(); }
  std::size_t size() const { return mItems.size(); }
  auto begin() { return mItems.begin(); }
  auto end() { return mItems.end(); }
  auto begin() const { return mItems.begin(); }
  auto end() const { return mItems.end(); }

 private:
  Elem* Lookup(Key key) {
    if (mIndex) {
      std::uint32_t* position = mIndex->Find(key);
      return position ? &mItems[*position] : nullptr;
    }
    for (Elem& item : mItems) {
      if (item.key() == key) return &item;
    }
    return nullptr;
  }
  // Without memory for it the list stays scanned: removal must not fail.
  void BuildIndex() noexcept {
    try {
      auto index = std::make_unique<nsRDFPositionIndex<Key>>();
      index->Reserve(mItems.size() * 2);
      for (std::uint32_t i = 0; i < mItems.size(); ++i) index->Insert(mItems[i].key(), i);
      mIndex = std::move(index);
    } catch (const std::bad_alloc&) {
    }
  }

  static constexpr std::size_t kIndexFrom = 12;  // longer lists get the index
  nsRDFArcStorage<Elem> mItems;
  std::unique_ptr<nsRDFPositionIndex<Key>> mIndex;  // key -> position, or null
};

class nsRDFGraph {
 public:
  nsRDFGraph() = default;
  nsRDFGraph(const nsRDFGraph&) = delete;
  nsRDFGraph& operator=(const nsRDFGraph&) = delete;
  ~nsRDFGraph() { Clear(); }

  enum class AddResult { kAdded, kTruthChanged, kUnchanged };
  // Out of memory surfaces as std::bad_alloc; callers catch it at the
  // interface.
  AddResult Add(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target, bool truth);
  // False when the statement was not there.
  bool Remove(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target);
  // Moves the statement (source, from, target), which must be there with
  // truth true, to (source, to, target, true); `from` is not `to`. What Add
  // of the new statement answers. The step of a renumbering: when neither
  // side holds `to` yet and `from` has only this arc, the arc's records
  // change their key in place, with nothing allocated or freed. Otherwise
  // std::bad_alloc as for Add, with the statement still under `from`.
  AddResult Move(nsIRDFResource* source, nsIRDFResource* from, nsIRDFResource* to,
                 nsIRDFNode* target);
  // Whether the statement is there, and with which truth value.
  bool Find(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,
            bool* truth) const;
  bool HasArcOut(nsIRDFResource* source, nsIRDFResource* property) const;
  bool HasArcIn(nsIRDFNode* target, nsIRDFResource* property) const;
  bool HasSource(nsIRDFResource* source) const;
  std::size_t StatementCount() const { return mStatements; }
  std::size_t SourceCount() const;
  // Whether the indexes are built (the store is no longer flat).
  bool Indexed() const { return mIndexed; }
  // Statements a store holds flat at most.
  static constexpr std::size_t kFlatLimit = 32;
  void Clear();
  // Room for about `statements` more statements, so a large load does not
  // rehash its tables as it goes. A guess: any count stays correct.
  void Reserve(std::size_t statements);
  // Gives back the room a flat store reserved and did not fill: a store the
  // program keeps for long (a stub) is read once and seldom written.
  void Compact() {
    if (!mIndexed && mFlat.capacity() > mFlat.size()) mFlat.shrink_to_fit();
  }
  void swap(nsRDFGraph& other) noexcept {
    mSubjects.swap(other.mSubjects);
    mObjects.swap(other.mObjects);
    mFlat.swap(other.mFlat);
    std::swap(mStatements, other.mStatements);
    std::swap(mIndexed, other.mIndexed);
  }

  // f(nsIRDFNode* target, bool truth) -> bool: false stops the walk.
  template <typename F>
  void ForEachTarget(nsIRDFResource* source, nsIRDFResource* property, F&& f) const {
    if (!mIndexed) {
      for (const FlatStatement& statement : mFlat) {
        if (statement.mSource == source && statement.mProperty == property &&
            !f(statement.mTarget, statement.mTruth)) {
          return;
        }
      }
      return;
    }
    const ForwardGroup* group = FindGroup(source, property);
    if (!group) return;
    for (const Arc& arc : group->mArcs) {
      if (!f(arc.mTarget, arc.mTruth)) return;
    }
  }
  // f(nsIRDFResource* source, bool truth) -> bool.
  template <typename F>
  void ForEachSource(nsIRDFResource* property, nsIRDFNode* target, F&& f) const {
    if (!mIndexed) {
      for (const FlatStatement& statement : mFlat) {
        if (statement.mTarget == target && statement.mProperty == property &&
            !f(statement.mSource, statement.mTruth)) {
          return;
        }
      }
      return;
    }
    auto object = mObjects.find(target);
    if (object == mObjects.end()) return;
    const ReverseGroup* group = object->second.Find(property);
    if (!group) return;
    for (const ReverseArc& arc : group->mSources) {
      if (!f(arc.mSource, arc.mTruth)) return;
    }
  }
  // f(nsIRDFResource* property).
  template <typename F>
  void ForEachArcOut(nsIRDFResource* source, F&& f) const {
    if (!mIndexed) {
      for (std::size_t i = 0; i < mFlat.size(); ++i) {
        if (mFlat[i].mSource == source && FirstOfArc(i)) f(mFlat[i].mProperty);
      }
      return;
    }
    auto subject = mSubjects.find(source);
    if (subject == mSubjects.end()) return;
    for (const ForwardGroup& group : subject->second) f(group.mProperty);
  }
  template <typename F>
  void ForEachArcIn(nsIRDFNode* target, F&& f) const {
    if (!mIndexed) {
      for (std::size_t i = 0; i < mFlat.size(); ++i) {
        if (mFlat[i].mTarget == target && FirstOfArcIn(i)) f(mFlat[i].mProperty);
      }
      return;
    }
    auto object = mObjects.find(target);
    if (object == mObjects.end()) return;
    for (const ReverseGroup& group : object->second) f(group.mProperty);
  }
  // f(nsIRDFResource* source).
  template <typename F>
  void ForEachSource(F&& f) const {
    if (!mIndexed) {
      for (std::size_t i = 0; i < mFlat.size(); ++i) {
        if (FirstOfSource(i)) f(mFlat[i].mSource);
      }
      return;
    }
    for (const auto& subject : mSubjects) f(subject.first);
  }
  // f(nsIRDFResource* property, nsIRDFNode* target, bool truth) for every
  // statement out of `source`.
  template <typename F>
  void ForEachStatementOf(nsIRDFResource* source, F&& f) const {
    if (!mIndexed) {
      // Grouped by property, as the indexes hold them.
      for (std::size_t i = 0; i < mFlat.size(); ++i) {
        if (mFlat[i].mSource != source || !FirstOfArc(i)) continue;
        nsIRDFResource* property = mFlat[i].mProperty;
        for (std::size_t j = i; j < mFlat.size(); ++j) {
          if (mFlat[j].mSource == source && mFlat[j].mProperty == property) {
            f(property, mFlat[j].mTarget, mFlat[j].mTruth);
          }
        }
      }
      return;
    }
    auto subject = mSubjects.find(source);
    if (subject == mSubjects.end()) return;
    for (const ForwardGroup& group : subject->second) {
      for (const Arc& arc : group.mArcs) f(group.mProperty, arc.mTarget, arc.mTruth);
    }
  }

 private:
  struct Arc {
    nsIRDFNode* mTarget;  // one reference per statement
    bool mTruth;
    nsIRDFNode* key() const { return mTarget; }
  };
  struct ForwardGroup {
    nsIRDFResource* mProperty;  // one reference per (source, property)
    nsRDFIndexedList<Arc, nsIRDFNode*> mArcs;
    nsIRDFResource* key() const { return mProperty; }
  };
  struct ReverseArc {
    nsIRDFResource* mSource;  // not counted: the forward arc holds it
    bool mTruth;              // mirrors the forward arc's truth value
    nsIRDFResource* key() const { return mSource; }
  };
  struct ReverseGroup {
    nsIRDFResource* mProperty;
    nsRDFIndexedList<ReverseArc, nsIRDFResource*> mSources;
    nsIRDFResource* key() const { return mProperty; }
  };
  struct FlatStatement {
    nsIRDFResource* mSource;    // one reference each, while flat
    nsIRDFResource* mProperty;
    nsIRDFNode* mTarget;
    bool mTruth;
  };
  using SubjectRecord = nsRDFIndexedList<ForwardGroup, nsIRDFResource*>;
  using ObjectRecord = nsRDFIndexedList<ReverseGroup, nsIRDFResource*>;

  const ForwardGroup* FindGroup(nsIRDFResource* source, nsIRDFResource* property) const {
    auto subject = mSubjects.find(source);
    return subject == mSubjects.end() ? nullptr : subject->second.Find(property);
  }
  // Whether mFlat[i] is the first statement of its (source, property), of
  // its (target, property), of its source.
  bool FirstOfArc(std::size_t i) const {
    for (std::size_t j = 0; j < i; ++j) {
      if (mFlat[j].mSource == mFlat[i].mSource && mFlat[j].mProperty == mFlat[i].mProperty) {
        return false;
      }
    }
    return true;
  }
  bool FirstOfArcIn(std::size_t i) const {
    for (std::size_t j = 0; j < i; ++j) {
      if (mFlat[j].mTarget == mFlat[i].mTarget && mFlat[j].mProperty == mFlat[i].mProperty) {
        return false;
      }
    }
    return true;
  }
  bool FirstOfSource(std::size_t i) const {
    for (std::size_t j = 0; j < i; ++j) {
      if (mFlat[j].mSource == mFlat[i].mSource) return false;
    }
    return true;
  }
  // The flat statement (source, property, target), or null.
  FlatStatement* FindFlat(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target);
  const FlatStatement* FindFlat(nsIRDFResource* source, nsIRDFResource* property,
                                nsIRDFNode* target) const {
    return const_cast<nsRDFGraph*>(this)->FindFlat(source, property, target);
  }
  // Builds the indexes from the flat statements, which keep their order.
  // std::bad_alloc leaves the graph flat and unchanged.
  void BuildIndexes();
  AddResult IndexedAdd(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,
                       bool truth);
  bool IndexedRemove(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target);
  ReverseArc* FindReverse(nsIRDFNode* target, nsIRDFResource* property, nsIRDFResource* source);
  void RemoveReverse(nsIRDFNode* target, nsIRDFResource* property, nsIRDFResource* source);

  // Keyed by the node pointer as nsIRDFNode*, the node's identity.
  std::unordered_map<nsIRDFResource*, SubjectRecord> mSubjects;  // source -> its arcs (holds the source)
  std::unordered_map<nsIRDFNode*, ObjectRecord> mObjects;        // target -> arcs into it
  std::vector<FlatStatement> mFlat;  // every statement, in order, until mIndexed
  std::size_t mStatements = 0;        // statements held
  bool mIndexed = false;              // the maps hold the statements, mFlat none
};

#endif
