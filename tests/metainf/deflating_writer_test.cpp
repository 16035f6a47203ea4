/*
 * Checks a writer that compresses bytes into a raw deflate stream and hands the output to a
 * callback in pieces, and a callback that appends such pieces to a byte-stream buffer. Seeded
 * generators supply repeatable text and noise, a collector stores the pieces, and zlib decodes
 * them for comparison with the input. The writer needs a successful Init before Write; a
 * successful Write delivers a whole stream before it returns, and Close ends the writer's use.
 * Further cases cover refused calls, a failing callback and a Close made from inside the callback.
 */
#include "appcore/metainf/amDeflatingWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/bytestream/amByteStreamBuffer.h"

namespace {

using Bytes = std::vector<PRUint8>;
// Taken from the writer so the size checks follow it, but the test that expects three pieces from
// 40000 random bytes also depends on its value.
constexpr PRUint32 kPiece = amDeflatingWriter::kBufferSize;

// Words with spaces and line breaks: compresses roughly like the texts the
// writer gets in practice.
Bytes TextLike(size_t size, unsigned seed) {
  static constexpr std::array<std::string_view, 12> kWords = {
      "parcel", "stub", "report.pdf", "pickup", "servant", "folder",
      "2024-05-17", "archive", "expires", "size", "count", "http://ambrel.org/"};
  // The standard fixes this engine's sequence for a given seed, and plain % keeps it that way; the
  // results of a library distribution may differ between implementations.
  std::mt19937 engine(seed);
  Bytes text;
  // The loop can overshoot: at size - 1 bytes, the longest word (18) and a separator bring the
  // text to size + 18, which still fits the reserve.
  text.reserve(size + 32);
  while (text.size() < size) {
    const auto word = kWords[engine() % kWords.size()];
    text.insert(text.end(), word.begin(), word.end());
    text.push_back(engine() % 9 == 0 ? '\n' : ' ');
  }
  // Cuts the last word wherever the size falls; for size 0 the loop never ran and the text is
  // empty.
  text.resize(size);
  return text;
}

Bytes Random(size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<PRUint8>(engine());
  return bytes;
}

// What the callback received, piece by piece.
struct Collector {
  // Copies, in order of arrival, so they can be read after the writer is destroyed.
  std::vector<Bytes> pieces;
  nsresult answer = NS_OK;  // what the callback returns

