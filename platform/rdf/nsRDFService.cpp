/*
 * Answers look-ups of RDF nodes and data sources by URI or value. Node calls go to the
 * process-wide intern tables, except that a foreign resource filed in mResources takes precedence
 * for its URI. Data sources come from mDataSources while they live; otherwise an "rdf:" name is
 * turned into a component contract ID and any other URI is loaded as RDF/XML before the call
 * returns. Both maps are used without a lock here, unlike the node tables, which have their own
 * mutex.
 */
#include "platform/rdf/nsRDFService.h"

#include <algorithm>
#include <new>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/rdf/internal/nsRDFNodes.h"
#include "platform/rdf/nsIRDFDataSource.h"
#include "platform/rdf/nsIRDFRemoteDataSource.h"
#include "platform/rdf/nsRDFVocabulary.h"
#include "platform/xpcom/nsISupportsWeakReference.h"
#include "platform/xpcom/nsMemory.h"

namespace {

// The URI a data source files itself under; false when it has none.
bool DataSourceURI(nsIRDFDataSource* dataSource, std::string* uri) {
  char* raw = nullptr;
  // A null and an empty URI both count as none, so such a data source cannot be registered. The
  // string belongs to this function once GetURI succeeds and is freed after the copy.
  if (NS_FAILED(dataSource->GetURI(&raw)) || !raw) return false;
  *uri = raw;
  NS_Free(raw);
  return !uri->empty();
}

constexpr std::string_view kDataSourceScheme = "rdf:";

}  // namespace

NS_IMPL_ISUPPORTS(nsRDFService, nsIRDFService)

nsRDFService::~nsRDFService() {
  // Data sources may unregister themselves (or others) while they go.
  auto dataSources = std::move(mDataSources);
  // A moved-from map is valid but not guaranteed empty. Clearing it first means a data source that
  // calls back during the next line finds no entry.
  mDataSources.clear();
  dataSources.clear();
  auto resources = std::move(mResources);
  mResources.clear();
}

