#ifndef NS_URLPARSER_H
#define NS_URLPARSER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xpcom/nsError.h"

// The split form of an absolute URL, every part still escaped:
//   mScheme ":" ["//" [mUserInfo "@"] mHost [":" mPort]] mFilePath
//   [";" mParam] ["?" mQuery] ["#" mRef]
struct nsURLParts {
  std::string mScheme;                   // lower case, never empty
  bool mHasAuthority = false;            // "//" follows the scheme
  std::optional<std::string> mUserInfo;  // "user:password", without "@"
  std::string mHost;                     // without brackets
  bool mHostIsLiteral = false;           // an IP literal, written in brackets
  std::int32_t mPort = -1;               // -1: none given
  bool mEmptyPort = false;               // "host:" without digits, kept as written
  std::string mFilePath;                 // directory and file name
  std::optional<std::string> mParam;     // after the first ";" of the last segment
  std::optional<std::string> mQuery;     // after the first "?"
  std::optional<std::string> mRef;       // after the first "#"

  // The text up to where the directory ends (with its "/") and where the
  // file name's extension begins.
  std::string_view Directory() const;
  std::string_view FileName() const;
  // The text after "//" and before the path.
  std::string Authority() const;
  bool operator==(const nsURLParts&) const = default;
};

// Makes a spec ready for the strict RFC 3986 grammar: blanks and control
// bytes at either end are dropped, tabs and line breaks removed, and every
// byte that can stand nowhere in a URI (controls, blanks, non-ASCII, "<",
// ">", "\"", "\\", "^", "`", "{", "|", "}", a "%" not starting %XX, a second
// "#", brackets outside the host) becomes %XX. A spec that was valid already
// comes back unchanged.
std::string NS_PreEscapeSpec(std::string_view spec);

// Parses an absolute URL (after NS_PreEscapeSpec) and normalises it: the
// scheme lowered, "." and ".." segments removed from a path that starts
// with "/", an empty path after an authority made "/", and "file:/path"
// given its empty authority. Nothing else changes, so a spec in that form
// reads back byte for byte ("moz-icon://file:///x" keeps its empty port).
// NS_ERROR_MALFORMED_URI when the spec does not parse, has no scheme, or has
// a port above 65535.
nsresult NS_ParseURLSpec(std::string_view spec, nsURLParts* parts);

// The spec of the parts.
std::string NS_SerializeURL(const nsURLParts& parts);

// `relative` (any reference; NS_PreEscapeSpec is applied to it) resolved
// against the absolute `base`, as RFC 3986 section 5 says, keeping the
// base's authority as written. An absolute `relative` is parsed as it is.
// NS_ERROR_MALFORMED_URI when either does not parse.
nsresult NS_ResolveURLSpec(std::string_view base, std::string_view relative, std::string* result);

// Whether `text` is a scheme: a letter, then letters, digits, "+", "-", ".".
bool NS_IsValidScheme(std::string_view text);

#endif
