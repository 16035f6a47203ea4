#ifndef AM_META_INFO_SERVICE_H
#define AM_META_INFO_SERVICE_H

#include "appcore/metainf/amIMetaInfoService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

class nsIRDFDataSource;

// The meta-info store service (see amIMetaInfoService.h).
//
// File stores are RDF/XML data sources of their own: every open reads the
// file afresh into a new data source, so a store is never served from what
// some earlier open left registered with the RDF service.
//
// A created store's header says what the store is: the descriptor is the
// vocabulary URI, the version the vocabulary's "version=" query (or "1"),
// the name the file's leaf name without its extension. An open tells the
// vocabulary from that descriptor; a file whose descriptor names no
// vocabulary known to the category "urn:category:metainf:rdf" is recognised
// by the properties of a known vocabulary in its statements instead.
//
// Stateless: every call stands alone. Main thread only.
class amMetaInfoService final : public amIMetaInfoService {
 public:
  NS_DECL_ISUPPORTS

  amMetaInfoService() = default;

  nsresult OpenMetaInfo(nsIFile* file, amIMetaInfo** metaInfo) override;
  nsresult OpenMetaInfoFromURL(nsIURI* url, amIMetaInfo** metaInfo) override;
  nsresult CreateMetaInfo(const nsACString& vocabularyURI, nsIURI* location, nsIFile* file,
                          amIMetaInfo** metaInfo) override;
  nsresult CreateMemoryMetaInfo(const nsACString& vocabularyURI, nsIURI* location,
                                const nsACString& name, amIMetaInfo** metaInfo) override;
  nsresult OpenMetaInfoAsync(nsIURI* url, amIMetaInfoListener* listener,
                             nsISupports* context) override;

 private:
  ~amMetaInfoService() override = default;
};

// Constructor of the component (class ID AM_METAINFOSERVICE_CID).
// NS_ERROR_NULL_POINTER for a null result, NS_ERROR_NO_AGGREGATION with an
// outer object, NS_ERROR_OUT_OF_MEMORY, NS_NOINTERFACE.
nsresult amMetaInfoService_Create(nsISupports* outer, const nsIID& iid, void** result);

#endif
