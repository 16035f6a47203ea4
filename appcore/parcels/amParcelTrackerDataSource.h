#ifndef AM_PARCEL_TRACKER_DATA_SOURCE_H
#define AM_PARCEL_TRACKER_DATA_SOURCE_H

#include <unordered_map>

#include "appcore/metainf/amIMetaInfoListener.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/parcels/amIParcelTrackerEntry.h"
#include "platform/rdf/nsIRDFCompositeDataSource.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsWeakReference.h"

class amParcelManager;

// "rdf:parctrack" (component "@mozilla.org/rdf/datasource;1?name=parctrack"):
// what the parcel list shows. It holds no statements of its own; it is a
// composite of the summary store, the tracker store and one stub store per
// tracked parcel, so a parcel's resource (its tracker entry's URI) carries
// its tracker, summary and stub properties together. Asked for the targets
// of the members' sequence (/metainf/container?type=resources), it answers
// the tracker store's alone: the list holds the tracked parcels only.
//
// The parcel manager makes the one instance and keeps it; the component's
// factory hands that instance out. At start-up it opens every tracked
// parcel's stub (and every pending pickup's) through the meta-info store
// service and, as each arrives, has the manager compute the parcel's texts
// and adds the stub to the composite. The tracker store stays in one update
// batch until the last stub has answered, so loading writes parctrack.rdf
// once. A stub that cannot be opened leaves its parcel listed without its
// stub's properties and texts.
//
// Every nsIRDFDataSource operation but GetURI checks its arguments
// (NS_ERROR_NULL_POINTER) and forwards to the composite. It hands out weak
// references, so its registration with the RDF service does not keep it
// alive. Main thread only; the reference count is atomic.
class amParcelTrackerDataSource final : public nsIRDFDataSource,
                                        public amIMetaInfoListener,
                                        public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRDFDATASOURCE

  amParcelTrackerDataSource();

  // Builds the composite, loads every tracked parcel and registers with the
  // RDF service. `owner` is the manager that keeps this data source (held
  // without a reference: it owns this object); null makes a private
  // instance that holds the manager service. The first failure is returned
  // (the instance then stays unregistered).
  nsresult Init(amParcelManager* owner);

  // amIMetaInfoListener: the stubs opened at start-up.
  nsresult OnMetaInfoLoaded(amIMetaInfo* metaInfo, nsISupports* context) override;
  // NS_ERROR_NULL_POINTER for a null context, else NS_OK; the parcel stays
  // listed without its stub.
  nsresult OnMetaInfoError(nsISupports* context, nsIURI* url, nsresult status) override;

  // A sent parcel whose stub is at hand: computes its texts and adds the
  // stub. NS_ERROR_NULL_POINTER for null arguments.
  nsresult TrackParcel(amIParcelTrackerEntry* entry, nsISupports* metaInfo);
  // A picked-up parcel described by its slip's pointer: writes its stub at
  // the entry's URI (the stub file must not exist yet), copies the
  // pointer's files into it, computes its texts and adds the stub.
  nsresult TrackParcelAndSaveStub(amIParcelTrackerEntry* entry, amIMetaInfoPointer* pointer);

  // Ends the start-up batch of the tracker store now, even if some stubs
  // have not answered (at shut-down). Doing it twice does nothing.
  void FinishLoading();
  // The owning manager is going.
  void ForgetManager() { mManager = nullptr; }

 private:
  ~amParcelTrackerDataSource() override;

  struct Tracked {
    nsCOMPtr<nsISupports> mKey;              // keeps the key object (compared by identity) alive
    nsCOMPtr<amIParcelTrackerEntry> mEntry;  // the parcel's tracker entry
  };

  nsresult AddKey(nsISupports* key, amIParcelTrackerEntry* entry);
  amIParcelTrackerEntry* Find(nsISupports* key) const;
  nsresult LoadTrackedEntries(amIMetaInfo* store);
  nsresult LoadTrackedEntry(amIParcelTrackerEntry* entry);
  nsresult AddLoadedStub(amIMetaInfo* metaInfo, nsISupports* context);
  nsresult AddToComposite(amIMetaInfo* metaInfo);
  void NoteLoadAnswered();
  nsresult SaveParcelStub(amIParcelTrackerEntry* entry, amIMetaInfoPointer* pointer);
  nsresult CopyPointerEntries(amIMetaInfoPointer* pointer, amIStubMetaInfo* target);

  std::unordered_map<void*, Tracked> mTrackedParcels;  // key object -> tracker entry
  nsCOMPtr<amIMetaInfoService> mMetaInfoService;       // opens and creates stubs
  nsCOMPtr<nsIRDFService> mRDF;                        // resources; our registration
  nsCOMPtr<nsIRDFDataSource> mTrackerDataSource;       // answers the members' sequence
  nsCOMPtr<nsIRDFCompositeDataSource> mComposite;      // summary, tracker and stub stores
  nsCOMPtr<nsIRDFResource> mResourcesContainer;        // /metainf/container?type=resources
  amParcelManager* mManager = nullptr;                 // the manager, while it lives
  nsCOMPtr<nsISupports> mManagerHold;                  // held only by a private instance
  nsCOMPtr<amIMetaInfoStorage> mLoadingBatch;          // the tracker store, while loading
  nsCOMPtr<amIMetaInfoStorage> mLoadingSummaryBatch;   // the summary store, while loading
  PRUint32 mPendingLoads = 0;                          // stubs opened and not answered yet
  bool mRegistered = false;                            // registered with the RDF service
};

#endif
