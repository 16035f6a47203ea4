/*
 * Free functions that turn text and files into URLs and back. NS_NewURI and NS_NewFileURI pass the
 * work to an IO service, either the caller's or the registered one; the conversions between files
 * and "file" specs are done on the spot with NS_EscapeURL and a temporary nsStandardURL. A pointer
 * result is set to null before the work starts, so it stays null when a later step here fails.
 */
#include "platform/net/nsNetUtil.h"

#include <new>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/internal/nsURLParser.h"
#include "platform/net/nsIIOService.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsStandardURL.h"
#include "platform/xpcom/nsCOMPtr.h"

nsresult NS_GetIOService(nsIIOService** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  return CallGetService(NS_IOSERVICE_CONTRACTID, result);
}

nsresult NS_NewURI(nsIURI** result, const nsACString& spec, const char* charset, nsIURI* baseURI,
                   nsIIOService* ioService) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsIIOService> service = ioService;
  if (!service) {
    nsresult rv = NS_GetIOService(getter_AddRefs(service));
    if (NS_FAILED(rv)) return rv;
  }
  return service->NewURI(spec, charset, baseURI, result);
}

nsresult NS_NewFileURI(nsIURI** result, nsIFile* file, nsIIOService* ioService) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsIIOService> service = ioService;
  if (!service) {
    nsresult rv = NS_GetIOService(getter_AddRefs(service));
    if (NS_FAILED(rv)) return rv;
  }
  return service->NewFileURI(file, result);
}

nsresult NS_GetURLSpecFromFile(nsIFile* file, nsACString& result) {
  if (!file) return NS_ERROR_NULL_POINTER;
  std::string path;
  nsresult rv = file->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  if (path.empty() || path[0] != '/') return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  bool directory = false;
  if (NS_SUCCEEDED(file->IsDirectory(&directory)) && directory && path.back() != '/') {
    path += '/';
  }
  // Forced: a "%" in a file name is a "%", never the start of an escape.
  result = "file://" + NS_EscapeURL(path, esc_Directory | esc_Forced);
  return NS_OK;
}

nsresult NS_GetFileFromURLSpec(const nsACString& spec, nsIFile** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsStandardURL> url = new (std::nothrow) nsStandardURL();
  if (!url) return NS_ERROR_OUT_OF_MEMORY;
  // With no base to resolve against, the spec has to be absolute. The -1 stands for no default
  // port.
  nsresult rv = url->Init(nsIStandardURL::URLTYPE_AUTHORITY, -1, spec, nullptr, nullptr);
  if (NS_FAILED(rv)) return rv;
  return url->GetFile(result);
}

nsresult NS_ExtractURLScheme(std::string_view url, nsACString& scheme) {
  std::size_t begin = 0;
  while (begin < url.size() && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  url.remove_prefix(begin);
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !NS_IsValidScheme(url.substr(0, colon))) {
    return NS_ERROR_MALFORMED_URI;
  }
  scheme.clear();
  for (char c : url.substr(0, colon)) {
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return NS_OK;
}
