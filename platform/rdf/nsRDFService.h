#ifndef NS_RDF_SERVICE_H
#define NS_RDF_SERVICE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/rdf/nsIRDFService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsIWeakReference.h"

class nsIRDFDataSource;

// The RDF service (see nsIRDFService.h). Node tables are process-wide
// (internal/nsRDFNodes.h); this object keeps what is registered with it.
class nsRDFService final : public nsIRDFService {
 public:
  NS_DECL_ISUPPORTS

  nsRDFService() = default;

  nsresult GetResource(const nsACString& uri, nsIRDFResource** resource) override;
  nsresult GetAnonymousResource(nsIRDFResource** resource) override;
  nsresult GetLiteral(const char16_t* value, nsIRDFLiteral** literal) override;
  nsresult GetDateLiteral(PRTime value, nsIRDFDate** date) override;
  nsresult GetIntLiteral(std::int32_t value, nsIRDFInt** literal) override;
  nsresult IsAnonymousResource(nsIRDFResource* resource, bool* result) override;
  nsresult RegisterResource(nsIRDFResource* resource, bool replace) override;
  nsresult UnregisterResource(nsIRDFResource* resource) override;
  nsresult RegisterDataSource(nsIRDFDataSource* dataSource, bool replace) override;
  nsresult UnregisterDataSource(nsIRDFDataSource* dataSource) override;
  nsresult GetDataSource(const char* uri, nsIRDFDataSource** dataSource) override;
  nsresult GetDataSourceBlocking(const char* uri, nsIRDFDataSource** dataSource) override;

 private:
  ~nsRDFService() override;

  // One registered data source. The registry owns no data source that can
  // be referenced weakly: its owners decide how long it lives, and a dead
  // entry is dropped when it is next found. Only a data source without weak
  // references is held, as nothing else could tell when it is gone.
  struct DataSourceEntry {
    nsCOMPtr<nsIWeakReference> mWeak;      // for one that supports weak references
    nsCOMPtr<nsIRDFDataSource> mStrong;    // for one that does not: held
    std::uintptr_t mIdentity = 0;          // the registered pointer, compared, never followed
  };
  // The entry's data source while it lives, else null.
  static nsCOMPtr<nsIRDFDataSource> Live(const DataSourceEntry& entry);
  // Drops the entries whose data sources are gone, once the table has grown
  // enough since the last sweep that the sweep costs O(1) per registration.
  void SweepDataSources();

  std::unordered_map<std::string, nsCOMPtr<nsIRDFResource>> mResources;  // URI -> foreign resource registered
  std::unordered_map<std::string, DataSourceEntry> mDataSources;         // URI -> registered data source
  std::size_t mSweepAt = 16;  // table size that triggers the next sweep
};

nsresult nsRDFServiceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
