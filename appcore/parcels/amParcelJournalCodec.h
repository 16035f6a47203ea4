#ifndef AM_PARCEL_JOURNAL_CODEC_H
#define AM_PARCEL_JOURNAL_CODEC_H

#include <cstdint>
#include <string>
#include <string_view>

// The fields of a tracker journal record: bytes, little-endian integers and
// length-prefixed byte strings. The reader checks every length against what
// is left, so a record that lies about its sizes ends as a failed read, never
// as a read past its end.
class amJournalWriter {
 public:
  void PutByte(std::uint8_t value) { mBytes.push_back(static_cast<char>(value)); }
  void PutU32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) PutByte(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void PutU64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) PutByte(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  // Bytes as they are, with no length before them.
  void PutRaw(std::string_view bytes) { mBytes.append(bytes); }
  void PutBytes(std::string_view bytes) {
    PutU32(static_cast<std::uint32_t>(bytes.size()));
    mBytes.append(bytes);
  }
  const std::string& Bytes() const { return mBytes; }
  void Clear() { mBytes.clear(); }

 private:
  std::string mBytes;  // the record so far
};

class amJournalReader {
 public:
  explicit amJournalReader(std::string_view bytes) : mRest(bytes) {}

  bool AtEnd() const { return mRest.empty(); }
  bool GetByte(std::uint8_t* value) {
    if (mRest.empty()) return false;
    *value = static_cast<std::uint8_t>(mRest.front());
    mRest.remove_prefix(1);
    return true;
  }
  bool GetU32(std::uint32_t* value) {
    if (mRest.size() < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      *value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(mRest[i])) << (8 * i);
    }
    mRest.remove_prefix(4);
    return true;
  }
  bool GetU64(std::uint64_t* value) {
    if (mRest.size() < 8) return false;
    *value = 0;
    for (int i = 0; i < 8; ++i) {
      *value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(mRest[i])) << (8 * i);
    }
    mRest.remove_prefix(8);
    return true;
  }
  bool GetBytes(std::string_view* bytes) {
    std::uint32_t length = 0;
    if (!GetU32(&length) || length > mRest.size()) return false;
    *bytes = mRest.substr(0, length);
    mRest.remove_prefix(length);
    return true;
  }

 private:
  std::string_view mRest;  // what is not read yet
};

#endif
