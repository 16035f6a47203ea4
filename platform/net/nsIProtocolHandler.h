#ifndef NS_IPROTOCOLHANDLER_H
#define NS_IPROTOCOLHANDLER_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

class nsIURI;
class nsIChannel;

// Every protocol handler is found by the contract ID
// NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX + its scheme (lower case).
#define NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX "@mozilla.org/network/protocol;1?name="

// What the IO service and callers need to know about one URL scheme: how to
// make its URI objects and its channels.
class nsIProtocolHandler : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROTOCOLHANDLER_IID)

  // Flags of GetProtocolFlags.
  static constexpr std::uint32_t URI_STD = 0;               // standard hierarchical URLs
  static constexpr std::uint32_t URI_NORELATIVE = 1u << 0;  // no relative specs
  static constexpr std::uint32_t URI_NOAUTH = 1u << 1;      // no authority part
  static constexpr std::uint32_t ALLOWS_PROXY = 1u << 2;
  static constexpr std::uint32_t ALLOWS_PROXY_HTTP = 1u << 3;

  // The scheme, lower case, without ":".
  virtual nsresult GetScheme(nsACString& scheme) = 0;
  // -1 when the scheme has no port.
  virtual nsresult GetDefaultPort(std::int32_t* port) = 0;
  virtual nsresult GetProtocolFlags(std::uint32_t* flags) = 0;
  // A new URI object (the caller owns it) for `spec`, resolved against
  // `baseURI` when relative (`baseURI` may be null, `charset` may be null).
  // NS_ERROR_MALFORMED_URI when it does not parse.
  virtual nsresult NewURI(const nsACString& spec, const char* charset, nsIURI* baseURI,
                          nsIURI** result) = 0;
  // A new channel that loads `uri`; NS_ERROR_NOT_IMPLEMENTED where the
  // handler makes no channels.
  virtual nsresult NewChannel(nsIURI* uri, nsIChannel** result) = 0;
  // Whether the scheme may use `port`, which the IO service would refuse.
  virtual nsresult AllowPort(std::int32_t port, const char* scheme, bool* result) = 0;
};

#endif
