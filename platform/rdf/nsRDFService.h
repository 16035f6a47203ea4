#ifndef NS_RDF_SERVICE_H
#define NS_RDF_SERVICE_H

#include <string>
#include <unordered_map>

#include "platform/rdf/nsIRDFService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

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

  std::unordered_map<std::string, nsCOMPtr<nsIRDFResource>> mResources;      // URI -> foreign resource registered
  std::unordered_map<std::string, nsCOMPtr<nsIRDFDataSource>> mDataSources;  // URI -> registered data source
};

nsresult nsRDFServiceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
