/*
 * Checks the calls that read and write through a PLIOVector, which joins a caller's buffer with a
 * length, a capacity, a read offset and an error flag. Writes append at length and move it, reads
 * start at offset and move that, so values come back in the order they were written. A write that
 * does not fit sets the error flag, and later writes then store nothing until the vector is
 * cleared or initialised again. The fixture fills the buffer with a marker byte before use, which
 * lets a test prove that a refused call left the memory alone.
 */
#include "appcore/buffers/plIOVector.h"

#include <gtest/gtest.h>
#include <prmem.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A vector over a small buffer that starts out filled with a marker byte, so
// a test sees exactly which bytes a call stored.
class IOVectorTest : public ::testing::Test {
 protected:
  // Nonzero on purpose: a reader answers 0 when it fails, so a value read from marker bytes cannot
  // be mistaken for a failure.
  static constexpr PRUint8 kMarker = 0xAA;

  // The vector keeps a raw pointer into `bytes`, so `bytes` must not be resized after this without
  // opening again. The length argument makes the first marker bytes count as data. A failed ASSERT
  // here leaves only this helper, not the test that called it.
  void Open(PRInt32 capacity, PRInt32 length = 0) {
    bytes.assign(static_cast<size_t>(capacity), kMarker);
    ASSERT_EQ(PL_InitIOVector(&vector, bytes.data(), length, capacity), 0);
  }

  // Owns the text PL_ReadStringFromBuffer hands out.
  std::string ReadString() {
    char* text = PL_ReadStringFromBuffer(&vector);
    EXPECT_NE(text, nullptr);
    std::string result = text != nullptr ? text : "";
    PR_Free(text);
    return result;
  }

  std::vector<PRUint8> bytes;
  PLIOVector vector{};
};

TEST_F(IOVectorTest, InitRefusesNullArgumentsAndResetsState) {
  PRUint8 buffer[4];
  EXPECT_EQ(PL_InitIOVector(nullptr, buffer, 0, 4), -1);
  // Stale values are planted first, so that the refused call can be seen to keep them and the
  // accepted one to reset them.
  vector.error = 1;
  vector.offset = 7;
  EXPECT_EQ(PL_InitIOVector(&vector, nullptr, 0, 4), -1);
  EXPECT_EQ(vector.offset, 7) << "a refused init changes nothing";
  EXPECT_EQ(PL_InitIOVectorWithOffset(&vector, nullptr, 0, 0, 4), -1);

  EXPECT_EQ(PL_InitIOVector(&vector, buffer, 2, 4), 0);
  EXPECT_EQ(vector.buffer, buffer);
  EXPECT_EQ(vector.length, 2);
  EXPECT_EQ(vector.capacity, 4);
  EXPECT_EQ(vector.offset, 0);
  EXPECT_EQ(vector.error, 0);
}

TEST_F(IOVectorTest, InitWithOffsetFlagsOffsetsBeyondCapacityAsUnsigned) {
  struct Case {
    PRInt32 offset;
    PRUint8 error;
  };
  // An offset equal to the capacity is allowed, one beyond it is not. Compared as unsigned, -1
  // becomes the largest 32-bit value and is flagged as well. The init call still returns 0 in the
  // flagged cases, so a caller learns of the problem only from the error field.
  const Case cases[] = {{0, 0}, {8, 0}, {9, 1}, {-1, 1}, {PR_INT32_MAX, 1}};
  PRUint8 buffer[8];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(PL_InitIOVectorWithOffset(&vector, buffer, c.offset, 0, 8), 0);
    EXPECT_EQ(vector.offset, c.offset);
    EXPECT_EQ(vector.error, c.error);
  }
}

