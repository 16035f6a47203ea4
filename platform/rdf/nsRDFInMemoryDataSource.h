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

  nsresult GetURI(char** uri) override;
  nsresult GetSource(nsIRDFResource* property, nsIRDFNode* target, bool truth,
                     nsIRDFResource** source) override;
  nsresult GetSources(nsIRDFResource* property, nsIRDFNode* target, bool truth,
                      nsISimpleEnumerator** sources) override;
  nsresult GetTarget(nsIRDFResource* source, nsIRDFResource* property, bool truth,
                     nsIRDFNode** target) override;
  nsresult GetTargets(nsIRDFResource* source, nsIRDFResource* property, bool truth,
                      nsISimpleEnumerator** targets) override;
  nsresult Assert(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,
                  bool truth) override;
  nsresult Unassert(nsIRDFResource* source, nsIRDFResource* property,
                    nsIRDFNode* target) override;
  nsresult Change(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* oldTarget,
                  nsIRDFNode* newTarget) override;
  nsresult Move(nsIRDFResource* oldSource, nsIRDFResource* newSource, nsIRDFResource* property,
                nsIRDFNode* target) override;
  nsresult HasAssertion(nsIRDFResource* source, nsIRDFResource* property, nsIRDFNode* target,
                        bool truth, bool* result) override;
  nsresult AddObserver(nsIRDFObserver* observer) override;
  nsresult RemoveObserver(nsIRDFObserver* observer) override;
  nsresult ArcLabelsIn(nsIRDFNode* node, nsISimpleEnumerator** labels) override;
  nsresult ArcLabelsOut(nsIRDFResource* source, nsISimpleEnumerator** labels) override;
  nsresult GetAllResources(nsISimpleEnumerator** resources) override;
  nsresult GetAllCmds(nsIRDFResource* source, nsISimpleEnumerator** commands) override;
  nsresult IsCommandEnabled(nsISupportsArray* sources, nsIRDFResource* command,
                            nsISupportsArray* arguments, bool* result) override;
  nsresult DoCommand(nsISupportsArray* sources, nsIRDFResource* command,
                     nsISupportsArray* arguments) override;
  nsresult hasArcIn(nsIRDFNode* node, nsIRDFResource* arc, bool* result) override;
  nsresult hasArcOut(nsIRDFResource* source, nsIRDFResource* arc, bool* result) override;
  nsresult beginUpdateBatch() override;
  nsresult endUpdateBatch() override;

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
