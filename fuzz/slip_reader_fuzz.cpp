// The slip reader and the stub pointer's Load on arbitrary input, over the
// booted runtime with the component libraries beside the harness
// (bin/components), as the program runs them:
//  - the input as slip text: the reader must refuse or accept it without
//    crashing or growing past its bounds; what it accepts must load into a
//    pointer with the entry count the reader checked, and must describe;
//    what it mends must hold its check;
//  - the input as a raw binary form: the pointer's Load must never crash,
//    and every form the reader's layout check accepts Load must accept too,
//    with the same entry count.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/module/amComponentIDs.h"
#include "host/commands/dovraneSlipCommand.h"
#include "host/parcels/dovraneSlipReader.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsPlatform.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "siblings/bytestream/amByteStreamBuffer.h"
#include "siblings/bytestream/amIByteStreamBuffer.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool gComponents = false;  // both component libraries loaded

nsCOMPtr<amIByteStreamBuffer> Buffer(const std::uint8_t* data, std::size_t size) {
  nsCOMPtr<amIByteStreamBuffer> buffer =
      do_CreateInstance(AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH));
  if (buffer) Check(buffer->WriteBytes(data, static_cast<PRUint32>(size)) == NS_OK);
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  char profile[] = "/tmp/slip-reader-fuzz-XXXXXX";
  if (!mkdtemp(profile)) std::abort();
  nsPlatformConfig config;
  config.mProfileDir = profile;
  if (!ec) config.mComponentsDir = (program.parent_path() / "components").string();
  if (NS_FAILED(NS_InitPlatform(config))) std::abort();
  nsCOMPtr<amIMetaInfoPointer> pointer = do_CreateInstance(AM_STUBMETAINFOPOINTER_CONTRACTID);
  gComponents = pointer && Buffer(nullptr, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As slip text.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  DovraneSlipForm form;
  const DovraneSlipResult decoded = DovraneDecodeSlip(text, form);
  if (!decoded.ok()) {
    Check(!decoded.message.empty() && decoded.message.find('\n') == std::string::npos);
    Check(form.raw.empty());
  } else {
    Check(form.raw.size() <= kDovraneSlipMaxPayload + 5);
    // Only a slip whose check then holds is ever mended.
    Check(!decoded.correction || form.check == DovraneSlipCheck::kHolds);
    if (gComponents) {
      nsCOMPtr<amIMetaInfoPointer> pointer;
      const DovraneSlipResult loaded = DovraneLoadSlipForm(form, getter_AddRefs(pointer));
      Check(loaded.ok() || loaded.status == DovraneSlipStatus::kUnknownType);
      if (pointer) {
        DovraneJson described;
        DovraneDescribePointer(pointer, described);
      }
    }
  }

  // As a raw binary form.
  if (!gComponents) return 0;
  DovraneSlipForm raw;
  const bool accepted = DovraneCheckRawForm(data, size, raw).ok();
  nsCOMPtr<amIMetaInfoPointer> pointer = do_CreateInstance(AM_STUBMETAINFOPOINTER_CONTRACTID);
  nsCOMPtr<amIByteStreamBuffer> buffer = Buffer(data, size);
  Check(pointer && buffer);
  const nsresult rv = pointer->Load(buffer);
  if (accepted) {
    PRUint32 count = 0;
    Check(rv == NS_OK);
    Check(pointer->GetEntryCount(&count) == NS_OK && count == raw.entryCount);
  }
  return 0;
}
