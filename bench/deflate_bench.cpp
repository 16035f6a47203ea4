// The deflating writer against zlib driven directly with the same parameters
// and the same flush sequence (a sync flush per 16 KiB chunk, then finish,
// through one 16 KiB output buffer). The difference is the writer's own cost:
// copying each chunk into its input buffer and the callback per piece.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/metainf/amDeflatingWriter.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "siblings/bytestream/amByteStreamBuffer.h"

namespace {

using Bytes = std::vector<PRUint8>;
constexpr size_t kInputSize = 16u << 20;
constexpr PRUint32 kPiece = 16384;

// Text with numbers, paths and dates, and now and then a run of binary noise
// (as an embedded checksum or key would be): compresses to about a third,
// which is where level 9 spends most of its time searching.
const Bytes& Input() {
  static const Bytes input = [] {
    static constexpr std::array<std::string_view, 24> kWords = {
        "the", "parcel", "stub", "of", "report.pdf", "pickup", "servant", "folder",
        "archive", "expires", "size", "count", "and", "to", "from", "download",
        "transfer", "complete", "http://ambrel.org/parcel/stub?version=1", "a",
        "files", "sent", "received", "tracker"};
    std::mt19937 engine(20240517);
    Bytes text;
    text.reserve(kInputSize + 64);
    while (text.size() < kInputSize) {
      const unsigned pick = engine() % 100;
      if (pick < 80) {
        const auto word = kWords[engine() % kWords.size()];
        text.insert(text.end(), word.begin(), word.end());
      } else if (pick < 95) {
        const std::string number = std::to_string(engine() % 100000);
        text.insert(text.end(), number.begin(), number.end());
      } else {
        for (unsigned i = 0, n = 8 + engine() % 56; i < n; ++i) {
          text.push_back(static_cast<PRUint8>(engine()));
        }
      }
      text.push_back(engine() % 12 == 0 ? '\n' : ' ');
    }
    text.resize(kInputSize);
    return text;
  }();
  return input;
}

// Both contenders hand their pieces to the same sink.
nsresult AppendToVector(const PRUint8* bytes, PRUint32 length, void* context) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), bytes, bytes + length);
  return NS_OK;
}

bool DeflateWithWriter(const Bytes& input, Bytes& out) {
  amDeflatingWriter writer;
  if (writer.Init(AppendToVector, &out) != NS_OK) return false;
  const bool written = writer.Write(input.data(), static_cast<PRUint32>(input.size())) == NS_OK;
  return writer.Close() == NS_OK && written;
}

bool DeflateWithZlib(const Bytes& input, Bytes& out) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::array<PRUint8, kPiece> room;
  size_t loaded = 0;
  int flush = Z_SYNC_FLUSH;
  int result = Z_OK;
  stream.next_out = room.data();
  stream.avail_out = kPiece;
  while (result == Z_OK) {
    bool fresh = false;
    if (stream.avail_in == 0 && loaded < input.size()) {
      const size_t chunk = std::min<size_t>(kPiece, input.size() - loaded);
      stream.next_in = const_cast<Bytef*>(input.data() + loaded);
      stream.avail_in = static_cast<uInt>(chunk);
      loaded += chunk;
      fresh = true;
    }
    if (stream.avail_out == 0) {
      AppendToVector(room.data(), kPiece, &out);
      stream.next_out = room.data();
      stream.avail_out = kPiece;
      fresh = true;
    }
    if (!fresh) flush = Z_FINISH;
    result = deflate(&stream, flush);
  }
  if (result == Z_STREAM_END && stream.avail_out < kPiece) {
    AppendToVector(room.data(), kPiece - stream.avail_out, &out);
  }
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

template <bool (*Deflate)(const Bytes&, Bytes&)>
void BM_Deflate(benchmark::State& state) {
  const Bytes& input = Input();
  Bytes out;
  out.reserve(input.size() + input.size() / 8);
  for (auto _ : state) {
    out.clear();
    if (!Deflate(input, out)) {
      state.SkipWithError("deflate failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(input.size());
}

void BM_DeflatingWriter(benchmark::State& state) { BM_Deflate<DeflateWithWriter>(state); }
void BM_ZlibDirect(benchmark::State& state) { BM_Deflate<DeflateWithZlib>(state); }

// The stub pointer's path: the writer appending into a byte-stream buffer.
void BM_DeflatingWriterIntoByteStreamBuffer(benchmark::State& state) {
  const Bytes& input = Input();
  for (auto _ : state) {
    nsCOMPtr<amIByteStreamBuffer> buffer;
    amByteStreamBuffer_Create(nullptr, NS_GET_IID(amIByteStreamBuffer), getter_AddRefs(buffer));
    amDeflatingWriter writer;
    writer.Init(AppendToByteStreamBuffer, static_cast<nsISupports*>(buffer.get()));
    if (writer.Write(input.data(), static_cast<PRUint32>(input.size())) != NS_OK) {
      state.SkipWithError("deflate failed");
      return;
    }
    writer.Close();
    PRUint32 length = 0;
    buffer->GetLength(&length);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Appending small pieces one after another stays linear in the bytes appended.
void BM_ByteStreamBufferAppend(benchmark::State& state) {
  const auto total = static_cast<size_t>(state.range(0));
  const std::array<PRUint8, 64> piece{};
  for (auto _ : state) {
    nsCOMPtr<amIByteStreamBuffer> buffer;
    amByteStreamBuffer_Create(nullptr, NS_GET_IID(amIByteStreamBuffer), getter_AddRefs(buffer));
    for (size_t done = 0; done < total; done += piece.size()) {
      buffer->AppendBytes(piece.data(), piece.size());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  state.SetComplexityN(static_cast<int64_t>(total));
}

// Checks once that both contenders make the very same stream, so the two
// figures compare the same work.
void BM_SameOutput(benchmark::State& state) {
  Bytes viaWriter;
  Bytes viaZlib;
  const bool ok = DeflateWithWriter(Input(), viaWriter) && DeflateWithZlib(Input(), viaZlib);
  for (auto _ : state) {
  }
  if (!ok || viaWriter != viaZlib) state.SkipWithError("the writer and zlib disagree");
}

BENCHMARK(BM_SameOutput)->Iterations(1);
BENCHMARK(BM_ZlibDirect)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DeflatingWriter)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DeflatingWriterIntoByteStreamBuffer)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ByteStreamBufferAppend)->RangeMultiplier(8)->Range(1 << 12, 1 << 24)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
