#ifndef NS_RDF_INMEMORY_DATASOURCE_H
#define NS_RDF_INMEMORY_DATASOURCE_H

#include <memory>
#include <vector>

#include "platform/rdf/internal/nsRDFGraph.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFObserver.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsWeakReference.h"

// The in-memory data source ("@mozilla.org/rdf/datasource;1?name=in-memory-
// datasource"), see nsIRDFDataSource.h. It has no URI. Negative statements
// (truth false) are held like any other.
//
// Observers are called after each change, in the order they were added; one
// removed during a notification is not called from then on, one added
// during it hears the next change.
//
// It hands out weak references (so the RDF service's registry does not keep
// it alive), and so does every data source built on it.
class nsRDFInMemoryDataSource : public nsIRDFDataSource, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS

  nsRDFInMemoryDataSource() = default;

  NS_DECL_NSIRDFDATASOURCE

  std::size_t StatementCount() const { return mGraph.StatementCount(); }

 protected:
  ~nsRDFInMemoryDataSource() override;

  // Tells every observer; the observer list may change during the walk.
  template <typename F>
  void NotifyObservers(F&& call) {
    if (mObservers.empty()) return;
    std::vector<std::shared_ptr<Registration>> snapshot = mObservers;
    for (const auto& registration : snapshot) {
      nsCOMPtr<nsIRDFObserver> observer = registration->mObserver;
      if (observer) call(observer.get());
    }
  }

  nsRDFGraph mGraph;       // the statements
  bool mModified = false;  // set by every change of mGraph through the interface

 private:
  struct Registration {
    nsCOMPtr<nsIRDFObserver> mObserver;  // null once removed
  };
  std::vector<std::shared_ptr<Registration>> mObservers;  // in the order added
};

nsresult nsRDFInMemoryDataSourceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
