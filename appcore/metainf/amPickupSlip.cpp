#include "appcore/metainf/amPickupSlip.h"

#include <prmem.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "appcore/buffers/plCodec.h"
#include "appcore/buffers/plIOVector.h"

namespace {

// Frees the encoder's buffer on every way out.
struct ScopedBuffer {
  char* data;
  ~ScopedBuffer() { PR_Free(data); }
};

}  // namespace

nsresult WritePickupSlip(const PRUint8* bytes, PRUint32 length, nsACString& out) {
  if (bytes == nullptr) {
    return NS_ERROR_NULL_POINTER;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(length) * 8 / 5 + 2;
  // The line cutter's vector counts in signed 32 bits.
  if (size > static_cast<std::uint64_t>(PR_INT32_MAX)) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  ScopedBuffer text{static_cast<char*>(PR_Malloc(static_cast<PRUint32>(size)))};
  if (text.data == nullptr) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  std::memset(text.data, 0, static_cast<size_t>(size));
  // The encoder reads a length of 0 as "measure a zero-terminated text", which
  // for binary bytes would run past them; no bytes simply give no symbols.
  if (length != 0 && PL_Base32EncodeSpecial(bytes, length, PR_TRUE, text.data) == nullptr) {
    return NS_ERROR_FAILURE;
  }
  const PRInt32 symbols = static_cast<PRInt32>(std::strlen(text.data));

  PLIOVector vector;
  PL_InitIOVector(&vector, reinterpret_cast<PRUint8*>(text.data), symbols,
                  static_cast<PRInt32>(size));
  try {
    nsCString slip;
    const PRInt32 lines = (symbols + kPickupSlipLineLength - 1) / kPickupSlipLineLength;
    slip.reserve(sizeof kPickupSlipBegin + sizeof kPickupSlipEnd + static_cast<size_t>(symbols) +
                 2 * static_cast<size_t>(lines) + 2);
    slip.append(kPickupSlipBegin).append("\r\n");
    char line[kPickupSlipLineLength];
    PRInt32 taken;
    while ((taken = PL_ReadFromIOVector(line, kPickupSlipLineLength, &vector)) > 0) {
      slip.append(line, static_cast<size_t>(taken)).append("\r\n");
    }
    slip.append(kPickupSlipEnd);
    out.swap(slip);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}
