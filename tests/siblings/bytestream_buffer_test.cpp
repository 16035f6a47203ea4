/*
 * Checks a growable byte buffer through its interface, with one look at the concrete class for its
 * capacity. The tests build buffers with the factory function, change them by appending, replacing
 * or reserving, and compare a copied snapshot with an expected vector. Length and room are treated
 * as separate values: reserving or writing directly into the block leaves the length alone.
 * Pointers from GetBuffer() lead into the live block, so they are fetched again after calls that
 * may have moved it.
 */
#include "siblings/bytestream/amByteStreamBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/xpcom/nsCOMPtr.h"

namespace {

// {3c1d0b6e-5a7f-4e21-9b3d-2f6a8c4e1d07}: an interface nobody offers.
constexpr nsIID kUnknownIID = {
    0x3c1d0b6e, 0x5a7f, 0x4e21, {0x9b, 0x3d, 0x2f, 0x6a, 0x8c, 0x4e, 0x1d, 0x07}};

// Uses EXPECT because ASSERT needs a function returning void. After a failed creation the caller
// gets an empty pointer.
nsCOMPtr<amIByteStreamBuffer> NewBuffer() {
  nsCOMPtr<amIByteStreamBuffer> buffer;
  EXPECT_EQ(amByteStreamBuffer_Create(nullptr, NS_GET_IID(amIByteStreamBuffer),
                                      getter_AddRefs(buffer)),
            NS_OK);
  return buffer;
}

// Copies the bytes out, so the snapshot stays valid when the buffer grows later. The early return
// avoids building a range from the null pointer that an empty buffer may give.
std::vector<PRUint8> Contents(amIByteStreamBuffer* buffer) {
  PRUint32 length = 0;
  PRUint8* bytes = nullptr;
  EXPECT_EQ(buffer->GetLength(&length), NS_OK);
  EXPECT_EQ(buffer->GetBuffer(&bytes), NS_OK);
  if (length == 0) return {};
  return std::vector<PRUint8>(bytes, bytes + length);
}

// Values step by 7 and wrap at 256, so seed 1 gives 1, 8, 15 and so on. As 7 is odd, a value comes
// back only after 256 bytes, which makes shifted or misplaced bytes show up.
std::vector<PRUint8> Pattern(size_t size, PRUint8 seed) {
  std::vector<PRUint8> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<PRUint8>(seed + i * 7);
  return bytes;
}

TEST(ByteStreamBufferTest, StartsEmpty) {
  auto buffer = NewBuffer();
  ASSERT_TRUE(buffer);
  EXPECT_TRUE(Contents(buffer).empty());
  // Starts as a non-null address, so the null seen afterwards must come from the call.
  PRUint8* bytes = reinterpret_cast<PRUint8*>(&bytes);
  EXPECT_EQ(buffer->GetBuffer(&bytes), NS_OK);
  EXPECT_EQ(bytes, nullptr);
}

TEST(ByteStreamBufferTest, AppendsAccumulateInOrder) {
  auto buffer = NewBuffer();
  std::vector<PRUint8> expected;
  // Piece sizes cross the first growth steps and one large jump.
  for (size_t size : {1u, 63u, 1u, 200u, 0u, 5000u, 70000u, 3u}) {
    SCOPED_TRACE(size);
    // The seed is the length so far, cut to a byte: the first four pieces start at 0, 1, 64 and
    // 65. Pieces put in the wrong order would therefore not match.
    const auto piece = Pattern(size, static_cast<PRUint8>(expected.size()));
    ASSERT_EQ(buffer->AppendBytes(piece.data(), static_cast<PRUint32>(piece.size())), NS_OK);
    expected.insert(expected.end(), piece.begin(), piece.end());
    // Compares everything held after each step, so bytes damaged by a growth copy are noticed at
    // the size that caused it.
    ASSERT_EQ(Contents(buffer), expected);
  }
}

TEST(ByteStreamBufferTest, AppendsGrowTheRoomGeometrically) {
  auto buffer = NewBuffer();
  // Capacity() is reached through the concrete class. The cast relies on the factory having built
  // exactly that class.
  auto* concrete = static_cast<amByteStreamBuffer*>(buffer.get());
  const PRUint8 byte = 0x5a;
  PRUint32 last = 0;
  int growths = 0;
  constexpr PRUint32 kAppends = 1u << 20;
  for (PRUint32 i = 1; i <= kAppends; ++i) {
    ASSERT_EQ(buffer->AppendBytes(&byte, 1), NS_OK);
    const PRUint32 capacity = concrete->Capacity();
    ASSERT_GE(capacity, i);
    // Never more than twice what is held (plus the first small block).
    ASSERT_LE(capacity, 2 * i + 64) << i;
    // A changed capacity marks one reallocation. Doubling from a first block of 64 bytes would
    // reach 2 to the 20th in 14 further steps, within the limit of 20 below.
    if (capacity != last) ++growths;
    last = capacity;
  }
  // Growing by a constant step would take thousands of steps, each one a copy.
  EXPECT_LE(growths, 20);
  PRUint32 length = 0;
  buffer->GetLength(&length);
  EXPECT_EQ(length, kAppends);
}

TEST(ByteStreamBufferTest, AppendOfItsOwnBytesSurvivesGrowth) {
  auto buffer = NewBuffer();
  const auto start = Pattern(64, 1);
  ASSERT_EQ(buffer->AppendBytes(start.data(), 64), NS_OK);
  std::vector<PRUint8> expected = start;
  for (int round = 0; round < 6; ++round) {
    // The source of each append is the buffer's own block. When the append has to grow, the old
    // block must stay readable until its bytes are copied. Six rounds of doubling take the length
    // from 64 to 4096.
    PRUint8* bytes = nullptr;
    PRUint32 length = 0;
    buffer->GetBuffer(&bytes);
    buffer->GetLength(&length);
    ASSERT_EQ(buffer->AppendBytes(bytes, length), NS_OK);
    expected.insert(expected.end(), expected.begin(), expected.end());
  }
  EXPECT_EQ(Contents(buffer), expected);
}

TEST(ByteStreamBufferTest, WriteBytesReplacesTheContents) {
  auto buffer = NewBuffer();
  const auto longer = Pattern(1000, 3);
  const auto shorter = Pattern(10, 9);
  ASSERT_EQ(buffer->AppendBytes(longer.data(), 1000), NS_OK);
  // A shorter write over a longer content must also cut the length to 10, or the old tail would
  // still be visible.
  ASSERT_EQ(buffer->WriteBytes(shorter.data(), 10), NS_OK);
  EXPECT_EQ(Contents(buffer), shorter);
  ASSERT_EQ(buffer->WriteBytes(longer.data(), 1000), NS_OK);
  EXPECT_EQ(Contents(buffer), longer);
  // Writing its own tail moves it to the front.
  PRUint8* bytes = nullptr;
  buffer->GetBuffer(&bytes);
  // Source bytes 500 to 999 belong to the block being overwritten, so they must be moved before
  // the old content is given up.
  ASSERT_EQ(buffer->WriteBytes(bytes + 500, 500), NS_OK);
  EXPECT_EQ(Contents(buffer), std::vector<PRUint8>(longer.begin() + 500, longer.end()));
  // Null is accepted when the count is zero and empties the buffer.
  ASSERT_EQ(buffer->WriteBytes(nullptr, 0), NS_OK);
  EXPECT_TRUE(Contents(buffer).empty());
  // Appends then go on from the new end.
  ASSERT_EQ(buffer->AppendBytes(shorter.data(), 10), NS_OK);
  EXPECT_EQ(Contents(buffer), shorter);
}

TEST(ByteStreamBufferTest, SetCapacityKeepsLengthAndAllowsDirectWrites) {
  auto buffer = NewBuffer();
  const auto head = Pattern(5, 40);
  ASSERT_EQ(buffer->AppendBytes(head.data(), 5), NS_OK);
  ASSERT_EQ(buffer->SetCapacity(4096), NS_OK);
  EXPECT_EQ(Contents(buffer), head);

  PRUint8* bytes = nullptr;
  ASSERT_EQ(buffer->GetBuffer(&bytes), NS_OK);
  ASSERT_NE(bytes, nullptr);
  // The reserved room is there and reads as zero until written.
  for (PRUint32 i = 5; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // 5 + 4091 is 4096, so this fills the reserved room to its last byte. The length stays 5,
  // because direct writes do not report themselves.
  std::memset(bytes + 5, 0xAB, 4091);
  PRUint32 length = 0;
  buffer->GetLength(&length);
  EXPECT_EQ(length, 5u);

  // Room never shrinks and the block stays where it is.
  ASSERT_EQ(buffer->SetCapacity(10), NS_OK);
  ASSERT_EQ(buffer->SetCapacity(0), NS_OK);
  PRUint8* again = nullptr;
  buffer->GetBuffer(&again);
  // An equal address means pointers fetched earlier remain usable, and the 0xAB in the last byte
  // shows that smaller requests did not clear the room.
  EXPECT_EQ(again, bytes);
  EXPECT_EQ(again[4095], 0xAB);
  EXPECT_EQ(Contents(buffer), head);
}

TEST(ByteStreamBufferTest, RefusesBadArguments) {
  auto buffer = NewBuffer();
  EXPECT_EQ(buffer->GetLength(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(buffer->GetBuffer(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(buffer->AppendBytes(nullptr, 1), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(buffer->WriteBytes(nullptr, 1), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(buffer->AppendBytes(nullptr, 0), NS_OK);

  // A length past 32 bits cannot be held; nothing is read or changed.
  const PRUint8 byte = 7;
  ASSERT_EQ(buffer->AppendBytes(&byte, 1), NS_OK);
  // 1 + 4294967295 is 4294967296, which wraps to 0 in 32 bits and would look like a tiny request.
  // The sum has to be checked before copying, as the source is a single byte.
  EXPECT_EQ(buffer->AppendBytes(&byte, std::numeric_limits<PRUint32>::max()),
            NS_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(Contents(buffer), std::vector<PRUint8>{7});
}

TEST(ByteStreamBufferTest, AnswersItsInterfacesOnly) {
  auto buffer = NewBuffer();
  nsCOMPtr<nsISupports> identity;
  ASSERT_EQ(buffer->QueryInterface(NS_GET_IID(nsISupports), getter_AddRefs(identity)), NS_OK);
  // The identity pointer is the buffer's own base address, and querying back from it must lead to
  // the same interface pointer.
  EXPECT_EQ(identity.get(), static_cast<nsISupports*>(buffer.get()));

  nsCOMPtr<amIByteStreamBuffer> same = do_QueryInterface(identity);
  EXPECT_EQ(same.get(), buffer.get());

  void* other = &other;
  EXPECT_EQ(buffer->QueryInterface(kUnknownIID, &other), NS_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(buffer->QueryInterface(NS_GET_IID(nsISupports), nullptr), NS_ERROR_NULL_POINTER);
}

TEST(ByteStreamBufferTest, ConstructorRefusesAggregationAndUnknownInterfaces) {
  auto outer = NewBuffer();
  void* result = &result;
  // The outer object just has to be non-null here. The refusal also clears `result`, which started
  // non-null.
  EXPECT_EQ(amByteStreamBuffer_Create(outer, NS_GET_IID(amIByteStreamBuffer), &result),
            NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(result, nullptr);

  result = &result;
  // The refused object is released at once (the leak checker sees it otherwise).
  EXPECT_EQ(amByteStreamBuffer_Create(nullptr, kUnknownIID, &result), NS_NOINTERFACE);
  EXPECT_EQ(result, nullptr);

  EXPECT_EQ(amByteStreamBuffer_Create(nullptr, NS_GET_IID(amIByteStreamBuffer), nullptr),
            NS_ERROR_NULL_POINTER);

  // Creation may ask for the base interface first; the full one is then reached by a query.
  nsCOMPtr<nsISupports> bySupports;
  ASSERT_EQ(amByteStreamBuffer_Create(nullptr, NS_GET_IID(nsISupports),
                                      getter_AddRefs(bySupports)),
            NS_OK);
  nsCOMPtr<amIByteStreamBuffer> asBuffer = do_QueryInterface(bySupports);
  EXPECT_TRUE(asBuffer);
}

TEST(ByteStreamBufferTest, ReferenceCountDestroysAtZero) {
  amIByteStreamBuffer* raw = nullptr;
  // A raw pointer keeps smart pointers from touching the count. The factory hands over one
  // reference, so the first AddRef() answers 2.
  ASSERT_EQ(amByteStreamBuffer_Create(nullptr, NS_GET_IID(amIByteStreamBuffer),
                                      reinterpret_cast<void**>(&raw)),
            NS_OK);
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);
  EXPECT_EQ(raw->Release(), 0u);  // the sanitizer build catches a leak or a double free
}

}  // namespace
