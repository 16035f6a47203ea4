/*
 * Names the stub and slip files that lie next to a download and turns a saved slip's text back
 * into a loaded pointer. The naming functions clone the file they are given and change only the
 * leaf name of the clone, so nothing on disk is touched. Reading runs in one direction: bounded
 * file text, the symbols between the two markers, Base32 bytes, a tagged and length-prefixed
 * payload, then a byte stream from which a new pointer loads itself. Each stage checks its input
 * before the next one relies on it, and the caller's pointer is set only after the load succeeds.
 */
#include "appcore/parcels/amParcelPickupFiles.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/buffers/internal/plBase32Alphabet.h"
#include "appcore/buffers/plCodec.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amPickupSlip.h"
#include "appcore/module/amComponentIDs.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "siblings/bytestream/amByteStreamBuffer.h"
#include "siblings/bytestream/amIByteStreamBuffer.h"

namespace {

constexpr std::size_t kMaxSlipText = 1u << 20;
constexpr std::size_t kMaxPayload = 4u << 20;
constexpr std::uint8_t kRawTag = 11;
constexpr std::uint8_t kDeflatedTag = 8;
// One tag byte, then the payload length as four big-endian bytes.
constexpr std::size_t kPrefixLength = 5;

// `folder`'s sibling file named `leaf`.
nsresult Sibling(nsIFile* file, const std::string& leaf, nsIFile** result) {
  nsCOMPtr<nsIFile> sibling;
  // Renaming a clone leaves the caller's file object with its own name.
  nsresult rv = file->Clone(getter_AddRefs(sibling));
  if (NS_FAILED(rv)) return rv;
  rv = sibling->SetNativeLeafName(leaf);
  if (NS_FAILED(rv)) return rv;
  sibling.forget(result);
  return NS_OK;
}

// The search resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty, or the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Needs four readable bytes. Each is widened before its shift, so a high first byte does not run
// into a sign bit; 0, 0, 1, 2 gives 258.
std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

bool RawInflate(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out) {
  z_stream stream{};
  // Negative window bits select bare deflate data without a zlib header or trailer, so
  // completeness is judged by reaching Z_STREAM_END alone.
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  out.resize(64 * 1024);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(length);
  int status = Z_OK;
  while (status == Z_OK) {
    // The output doubles only when full: from 64 KiB, six doublings reach the 4 MiB limit. A
    // stream that still wants room there leaves the loop with Z_OK and is reported as failed.
    if (stream.total_out == out.size()) {
      if (out.size() >= kMaxPayload) break;
      out.resize(std::min(out.size() * 2, kMaxPayload));
    }
    // Set anew on each pass, because a resize may have moved the storage.
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    // Input that stops early ends the loop too: with no progress possible, zlib returns
    // Z_BUF_ERROR.
    status = inflate(&stream, Z_NO_FLUSH);
  }
  const bool ended = status == Z_STREAM_END;
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return ended;
}

}  // namespace

bool amIsSafePickupFileName(const nsACString& fileName) {
  if (fileName.empty() || fileName == "." || fileName == "..") return false;
  if (fileName.starts_with("..")) return false;
  return fileName.find('/') == std::string::npos && fileName.find('\0') == std::string::npos;
}

nsresult amPickupStubFile(nsIFile* download, nsIFile** stub) {
  if (!download || !stub) return NS_ERROR_NULL_POINTER;
  *stub = nullptr;
  nsCString leaf;
  nsresult rv = download->GetNativeLeafName(leaf);
  if (NS_FAILED(rv)) return rv;
  std::string name = leaf;
  ReplaceAll(name, ".parc", ".stub");
  if (name == leaf) name += ".stub";
  return Sibling(download, name, stub);
}

nsresult amPickupSlipFile(nsIFile* stub, nsIFile** slip) {
  if (!stub || !slip) return NS_ERROR_NULL_POINTER;
  *slip = nullptr;
  nsCString leaf;
  nsresult rv = stub->GetNativeLeafName(leaf);
  if (NS_FAILED(rv)) return rv;
  std::string name = leaf;
  // A stub named "x.stub.part1" does not end in ".stub", so its slip is "x.stub.part1.slip".
  if (name.ends_with(".stub")) name.resize(name.size() - 5);
  return Sibling(stub, name + ".slip", slip);
}

