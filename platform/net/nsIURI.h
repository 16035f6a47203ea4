#ifndef NS_IURI_H
#define NS_IURI_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

// A URI in its generic form:
//
//   scheme://username:password@host:port/directory/file;param?query#ref
//   \______________ pre-path _________/\__________ path ______________/
//
// Texts are UTF-8. The spec is kept escaped: whatever cannot appear
// literally in its part (a blank, a non-ASCII byte, a control character) is
// held as %XX, so GetSpec of a URI made from a spec that needed no escaping
// gives that spec back byte for byte. Getters of parts answer the part as it
// stands in the spec (still escaped); NS_UnescapeURL (nsNetUtil.h) gives the
// raw bytes.
//
// Failure codes shared by every operation: NS_ERROR_MALFORMED_URI for a
// text that does not parse as what is asked for (the object is left as it
// was), NS_ERROR_NULL_POINTER for a null out pointer. A URI that has no spec
// yet answers empty parts (port -1) and NS_ERROR_NOT_INITIALIZED from every
// setter but SetSpec.
//
// A URI object may be read from any thread; changing it while another thread
// reads it is the caller's fault.
class nsIURI : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IURI_IID)

  // The whole URI. SetSpec replaces everything; a relative spec (one without
  // a scheme) is NS_ERROR_MALFORMED_URI here (resolve it against a base
  // first, see nsIIOService::NewURI).
  virtual nsresult GetSpec(nsACString& spec) = 0;
  virtual nsresult SetSpec(const nsACString& spec) = 0;

  // Scheme, "://" and the authority (empty authority for "file:///").
  virtual nsresult GetPrePath(nsACString& prePath) = 0;

  // Always lower case; SetScheme lowers what it is given and refuses a text
  // that is not a scheme.
  virtual nsresult GetScheme(nsACString& scheme) = 0;
  virtual nsresult SetScheme(const nsACString& scheme) = 0;

  // "username:password" (or just "username"); empty when there is none.
  virtual nsresult GetUserPass(nsACString& userPass) = 0;
  virtual nsresult SetUserPass(const nsACString& userPass) = 0;
  virtual nsresult GetUsername(nsACString& username) = 0;
  virtual nsresult SetUsername(const nsACString& username) = 0;
  virtual nsresult GetPassword(nsACString& password) = 0;
  virtual nsresult SetPassword(const nsACString& password) = 0;

  // "host" or "host:port" when a port is given.
  virtual nsresult GetHostPort(nsACString& hostPort) = 0;
  virtual nsresult SetHostPort(const nsACString& hostPort) = 0;
  // The host as written, letter case kept (IPv6 literals without their
  // brackets). Non-ASCII names stay %-escaped (no IDN conversion).
  virtual nsresult GetHost(nsACString& host) = 0;
  virtual nsresult SetHost(const nsACString& host) = 0;
  // -1 when the spec gives no port or gives the scheme's default port.
  // SetPort(-1) drops the port; NS_ERROR_MALFORMED_URI outside -1..65535.
  virtual nsresult GetPort(std::int32_t* port) = 0;
  virtual nsresult SetPort(std::int32_t port) = 0;

  // Everything after the pre-path: the file path, param, query and ref
  // ("/" at least for a URI with an authority). SetPath escapes what it must.
  virtual nsresult GetPath(nsACString& path) = 0;
  virtual nsresult SetPath(const nsACString& path) = 0;

  // The same URI: the same scheme, user info, port and path, and hosts that
  // differ at most in letter case. (A default port is never in the spec.)
  // NS_ERROR_NULL_POINTER for a null `other` or `result`.
  virtual nsresult Equals(nsIURI* other, bool* result) = 0;
  // Whether the scheme is `scheme` (compared without regard to case).
  virtual nsresult SchemeIs(const char* scheme, bool* result) = 0;
  // A new, independent URI object of the same class with the same spec.
  virtual nsresult Clone(nsIURI** result) = 0;

  // `relative` resolved against this URI; an absolute `relative` comes back
  // as it is (normalised the way SetSpec would keep it).
  virtual nsresult Resolve(const nsACString& relative, nsACString& result) = 0;

  // The spec with every byte above 0x7F escaped (the spec already is).
  virtual nsresult GetAsciiSpec(nsACString& spec) = 0;
  virtual nsresult GetAsciiHost(nsACString& host) = 0;
  // The charset the URI was made with; empty means UTF-8.
  virtual nsresult GetOriginCharset(nsACString& charset) = 0;
};

#endif
