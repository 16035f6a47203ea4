#ifndef NS_RDF_COMPOSITE_DATASOURCE_H
#define NS_RDF_COMPOSITE_DATASOURCE_H

#include <vector>

#include "platform/rdf/internal/nsRDFObserverList.h"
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
  NS_DECL_NSIRDFDATASOURCE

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

  std::vector<nsCOMPtr<nsIRDFDataSource>> mDataSources;    // members, in order
  nsRDFObserverList mObservers;                            // the composite's observers
  nsCOMPtr<Forwarder> mForwarder;                          // observes every member for us
  bool mAllowNegativeAssertions = true;
  bool mCoalesceDuplicateArcs = true;
  int mBatchDepth = 0;  // open batches the members reported
};

nsresult nsRDFCompositeDataSourceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
