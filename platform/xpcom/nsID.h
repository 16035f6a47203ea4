#ifndef NS_ID_H
#define NS_ID_H

#include <cstdint>
#include <string>
#include <string_view>

// A 128-bit identifier of an interface (IID) or a class (CID), written
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
struct nsID {
  std::uint32_t m0;
  std::uint16_t m1;
  std::uint16_t m2;
  std::uint8_t m3[8];

  constexpr bool Equals(const nsID& other) const {
    if (m0 != other.m0 || m1 != other.m1 || m2 != other.m2) return false;
    for (int i = 0; i < 8; ++i) {
      if (m3[i] != other.m3[i]) return false;
    }
    return true;
  }
  constexpr bool operator==(const nsID& other) const { return Equals(other); }

  // Reads the braced form (the braces may be left out); false, leaving the
  // ID unchanged, when the text is not a well-formed ID.
  bool Parse(std::string_view text);
  // The braced lower-case form.
  std::string ToString() const;
};

using nsIID = nsID;
using nsCID = nsID;
using REFNSIID = const nsIID&;

struct nsIDHash {
  std::size_t operator()(const nsID& id) const noexcept;
};

#endif
