#include "siblings/packer/internal/amParcelNames.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

std::string amMapParcelName(std::string_view name) {
  std::string mapped(name);
  for (char& c : mapped) {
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
