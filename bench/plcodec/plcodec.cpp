// plcodec COMMAND: stdin through one of the library's codecs to stdout.
//   base32-encode   bytes to upper-case slip-alphabet Base32, no padding, no line breaks
//   base32-decode   Base32 of either case to bytes; anything else in the input is skipped
//   base64-decode   standard Base64 (no line breaks) to bytes
//   slip            bytes to a pickup slip
// Input is streamed in large blocks cut so that the output is the same as one
// call over the whole input would give.
#include <prmem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/buffers/internal/plBase32Alphabet.h"
#include "appcore/buffers/plCodec.h"
#include "appcore/metainf/amPickupSlip.h"

namespace {

// 160 KiB: a multiple of 5 (whole Base32 groups) and of 4 (whole Base64 groups),
// small enough that a block and its output stay in the CPU cache.
constexpr size_t kBlock = 5 * 4 * 8192;

// Fills buffer[from, size) from stdin; answers the new fill level, which is
// short of size only at the end of the input. -1 on a read error.
long Fill(char* buffer, size_t from, size_t size) {
  while (from < size) {
    const ssize_t got = read(STDIN_FILENO, buffer + from, size - from);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("plcodec: read");
      return -1;
    }
    if (got == 0) {
      break;
    }
    from += static_cast<size_t>(got);
  }
  return static_cast<long>(from);
}

bool Emit(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(STDOUT_FILENO, bytes, size);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("plcodec: write");
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

int Base32Encode() {
  std::vector<char> in(kBlock);
  // Zero-filled once as the encoder expects; the symbol count is known, so
  // what earlier blocks left behind is never written out.
  std::vector<char> out(kBlock * 8 / 5 + 2, '\0');
  for (;;) {
    const long got = Fill(in.data(), 0, in.size());
    if (got < 0) {
      return 1;
    }
    if (got == 0) {
      return 0;
    }
    const size_t size = static_cast<size_t>(got);
    PL_Base32EncodeSpecial(reinterpret_cast<const PRUint8*>(in.data()),
                           static_cast<PRUint32>(size), PR_TRUE, out.data());
    if (!Emit(out.data(), (size * 8 + 4) / 5)) {
      return 1;
    }
    if (size < in.size()) {
      return 0;
    }
  }
}

int Base32Decode() {
  // Bytes a final group of n symbols (index) gives.
  constexpr size_t kTailBytes[8] = {0, 1, 1, 1, 2, 3, 3, 4};
  std::vector<char> in(kBlock);
  std::vector<PRUint8> out(kBlock * 5 / 8 + 2);
  size_t carried = 0;  // bytes left at the front of `in` from the last round
  for (;;) {
    const long got = Fill(in.data(), carried, in.size());
    if (got < 0) {
      return 1;
    }
    const size_t size = static_cast<size_t>(got);
    const bool last = size < in.size();
    size_t symbols = pl_base32::CountSymbols(in.data(), size);
    // Cut after a whole number of 8-symbol groups, so no group straddles two calls.
    size_t cut = size;
    if (!last) {
      for (size_t extra = symbols % 8; extra > 0; --cut) {
        extra -= pl_base32::IsSymbol(in[cut - 1]);
      }
      symbols -= symbols % 8;
    }
    if (cut > 0) {
      PL_Base32Decode(in.data(), static_cast<PRUint32>(cut), out.data());
      if (!Emit(out.data(), symbols / 8 * 5 + kTailBytes[symbols % 8])) {
        return 1;
      }
    }
    if (last) {
      return 0;
    }
    // Only the symbols go forward: the decoder would skip the rest anyway,
    // and so the carry stays under one group however sparse the input.
    carried = 0;
    for (size_t i = cut; i < size; ++i) {
      if (pl_base32::IsSymbol(in[i])) {
        in[carried++] = in[i];
      }
    }
  }
}

// Bytes a final text of `size` characters gives, after the decoder's drop of
// trailing "="; false for the lone trailing character it refuses.
bool FinalBase64Size(const char* text, size_t size, size_t* bytes) {
  if (size % 4 == 0 && size > 0 && text[size - 1] == '=') {
    --size;
    if (text[size - 1] == '=') {
      --size;
    }
  }
  constexpr size_t kTail[4] = {0, 0, 1, 2};
  *bytes = size / 4 * 3 + kTail[size % 4];
  return size % 4 != 1;
}

int Base64Decode() {
  std::vector<char> in(kBlock);
  std::vector<PRUint8> out(kBlock * 3 / 4 + 3);
  size_t carried = 0;
  for (;;) {
    const long got = Fill(in.data(), carried, in.size());
    if (got < 0) {
      return 1;
    }
    const size_t size = static_cast<size_t>(got);
    if (size < in.size()) {
      // The end of the input: one call, so its trailing "=" rule applies once.
      size_t bytes = 0;
      if (size == 0) {
        return 0;
      }
      if (!FinalBase64Size(in.data(), size, &bytes) ||
          PL_Base64DecodeSpecial(in.data(), static_cast<PRUint32>(size), out.data()) == nullptr) {
        std::fputs("plcodec: invalid Base64 input\n", stderr);
        return 1;
      }
      return Emit(out.data(), bytes) ? 0 : 1;
    }
    // Keep at least the last group back for the final call, and never end a
    // block on "=": the decoder would drop it as if it were the end.
    size_t cut = (size - 4) / 4 * 4;
    while (cut > 0 && in[cut - 1] == '=') {
      cut -= 4;
    }
    if (cut == 0) {
      // A block of nothing but padding: look further before deciding.
      in.resize(in.size() * 2);
      out.resize(in.size() * 3 / 4 + 3);
      carried = size;
      continue;
    }
    if (PL_Base64DecodeSpecial(in.data(), static_cast<PRUint32>(cut), out.data()) == nullptr) {
      std::fputs("plcodec: invalid Base64 input\n", stderr);
      return 1;
    }
    if (!Emit(out.data(), cut / 4 * 3)) {
      return 1;
    }
    carried = size - cut;
    std::memmove(in.data(), in.data() + cut, carried);
  }
}

int Slip() {
  std::vector<char> in(kBlock);
  size_t size = 0;
  for (;;) {
    const long got = Fill(in.data(), size, in.size());
    if (got < 0) {
      return 1;
    }
    size = static_cast<size_t>(got);
    if (size < in.size()) {
      break;
    }
    in.resize(in.size() * 2);
  }
  nsCString slip;
  const nsresult rv =
      WritePickupSlip(reinterpret_cast<const PRUint8*>(in.data()), static_cast<PRUint32>(size), slip);
  if (rv != NS_OK) {
    std::fprintf(stderr, "plcodec: cannot write the slip (0x%08x)\n", static_cast<unsigned>(rv));
    return 1;
  }
  return Emit(slip.data(), slip.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc == 2 ? argv[1] : "";
  if (command == "base32-encode") {
    return Base32Encode();
  }
  if (command == "base32-decode") {
    return Base32Decode();
  }
  if (command == "base64-decode") {
    return Base64Decode();
  }
  if (command == "slip") {
    return Slip();
  }
  std::fprintf(stderr,
               "usage: plcodec COMMAND < input > output\n"
               "commands: base32-encode, base32-decode, base64-decode, slip\n");
  if (argc == 2) {
    std::fprintf(stderr, "plcodec: unknown command \"%s\"\n", argv[1]);
  }
  return 2;
}
