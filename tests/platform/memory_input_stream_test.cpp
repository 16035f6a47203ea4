/*
 * Checks nsMemoryInputStream with bytes borrowed from the caller and read in place, and the string
 * stream that copies its text. ReadInPieces drains a stream, both to compare whole contents and to
 * see what a partial read, a refused read or a failing writer left behind. SegmentTaker is the
 * writer for ReadSegments and records addresses as well as bytes, so a copy would show. Borrowed
 * bytes must stay alive until reading is over, since the stream does not own them.
 */
#include "platform/net/nsMemoryInputStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xpcom/nsCOMPtr.h"

namespace {

// Reads the stream to its end in pieces of `chunk` bytes, checking that
// Available counts down with every piece.
std::string ReadInPieces(nsIInputStream* stream, PRUint32 chunk) {
  std::string out;
  std::vector<char> buffer(chunk);
  for (;;) {
    PRUint32 before = 0;
    EXPECT_EQ(stream->Available(&before), NS_OK);
    // Starts at zero each round, so a Read that fails without writing it ends the loop instead of
    // spinning.
    PRUint32 read = 0;
    EXPECT_EQ(stream->Read(buffer.data(), chunk, &read), NS_OK);
    if (read == 0) {
      EXPECT_EQ(before, 0u);
      return out;
    }
    EXPECT_LE(read, chunk);
    // A short read is allowed only at the end: 43 bytes in pieces of 10 must come as 10, 10, 10,
    // 10 and 3, then 0.
    EXPECT_EQ(read, std::min(before, chunk));
    out.append(buffer.data(), read);
  }
}

TEST(MemoryInputStreamTest, ReadsTheBlockInEveryPieceSize) {
  // The length is given because of the zero byte inside; without it the string would stop after 19
  // characters. The piece sizes run from 1 to 44, one more than the block holds.
  const std::string block("The quick brown fox\0jumps over 13 lazy dogs", 43);
  for (PRUint32 chunk = 1; chunk <= block.size() + 1; ++chunk) {
    SCOPED_TRACE(chunk);
    nsCOMPtr<nsMemoryInputStream> borrowed;
    ASSERT_EQ(NS_NewBorrowedInputStream(block.data(), static_cast<PRUint32>(block.size()),
                                        getter_AddRefs(borrowed)),
              NS_OK);
    EXPECT_EQ(ReadInPieces(borrowed, chunk), block);
    nsCOMPtr<nsIInputStream> owned;
    ASSERT_EQ(NS_NewStringInputStream(block, getter_AddRefs(owned)), NS_OK);
    EXPECT_EQ(ReadInPieces(owned, chunk), block);
  }
}

TEST(MemoryInputStreamTest, BorrowedBytesAreReadWhereTheyLie) {
  std::string piece = "aaaaaaaa";
  nsCOMPtr<nsMemoryInputStream> stream;
  ASSERT_EQ(NS_NewBorrowedInputStream(piece.data(), 8, getter_AddRefs(stream)), NS_OK);
  char first[3] = {};
  PRUint32 read = 0;
  ASSERT_EQ(stream->Read(first, 3, &read), NS_OK);
  EXPECT_EQ(std::string(first, read), "aaa");
  // The lender changes its bytes: the stream sees the change (no copy).
  piece.replace(3, 5, "bcdef");
  // Five characters replaced five, so the string kept its buffer and the lent pointer stays valid.
  // Three bytes were already read, which leaves "bcdef" of "aaabcdef".
  EXPECT_EQ(ReadInPieces(stream, 4), "bcdef");

  // The next piece, lent to the same object, reads from its start.
  const std::string next = "next piece";
  stream->Borrow(next.data(), static_cast<PRUint32>(next.size()));
  EXPECT_EQ(ReadInPieces(stream, 64), next);
}

// Takes at most `limit` bytes a call, and fails once it took `failAfter`.
struct SegmentTaker {
  std::string taken;
  std::vector<const char*> where;
  PRUint32 limit = UINT32_MAX;
  std::size_t failAfter = SIZE_MAX;
  static nsresult Take(nsIInputStream*, void* closure, const char* from, PRUint32 toOffset,
                       PRUint32 count, PRUint32* written) {
    auto* self = static_cast<SegmentTaker*>(closure);
    // The offset counts the bytes delivered within one ReadSegments call, not those taken over the
    // writer's whole life.
    EXPECT_EQ(toOffset, self->taken.size() - self->start);
    // Tested before taking, so with a limit of 4 and failAfter 8 two calls take 4 bytes each and
    // the third fails.
    if (self->taken.size() >= self->failAfter) return NS_ERROR_FAILURE;
    *written = std::min(count, self->limit);
    self->where.push_back(from);
    self->taken.append(from, *written);
    return NS_OK;
  }
  // Stays 0 for a fresh taker; one reused for another ReadSegments must first set it to
  // taken.size().
  std::size_t start = 0;  // bytes taken before this ReadSegments
};

TEST(MemoryInputStreamTest, ReadSegmentsLendsTheBytesWhereTheyLie) {
  const std::string block = "0123456789abcdef";
  struct Case {
    const char* label;
    PRUint32 count;      // asked for
    PRUint32 limit;      // what the writer takes a call
    std::size_t failAfter;
    const char* taken;
  };
  const Case cases[] = {
      {"all at once", 100, UINT32_MAX, SIZE_MAX, "0123456789abcdef"},
      {"no more than asked", 5, UINT32_MAX, SIZE_MAX, "01234"},
      {"a writer that takes a little at a time", 100, 3, SIZE_MAX, "0123456789abcdef"},
      {"a writer that fails midway keeps what it took", 100, 4, 8, "01234567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    nsCOMPtr<nsMemoryInputStream> stream;
    ASSERT_EQ(NS_NewBorrowedInputStream(block.data(), static_cast<PRUint32>(block.size()),
                                        getter_AddRefs(stream)),
              NS_OK);
    SegmentTaker taker;
    taker.limit = c.limit;
    taker.failAfter = c.failAfter;
    PRUint32 read = 0;
    // The writer's failure only ends the transfer: the call still returns NS_OK and counts the
    // bytes taken before it. With a limit of 3 the writer is called again until all 16 bytes are
    // gone.
    ASSERT_EQ(stream->ReadSegments(&SegmentTaker::Take, &taker, c.count, &read), NS_OK);
    EXPECT_EQ(taker.taken, c.taken);
    EXPECT_EQ(read, taker.taken.size());
    ASSERT_FALSE(taker.where.empty());
    EXPECT_EQ(taker.where[0], block.data()) << "no copy";
    // What was not taken is read next.
    EXPECT_EQ(ReadInPieces(stream, 64), block.substr(read));
  }
}

TEST(MemoryInputStreamTest, ForgetLeavesTheStreamAtItsEnd) {
  const std::string piece = "lent for one call";
  nsCOMPtr<nsMemoryInputStream> stream;
  ASSERT_EQ(NS_NewBorrowedInputStream(piece.data(), static_cast<PRUint32>(piece.size()),
                                      getter_AddRefs(stream)),
            NS_OK);
  // Unlike Close, this leaves a stream that answers NS_OK with nothing to read.
  stream->Forget();
  // Preset to a nonzero value, so the zero below must have been written by the call.
  PRUint32 available = 9;
  EXPECT_EQ(stream->Available(&available), NS_OK);
  EXPECT_EQ(available, 0u);
  char buffer[8];
  PRUint32 read = 9;
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), NS_OK);
  EXPECT_EQ(read, 0u);
}

