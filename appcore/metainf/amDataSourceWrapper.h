#ifndef AM_DATA_SOURCE_WRAPPER_H
#define AM_DATA_SOURCE_WRAPPER_H

#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFRemoteDataSource.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsWeakReference.h"

// Presents a data source as a remote data source that always reports itself
// loaded, and keeps a second object (the owner) alive as long as the wrapper
// lives. The stub meta-info wraps its bound data source in one, with the
// bound container as owner, and registers the wrapper with the RDF service.
//
// Every nsIRDFDataSource operation goes to the inner data source unchanged
// (the wrapper checks no argument itself). The remote operations other than
// GetLoaded go to the inner data source's nsIRDFRemoteDataSource, and answer
// NS_ERROR_FAILURE when it has none. Before SetInner every forwarded
// operation answers NS_ERROR_NOT_INITIALIZED. Reference counting is atomic;
// the rest is for the thread the inner data source serves.
//
// It hands out weak references, so the RDF service's registration does not
// keep it (and with it the stub's store and container) alive: the stub
// meta-info that made it is its owner. Once registered (SetRegistry), it
// hands its registration to the inner data source when it goes, unless the
// URL is someone else's by then: a store that others still hold (the parcel
// list's composite holds every stub's) stays findable under its URL instead
// of being read from its file again by the next look-up.
class amDataSourceWrapper final : public nsIRDFDataSource,
                                  public nsIRDFRemoteDataSource,
                                  public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS

  amDataSourceWrapper() = default;
  amDataSourceWrapper(const amDataSourceWrapper&) = delete;
  amDataSourceWrapper& operator=(const amDataSourceWrapper&) = delete;

  // Sets both references; the creator calls it right after construction.
  void SetInner(nsIRDFDataSource* inner, nsISupports* owner) {
    mInner = inner;
    mOwner = owner;
  }
  // The RDF service the wrapper was registered with; main thread.
  void SetRegistry(nsIRDFService* registry) { mRegistry = registry; }
  nsIRDFDataSource* Inner() const { return mInner; }
  nsISupports* Owner() const { return mOwner; }

  // nsIRDFDataSource
  NS_DECL_NSIRDFDATASOURCE

  // nsIRDFRemoteDataSource
  nsresult GetLoaded(bool* loaded) override;
  nsresult Init(const char* uri) override;
  nsresult Refresh(bool blocking) override;
  nsresult Flush() override;
  nsresult FlushTo(const char* uri) override;

 private:
  ~amDataSourceWrapper() override;

  // The inner data source's remote face, or null when it has none.
  nsCOMPtr<nsIRDFRemoteDataSource> Remote() const;

  nsCOMPtr<nsIRDFDataSource> mInner;  // every call goes here
  nsCOMPtr<nsISupports> mOwner;       // held only, never called
  nsCOMPtr<nsIRDFService> mRegistry;  // where it is registered, or null
};

#endif