nsresult amPointerExpiry(amIMetaInfoPointer* pointer, PRTime* expires) {
  if (!pointer || !expires) return NS_ERROR_NULL_POINTER;
  *expires = 0;
  nsCOMPtr<nsISimpleEnumerator> entries;
  nsresult rv = pointer->GetEntries(getter_AddRefs(entries));
  if (NS_FAILED(rv)) return rv;
  bool more = false;
  while (entries && NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    // A failing enumerator ends the search like an exhausted one: the result is NS_OK with an
    // expiry of 0.
    if (NS_FAILED(entries->GetNext(getter_AddRefs(next))) || !next) break;
    nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(next);
    if (entry) return entry->GetExpires(expires);
  }
  return NS_OK;
}

nsresult amReadSlipFile(nsIFile* file, amIMetaInfoPointer** pointer) {
  if (!file || !pointer) return NS_ERROR_NULL_POINTER;
  *pointer = nullptr;
  nsCString path;
  nsresult rv = file->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  std::ifstream in(path, std::ios::binary);
  if (!in) return NS_ERROR_FILE_NOT_FOUND;
  std::string text;
  // One byte more than allowed is requested, so an oversized file shows itself without a separate
  // size query.
  text.resize(kMaxSlipText + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxSlipText) return NS_ERROR_FILE_CORRUPTED;

  const std::size_t begin = text.find(kPickupSlipBegin);
  if (begin == std::string::npos) return NS_ERROR_FILE_CORRUPTED;
  const std::size_t bodyStart = begin + std::string_view(kPickupSlipBegin).size();
  // Searching from the body onwards ignores an end marker that stands before the beginning.
  const std::size_t end = text.find(kPickupSlipEnd, bodyStart);
  if (end == std::string::npos) return NS_ERROR_FILE_CORRUPTED;
  std::string symbols;
  for (std::size_t i = bodyStart; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    // Refused here rather than left to the decoder, since the byte count below assumes that every
    // symbol carries five bits.
    if (pl_base32::kDecodeTable[c] == pl_base32::kSkip) return NS_ERROR_FILE_CORRUPTED;
    symbols.push_back(static_cast<char>(c));
  }
  if (symbols.empty()) return NS_ERROR_FILE_CORRUPTED;
  // Ten symbols hold 50 bits, hence 6 whole bytes; the buffer gets 8 for decoding and is then cut
  // back to 6, dropping the leftover bits.
  std::vector<std::uint8_t> bytes(symbols.size() * 5 / 8 + 2);
  PL_Base32Decode(symbols.data(), static_cast<PRUint32>(symbols.size()), bytes.data());
  bytes.resize(symbols.size() * 5 / 8);
  // Must come before the length check, whose unsigned subtraction would wrap on fewer than five
  // bytes.
  if (bytes.size() < kPrefixLength) return NS_ERROR_FILE_CORRUPTED;
  const std::uint32_t length = BigEndian32(bytes.data() + 1);
  if (length > bytes.size() - kPrefixLength) return NS_ERROR_FILE_CORRUPTED;

  std::vector<std::uint8_t> raw;
  if (bytes[0] == kRawTag) {
    // Bytes after the stated length are dropped.
    raw.assign(bytes.begin(), bytes.begin() + kPrefixLength + length);
  } else if (bytes[0] == kDeflatedTag) {
    std::vector<std::uint8_t> payload;
    if (!RawInflate(bytes.data() + kPrefixLength, length, payload)) {
      return NS_ERROR_FILE_CORRUPTED;
    }
    const auto size = static_cast<std::uint32_t>(payload.size());
    // The prefix is rebuilt for the inflated size, so the pointer loads the raw form in either
    // case. A payload of 300 bytes gets the length bytes 0, 0, 1, 44.
    raw = {kRawTag, static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
           static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    raw.insert(raw.end(), payload.begin(), payload.end());
  } else {
    return NS_ERROR_FILE_CORRUPTED;
  }

  nsCOMPtr<amIByteStreamBuffer> buffer =
      do_CreateInstance(AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH), &rv);
  if (NS_FAILED(rv)) return rv;
  if (!buffer) return NS_ERROR_FAILURE;
  rv = buffer->WriteBytes(raw.data(), static_cast<PRUint32>(raw.size()));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIMetaInfoPointer> loaded = do_CreateInstance(AM_STUBMETAINFOPOINTER_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!loaded) return NS_ERROR_FAILURE;
  rv = loaded->Load(buffer);
  if (NS_FAILED(rv)) return rv;
  loaded.forget(pointer);
  return NS_OK;
}