TEST(MemoryInputStreamTest, CopiedTextOutlivesItsSource) {
  nsCOMPtr<nsIInputStream> stream;
  {
    std::string text(100, 'q');
    ASSERT_EQ(NS_NewStringInputStream(text, getter_AddRefs(stream)), NS_OK);
    // Overwrites the source before it goes out of scope, so a stream that had merely borrowed it
    // would give z instead of q.
    text.assign(100, 'z');
  }
  EXPECT_EQ(ReadInPieces(stream, 7), std::string(100, 'q'));
}

TEST(MemoryInputStreamTest, ClosedStreamAnswersClosedUntilLentAgain) {
  const std::string piece = "abc";
  nsCOMPtr<nsMemoryInputStream> stream;
  ASSERT_EQ(NS_NewBorrowedInputStream(piece.data(), 3, getter_AddRefs(stream)), NS_OK);
  EXPECT_EQ(stream->Close(), NS_OK);
  EXPECT_EQ(stream->Close(), NS_OK);
  PRUint32 available = 5;
  // A closed stream still writes zero to the count while it reports the error, so no stale number
  // remains.
  EXPECT_EQ(stream->Available(&available), NS_BASE_STREAM_CLOSED);
  EXPECT_EQ(available, 0u);
  char buffer[4];
  PRUint32 read = 5;
  EXPECT_EQ(stream->Read(buffer, 4, &read), NS_BASE_STREAM_CLOSED);
  EXPECT_EQ(read, 0u);
  stream->Borrow(piece.data(), 3);
  EXPECT_EQ(ReadInPieces(stream, 2), "abc");
}

TEST(MemoryInputStreamTest, NullArgumentsAndEmptyBlocks) {
  nsCOMPtr<nsMemoryInputStream> stream;
  EXPECT_EQ(NS_NewBorrowedInputStream(nullptr, 3, getter_AddRefs(stream)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(NS_NewBorrowedInputStream("x", 1, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(NS_NewStringInputStream("x", nullptr), NS_ERROR_NULL_POINTER);
  // A null block is refused with a length of 3 but accepted with 0, as an empty stream.
  ASSERT_EQ(NS_NewBorrowedInputStream(nullptr, 0, getter_AddRefs(stream)), NS_OK);
  EXPECT_EQ(ReadInPieces(stream, 4), "");

  stream->Borrow("xyz", 3);
  EXPECT_EQ(stream->Available(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(stream->Read(nullptr, 2, nullptr), NS_ERROR_NULL_POINTER);
  PRUint32 read = 4;
  EXPECT_EQ(stream->Read(nullptr, 2, &read), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(read, 0u);
  // A null buffer is an error only when bytes are asked for.
  EXPECT_EQ(stream->Read(nullptr, 0, &read), NS_OK);
  EXPECT_EQ(read, 0u);
  // The refused reads took nothing.
  EXPECT_EQ(ReadInPieces(stream, 8), "xyz");
  bool nonBlocking = false;
  EXPECT_EQ(stream->IsNonBlocking(&nonBlocking), NS_OK);
  EXPECT_TRUE(nonBlocking);
}

}  // namespace
