// A stub pointer's Load on arbitrary bytes: it must never read outside the
// data or allocate beyond it, and whatever it accepts must encode again to a
// raw form that loads back to the same form (and to a pickup slip). Each
// entry's extra data is read as digest records too, which must stay within
// its bytes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amParcelDigestRecord.h"
#include "appcore/metainf/amStubMetaInfoPointer.h"
#include "appcore/module/amVendor.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/components/nsPlatform.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsMemory.h"
#include "siblings/bytestream/amByteStreamBuffer.h"

namespace {

class BufferFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    return amByteStreamBuffer_Create(outer, iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~BufferFactory() override = default;
};
NS_IMPL_ISUPPORTS(BufferFactory, nsIFactory)

std::string gProfile;  // the session's scratch profile, removed at exit

void RemoveProfile() {
  std::error_code ec;
  std::filesystem::remove_all(gProfile, ec);
}

nsCOMPtr<amIByteStreamBuffer> BufferOf(const std::uint8_t* data, std::size_t size) {
  nsCOMPtr<amIByteStreamBuffer> buffer = new amByteStreamBuffer();
  if (NS_FAILED(buffer->WriteBytes(data, static_cast<PRUint32>(size)))) std::abort();
  return buffer;
}

}  // namespace

// The pointer makes its header-data and extra-data buffers through the
// component manager, so a platform runs for the whole session.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  gProfile = (std::filesystem::temp_directory_path() / "pointer-fuzz-XXXXXX").string();
  if (!::mkdtemp(gProfile.data())) std::abort();
  std::atexit(RemoveProfile);
  nsPlatformConfig config;
  config.mProfileDir = gProfile;
  if (NS_FAILED(NS_InitPlatform(config))) std::abort();
  nsCOMPtr<nsIComponentRegistrar> registrar;
  if (NS_FAILED(NS_GetComponentRegistrar(getter_AddRefs(registrar)))) std::abort();
  nsCOMPtr<nsIFactory> factory = new BufferFactory();
  if (NS_FAILED(registrar->RegisterFactory(AM_BYTESTREAMBUFFER_CID, "amByteStreamBuffer",
                                           AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH),
                                           factory))) {
    std::abort();
  }
  return 0;
}

// A digest read out of extra data is one of its records, byte for byte.
void CheckDigestRecords(amIMetaInfoPointer* pointer) {
  nsCOMPtr<nsISimpleEnumerator> entries;
  if (NS_FAILED(pointer->GetEntries(getter_AddRefs(entries)))) std::abort();
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(element)))) std::abort();
    nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(element);
    nsCOMPtr<amIByteStreamBuffer> extra;
    if (!entry || NS_FAILED(entry->GetExtraData(getter_AddRefs(extra)))) std::abort();
    amParcelDigest digest{};
    if (amDecodeParcelDigestRecords(extra, digest) != amParcelDigestFound::kDigest) continue;
    PRUint8* bytes = nullptr;
    PRUint32 length = 0;
    extra->GetBuffer(&bytes);
    extra->GetLength(&length);
    const auto record = amEncodeParcelDigestRecord(digest);
    const std::string haystack(reinterpret_cast<const char*>(bytes), length);
    if (haystack.find(std::string(record.begin(), record.end())) == std::string::npos) std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nsCOMPtr<amStubMetaInfoPointer> pointer = new amStubMetaInfoPointer();
  nsresult loaded = pointer->Load(BufferOf(data, size));
  // Entries read before a failure stay, and are read like any other.
  CheckDigestRecords(pointer);
  if (NS_FAILED(loaded)) return 0;

  std::vector<PRUint8> form;
  // Extra data of 255 bytes loads but does not encode.
  if (NS_FAILED(pointer->GetRawForm(form))) return 0;
  nsCOMPtr<amStubMetaInfoPointer> again = new amStubMetaInfoPointer();
  std::vector<PRUint8> second;
  if (NS_FAILED(again->Load(BufferOf(form.data(), form.size()))) ||
      NS_FAILED(again->GetRawForm(second)) || second != form) {
    std::abort();
  }
  char* slip = nullptr;
  if (NS_FAILED(pointer->GetPickupSlip(&slip)) || !slip) std::abort();
  NS_Free(slip);
  return 0;
}
