/*
 * Routes URI and channel requests to the handler registered for a scheme. The scheme is turned
 * into a contract ID and looked up as a service; the other methods build on that lookup, and the
 * handler does the real parsing and channel making. NewChannel chains the two steps, first the URI
 * and then its channel. The only state kept here is the offline flag, whose changes are announced
 * to observers; nothing in these methods consults it before making a channel.
 */
#include "platform/net/nsIOService.h"

#include <algorithm>
#include <array>
#include <new>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/internal/nsURLParser.h"
#include "platform/net/nsIFileProtocolHandler.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/services/nsIObserverService.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

// Ports of other services (mail, news, shells, ...) that a URL must not
// reach unless its handler says so, lest a crafted URL talk to them.
constexpr std::array<std::int32_t, 65> kRestrictedPorts = {
    1,   7,   9,   11,  13,  15,  17,  19,  20,  21,  22,   23,   25,   37,  42,  43,  53,
    69,  77,  79,  87,  95,  101, 102, 103, 104, 109, 110,  111,  113,  115, 117, 119, 123,
    135, 137, 139, 143, 161, 179, 389, 427, 465, 512, 513,  514,  515,  526, 530, 531, 532,
    540, 548, 554, 556, 563, 587, 601, 636, 993, 995, 2049, 4045, 6000, 6665};

// A linear search is enough for so short a list, and it does not depend on the order of the
// entries.
bool IsRestrictedPort(std::int32_t port) {
  return std::find(kRestrictedPorts.begin(), kRestrictedPorts.end(), port) !=
         kRestrictedPorts.end();
}

}  // namespace

NS_IMPL_ISUPPORTS(nsIOService, nsIIOService)