TEST_F(IOVectorTest, OffsetBeyondCapacityBlocksWritesUntilCleared) {
  Open(8);
  // Length is 0 and all 8 bytes are free, so it is the error flag alone that stops the writes
  // below.
  ASSERT_EQ(PL_InitIOVectorWithOffset(&vector, bytes.data(), 9, 0, 8), 0);
  EXPECT_EQ(PL_WriteToIOVector(&vector, "x", 1), -1);
  PL_WriteByteToBuffer(&vector, 1);
  EXPECT_EQ(bytes[0], kMarker);

  ASSERT_EQ(PL_ClearIOVector(&vector), 0);
  EXPECT_EQ(PL_WriteToIOVector(&vector, "x", 1), 0);
  EXPECT_EQ(bytes[0], 'x');
}

TEST_F(IOVectorTest, ClearZeroesTheWholeBuffer) {
  // Only 4 of the 16 bytes count as data, which shows that clearing goes by capacity and not by
  // length.
  Open(16, 4);
  vector.offset = 2;
  vector.error = 1;
  EXPECT_EQ(PL_ClearIOVector(&vector), 0);
  EXPECT_EQ(bytes, std::vector<PRUint8>(16, 0)) << "beyond length too";
  EXPECT_EQ(vector.length, 0);
  EXPECT_EQ(vector.offset, 0);
  EXPECT_EQ(vector.error, 0);
  EXPECT_EQ(PL_ClearIOVector(nullptr), -1);
}

