#ifndef NS_RDF_COMPOSITE_DATASOURCE_H
#define NS_RDF_COMPOSITE_DATASOURCE_H

#include <memory>
#include <vector>

#include "platform/rdf/nsIRDFCompositeDataSource.h"
#include "platform/rdf/nsIRDFObserver.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsWeakReference.h"

// The composite data source (see nsIRDFCompositeDataSource.h). Its URI is
// "composite-datasource".
//
// Reads ask the members in order. Assert, Change and Move go to the first
// member that takes them (answers NS_OK); Unassert removes the statement
// from every member that holds it, and when allow-negative-assertions is on
// and a member refused, asserts it false in the first member that takes that.
// Batches are forwarded to every member; the composite's observers hear one
// begin and one end however many members report them.
//
// The members hear from the composite through a small forwarder that does
// not own the composite, so a member and its composite never keep each
// other alive. It hands out weak references, so registering it with the RDF
// service does not keep it alive either.
class nsRDFCompositeDataSource final : public nsIRDFCompositeDataSource,
                                       public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS

  nsRDFCompositeDataSource();

  // nsIRDFDataSource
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

  // nsIRDFCompositeDataSource
  nsresult GetAllowNegativeAssertions(bool* allow) override;
  nsresult SetAllowNegativeAssertions(bool allow) override;
  nsresult GetCoalesceDuplicateArcs(bool* coalesce) override;
  nsresult SetCoalesceDuplicateArcs(bool coalesce) override;
  nsresult AddDataSource(nsIRDFDataSource* dataSource) override;
  nsresult RemoveDataSource(nsIRDFDataSource* dataSource) override;
  nsresult GetDataSources(nsISimpleEnumerator** dataSources) override;

 private:
  class Forwarder;
  // What a member reported, passed on to the composite's observers.
  template <typename F>
  void Forward(F&& call);
  void ForwardBatch(bool begin);
  ~nsRDFCompositeDataSource() override;
  // Whether an earlier member than `upTo` holds the statement with the
  // opposite truth value (it then hides the later one).
  bool HiddenBefore(std::size_t upTo, nsIRDFResource* source, nsIRDFResource* property,
                    nsIRDFNode* target, bool truth);

  struct Registration {
    nsCOMPtr<nsIRDFObserver> mObserver;  // null once removed
  };

  std::vector<nsCOMPtr<nsIRDFDataSource>> mDataSources;    // members, in order
  std::vector<std::shared_ptr<Registration>> mObservers;   // the composite's observers
  nsCOMPtr<Forwarder> mForwarder;                          // observes every member for us
  bool mAllowNegativeAssertions = true;
  bool mCoalesceDuplicateArcs = true;
  int mBatchDepth = 0;  // open batches the members reported
};

nsresult nsRDFCompositeDataSourceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
