#ifndef TESTS_METAINF_SEALED_FORM_TEST_SUPPORT_H
#define TESTS_METAINF_SEALED_FORM_TEST_SUPPORT_H

// The check a sender's slip carries of its pointer, computed here from the
// binary form's layout, apart from the library's writer and the program's
// reader, so that each is tested against it.

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The check record as a sender reserves it (value zero), for an entry's
// extra data: tag 2, length 8.
inline std::string TestEmptyCheckRecord() { return std::string("\x02\x08", 2) + std::string(8, '\0'); }

// Seals a raw form (tag 11) whose first entry's extra data starts with the
// check record: its value becomes the first 8 bytes of SHA-256 over the
// form with the value as zeros. Computed here from the layout, apart from
// the library's writer and the program's reader.
inline void TestSealRawForm(std::vector<std::uint8_t>& raw) {
  std::size_t at = 5;
  const auto number = [&raw, &at](int bytes) {
    std::size_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | raw.at(at++);
    return value;
  };
  at += 1;              // version
  at += number(1);      // type
  at += number(2);      // location
  at += number(2);      // header data
  at += 2;              // entry count
  at += 1;              // entry version
  at += number(2);      // name
  at += 4 + 4 + 8 + 8;  // size, count, times
  at += 1;              // extra-data length
  if (raw.at(at) != 0x02 || raw.at(at + 1) != 8) return;
  const std::size_t value = at + 2;
  for (std::size_t i = 0; i < 8; ++i) raw.at(value + i) = 0;
  std::uint8_t digest[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, raw.data(), raw.size(), digest);
  for (std::size_t i = 0; i < 8; ++i) raw[value + i] = digest[i];
}

#endif