TEST_F(IOVectorTest, IntegerWritersStoreTheirByteOrder) {
  struct Case {
    const char* name;
    void (*write)(PLIOVector*);
    std::vector<PRUint8> expected;
  };
  // The bytes of each multi-byte value differ from one another, so a swapped pair shows up. The
  // plain names store the highest byte first, the names with an extra "l" the lowest first.
  const Case cases[] = {
      {"byte", [](PLIOVector* v) { PL_WriteByteToBuffer(v, 0x81); }, {0x81}},
      {"char", [](PLIOVector* v) { PL_WriteCharToBuffer(v, 0x7F); }, {0x7F}},
      {"word", [](PLIOVector* v) { PL_WriteWordToBuffer(v, 0x0102); }, {1, 2}},
      {"dword", [](PLIOVector* v) { PL_WriteDoubleWordToBuffer(v, 0x01020304); }, {1, 2, 3, 4}},
      {"qword", [](PLIOVector* v) { PL_WriteQuadWordToBuffer(v, 0x0102030405060708ull); },
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"lword", [](PLIOVector* v) { PL_WriteLWordToBuffer(v, 0x0102); }, {2, 1}},
      {"ldword", [](PLIOVector* v) { PL_WriteLDoubleWordToBuffer(v, 0x01020304); }, {4, 3, 2, 1}},
      {"lqword", [](PLIOVector* v) { PL_WriteLQuadWordToBuffer(v, 0x0102030405060708ull); },
       {8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The longest case uses 1 + 8 = 9 of the 12 bytes, so there is a marker byte after the value
    // to check in each case.
    Open(12);
    PL_WriteByteToBuffer(&vector, 0xEE);  // the value goes after existing data
    c.write(&vector);
    EXPECT_EQ(vector.error, 0);
    ASSERT_EQ(vector.length, static_cast<PRInt32>(1 + c.expected.size()));
    EXPECT_EQ(bytes[0], 0xEE);
    EXPECT_EQ(std::vector<PRUint8>(bytes.begin() + 1, bytes.begin() + vector.length), c.expected);
    EXPECT_EQ(bytes[static_cast<size_t>(vector.length)], kMarker);
  }
}

TEST_F(IOVectorTest, IntegerReadersUndoTheWriters) {
  Open(64);
  // Most of these values have their top bit set, which would expose a sign extension while the
  // bytes are put together again. The reads below must keep the order of the writes, as both sides
  // only move forward.
  PL_WriteByteToBuffer(&vector, 0xFE);
  PL_WriteWordToBuffer(&vector, 0xBEEF);
  PL_WriteDoubleWordToBuffer(&vector, 0xDEADBEEF);
  PL_WriteQuadWordToBuffer(&vector, 0xF102030405060708ull);
  PL_WriteLWordToBuffer(&vector, 0xCAFE);
  PL_WriteLDoubleWordToBuffer(&vector, 0x80706050);
  PL_WriteLQuadWordToBuffer(&vector, 0x8877665544332211ull);
  PL_WriteCharToBuffer(&vector, 'z');
  ASSERT_EQ(vector.error, 0);
  ASSERT_EQ(vector.length, 1 + 2 + 4 + 8 + 2 + 4 + 8 + 1);

  EXPECT_EQ(PL_ReadByteFromBuffer(&vector), 0xFE);
  EXPECT_EQ(PL_ReadWordFromBuffer(&vector), 0xBEEF);
  EXPECT_EQ(PL_ReadDoubleWordFromBuffer(&vector), 0xDEADBEEFu);
  EXPECT_EQ(PL_ReadQuadWordFromBuffer(&vector), 0xF102030405060708ull);
  EXPECT_EQ(PL_ReadLWordFromBuffer(&vector), 0xCAFE);
  EXPECT_EQ(PL_ReadLDoubleWordFromBuffer(&vector), 0x80706050u);
  EXPECT_EQ(PL_ReadLQuadWordFromBuffer(&vector), 0x8877665544332211ull);
  EXPECT_EQ(PL_ReadCharFromBuffer(&vector), 'z');
  EXPECT_EQ(vector.offset, vector.length);
}

TEST_F(IOVectorTest, ReadsPastTheDataAnswerZeroAndKeepTheCursor) {
  struct Case {
    const char* name;
    PRInt32 width;
    PRUint64 (*read)(PLIOVector*);
  };
  const Case cases[] = {
      {"byte", 1, [](PLIOVector* v) -> PRUint64 { return PL_ReadByteFromBuffer(v); }},
      {"word", 2, [](PLIOVector* v) -> PRUint64 { return PL_ReadWordFromBuffer(v); }},
      {"dword", 4, [](PLIOVector* v) -> PRUint64 { return PL_ReadDoubleWordFromBuffer(v); }},
      {"qword", 8, [](PLIOVector* v) -> PRUint64 { return PL_ReadQuadWordFromBuffer(v); }},
      {"lword", 2, [](PLIOVector* v) -> PRUint64 { return PL_ReadLWordFromBuffer(v); }},
      {"ldword", 4, [](PLIOVector* v) -> PRUint64 { return PL_ReadLDoubleWordFromBuffer(v); }},
      {"lqword", 8, [](PLIOVector* v) -> PRUint64 { return PL_ReadLQuadWordFromBuffer(v); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte short of the width, behind a consumed byte.
    Open(16, c.width);
    // With length equal to the width and one byte consumed, a dword has 3 bytes left. The buffer
    // itself holds 16, so the refusal must come from length and not from capacity. Since 0 is also
    // a valid value, the unmoved offset is what tells a failed read from a real zero.
    vector.offset = 1;
    EXPECT_EQ(c.read(&vector), 0u);
    EXPECT_EQ(vector.offset, 1);
    EXPECT_EQ(c.read(nullptr), 0u);
    // Exactly the width left: the marker bytes come back.
    vector.offset = 0;
    EXPECT_NE(c.read(&vector), 0u);
    EXPECT_EQ(vector.offset, c.width);
  }
}

TEST_F(IOVectorTest, WriteThatDoesNotFitIsStickyAndStillMovesLength) {
  Open(3);
  // Four bytes into three: no part of the value is stored, yet length ends at the capacity. After
  // a failure length is therefore no count of stored bytes.
  PL_WriteDoubleWordToBuffer(&vector, 0x01020304);
  EXPECT_EQ(vector.error, 1);
  EXPECT_EQ(vector.length, 3);
  EXPECT_EQ(bytes, std::vector<PRUint8>(3, kMarker)) << "nothing stored";

  PL_WriteByteToBuffer(&vector, 9);
  EXPECT_EQ(bytes, std::vector<PRUint8>(3, kMarker));
  // Once the flag is set even a write of 0 bytes reports failure, so a caller may check only the
  // last result of a series.
  for (PRInt32 size : {0, 1, 5}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(PL_WriteToIOVector(&vector, "abcde", size), -1);
  }
  EXPECT_EQ(PL_WriteStringToBuffer(&vector, ""), -1);
  EXPECT_EQ(bytes, std::vector<PRUint8>(3, kMarker));
}

TEST_F(IOVectorTest, WriteAfterErrorAdvancesLengthWhenItWouldHaveFitted) {
  Open(8);
  vector.error = 1;
  // With the flag already set, length still counts 2 and then 3 more bytes although none of them
  // is stored.
  PL_WriteWordToBuffer(&vector, 0x0102);
  EXPECT_EQ(vector.length, 2);
  EXPECT_EQ(PL_WriteToIOVector(&vector, "abc", 3), -1);
  EXPECT_EQ(vector.length, 5);
  EXPECT_EQ(bytes, std::vector<PRUint8>(8, kMarker));
}

TEST_F(IOVectorTest, BlockWritesAppendAndRefuseBadArguments) {
  Open(8);
  EXPECT_EQ(PL_WriteToIOVector(&vector, "ab", 2), 0);
  EXPECT_EQ(PL_WriteToIOVector(&vector, "cd", 2), 0);
  EXPECT_EQ(vector.length, 4);
  EXPECT_EQ(std::memcmp(bytes.data(), "abcd", 4), 0);

  // There are two kinds of -1: a bad argument leaves the vector usable, while data that does not
  // fit sets the sticky flag, as the last write below does.
  EXPECT_EQ(PL_WriteToIOVector(nullptr, "x", 1), -1);
  EXPECT_EQ(PL_WriteToIOVector(&vector, nullptr, 1), -1);
  EXPECT_EQ(PL_WriteToIOVector(&vector, "x", -1), -1);
  EXPECT_EQ(vector.length, 4);
  EXPECT_EQ(vector.error, 0) << "refused arguments leave the vector alone";

  // Exactly filling the rest is fine; one byte more is not.
  EXPECT_EQ(PL_WriteToIOVector(&vector, "efgh", 4), 0);
  EXPECT_EQ(PL_WriteToIOVector(&vector, "i", 1), -1);
  EXPECT_EQ(vector.error, 1);
  EXPECT_EQ(std::memcmp(bytes.data(), "abcdefgh", 8), 0);
}

TEST_F(IOVectorTest, StringWritesIncludeTheTerminator) {
  Open(8);
  EXPECT_EQ(PL_WriteStringToBuffer(&vector, "hi"), 0);
  // A null string is written as an empty one, a single zero byte: 3 bytes for "hi" and 1 more make
  // the length of 4.
  EXPECT_EQ(PL_WriteStringToBuffer(&vector, nullptr), 0);
  EXPECT_EQ(vector.length, 4);
  EXPECT_EQ(std::memcmp(bytes.data(), "hi\0\0", 4), 0);
  EXPECT_EQ(PL_WriteStringToBuffer(&vector, "long"), -1) << "5 bytes into 4";
  EXPECT_EQ(vector.error, 1);
}

TEST_F(IOVectorTest, BlockReadsCutAtTheData) {
  Open(16, 0);
  ASSERT_EQ(PL_WriteToIOVector(&vector, "0123456789", 10), 0);
  vector.offset = 6;
  char out[16] = {};
  EXPECT_EQ(PL_ReadFromIOVector(out, 10, &vector), 4);
  EXPECT_EQ(std::string(out, 4), "6789");
  EXPECT_EQ(vector.offset, vector.length);
  EXPECT_EQ(PL_ReadFromIOVector(out, 10, &vector), 0);

  vector.offset = 0;
  EXPECT_EQ(PL_ReadFromIOVector(out, 3, &vector), 3);
  EXPECT_EQ(vector.offset, 3);
  EXPECT_EQ(PL_ReadFromIOVector(out, 0, &vector), 0);

  // Length minus offset would be 10 - 12 = -2 here; the call must answer 0 and leave the offset
  // where it is.
  vector.offset = 12;  // past the data: nothing, and no negative count
  EXPECT_EQ(PL_ReadFromIOVector(out, 4, &vector), 0);
  EXPECT_EQ(vector.offset, 12);

  EXPECT_EQ(PL_ReadFromIOVector(nullptr, 1, &vector), -1);
  EXPECT_EQ(PL_ReadFromIOVector(out, 1, nullptr), -1);
}

TEST_F(IOVectorTest, OutOfOrderFieldsNeverLeaveTheBuffer) {
  Open(4, 4);
  vector.offset = -2;
  char out[8];
  EXPECT_EQ(PL_ReadFromIOVector(out, 4, &vector), 0);
  EXPECT_EQ(PL_ReadWordFromBuffer(&vector), 0);
  EXPECT_EQ(vector.offset, -2);

  vector.offset = 2;
  // The limit is the smaller of length and capacity: from offset 2 in a 4-byte buffer only 2 of
  // the 8 requested bytes can come.
  vector.length = 100;  // claims more data than the buffer holds
  EXPECT_EQ(PL_ReadFromIOVector(out, 8, &vector), 2);
  EXPECT_EQ(PL_ReadDoubleWordFromBuffer(&vector), 0u);

  // A negative length would put the write in front of the buffer, so it is treated as a write that
  // does not fit.
  vector.length = -3;
  PL_WriteByteToBuffer(&vector, 1);
  EXPECT_EQ(vector.error, 1);
  EXPECT_EQ(bytes, std::vector<PRUint8>(4, kMarker));
}

TEST_F(IOVectorTest, StringReadsStopAtZeroOrFFAndConsumeIt) {
  for (PRUint8 terminator : {PRUint8{0}, PRUint8{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(terminator));
    const PRUint8 data[] = {'a', 'b', 'c', terminator, 'd', 'e', 'f'};
    // The terminator at index 3 is skipped, which puts the offset at 4. The second text has no
    // terminator and ends with the data at 7. After that the call still hands out an allocated
    // empty text, not null.
    Open(sizeof data);
    ASSERT_EQ(PL_WriteToIOVector(&vector, data, sizeof data), 0);
    EXPECT_EQ(ReadString(), "abc");
    EXPECT_EQ(vector.offset, 4) << "at the first byte of \"def\"";
    EXPECT_EQ(ReadString(), "def") << "the end of the data ends the text too";
    EXPECT_EQ(vector.offset, 7);
    EXPECT_EQ(ReadString(), "") << "nothing left: an empty text";
  }
}

TEST_F(IOVectorTest, StringReadsTakeAtMost128Bytes) {
  Open(200);
  std::vector<PRUint8> data(200);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<PRUint8>('A' + i % 26);
  }
  ASSERT_EQ(PL_WriteToIOVector(&vector, data.data(), 200), 0);
  // Of 200 bytes the first read takes 128 and the second the other 72, so a long text arrives in
  // pieces with no sign that it was cut.
  const std::string first = ReadString();
  EXPECT_EQ(first, std::string(data.begin(), data.begin() + 128));
  EXPECT_EQ(vector.offset, 128);
  EXPECT_EQ(ReadString().size(), 72u);

  // A terminator right after 128 bytes is not consumed with them.
  Open(130);
  // A text of exactly 128 bytes leaves its terminator unread, and the next read returns it as an
  // extra empty text before "y" is reached.
  data.assign(128, 'x');
  data.push_back(0);
  data.push_back('y');
  ASSERT_EQ(PL_WriteToIOVector(&vector, data.data(), 130), 0);
  EXPECT_EQ(ReadString().size(), 128u);
  EXPECT_EQ(vector.offset, 128);
  EXPECT_EQ(ReadString(), "");
  EXPECT_EQ(ReadString(), "y");
}

TEST_F(IOVectorTest, StringReadRefusesNullVectorOrBuffer) {
  EXPECT_EQ(PL_ReadStringFromBuffer(nullptr), nullptr);
  // A null result means there is no buffer to read from; a vector that has merely run out of data
  // gives an empty text instead.
  PLIOVector empty{};
  EXPECT_EQ(PL_ReadStringFromBuffer(&empty), nullptr);
}

}  // namespace