  Bytes Joined() const {
    Bytes all;
    for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
  }
};

// The context must be a Collector. The piece is stored before the answer is returned, so a
// collector set to fail still holds the full output.
nsresult Collect(const PRUint8* bytes, PRUint32 length, void* context) {
  auto* collector = static_cast<Collector*>(context);
  collector->pieces.emplace_back(bytes, bytes + length);
  return collector->answer;
}

// Inflates a complete raw deflate stream; nullopt unless the stream ends
// exactly where the bytes do.
std::optional<Bytes> RawInflate(const Bytes& compressed) {
  z_stream stream{};
  // Negative window bits make zlib expect raw deflate data, with no header or checksum around it;
  // 15 allows the full 32 KiB window.
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  Bytes out;
  std::array<PRUint8, 4096> room;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  // Each pass yields at most 4096 bytes, so 300000 bytes take at least 74 passes. A truncated
  // stream ends the loop too: with no input left, a call that makes no progress returns
  // Z_BUF_ERROR.
  while (result == Z_OK) {
    stream.next_out = room.data();
    stream.avail_out = room.size();
    result = inflate(&stream, Z_NO_FLUSH);
    // next_out has moved to the end of what this pass wrote, so a part-filled room adds just its
    // used bytes.
    out.insert(out.end(), room.data(), stream.next_out);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;  // truncated
  }
  // Bytes left over after the end of the stream count as failure, so two streams joined together
  // would not pass as one.
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

// How many bytes the first `prefix` compressed bytes decode to.
size_t InflatedPrefixSize(const Bytes& compressed, size_t prefix) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  // One inflate call has to hold the entire result, so the room of 1 MiB must exceed the decoded
  // size; the caller here decodes at most 40000 bytes.
  Bytes room(1 << 20);
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(prefix);
  stream.next_out = room.data();
  stream.avail_out = static_cast<uInt>(room.size());
  // A prefix normally stops before the final block, so the count comes from total_out and not from
  // reaching the end of the stream.
  inflate(&stream, Z_SYNC_FLUSH);
  const size_t produced = stream.total_out;
  inflateEnd(&stream);
  return produced;
}

// Offsets just past each empty stored block (00 00 FF FF) that a sync flush writes.
std::vector<size_t> SyncFlushEnds(const Bytes& compressed) {
  // The same four bytes could also turn up inside compressed data, so the tests use this search on
  // fixed text inputs with a known number of flushes.
  static constexpr std::array<PRUint8, 4> kMarker = {0x00, 0x00, 0xFF, 0xFF};
  std::vector<size_t> ends;
  auto at = compressed.begin();
  while ((at = std::search(at, compressed.end(), kMarker.begin(), kMarker.end())) !=
         compressed.end()) {
    // Steps over the whole marker so the next search cannot find it again; a marker at offset 10
    // is recorded as 14.
    at += kMarker.size();
    ends.push_back(static_cast<size_t>(at - compressed.begin()));
  }
  return ends;
}

// Runs a new writer through Init, one Write and Close. The checks are EXPECT because the fatal
// ASSERT forms cannot be used in a function that returns a value.
Collector Deflate(const Bytes& input) {
  // Declared before the writer, so it outlives the writer that holds its address.
  Collector collector;
  amDeflatingWriter writer;
  EXPECT_EQ(writer.Init(Collect, &collector), NS_OK);
  EXPECT_EQ(writer.Write(input.data(), static_cast<PRUint32>(input.size())), NS_OK);
  EXPECT_EQ(writer.Close(), NS_OK);
  return collector;
}

void ExpectFullPiecesThenRest(const Collector& collector) {
  // Guards the back() calls below. A fatal failure leaves only this helper, and the calling test
  // goes on.
  ASSERT_FALSE(collector.pieces.empty());
  for (size_t i = 0; i + 1 < collector.pieces.size(); ++i) {
    EXPECT_EQ(collector.pieces[i].size(), kPiece) << "piece " << i;
  }
  // Holds for empty input as well, since even that stream has a final block.
  EXPECT_GT(collector.pieces.back().size(), 0u);
  EXPECT_LE(collector.pieces.back().size(), kPiece);
}

TEST(DeflatingWriterTest, RoundTripsInputsOfEverySize) {
  struct Case {
    const char* kind;
    size_t size;
  };
  static constexpr Case kCases[] = {
      {"text", 0},      {"text", 1},      {"text", 100},   {"text", 16383},
      {"text", 16384},  {"text", 16385},  {"text", 40000}, {"text", 300000},
      {"random", 1},    {"random", 16384}, {"random", 16385}, {"random", 100000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.size);
    // The string_view makes this compare characters; two const char* would be compared by address.
    const Bytes input = std::string_view(c.kind) == "text" ? TextLike(c.size, 7) : Random(c.size, 7);
    const Collector collector = Deflate(input);
    ExpectFullPiecesThenRest(collector);
    const auto inflated = RawInflate(collector.Joined());
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(*inflated, input);
  }
}

TEST(DeflatingWriterTest, SmallInputsMakeOneCallbackCall) {
  // That block takes ten bits: the final flag, two type bits and a seven-bit code of zeros. 0x03
  // holds the first eight of them, 0x00 the last two and padding.
  const Collector empty = Deflate({});
  ASSERT_EQ(empty.pieces.size(), 1u);
  // Nothing but a final fixed-Huffman block holding the end-of-block code.
  EXPECT_EQ(empty.pieces[0], (Bytes{0x03, 0x00}));
  EXPECT_EQ(RawInflate(empty.pieces[0]), Bytes{});

  const Bytes hundred = TextLike(100, 3);
  const Collector small = Deflate(hundred);
  ASSERT_EQ(small.pieces.size(), 1u);
  EXPECT_EQ(RawInflate(small.pieces[0]), hundred);
  // One sync flush for the only chunk, then the final block.
  EXPECT_EQ(SyncFlushEnds(small.pieces[0]).size(), 1u);
}

TEST(DeflatingWriterTest, LoadsInputInChunksOf16KiB) {
  const Bytes input = TextLike(40000, 11);
  const Bytes compressed = Deflate(input).Joined();
  const auto ends = SyncFlushEnds(compressed);
  // 40000 bytes load as 16384 + 16384 + 7232, one flush each. The fatal check also keeps the loop
  // from indexing past the three entries of loaded.
  ASSERT_EQ(ends.size(), 3u);
  // Each sync flush closes one chunk: everything before it decodes to the
  // input loaded so far.
  const std::array<size_t, 3> loaded = {16384, 32768, 40000};
  for (size_t i = 0; i < ends.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(InflatedPrefixSize(compressed, ends[i]), loaded[i]);
  }
  // Only the final block follows the last flush.
  EXPECT_LE(compressed.size() - ends.back(), 2u);
}

TEST(DeflatingWriterTest, IncompressibleOutputComesInFullPiecesThenTheRest) {
  const Bytes input = Random(40000, 5);
  const Collector collector = Deflate(input);
  ASSERT_EQ(collector.pieces.size(), 3u);
  EXPECT_EQ(collector.pieces[0].size(), kPiece);
  EXPECT_EQ(collector.pieces[1].size(), kPiece);
  // Strictly more than the input's remainder, because random bytes do not shrink and the block
  // headers add to them.
  EXPECT_GT(collector.pieces[2].size(), 40000u - 2 * kPiece);
  EXPECT_EQ(RawInflate(collector.Joined()), input);
}

TEST(DeflatingWriterTest, EachWriteMakesAnIndependentStream) {
  // The first stream leaves the output buffer part-full; the next one must
  // not start behind it or reuse the first one's history.
  const Bytes first = Random(40000, 21);
  const Bytes second = TextLike(50000, 22);
  Collector collector;
  amDeflatingWriter writer;
  ASSERT_EQ(writer.Init(Collect, &collector), NS_OK);
  ASSERT_EQ(writer.Write(first.data(), static_cast<PRUint32>(first.size())), NS_OK);
  // Can be taken before Close because Write has already finished the stream; clearing the pieces
  // then separates it from the next one.
  const Bytes firstStream = collector.Joined();
  collector.pieces.clear();
  ASSERT_EQ(writer.Write(second.data(), static_cast<PRUint32>(second.size())), NS_OK);
  const Bytes secondStream = collector.Joined();
  collector.pieces.clear();
  // Repeating the first input after a different one must give the same bytes as before, which
  // leftover state would upset.
  ASSERT_EQ(writer.Write(first.data(), static_cast<PRUint32>(first.size())), NS_OK);
  EXPECT_EQ(writer.Close(), NS_OK);

  EXPECT_EQ(RawInflate(firstStream), first);
  EXPECT_EQ(RawInflate(secondStream), second);
  EXPECT_EQ(secondStream, Deflate(second).Joined());
  EXPECT_EQ(collector.Joined(), firstStream);
}

TEST(DeflatingWriterTest, RefusesMissingCallbackAndUseWhenClosed) {
  amDeflatingWriter writer;
  const Bytes input = TextLike(10, 1);
  EXPECT_EQ(writer.Init(nullptr, nullptr), NS_ERROR_NULL_POINTER);
  // A failed Init leaves the writer unopened, so even valid input is refused.
  EXPECT_EQ(writer.Write(input.data(), 10), NS_ERROR_FAILURE);

  Collector collector;
  ASSERT_EQ(writer.Init(Collect, &collector), NS_OK);
  EXPECT_EQ(writer.Write(nullptr, 10), NS_ERROR_NULL_POINTER);
  EXPECT_TRUE(collector.pieces.empty());
  // A refused call leaves the writer usable.
  ASSERT_EQ(writer.Write(input.data(), 10), NS_OK);
  EXPECT_EQ(RawInflate(collector.Joined()), input);

  EXPECT_EQ(writer.Close(), NS_OK);
  collector.pieces.clear();
  EXPECT_EQ(writer.Write(input.data(), 10), NS_ERROR_FAILURE);
  EXPECT_TRUE(collector.pieces.empty());
  // Closing an already closed writer succeeds, unlike writing to it.
  EXPECT_EQ(writer.Close(), NS_OK);
}

TEST(DeflatingWriterTest, InitAgainStartsAFreshCompressor) {
  Collector before;
  // A second collector shows that the new Init also redirects the output; before keeps the first
  // stream for comparison.
  Collector after;
  amDeflatingWriter writer;
  const Bytes input = TextLike(20000, 4);
  ASSERT_EQ(writer.Init(Collect, &before), NS_OK);
  ASSERT_EQ(writer.Write(input.data(), static_cast<PRUint32>(input.size())), NS_OK);
  // The sanitizer build would report the first compressor's state as leaked.
  ASSERT_EQ(writer.Init(Collect, &after), NS_OK);
  ASSERT_EQ(writer.Write(input.data(), static_cast<PRUint32>(input.size())), NS_OK);
  EXPECT_EQ(after.Joined(), before.Joined());
  EXPECT_EQ(RawInflate(after.Joined()), input);
}

TEST(DeflatingWriterTest, FailingCallbackDoesNotStopCompression) {
  Collector collector;
  collector.answer = NS_ERROR_FAILURE;
  amDeflatingWriter writer;
  const Bytes input = Random(50000, 8);
  ASSERT_EQ(writer.Init(Collect, &collector), NS_OK);
  // The callback's error is not passed on: Write still succeeds and every piece is delivered.
  EXPECT_EQ(writer.Write(input.data(), static_cast<PRUint32>(input.size())), NS_OK);
  EXPECT_EQ(writer.Close(), NS_OK);
  EXPECT_EQ(RawInflate(collector.Joined()), input);
}

// Ends the writer from inside its own callback, while the stream is still
// being written.
struct Interrupter {
  amDeflatingWriter* writer = nullptr;
  std::optional<nsresult> closed;
};

nsresult CloseWriter(const PRUint8*, PRUint32, void* context) {
  auto* interrupter = static_cast<Interrupter*>(context);
  // Only the first call closes the writer, so the recorded result cannot be overwritten by a later
  // piece.
  if (!interrupter->closed) interrupter->closed = interrupter->writer->Close();
  return NS_OK;
}

TEST(DeflatingWriterTest, CloseOfAnUnfinishedStreamAborts) {
  amDeflatingWriter writer;
  Interrupter interrupter{&writer, std::nullopt};
  const Bytes input = Random(40000, 9);  // the first piece is handed out mid-stream
  ASSERT_EQ(writer.Init(CloseWriter, &interrupter), NS_OK);
  // Write calls the callback, whose Close returns NS_ERROR_ABORT; Write then finds its writer
  // ended and returns NS_ERROR_FAILURE.
  EXPECT_EQ(writer.Write(input.data(), static_cast<PRUint32>(input.size())), NS_ERROR_FAILURE);
  ASSERT_TRUE(interrupter.closed.has_value());
  EXPECT_EQ(*interrupter.closed, NS_ERROR_ABORT);
  // The failed writer stays failed.
  EXPECT_EQ(writer.Write(input.data(), 10), NS_ERROR_FAILURE);
  // Differs from a normally closed writer, where a repeated Close returns NS_OK.
  EXPECT_EQ(writer.Close(), NS_ERROR_FAILURE);
}

// An object that is not a byte-stream buffer.
class PlainObject final : public nsISupports {
 public:
  // Only nsISupports is implemented, so a query for the buffer interface fails. The private
  // destructor leaves deletion to Release.
  NS_DECL_ISUPPORTS

