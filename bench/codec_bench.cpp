// Throughput of the exported codecs, in bytes of input per second, over a
// small (1 KiB) and a large (16 MiB) input. Destinations are the callers'
// buffers, allocated once, so the figures are the codecs' own work.
#include <benchmark/benchmark.h>
#include <prmem.h>

#include <cstring>
#include <random>
#include <vector>

#include "appcore/buffers/plCodec.h"

namespace {

// The size is also the seed, so a given size yields the same bytes in every run and figures can be
// compared between runs.
std::vector<PRUint8> RandomBytes(size_t size) {
  std::mt19937_64 random(size);
  std::vector<PRUint8> bytes(size);
  for (PRUint8& b : bytes) {
    b = static_cast<PRUint8>(random());
  }
  return bytes;
}

void BM_Base32Encode(benchmark::State& state) {
  const std::vector<PRUint8> in = RandomBytes(static_cast<size_t>(state.range(0)));
  // 1024 bytes are 8192 bits, or 1639 five-bit symbols once rounded up. The division gives 1638,
  // and the 2 adds the rounded-off symbol and room for a terminator.
  std::vector<char> out(in.size() * 8 / 5 + 2, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(PL_Base32EncodeSpecial(
        in.data(), static_cast<PRUint32>(in.size()), PR_TRUE, out.data()));
    // Makes the compiler treat the output buffer as read, so the encoder's writes cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Decoding is measured per byte of text, as the decoder reads it.
void BM_Base32Decode(benchmark::State& state) {
  // Scaled so that the text, not the binary, has the requested size: 1024 * 5 / 8 is 640 bytes,
  // which encode to 1024 symbols.
  const std::vector<PRUint8> bytes = RandomBytes(static_cast<size_t>(state.range(0)) * 5 / 8);
  std::vector<char> text(bytes.size() * 8 / 5 + 2, '\0');
  PL_Base32EncodeSpecial(bytes.data(), static_cast<PRUint32>(bytes.size()), PR_TRUE, text.data());
  const PRUint32 length = static_cast<PRUint32>(std::strlen(text.data()));
  std::vector<PRUint8> out(length * 5 / 8 + 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PL_Base32Decode(text.data(), length, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

// The same text in 41-symbol lines, as a slip carries it: the decoder's
// careful path for separators.
void BM_Base32DecodeSlipLines(benchmark::State& state) {
  const std::vector<PRUint8> bytes = RandomBytes(static_cast<size_t>(state.range(0)) * 5 / 8);
  std::vector<char> text(bytes.size() * 8 / 5 + 2, '\0');
  PL_Base32EncodeSpecial(bytes.data(), static_cast<PRUint32>(bytes.size()), PR_TRUE, text.data());
  std::vector<char> lines;
  // For 1024 symbols this completes 24 lines, adding 48 separator bytes, for a length of 1072. The
  // last 40 symbols get no line end.
  for (size_t i = 0; text[i] != '\0'; ++i) {
    lines.push_back(text[i]);
    if (i % 41 == 40) {
      lines.push_back('\r');
      lines.push_back('\n');
    }
  }
  // No terminator is appended, so the decoder has just this length to stop at. It includes the
  // separators, which therefore count in the reported throughput.
  const PRUint32 length = static_cast<PRUint32>(lines.size());
  std::vector<PRUint8> out(length * 5 / 8 + 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PL_Base32Decode(lines.data(), length, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

void BM_Base64Decode(benchmark::State& state) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::vector<PRUint8> random = RandomBytes(static_cast<size_t>(state.range(0)));
  std::vector<char> text(random.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The mask keeps the index within 0 to 63. Since 256 is a multiple of 64, each symbol is
    // equally likely.
    text[i] = kAlphabet[random[i] & 63];
  }
  const PRUint32 length = static_cast<PRUint32>(text.size());
  // Four symbols carry three bytes: 1024 symbols give 768, plus one spare. Both sizes used are
  // multiples of 4, so the text needs no padding.
  std::vector<PRUint8> out(length * 3 / 4 + 1);
  for (auto _ : state) {
    PRUint8* decoded = PL_Base64DecodeSpecial(text.data(), length, out.data());
    if (decoded == nullptr) {
      state.SkipWithError("decoder refused valid Base64");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(decoded);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

constexpr int64_t kSmall = 1 << 10;
constexpr int64_t kLarge = 16 << 20;

// Each Arg registers a separate run, and its value arrives as state.range(0).
BENCHMARK(BM_Base32Encode)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Base32Decode)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Base32DecodeSlipLines)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Base64Decode)->Arg(kSmall)->Arg(kLarge);

}  // namespace

BENCHMARK_MAIN();
