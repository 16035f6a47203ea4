#ifndef NS_RDF_INMEMORY_DATASOURCE_H
#define NS_RDF_INMEMORY_DATASOURCE_H

#include <vector>

#include "platform/rdf/internal/nsRDFGraph.h"
#include "platform/rdf/internal/nsRDFGraphAccess.h"
#include "platform/rdf/internal/nsRDFObserverList.h"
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
// it alive), and so does every data source built on it; so it does the
// direct access of the container object (internal/nsRDFGraphAccess.h).
class nsRDFInMemoryDataSource : public nsIRDFDataSource,
                                public nsSupportsWeakReference,
                                public nsRDFGraphAccess {
 public:
  NS_DECL_ISUPPORTS

  nsRDFInMemoryDataSource() = default;

  NS_DECL_NSIRDFDATASOURCE

  // nsRDFGraphAccess
  bool AppendTargets(nsIRDFResource* source, nsIRDFResource* property,
                     std::vector<nsCOMPtr<nsIRDFNode>>* targets) override;
  nsresult MoveTargets(nsIRDFResource* source, nsIRDFResource* from,
                       nsIRDFResource* to) override;

  std::size_t StatementCount() const { return mGraph.StatementCount(); }

 protected:
  ~nsRDFInMemoryDataSource() override;

  // Tells every observer; the observer list may change during the walk.
  template <typename F>
  void NotifyObservers(F&& call) {
    if (mObservers.empty()) return;
    nsCOMPtr<nsIRDFDataSource> self(this);  // an observer may drop the last other reference
    mObservers.ForEach(call);
  }

  nsRDFGraph mGraph;       // the statements
  bool mModified = false;  // set by every change of mGraph through the interface

 private:
  nsRDFObserverList mObservers;  // in the order added
};

nsresult nsRDFInMemoryDataSourceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
