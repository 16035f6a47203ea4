/*
 * Makes URLs for the "file" and "http" schemes and registers a handler class for each as a
 * built-in component. Both handlers are stateless: they answer fixed facts about their scheme and
 * hand URL creation to NewStandardURL, differing there only in the default port. The file handler
 * also converts between files and specs through the functions of nsNetUtil. Instances come from
 * HandlerConstructor, which the two static registrations at the end of each section point to.
 */
#include "platform/net/nsProtocolHandlers.h"

#include <new>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/net/nsStandardURL.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

// A new standard URL of `type` for `spec`, as nsIURI.
nsresult NewStandardURL(std::uint32_t type, std::int32_t defaultPort, const nsACString& spec,
                        const char* charset, nsIURI* baseURI, nsIURI** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsStandardURL> url = new (std::nothrow) nsStandardURL();
  if (!url) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = url->Init(type, defaultPort, spec, charset, baseURI);
  // On failure the smart pointer releases the half-made URL and the caller's result stays null.
  if (NS_FAILED(rv)) return rv;
  *result = static_cast<nsIURI*>(url.forget());
  return NS_OK;
}

// The factory function for either handler: each call makes a new object. The local reference keeps
// the handler alive across QueryInterface, which adds the caller's own; when the handler lacks the
// interface asked for, dropping the local reference destroys it.
template <typename Handler>
nsresult HandlerConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<Handler> handler = new (std::nothrow) Handler();
  if (!handler) return NS_ERROR_OUT_OF_MEMORY;
  return handler->QueryInterface(iid, result);
}

}  // namespace

// --- file -----------------------------------------------------------------------

NS_IMPL_ISUPPORTS(nsFileProtocolHandler, nsIFileProtocolHandler, nsIProtocolHandler)

nsresult nsFileProtocolHandler::GetScheme(nsACString& scheme) {
  scheme = "file";
  return NS_OK;
}

// -1 means the scheme has no default port; NewURI passes the same value to Init.
nsresult nsFileProtocolHandler::GetDefaultPort(std::int32_t* port) {
  if (!port) return NS_ERROR_NULL_POINTER;
  *port = -1;
  return NS_OK;
}

nsresult nsFileProtocolHandler::GetProtocolFlags(std::uint32_t* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  *flags = URI_NOAUTH;
  return NS_OK;
}

nsresult nsFileProtocolHandler::NewURI(const nsACString& spec, const char* charset, nsIURI* baseURI,
                                       nsIURI** result) {
  // A file URL may carry a host ("file://localhost/..."); GetFile decides
  // whether it names a local file.
  return NewStandardURL(nsIStandardURL::URLTYPE_AUTHORITY, -1, spec, charset, baseURI, result);
}

nsresult nsFileProtocolHandler::NewChannel(nsIURI* uri, nsIChannel** result) {
  if (!uri || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}

// Refuses every port, whatever the arguments; the answer is in `result`, and the return value
// reports only a null pointer.
nsresult nsFileProtocolHandler::AllowPort(std::int32_t, const char*, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  return NS_OK;
}

nsresult nsFileProtocolHandler::NewFileURI(nsIFile* file, nsIURI** result) {
  if (!file || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // Goes through text: the file becomes an escaped spec, which is then parsed like one given by a
  // caller. A file URL made here thus follows the same rules as one from NewURI.
  std::string spec;
  nsresult rv = NS_GetURLSpecFromFile(file, spec);
  if (NS_FAILED(rv)) return rv;
  return NewStandardURL(nsIStandardURL::URLTYPE_AUTHORITY, -1, spec, nullptr, nullptr, result);
}

nsresult nsFileProtocolHandler::GetURLSpecFromFile(nsIFile* file, nsACString& result) {
  return NS_GetURLSpecFromFile(file, result);
}

nsresult nsFileProtocolHandler::GetFileFromURLSpec(const nsACString& spec, nsIFile** result) {
  return NS_GetFileFromURLSpec(spec, result);
}

// A static object, so it is set up without any call from this code. It ties the class ID and the
// contract ID to the function that makes the handler.
static const nsBuiltinComponentRegistration sFileHandlerRegistration{
    "nsFileProtocolHandler", NS_FILEPROTOCOLHANDLER_CID, NS_FILEPROTOCOLHANDLER_CONTRACTID,
    HandlerConstructor<nsFileProtocolHandler>};

// --- http -----------------------------------------------------------------------

NS_IMPL_ISUPPORTS(nsHttpProtocolHandler, nsIProtocolHandler)

nsresult nsHttpProtocolHandler::GetScheme(nsACString& scheme) {
  scheme = "http";
  return NS_OK;
}

// Keep this in step with the port given in NewURI, which is written out there separately.
nsresult nsHttpProtocolHandler::GetDefaultPort(std::int32_t* port) {
  if (!port) return NS_ERROR_NULL_POINTER;
  *port = 80;
  return NS_OK;
}

nsresult nsHttpProtocolHandler::GetProtocolFlags(std::uint32_t* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  *flags = URI_STD | ALLOWS_PROXY | ALLOWS_PROXY_HTTP;
  return NS_OK;
}

nsresult nsHttpProtocolHandler::NewURI(const nsACString& spec, const char* charset, nsIURI* baseURI,
                                       nsIURI** result) {
  return NewStandardURL(nsIStandardURL::URLTYPE_AUTHORITY, 80, spec, charset, baseURI, result);
}

nsresult nsHttpProtocolHandler::NewChannel(nsIURI* uri, nsIChannel** result) {
  if (!uri || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}

nsresult nsHttpProtocolHandler::AllowPort(std::int32_t, const char*, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = false;
  return NS_OK;
}

static const nsBuiltinComponentRegistration sHttpHandlerRegistration{
    "nsHttpProtocolHandler", NS_HTTPPROTOCOLHANDLER_CID, NS_HTTPPROTOCOLHANDLER_CONTRACTID,
    HandlerConstructor<nsHttpProtocolHandler>};
