/*
 * Serves the pickup scheme to the network layer. NewURI parses a spec into an amPickupURL, and
 * NewChannel pairs such a URL with the preferences read at that moment in a new amPickupChannel.
 * Constructing the handler also sets up libcurl for the process, so a handler has to exist before
 * a channel starts its threads.
 */
#include "siblings/pickup/amPickupProtocolHandler.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "siblings/pickup/amPickupChannel.h"
#include "siblings/pickup/amPickupURL.h"

namespace {

// Starts from the defaults and replaces a field only when its preference can be read and is
// positive, so zero or a negative number counts as unset. Without a preference service the
// defaults come back whole.
amPickupSettings ReadSettings() {
  amPickupSettings settings;
  nsCOMPtr<nsIPrefService> service = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> prefs;
  if (!service || NS_FAILED(service->GetBranch("", getter_AddRefs(prefs))) || !prefs) {
    return settings;
  }
  // One variable serves all four reads; a value left by an earlier read is not applied to a later
  // field, because each use first tests its own read for success.
  std::int32_t value = 0;
  if (NS_SUCCEEDED(prefs->GetIntPref(kPickupConnectTimeoutPref, &value)) && value > 0) {
    settings.mConnectTimeoutMs = value;
  }
  if (NS_SUCCEEDED(prefs->GetIntPref(kPickupLowSpeedLimitPref, &value)) && value > 0) {
    settings.mLowSpeedLimit = value;
  }
  if (NS_SUCCEEDED(prefs->GetIntPref(kPickupLowSpeedTimePref, &value)) && value > 0) {
    settings.mLowSpeedTimeS = value;
  }
  // A servant that allows fewer connections per recipient (or a user who
  // wants one) is served by fewer; more than 16 bring nothing.
  if (NS_SUCCEEDED(prefs->GetIntPref(kPickupStreamsPref, &value)) && value > 0) {
    // The cap is applied before the cast: 40 becomes 16, 3 stays 3. The test for a positive value
    // keeps a negative one from wrapping to a huge unsigned count.
    settings.mStreams = static_cast<unsigned>(std::min(value, 16));
  }
  return settings;
}

}  // namespace

NS_IMPL_ISUPPORTS(amPickupProtocolHandler, nsIProtocolHandler)

amPickupProtocolHandler::amPickupProtocolHandler() {
  // Once per process, before any channel's thread uses libcurl; never
  // undone, since worker threads may outlive the handler.
  static std::once_flag sCurl;
  std::call_once(sCurl, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

nsresult amPickupProtocolHandler::GetScheme(nsACString& scheme) {
  scheme = "pickup";
  return NS_OK;
}

// Answers -1, meaning no default port, the same value InitWithSpec gives the standard URL.
nsresult amPickupProtocolHandler::GetDefaultPort(std::int32_t* port) {
  if (!port) return NS_ERROR_NULL_POINTER;
  *port = -1;
  return NS_OK;
}

nsresult amPickupProtocolHandler::GetProtocolFlags(std::uint32_t* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  *flags = URI_STD;
  return NS_OK;
}

nsresult amPickupProtocolHandler::NewURI(const nsACString& spec, const char* charset,
                                         nsIURI* baseURI, nsIURI** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<amPickupURL> url = new (std::nothrow) amPickupURL();
  if (!url) return NS_ERROR_OUT_OF_MEMORY;
  // Init has to come before InitWithSpec, since it creates the inner URL that does the parsing. If
  // either fails, the smart pointer drops the object and the caller's result stays null.
  nsresult rv = url->Init();
  if (NS_FAILED(rv)) return rv;
  rv = url->InitWithSpec(spec, charset, baseURI);
  if (NS_FAILED(rv)) return rv;
  *result = static_cast<amIPickupURL*>(url.forget());
  return NS_OK;
}

nsresult amPickupProtocolHandler::NewChannel(nsIURI* uri, nsIChannel** result) {
  if (!uri || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // Asking for the interface, not casting, turns a URI of another class into NS_ERROR_INVALID_ARG.
  nsCOMPtr<amIPickupURL> url = do_QueryInterface(uri);
  if (!url) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<amPickupChannel> channel = new (std::nothrow) amPickupChannel(url, ReadSettings());
  if (!channel) return NS_ERROR_OUT_OF_MEMORY;
  *result = channel.forget();
  return NS_OK;
}

nsresult amPickupProtocolHandler::AllowPort(std::int32_t /*port*/, const char* /*scheme*/,
                                            bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  return NS_OK;
}

nsresult amPickupProtocolHandler_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<amPickupProtocolHandler> handler = new (std::nothrow) amPickupProtocolHandler();
  if (!handler) return NS_ERROR_OUT_OF_MEMORY;
  // QueryInterface takes the caller's own reference; the local one goes on return, so an
  // unsupported iid leaves no handler behind.
  return handler->QueryInterface(iid, result);
}
