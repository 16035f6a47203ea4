#ifndef AM_PARCEL_NAMES_H
#define AM_PARCEL_NAMES_H

#include <string>
#include <string_view>

#include "platform/xpcom/nsError.h"

// Names of what the packer makes. A package folder's name becomes part of a
// pickup address, which the recipient's side %-decodes whole, so the
// characters that would read back as another part of a URL ("?", "#", "%",
// "\" and "/") and control characters never appear in it.

// The parcel name as the folder and archive names use it: each of those
// characters (a byte below 0x20, or 0x7F) becomes "_", and so does each byte
// that is not part of a well-formed UTF-8 sequence. Blanks, every other
// printable ASCII character and every character beyond ASCII stay.
std::string amMapParcelName(std::string_view name);

// Whether a mapped name may name a folder and an archive: not empty, not
// "." or "..".
bool amIsUsableParcelName(std::string_view mapped);

// Random bits in a package folder's name, and the characters they take.
inline constexpr std::size_t kPackageFolderRandomBytes = 10;   // 80 bits
inline constexpr std::size_t kPackageFolderRandomLength = 16;  // Base32, no padding
inline constexpr char kPackageFolderSeparator = '-';

// Lower-case Base32 (RFC 4648 alphabet) of 10 bytes: 16 characters.
std::string amBase32Lower(const unsigned char (&bytes)[kPackageFolderRandomBytes]);

// A new package folder name for the mapped parcel name: the name, "-" and
// 80 bits from the system's random source. NS_ERROR_FAILURE when the system
// has no random bytes to give.
nsresult amMakePackageFolderName(std::string_view mapped, std::string& folderName);

#endif
