#include "siblings/packer/internal/amParcelNames.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace {

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0
// when the bytes there are none (a stray continuation byte, an overlong
// form, a surrogate, beyond U+10FFFF, or cut short).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string amMapParcelName(std::string_view name) {
  std::string mapped(name);
  for (std::size_t i = 0; i < mapped.size();) {
    // The name goes into the stub and the tracker as text: bytes that are
    // no UTF-8 would come back as other characters, naming no file.
    const std::size_t length = Utf8SequenceAt(mapped, i);
    if (length == 0) {
      mapped[i++] = '_';
      continue;
    }
    if (length > 1) {
      i += length;
      continue;
    }
    char& c = mapped[i++];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '?' || c == '#' || c == '%' || c == '\\' ||
        c == '/') {
      c = '_';
    }
  }
  return mapped;
}

bool amIsUsableParcelName(std::string_view mapped) {
  return !mapped.empty() && mapped != "." && mapped != "..";
}

std::string amBase32Lower(const unsigned char (&bytes)[kPackageFolderRandomBytes]) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string text;
  text.reserve(kPackageFolderRandomLength);
  // 10 bytes are two whole groups of 5 bytes, 8 symbols each.
  for (std::size_t group = 0; group < kPackageFolderRandomBytes; group += 5) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 5; ++i) bits = (bits << 8) | bytes[group + i];
    for (int shift = 35; shift >= 0; shift -= 5) text.push_back(kAlphabet[(bits >> shift) & 31]);
  }
  return text;
}

nsresult amMakePackageFolderName(std::string_view mapped, std::string& folderName) {
  unsigned char random[kPackageFolderRandomBytes];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return NS_ERROR_FAILURE;
    }
    got += static_cast<std::size_t>(n);
  }
  folderName.assign(mapped);
  folderName.push_back(kPackageFolderSeparator);
  folderName += amBase32Lower(random);
  return NS_OK;
}
