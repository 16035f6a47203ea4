#ifndef AM_BYTE_RANGE_H
#define AM_BYTE_RANGE_H

#include <cstdint>
#include <string_view>

// What a request's Range header asks of a file of `size` bytes.
struct amByteRange {
  enum Kind {
    kWhole,          // no usable Range: the whole file, 200
    kPart,           // one satisfiable range: 206
    kUnsatisfiable,  // a range that starts past the end: 416
  };
  Kind mKind = kWhole;
  std::int64_t mStart = 0;   // first byte (kPart)
  std::int64_t mLength = 0;  // bytes from mStart (kPart)
};

// Reads "bytes=FIRST-LAST", "bytes=FIRST-" or "bytes=-SUFFIX" (blanks
// around the parts allowed, LAST past the end cut to the end). A header
// that is absent, of another unit or malformed is ignored (kWhole), as HTTP
// lets a server do; so is a request for several ranges, which is answered
// with the whole file. A range that starts at or past the end, a suffix of
// 0 bytes, and any range of an empty file are unsatisfiable.
amByteRange amParseByteRange(std::string_view header, std::int64_t size);

#endif
