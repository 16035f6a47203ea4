#ifndef NS_RDF_OBSERVER_LIST_H
#define NS_RDF_OBSERVER_LIST_H

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/rdf/nsIRDFObserver.h"
#include "platform/xpcom/nsCOMPtr.h"

// The observers of a data source, in the order they were added (once per
// registration), told of a change without copying the list: a renumbering
// tells them of every slot it moves.
//
// During a walk, an observer removed (by itself or another) is not called
// from then on, and one added hears the next change, not the current one.
// Walks nest when an observer changes the data source it hears. Removals
// during a walk leave a hole that the outermost walk drops at its end.
//
// The owner must outlive every walk (a data source holds itself while it
// notifies). Main thread. Internal to platform/rdf.
class nsRDFObserverList {
 public:
  bool empty() const { return mObservers.empty(); }

  // Out of memory surfaces as std::bad_alloc, with the list unchanged.
  void Add(nsIRDFObserver* observer) { mObservers.emplace_back(observer); }

  // Drops the first registration of `observer`; nothing when there is none.
  void Remove(nsIRDFObserver* observer) {
    for (std::size_t i = 0; i < mObservers.size(); ++i) {
      if (mObservers[i].get() != observer) continue;
      // Held until the list is sound again: the last reference may go, and
      // the observer's destructor may reach this list.
      nsCOMPtr<nsIRDFObserver> hold = std::move(mObservers[i]);
      if (mWalks == 0) {
        mObservers.erase(mObservers.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        mHoles = true;
      }
      return;
    }
  }

  // call(nsIRDFObserver*) for every observer registered when the walk
  // begins and not removed since.
  template <typename F>
  void ForEach(F&& call) {
    if (mObservers.empty()) return;
    ++mWalks;
    const std::size_t count = mObservers.size();
    for (std::size_t i = 0; i < count; ++i) {
      nsCOMPtr<nsIRDFObserver> observer = mObservers[i];  // may remove itself
      if (observer) call(observer.get());
    }
    if (--mWalks == 0 && mHoles) {
      mHoles = false;
      std::erase_if(mObservers, [](const nsCOMPtr<nsIRDFObserver>& observer) { return !observer; });
    }
  }

 private:
  std::vector<nsCOMPtr<nsIRDFObserver>> mObservers;  // in the order added; null: removed in a walk
  unsigned mWalks = 0;                                // walks under way
  bool mHoles = false;                                // a removal in a walk left a null
};

#endif
