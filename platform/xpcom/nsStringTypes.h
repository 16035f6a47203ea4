#ifndef NS_STRING_TYPES_H
#define NS_STRING_TYPES_H

#include <string>
#include <string_view>

// Narrow texts (URIs, keys, file names in stubs) are UTF-8 in std::string;
// wide texts (what the user interface shows) are UTF-16 in std::u16string.
// The "A" names are the ones interfaces take by reference.
using nsCString = std::string;
using nsACString = std::string;
using nsCAutoString = std::string;
using nsString = std::u16string;
using nsAString = std::u16string;
using nsAutoString = std::u16string;

// UTF-8 to UTF-16 and back. Malformed input never fails: each bad sequence
// becomes U+FFFD, so a text from outside can always be shown.
nsString NS_ConvertUTF8toUTF16(std::string_view utf8);
nsCString NS_ConvertUTF16toUTF8(std::u16string_view utf16);

// ASCII widening and narrowing: bytes become code units one to one; a code
// unit above 0x7F narrows to '?'.
nsString NS_ConvertASCIItoUTF16(std::string_view ascii);
nsCString NS_LossyConvertUTF16toASCII(std::u16string_view utf16);

#endif