 private:
  ~PlainObject() override = default;
};

NS_IMPL_ISUPPORTS(PlainObject, nsISupports)

nsCOMPtr<amIByteStreamBuffer> NewBuffer() {
  nsCOMPtr<amIByteStreamBuffer> buffer;
  EXPECT_EQ(amByteStreamBuffer_Create(nullptr, NS_GET_IID(amIByteStreamBuffer),
                                      getter_AddRefs(buffer)),
            NS_OK);
  return buffer;
}

Bytes Contents(amIByteStreamBuffer* buffer) {
  PRUint32 length = 0;
  PRUint8* bytes = nullptr;
  EXPECT_EQ(buffer->GetLength(&length), NS_OK);
  EXPECT_EQ(buffer->GetBuffer(&bytes), NS_OK);
  // With length 0 the pointer is not used, so it may still be null.
  return length ? Bytes(bytes, bytes + length) : Bytes{};
}

TEST(AppendToByteStreamBufferTest, RefusesNullsAndOtherObjects) {
  auto buffer = NewBuffer();
  const PRUint8 byte = 1;
  // The context travels as void*, which loses its type, so it has to be cast to nsISupports*
  // first; another base's address could differ.
  EXPECT_EQ(AppendToByteStreamBuffer(nullptr, 1, static_cast<nsISupports*>(buffer.get())),
            NS_ERROR_NULL_POINTER);
  EXPECT_EQ(AppendToByteStreamBuffer(&byte, 1, nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsISupports> plain = new PlainObject();
  EXPECT_EQ(AppendToByteStreamBuffer(&byte, 1, plain.get()), NS_NOINTERFACE);
  // Neither the null data nor the refused contexts may have left a byte behind.
  EXPECT_TRUE(Contents(buffer).empty());
}

TEST(AppendToByteStreamBufferTest, CollectsAWholeStreamInABuffer) {
  for (const Bytes& input : {TextLike(70000, 30), Random(70000, 31)}) {
    auto buffer = NewBuffer();
    amDeflatingWriter writer;
    // The context is the buffer's nsISupports, as a caller holding the
    // interface passes it.
    ASSERT_EQ(writer.Init(AppendToByteStreamBuffer, static_cast<nsISupports*>(buffer.get())),
              NS_OK);
    ASSERT_EQ(writer.Write(input.data(), static_cast<PRUint32>(input.size())), NS_OK);
    ASSERT_EQ(writer.Close(), NS_OK);
    const Bytes compressed = Contents(buffer);
    // Equality with the collector's output shows that the pieces were appended in order, with no
    // gap or repeat.
    EXPECT_EQ(compressed, Deflate(input).Joined());
    EXPECT_EQ(RawInflate(compressed), input);
  }
}

}  // namespace
