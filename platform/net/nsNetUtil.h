#ifndef NS_NETUTIL_H
#define NS_NETUTIL_H

#include <cstdint>
#include <string_view>

#include "platform/xpcom/nsError.h"
#include "platform/xpcom/nsStringTypes.h"

class nsIFile;
class nsIIOService;
class nsIURI;

// The parts of a URL, for escaping: each part has its own set of bytes that
// may stand in it literally. Everything else is written as %XX (upper-case
// hex): controls, blanks, bytes above 0x7F, and the delimiters that would
// end the part ("/" in a file name, "?" in a path, "#" in a query, ...).
constexpr std::uint32_t esc_Scheme = 1u << 0;
constexpr std::uint32_t esc_Username = 1u << 1;
constexpr std::uint32_t esc_Password = 1u << 2;
constexpr std::uint32_t esc_Host = 1u << 3;
constexpr std::uint32_t esc_Directory = 1u << 4;  // "/" stays
constexpr std::uint32_t esc_FileBaseName = 1u << 5;
constexpr std::uint32_t esc_FileExtension = 1u << 6;
constexpr std::uint32_t esc_Param = 1u << 7;
constexpr std::uint32_t esc_Query = 1u << 8;  // "/", "?", "=" and "&" stay
constexpr std::uint32_t esc_Ref = 1u << 9;    // "/" and "?" stay

// Flags beside the part.
// A "%" that already starts a %XX escape is escaped too ("%41" -> "%2541");
// without it an existing escape is kept as it is, so escaping twice
// changes nothing.
constexpr std::uint32_t esc_Forced = 1u << 16;
// Unescaping: only %XX of printable ASCII (0x20..0x7E) is decoded.
constexpr std::uint32_t esc_OnlyASCII = 1u << 17;
// Unescaping: only %XX of bytes above 0x7F is decoded.
constexpr std::uint32_t esc_OnlyNonASCII = 1u << 18;
// Unescaping: %XX of a control byte (below 0x20, 0x7F) stays escaped.
constexpr std::uint32_t esc_SkipControl = 1u << 19;

// `text` with every byte that may not stand literally in `part` escaped.
// `flags` names one part or more (a byte then stays literal only if every
// named part allows it), optionally with esc_Forced.
nsCString NS_EscapeURL(std::string_view text, std::uint32_t flags);

// `text` with every %XX (two hex digits, either case) turned back into its
// byte; a "%" not followed by two hex digits stays as it is. Always a copy.
// The flags esc_OnlyASCII, esc_OnlyNonASCII and esc_SkipControl narrow what
// is decoded.
nsCString NS_UnescapeURL(std::string_view text, std::uint32_t flags = 0);

// Convenience over the running platform's IO service (NS_ERROR_NOT_INITIALIZED
// when the platform is not running). Each result is a new reference.
nsresult NS_GetIOService(nsIIOService** result);
// `ioService` may be null (the running one is used).
nsresult NS_NewURI(nsIURI** result, const nsACString& spec, const char* charset = nullptr,
                   nsIURI* baseURI = nullptr, nsIIOService* ioService = nullptr);
nsresult NS_NewFileURI(nsIURI** result, nsIFile* file, nsIIOService* ioService = nullptr);

// The "file" URL conversions themselves; they need no running platform.
// See nsIFileProtocolHandler for the contracts.
nsresult NS_GetURLSpecFromFile(nsIFile* file, nsACString& result);
nsresult NS_GetFileFromURLSpec(const nsACString& spec, nsIFile** result);

// The lower-case scheme of an absolute URL; NS_ERROR_MALFORMED_URI when the
// text does not begin with one ("scheme:" with a letter first, then letters,
// digits, "+", "-" or ".").
nsresult NS_ExtractURLScheme(std::string_view url, nsACString& scheme);

#endif
