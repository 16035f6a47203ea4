#include "siblings/portmap/amPortMapReport.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace {

struct Block {
  std::uint32_t mBase;
  int mBits;
};

constexpr std::uint32_t Net(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// The blocks of RFC 6890 and its successors that never stand for a host on
// the internet; a gateway whose outside address lies in one sits behind
// another NAT.
constexpr std::array<Block, 16> kReserved = {{
    {Net(0, 0, 0, 0), 8},         // "this network"
    {Net(10, 0, 0, 0), 8},        // private
    {Net(100, 64, 0, 0), 10},     // shared, carrier-grade NAT
    {Net(127, 0, 0, 0), 8},       // loopback
    {Net(169, 254, 0, 0), 16},    // link-local
    {Net(172, 16, 0, 0), 12},     // private
    {Net(192, 0, 0, 0), 24},      // protocol assignments
    {Net(192, 0, 2, 0), 24},      // documentation
    {Net(192, 88, 99, 0), 24},    // former 6to4 relays
    {Net(192, 168, 0, 0), 16},    // private
    {Net(198, 18, 0, 0), 15},     // benchmarking
    {Net(198, 51, 100, 0), 24},   // documentation
    {Net(203, 0, 113, 0), 24},    // documentation
    {Net(224, 0, 0, 0), 4},       // multicast
    {Net(240, 0, 0, 0), 4},       // reserved, and the broadcast address
    {Net(255, 255, 255, 255), 32},
}};

}  // namespace

bool amIsPublicIPv4(std::string_view address) {
  if (address.size() >= INET_ADDRSTRLEN) return false;
  char text[INET_ADDRSTRLEN] = {};
  std::memcpy(text, address.data(), address.size());
  in_addr parsed{};
  if (::inet_pton(AF_INET, text, &parsed) != 1) return false;
  const std::uint32_t host = ntohl(parsed.s_addr);
  for (const Block& block : kReserved) {
    const std::uint32_t mask = block.mBits == 0 ? 0 : ~std::uint32_t{0} << (32 - block.mBits);
    if ((host & mask) == block.mBase) return false;
  }
  return true;
}

bool amIsGlobalIPv6(std::string_view address) {
  if (address.size() >= INET6_ADDRSTRLEN) return false;
  char text[INET6_ADDRSTRLEN] = {};
  std::memcpy(text, address.data(), address.size());
  in6_addr parsed{};
  if (::inet_pton(AF_INET6, text, &parsed) != 1) return false;
  const unsigned char* bytes = parsed.s6_addr;
  if ((bytes[0] & 0xe0) != 0x20) return false;
  return !(bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8);
}
