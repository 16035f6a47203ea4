#ifndef NS_WEAK_REFERENCE_H
#define NS_WEAK_REFERENCE_H

#include <atomic>

#include "platform/xpcom/nsISupportsWeakReference.h"
#include "platform/xpcom/nsIWeakReference.h"

// The mix-in for a class that hands out weak references to itself: inherit
// it, list nsISupportsWeakReference in the query table, and the class hands
// every caller the same weak-reference object, made on first request. The
// owner keeps that object alive with a reference of its own and, as it is
// destroyed, clears it: from then on it resolves to nothing.
//
// The mix-in clears it in its own destructor, which runs after the
// destructors and members of the classes built on it. A class whose
// destructor or members can run outside code (releasing observers or other
// objects, unregistering itself) calls ClearWeakReferences() first thing in
// its destructor, so nobody resolves a half-destroyed object.
class nsSupportsWeakReference : public nsISupportsWeakReference {
 public:
  nsresult GetWeakReference(nsIWeakReference** result) override;

  nsSupportsWeakReference(const nsSupportsWeakReference&) = delete;
  nsSupportsWeakReference& operator=(const nsSupportsWeakReference&) = delete;

 protected:
  nsSupportsWeakReference() = default;
  ~nsSupportsWeakReference() override { ClearWeakReferences(); }

  // The object is going: every weak reference handed out resolves to
  // nothing from now on, and GetWeakReference answers NS_ERROR_NOT_AVAILABLE.
  void ClearWeakReferences();

 private:
  class Proxy;
  std::atomic<Proxy*> mProxy{nullptr};  // the one weak reference (a reference held), or null
  std::atomic<bool> mGoing{false};      // set by ClearWeakReferences
};

#endif
