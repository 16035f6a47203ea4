#ifndef NS_IIOSERVICE_H
#define NS_IIOSERVICE_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

class nsIChannel;
class nsIFile;
class nsIProtocolHandler;
class nsIURI;

#define NS_IOSERVICE_CONTRACTID "@mozilla.org/network/io-service;1"

// The entry to networking: URIs by scheme and the channels that load them.
// Main thread only.
class nsIIOService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IIOSERVICE_IID)

  // The handler of `scheme` (any case), found by the contract ID
  // NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX + the lower-case scheme.
  // NS_ERROR_UNKNOWN_PROTOCOL when no class has that contract ID,
  // NS_ERROR_NULL_POINTER for a null scheme or result.
  virtual nsresult GetProtocolHandler(const char* scheme, nsIProtocolHandler** result) = 0;
  virtual nsresult GetProtocolFlags(const char* scheme, std::uint32_t* flags) = 0;

  // A new URI object made by the handler of the spec's scheme (for a
  // relative spec, the scheme of `baseURI`). NS_ERROR_MALFORMED_URI when
  // the spec has no scheme and no base is given, or does not parse;
  // NS_ERROR_UNKNOWN_PROTOCOL when no handler serves the scheme.
  virtual nsresult NewURI(const nsACString& spec, const char* charset, nsIURI* baseURI,
                          nsIURI** result) = 0;
  // The file URL (nsIFileURL) of a local file, made by the "file" handler.
  virtual nsresult NewFileURI(nsIFile* file, nsIURI** result) = 0;

  // A channel from the handler of the URI's scheme (NS_ERROR_NOT_IMPLEMENTED
  // from handlers that make none).
  virtual nsresult NewChannelFromURI(nsIURI* uri, nsIChannel** result) = 0;
  // NewURI, then NewChannelFromURI.
  virtual nsresult NewChannel(const nsACString& spec, const char* charset, nsIURI* baseURI,
                              nsIChannel** result) = 0;

  // Whether the network is to be left alone. Changing it announces
  // "network:offline-status-changed" ("offline" or "online") to observers.
  virtual nsresult GetOffline(bool* offline) = 0;
  virtual nsresult SetOffline(bool offline) = 0;

  // Whether `port` may be used with `scheme`: the well-known ports of other
  // services (mail, news, ...) are refused unless the scheme's handler
  // allows them; -1 (the default) is always allowed.
  virtual nsresult AllowPort(std::int32_t port, const char* scheme, bool* result) = 0;

  // The scheme of an absolute URL, lower case, without ":".
  // NS_ERROR_MALFORMED_URI when the text does not begin with a scheme.
  virtual nsresult ExtractScheme(const nsACString& url, nsACString& scheme) = 0;
};

#endif
