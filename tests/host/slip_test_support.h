#ifndef TESTS_HOST_SLIP_TEST_SUPPORT_H
#define TESTS_HOST_SLIP_TEST_SUPPORT_H

// Builds pointer binary forms and pickup slips byte by byte, independently
// of the library's writer, so the reader's tests can make every kind of
// damaged slip.

#include <prmem.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appcore/buffers/plCodec.h"
#include "platform/xpcom/nsMemory.h"
#include "tests/metainf/sealed_form_test_support.h"

// TestPayload writes the length of `name` in two bytes and that of `extra` in one, so they can
// hold at most 65535 and 255 bytes without the length being cut.
struct TestSlipEntry {
  std::string name;
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  std::int64_t modified = 0;
  std::int64_t expires = 0;
  std::string extra;
  std::uint8_t version = 1;
};

struct TestSlipPointer {
  std::uint8_t version = 1;
  std::string type = "stub";
  std::string location;
  std::string header;
  std::vector<TestSlipEntry> entries;
  // When set, it is written instead of entries.size(), while the entries themselves are still all
  // written.
  std::optional<std::uint16_t> countOverride;  // an entry count that lies
};

inline void PutBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// GCC 12 at -O2 and above takes these range inserts into a vector that
// push_back has grown for copies past the old buffer (false -Warray-bounds
// and -Wstringop-overread inside libstdc++'s reallocation); they are in
// bounds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
inline void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// The order of the writes is the format. Texts carry their length in front and no terminator, so
// one wrong length shifts everything after it.
inline std::vector<std::uint8_t> TestPayload(const TestSlipPointer& pointer) {
  std::vector<std::uint8_t> out;
  out.push_back(pointer.version);
  out.push_back(static_cast<std::uint8_t>(pointer.type.size()));
  PutText(out, pointer.type);
  PutBigEndian(out, pointer.location.size(), 2);
  PutText(out, pointer.location);
  PutBigEndian(out, pointer.header.size(), 2);
  PutText(out, pointer.header);
  PutBigEndian(out, pointer.countOverride.value_or(static_cast<std::uint16_t>(pointer.entries.size())),
               2);
  for (const TestSlipEntry& entry : pointer.entries) {
    out.push_back(entry.version);
    PutBigEndian(out, entry.name.size(), 2);
    PutText(out, entry.name);
    PutBigEndian(out, entry.size, 4);
    PutBigEndian(out, entry.count, 4);
    PutBigEndian(out, static_cast<std::uint64_t>(entry.modified), 8);
    PutBigEndian(out, static_cast<std::uint64_t>(entry.expires), 8);
    out.push_back(static_cast<std::uint8_t>(entry.extra.size()));
    PutText(out, entry.extra);
  }
  return out;
}

// The 5-byte prefix (tag, big-endian length) and the body.
inline std::vector<std::uint8_t> TestForm(std::uint8_t tag, const std::vector<std::uint8_t>& body,
                                          std::optional<std::uint32_t> declared = {}) {
  std::vector<std::uint8_t> out{tag};
  PutBigEndian(out, declared.value_or(static_cast<std::uint32_t>(body.size())), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

inline std::vector<std::uint8_t> TestRawDeflate(const std::vector<std::uint8_t>& data) {
  // Negative window bits ask zlib for bare deflate data, without a header or checksum.
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case, so a single call with Z_FINISH is enough.
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The armor: begin marker, upper-case Base32 in lines of 41, end marker.
inline std::string TestArmor(const std::vector<std::uint8_t>& bytes,
                             const std::string& lineBreak = "\r\n") {
  // The encoder allocates the text, which is copied into a string and then released with PR_Free.
  char* encoded = PL_Base32EncodeSpecial(bytes.data(), static_cast<PRUint32>(bytes.size()), 1,
                                         nullptr);
  std::string symbols = encoded ? encoded : "";
  PR_Free(encoded);
  std::string slip = "[BEGIN AMBREL DOVRANE PICKUP SLIP]" + lineBreak;
  // The last line may be shorter: 100 symbols give lines of 41, 41 and 18.
  for (std::size_t at = 0; at < symbols.size(); at += 41) {
    slip += symbols.substr(at, 41) + lineBreak;
  }
  return slip + "[END AMBREL DOVRANE PICKUP SLIP]";
}

// The slip of `pointer` (whose first entry should carry
// TestEmptyCheckRecord at the front of its extra data) as this program's
// sender writes it: sealed, raw or deflated.
inline std::string TestSealedSlip(const TestSlipPointer& pointer, bool deflated) {
  std::vector<std::uint8_t> raw = TestForm(11, TestPayload(pointer));
  TestSealRawForm(raw);
  if (!deflated) return TestArmor(raw);
  return TestArmor(TestForm(8, TestRawDeflate(std::vector<std::uint8_t>(raw.begin() + 5, raw.end()))));
}

// Entry 2 gets size 1002, count 3 and a time two seconds into 2026. Each expiry is 14 days after
// the entry's own time.
inline TestSlipPointer TestPointerWithEntries(std::size_t count) {
  TestSlipPointer pointer;
  pointer.location = "pickup://peer.example/parcels/holiday.stub";
  for (std::size_t i = 0; i < count; ++i) {
    TestSlipEntry entry;
    entry.name = "photo-" + std::to_string(i) + ".jpg";
    entry.size = static_cast<std::uint32_t>(1000 + i);
    entry.count = static_cast<std::uint32_t>(1 + i % 3);
    entry.modified = 1767225600000000LL + static_cast<std::int64_t>(i) * 1000000;  // 2026-01-01
    entry.expires = entry.modified + 14LL * 86400 * 1000000;
    pointer.entries.push_back(entry);
  }
  return pointer;
}

#endif
