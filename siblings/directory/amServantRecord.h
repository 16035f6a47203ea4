#ifndef AM_SERVANT_RECORD_H
#define AM_SERVANT_RECORD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a servant publishes in the directory: its public key, where it can be
// reached now, and for how long that holds, signed by the servant's own key.
//
// Layout, version 1 (integers big-endian, no padding):
//
//   offset  size  field
//        0     3  magic "dSR"
//        3     1  version (1)
//        4     8  sequence: larger is newer
//       12     8  valid until, seconds since 1970-01-01 00:00 UTC
//       20     2  K, length of the public key (1..kMaxRecordKeySize)
//       22     K  the public key: DER SubjectPublicKeyInfo (ECDSA P-256)
//     22+K     1  N, endpoint count (1..kMaxRecordEndpoints)
//              …  N endpoints: family (4 or 6), address (4 or 16 bytes),
//                 port (2 bytes, 1..65535)
//              2  S, length of the signature (1..kMaxRecordSignatureSize)
//              S  signature: ECDSA with SHA-256 (DER), by the key above, over
//                 kRecordSignatureLabel (with its terminating zero byte)
//                 followed by every byte of the record before S
//
// Nothing may follow the signature. A P-256 record is about 194 bytes with
// one IPv4 endpoint and at most 340 with eight IPv6 ones (the field bounds
// allow 593); kMaxRecordSize bounds what a reader accepts whatever the
// fields say.
inline constexpr char kRecordMagic[3] = {'d', 'S', 'R'};
inline constexpr std::uint8_t kRecordVersion = 1;
inline constexpr std::size_t kMaxRecordSize = 1024;
inline constexpr std::size_t kMaxRecordEndpoints = 8;
inline constexpr std::size_t kMaxRecordKeySize = 256;
inline constexpr std::size_t kMaxRecordSignatureSize = 160;
inline constexpr char kRecordSignatureLabel[] = "dovrane servant record v1";

// One address where the servant listens.
struct amRecordEndpoint {
  std::uint8_t mFamily = 4;                 // 4 or 6
  std::array<std::uint8_t, 16> mAddress{};  // the first 4 bytes for IPv4
  std::uint16_t mPort = 0;                  // host byte order

  bool operator==(const amRecordEndpoint&) const = default;
};

struct amServantRecord {
  std::uint64_t mSequence = 0;
  std::uint64_t mValidUntil = 0;  // seconds since 1970 UTC
  std::string mPublicKey;         // DER SubjectPublicKeyInfo
  std::vector<amRecordEndpoint> mEndpoints;
  std::string mSignature;  // DER ECDSA signature

  bool operator==(const amServantRecord&) const = default;
};

// The bytes the signature covers: the label and the record up to the
// signature's length. Empty when the fields break a bound of the layout
// (no key or one too long, no endpoint or too many, a family other than 4
// or 6, port 0).
std::string amRecordSignedBytes(const amServantRecord& record);

// The whole record. Empty when the fields break a bound of the layout,
// including an empty or too long signature.
std::string amEncodeServantRecord(const amServantRecord& record);

// Reads a record; nothing when `bytes` is not one record of this version
// within every bound (a short or long field, trailing bytes, more than
// kMaxRecordSize). The signature is not checked here.
std::optional<amServantRecord> amDecodeServantRecord(std::string_view bytes);

// Parses "192.0.2.7" or "2001:db8::1" with a port; false for anything else.
bool amMakeRecordEndpoint(std::string_view address, std::uint16_t port, amRecordEndpoint& endpoint);
// "192.0.2.7" or "2001:db8::1".
std::string amRecordEndpointAddress(const amRecordEndpoint& endpoint);

#endif
