#ifndef NS_ISTANDARDURL_H
#define NS_ISTANDARDURL_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

class nsIURI;

// Set-up of a standard URL object by a protocol handler.
class nsIStandardURL : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTANDARDURL_IID)

  // scheme://user@host:port/path: an authority is expected but may be empty.
  static constexpr std::uint32_t URLTYPE_STANDARD = 1;
  // scheme://host/path: as standard.
  static constexpr std::uint32_t URLTYPE_AUTHORITY = 2;
  // scheme:/path (or scheme:path): any authority is refused.
  static constexpr std::uint32_t URLTYPE_NO_AUTHORITY = 3;

  // Sets the URL to `spec`, resolved against `baseURI` when it is relative
  // (null: it must be absolute). `defaultPort` (-1 for none) is the port
  // GetPort answers as -1 and that the spec drops. `charset` may be null.
  // NS_ERROR_MALFORMED_URI when the result does not parse,
  // NS_ERROR_INVALID_ARG for an unknown `type`.
  virtual nsresult Init(std::uint32_t type, std::int32_t defaultPort, const nsACString& spec,
                        const char* charset, nsIURI* baseURI) = 0;
};

#endif