nsresult nsIOService::GetProtocolHandler(const char* scheme, nsIProtocolHandler** result) {
  if (!scheme || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // Checked before the scheme becomes part of a contract ID, so a malformed one never reaches the
  // component lookup.
  if (!NS_IsValidScheme(scheme)) return NS_ERROR_UNKNOWN_PROTOCOL;
  std::string contractID = NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX;
  for (const char* c = scheme; *c; ++c) {
    // Only ASCII letters are folded, whatever the locale, so "FILE" and "file" find the same
    // handler.
    contractID += (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
  }
  nsresult rv = CallGetService(contractID.c_str(), result);
  if (NS_FAILED(rv)) {
    *result = nullptr;
    // Lack of memory is reported as such. Other failures look the same to the caller, whether no
    // class has the contract ID or its service could not be created.
    return rv == NS_ERROR_OUT_OF_MEMORY ? rv : NS_ERROR_UNKNOWN_PROTOCOL;
  }
  return NS_OK;
}

nsresult nsIOService::GetProtocolFlags(const char* scheme, std::uint32_t* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIProtocolHandler> handler;
  // A null scheme is caught inside this call, which is why only the out pointer is checked above.
  nsresult rv = GetProtocolHandler(scheme, getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  return handler->GetProtocolFlags(flags);
}

nsresult nsIOService::NewURI(const nsACString& spec, const char* charset, nsIURI* baseURI,
                             nsIURI** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  std::string scheme;
  // An absolute spec picks the handler by its own scheme, even when a base of another scheme is
  // given.
  if (NS_FAILED(NS_ExtractURLScheme(spec, scheme))) {
    // A relative spec takes the scheme of its base.
    if (!baseURI) return NS_ERROR_MALFORMED_URI;
    nsresult rv = baseURI->GetScheme(scheme);
    if (NS_FAILED(rv)) return rv;
    if (scheme.empty()) return NS_ERROR_MALFORMED_URI;
  }
  nsCOMPtr<nsIProtocolHandler> handler;
  nsresult rv = GetProtocolHandler(scheme.c_str(), getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  // The spec goes on whole, together with the base: resolving a relative spec is left to the
  // handler.
  return handler->NewURI(spec, charset, baseURI, result);
}

nsresult nsIOService::NewFileURI(nsIFile* file, nsIURI** result) {
  if (!file || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsIProtocolHandler> handler;
  nsresult rv = GetProtocolHandler("file", getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  // Any class may be registered for "file", so the wider interface has to be asked for; a handler
  // without it counts as no handler at all.
  nsCOMPtr<nsIFileProtocolHandler> fileHandler = do_QueryInterface(handler, &rv);
  if (NS_FAILED(rv)) return NS_ERROR_UNKNOWN_PROTOCOL;
  return fileHandler->NewFileURI(file, result);
}

nsresult nsIOService::NewChannelFromURI(nsIURI* uri, nsIChannel** result) {
  if (!uri || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  std::string scheme;
  nsresult rv = uri->GetScheme(scheme);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIProtocolHandler> handler;
  // The scheme is that of the URI object as it stands now, so the handler chosen need not be the
  // one that created the object.
  rv = GetProtocolHandler(scheme.c_str(), getter_AddRefs(handler));
  if (NS_FAILED(rv)) return rv;
  return handler->NewChannel(uri, result);
}

nsresult nsIOService::NewChannel(const nsACString& spec, const char* charset, nsIURI* baseURI,
                                 nsIChannel** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsIURI> uri;
  // The URI is held only for the length of this call; a channel that needs it later must keep its
  // own reference.
  nsresult rv = NewURI(spec, charset, baseURI, getter_AddRefs(uri));
  if (NS_FAILED(rv)) return rv;
  return NewChannelFromURI(uri, result);
}

nsresult nsIOService::GetOffline(bool* offline) {
  if (!offline) return NS_ERROR_NULL_POINTER;
  *offline = mOffline;
  return NS_OK;
}

nsresult nsIOService::SetOffline(bool offline) {
  // Setting the same value again is silent, so observers hear real changes only. It also ends the
  // recursion if an observer sets the announced state again.
  if (offline == mOffline) return NS_OK;
  // Stored before the announcement, so an observer that calls GetOffline already reads the new
  // state. It stays stored even when there is no observer service.
  mOffline = offline;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) {
    // Who hears it, and what they answer, does not change the state.
    observers->NotifyObservers(static_cast<nsIIOService*>(this), NS_IOSERVICE_OFFLINE_STATUS_TOPIC,
                               offline ? u"offline" : u"online");
  }
  return NS_OK;
}

nsresult nsIOService::AllowPort(std::int32_t port, const char* scheme, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  if (port == -1) {
    *result = true;
    return NS_OK;
  }
  // An impossible port is answered with false and NS_OK, not with an error; callers must look at
  // the result and not only at the code.
  if (port < 0 || port > 65535) return NS_OK;
  if (!IsRestrictedPort(port)) {
    *result = true;
    return NS_OK;
  }
  nsCOMPtr<nsIProtocolHandler> handler;
  // Only a restricted port reaches the handler. For port 25 the answer stays false if the scheme
  // is null or unknown, or if the handler fails; port 8080 was allowed above without looking at
  // the scheme.
  if (scheme && NS_SUCCEEDED(GetProtocolHandler(scheme, getter_AddRefs(handler)))) {
    // A separate variable keeps a failing handler from leaving a half-made answer in the result.
    bool allowed = false;
    if (NS_SUCCEEDED(handler->AllowPort(port, scheme, &allowed))) *result = allowed;
  }
  return NS_OK;
}

nsresult nsIOService::ExtractScheme(const nsACString& url, nsACString& scheme) {
  return NS_ExtractURLScheme(url, scheme);
}

static nsresult nsIOServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // Each call makes a new object with its own offline flag. Sharing one instance is up to whoever
  // calls this constructor.
  nsCOMPtr<nsIOService> service = new (std::nothrow) nsIOService();
  if (!service) return NS_ERROR_OUT_OF_MEMORY;
  return service->QueryInterface(iid, result);
}

// Ties the class ID and the contract ID to the constructor above, which is private to this source
// and reached through this entry.
static const nsBuiltinComponentRegistration sIOServiceRegistration{
    "nsIOService", NS_IOSERVICE_CID, NS_IOSERVICE_CONTRACTID, nsIOServiceConstructor};