// Both paths give the caller its own reference: forget() passes one on, and the intern function
// returns a node already counted for the caller.
nsresult nsRDFService::GetResource(const nsACString& uri, nsIRDFResource** resource) {
  if (!resource) return NS_ERROR_NULL_POINTER;
  *resource = nullptr;
  if (uri.empty()) return NS_ERROR_INVALID_ARG;
  if (!mResources.empty()) {
    auto registered = mResources.find(uri);
    if (registered != mResources.end()) {
      *resource = nsCOMPtr<nsIRDFResource>(registered->second).forget();
      return NS_OK;
    }
  }
  *resource = RDF_InternResource(uri);
  return *resource ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult nsRDFService::GetAnonymousResource(nsIRDFResource** resource) {
  if (!resource) return NS_ERROR_NULL_POINTER;
  *resource = RDF_NewAnonymousResource();
  return *resource ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult nsRDFService::GetLiteral(const char16_t* value, nsIRDFLiteral** literal) {
  if (!literal) return NS_ERROR_NULL_POINTER;
  *literal = nullptr;
  // Must come before the call below, which builds a string view by scanning for the terminator.
  if (!value) return NS_ERROR_NULL_POINTER;
  *literal = RDF_InternLiteral(value);
  return *literal ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult nsRDFService::GetDateLiteral(PRTime value, nsIRDFDate** date) {
  if (!date) return NS_ERROR_NULL_POINTER;
  *date = RDF_InternDate(value);
  return *date ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult nsRDFService::GetIntLiteral(std::int32_t value, nsIRDFInt** literal) {
  if (!literal) return NS_ERROR_NULL_POINTER;
  *literal = RDF_InternInt(value);
  return *literal ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// Decided by the URI prefix alone, so a resource named that way by a loaded file also counts as
// anonymous.
nsresult nsRDFService::IsAnonymousResource(nsIRDFResource* resource, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  std::string uri;
  if (!resource) return NS_ERROR_NULL_POINTER;
  if (!RDF_ResourceURI(resource, &uri)) return NS_ERROR_FAILURE;
  *result = uri.starts_with(RDF_ANONYMOUS_PREFIX);
  return NS_OK;
}

nsresult nsRDFService::RegisterResource(nsIRDFResource* resource, bool replace) {
  if (!resource) return NS_ERROR_NULL_POINTER;
  std::string uri;
  if (!RDF_ResourceURI(resource, &uri) || uri.empty()) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIRDFResource> current;
  // May intern a temporary node when nothing holds this URI; it goes when `current` does. Only a
  // match by pointer means the resource is already the answer.
  GetResource(uri, getter_AddRefs(current));
  if (current.get() == resource) return NS_OK;
  if (RDF_NodeInfo(resource)) {
    // One of ours for that URI is already what GetResource answers while it
    // lives; only a foreign one needs filing.
    return NS_OK;
  }
  // Only another foreign resource blocks the registration. An interned node with the same URI does
  // not, and references to it handed out earlier stay distinct from the resource filed here.
  if (mResources.count(uri) && !replace) return NS_ERROR_FAILURE;
  mResources[uri] = resource;
  return NS_OK;
}

nsresult nsRDFService::UnregisterResource(nsIRDFResource* resource) {
  if (!resource) return NS_ERROR_NULL_POINTER;
  std::string uri;
  if (!RDF_ResourceURI(resource, &uri)) return NS_ERROR_INVALID_ARG;
  auto found = mResources.find(uri);
  // Compared by pointer, so a resource that was replaced cannot remove its successor.
  // Unregistering one that is not filed still succeeds.
  if (found != mResources.end() && found->second.get() == resource) {
    // Keeps the resource alive until the entry is erased, so its release cannot run code against a
    // half-changed map.
    nsCOMPtr<nsIRDFResource> hold = std::move(found->second);
    mResources.erase(found);
  }
  return NS_OK;
}

// Returns a strong reference, so a caller that tests it for null can go on to use it without the
// data source dying in between.
nsCOMPtr<nsIRDFDataSource> nsRDFService::Live(const DataSourceEntry& entry) {
  if (entry.mStrong) return entry.mStrong;
  nsCOMPtr<nsIRDFDataSource> live = do_QueryReferent(entry.mWeak);
  return live;
}

void nsRDFService::SweepDataSources() {
  if (mDataSources.size() < mSweepAt) return;
  std::erase_if(mDataSources, [](const auto& item) { return !Live(item.second); });
  // With 16 entries of which 10 live, the next sweep waits for 20; with 5 live it stays at 16.
  // Held entries always count as live.
  mSweepAt = std::max<std::size_t>(16, 2 * mDataSources.size());
}

nsresult nsRDFService::RegisterDataSource(nsIRDFDataSource* dataSource, bool replace) {
  if (!dataSource) return NS_ERROR_NULL_POINTER;
  std::string uri;
  if (!DataSourceURI(dataSource, &uri)) return NS_ERROR_INVALID_ARG;

  DataSourceEntry entry;
  entry.mIdentity = reinterpret_cast<std::uintptr_t>(dataSource);
  nsresult rv = NS_OK;
  entry.mWeak = do_GetWeakReference(dataSource, &rv);
  if (!entry.mWeak) {
    // Only a missing interface means weak references are unsupported. Other errors are passed on,
    // as holding the data source instead would change its lifetime.
    if (rv != NS_NOINTERFACE) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    entry.mStrong = dataSource;
  }

  auto found = mDataSources.find(uri);
  if (found != mDataSources.end()) {
    // A dead entry is free to take, replace or not.
    nsCOMPtr<nsIRDFDataSource> previous = Live(found->second);
    if (previous.get() == dataSource) return NS_OK;
    if (previous && !replace) return NS_ERROR_FAILURE;
    found->second = std::move(entry);
    return NS_OK;  // `previous` goes after the table is consistent again
  }
  SweepDataSources();
  mDataSources.emplace(std::move(uri), std::move(entry));
  return NS_OK;
}

nsresult nsRDFService::UnregisterDataSource(nsIRDFDataSource* dataSource) {
  if (!dataSource) return NS_ERROR_NULL_POINTER;
  std::string uri;
  // The URI is asked for again, so the data source must still report the one it was registered
  // under to be found.
  if (!DataSourceURI(dataSource, &uri)) return NS_ERROR_FAILURE;
  auto found = mDataSources.find(uri);
  // By identity, without resolving the entry: the caller may be the data
  // source itself, unregistering from its destructor.
  if (found == mDataSources.end() ||
      found->second.mIdentity != reinterpret_cast<std::uintptr_t>(dataSource)) {
    return NS_ERROR_FAILURE;
  }
  // Delays the release of a held data source until its entry is out of the map.
  DataSourceEntry hold = std::move(found->second);
  mDataSources.erase(found);
  return NS_OK;
}

// Same as the blocking form, so this call too can wait for a load.
nsresult nsRDFService::GetDataSource(const char* uri, nsIRDFDataSource** dataSource) {
  return GetDataSourceBlocking(uri, dataSource);
}

nsresult nsRDFService::GetDataSourceBlocking(const char* uri, nsIRDFDataSource** dataSource) {
  if (!dataSource) return NS_ERROR_NULL_POINTER;
  *dataSource = nullptr;
  if (!uri) return NS_ERROR_NULL_POINTER;
  std::string_view name(uri);
  if (name.empty()) return NS_ERROR_INVALID_ARG;

  auto registered = mDataSources.find(std::string(name));
  if (registered != mDataSources.end()) {
    nsCOMPtr<nsIRDFDataSource> live = Live(registered->second);
    if (live) {
      *dataSource = live.forget();
      return NS_OK;
    }
    mDataSources.erase(registered);  // its data source is gone
  }

  nsresult rv = NS_OK;
  if (name.starts_with(kDataSourceScheme)) {
    // "rdf:foo" asks for the contract ID prefix followed by "foo". The instance is not filed here;
    // a later look-up shares it only if something registers it.
    std::string contract = NS_RDF_DATASOURCE_CONTRACTID_PREFIX;
    contract.append(name.substr(kDataSourceScheme.size()));
    nsCOMPtr<nsIRDFDataSource> made = do_CreateInstance(contract.c_str(), &rv);
    if (!made) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    *dataSource = made.forget();
    return NS_OK;
  }

  nsCOMPtr<nsIRDFRemoteDataSource> remote = do_CreateInstance(NS_RDF_XMLDATASOURCE_CONTRACTID, &rv);
  if (!remote) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  rv = remote->Init(uri);
  if (NS_FAILED(rv)) return rv;
  // A failed load returns before registration, so the next request for the URI tries again.
  rv = remote->Refresh(true);
  if (NS_FAILED(rv)) return rv;
  // Filed below under the URI it reports itself, without replacing: if a live one was registered
  // meanwhile, that one stays and this caller gets its own.
  nsCOMPtr<nsIRDFDataSource> made = do_QueryInterface(remote, &rv);
  if (!made) return rv;
  // Later look-ups of the same URL share this one while the caller, or
  // whoever it hands it to, keeps it.
  RegisterDataSource(made, false);
  *dataSource = made.forget();
  return NS_OK;
}

nsresult nsRDFServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsRDFService> service = new (std::nothrow) nsRDFService();
  if (!service) return NS_ERROR_OUT_OF_MEMORY;
  // QueryInterface adds the caller's reference. If the interface is unsupported, the local pointer
  // holds the only one and destroys the service on return.
  return service->QueryInterface(iid, result);
}

static const nsBuiltinComponentRegistration sRDFServiceRegistration{
    "nsRDFService", NS_RDF_SERVICE_CID, NS_RDF_SERVICE_CONTRACTID, nsRDFServiceConstructor};
