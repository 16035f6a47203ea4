/*
 * Converts text between UTF-8, UTF-16 and ASCII. The two Unicode conversions size the output for
 * the worst case, let ICU fill it and then trim it to the length ICU reports, while the ASCII pair
 * works unit by unit.
 */
#include "platform/xpcom/nsStringTypes.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>

namespace {
constexpr UChar32 kReplacement = 0xFFFD;
}

nsString NS_ConvertUTF8toUTF16(std::string_view utf8) {
  if (utf8.empty()) return {};
  // ICU takes lengths as int32_t; longer input gives an empty string.
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX / 2)) return {};
  // A UTF-16 text never has more code units than the UTF-8 text has bytes.
  nsString out(utf8.size(), u'\0');
  int32_t written = 0;
  int32_t substitutions = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, utf8.data(),
                       static_cast<int32_t>(utf8.size()), kReplacement, &substitutions, &status);
  // A completely filled buffer leaves no room for a terminator, which ICU reports as a warning,
  // and U_FAILURE ignores warnings.
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(written));
  return out;
}

nsCString NS_ConvertUTF16toUTF8(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  if (utf16.size() > static_cast<std::size_t>(INT32_MAX / 3)) return {};
  // Each UTF-16 code unit takes at most three UTF-8 bytes.
  nsCString out(utf16.size() * 3, '\0');
  int32_t written = 0;
  int32_t substitutions = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, utf16.data(),
                     static_cast<int32_t>(utf16.size()), kReplacement, &substitutions, &status);
  if (U_FAILURE(status)) return {};
  // "é" reserves three bytes and keeps two.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

nsString NS_ConvertASCIItoUTF16(std::string_view ascii) {
  nsString out;
  out.reserve(ascii.size());
  // Without the unsigned step, byte 0xE9 could sign-extend to 0xFFE9.
  for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

nsCString NS_LossyConvertUTF16toASCII(std::u16string_view utf16) {
  nsCString out;
  out.reserve(utf16.size());
  for (char16_t c : utf16) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}
