/*
 * Walks the raw bytes of a decoded slip once, from the pointer's header through its first entry,
 * and fills the preview from that entry and the location. The cursor carries the position, so the
 * reads must follow the form's field order. Later entries are not looked at. The preview's fields
 * are set only after the last read succeeds, so a false answer leaves them at their defaults.
 */
#include "host/parcels/dovraneSlipPreview.h"

#include <cstring>
#include <string_view>

#include "siblings/locator/amServantId.h"

namespace {

constexpr std::size_t kPreviewPrefixLength = 5;

// Reads the checked form front to back; every read is bounded all the
// same.
class PreviewCursor {
 public:
  PreviewCursor(const std::vector<std::uint8_t>& bytes, std::size_t offset)
      : mBytes(bytes), mOffset(offset) {}
  // Big-endian: the bytes 01 2C give 300. A failed read leaves the offset where it was.
  bool Number(std::size_t size, std::uint64_t& value) {
    if (mBytes.size() - mOffset < size) return false;
    value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | mBytes[mOffset + i];
    mOffset += size;
    return true;
  }
  bool Text(std::size_t size, std::string& text) {
    if (mBytes.size() - mOffset < size) return false;
    const auto* start = reinterpret_cast<const char*>(mBytes.data() + mOffset);
    // Texts end at their first zero byte, as the pointer reads them.
    text.assign(start, strnlen(start, size));
    // Moves past the whole field, even when the text ended early at a zero byte; otherwise the
    // next read would start inside it.
    mOffset += size;
    return true;
  }

 private:
  const std::vector<std::uint8_t>& mBytes;
  std::size_t mOffset;
};

}  // namespace

bool DovranePreviewSlip(const DovraneSlipForm& form, DovraneSlipPreview& preview) {
  preview = DovraneSlipPreview{};
  // The cursor subtracts its offset from the size, which would wrap for a form shorter than the
  // prefix.
  if (form.raw.size() < kPreviewPrefixLength) return false;
  PreviewCursor cursor(form.raw, kPreviewPrefixLength);
  std::uint64_t version = 0;
  std::uint64_t length = 0;
  std::uint64_t count = 0;
  std::string type;
  std::string location;
  std::string header;
  // `length` is reused: each text takes the number read just before it.
  if (!cursor.Number(1, version) || !cursor.Number(1, length) || !cursor.Text(length, type) ||
      !cursor.Number(2, length) || !cursor.Text(length, location) || !cursor.Number(2, length) ||
      !cursor.Text(length, header) || !cursor.Number(2, count) || count == 0) {
    return false;
  }
  std::uint64_t size = 0;
  std::uint64_t files = 0;
  std::uint64_t modified = 0;
  std::uint64_t expires = 0;
  std::string fileName;
  if (!cursor.Number(1, version) || !cursor.Number(2, length) || !cursor.Text(length, fileName) ||
      !cursor.Number(4, size) || !cursor.Number(4, files) || !cursor.Number(8, modified) ||
      !cursor.Number(8, expires)) {
    return false;
  }
  // As the pickup names its folders: cut at ".part", else at ".parc".
  std::size_t cut = fileName.find(".part");
  if (cut == std::string::npos) cut = fileName.find(".parc");
  // "photos.part1.parc" gives "photos"; a name that starts with the suffix stays whole rather than
  // becoming empty.
  preview.name = cut == std::string::npos || cut == 0 ? fileName : fileName.substr(0, cut);
  preview.size = static_cast<std::uint32_t>(size);
  preview.fileCount = static_cast<std::uint32_t>(files);
  preview.expires = static_cast<PRTime>(expires);

  constexpr std::string_view kScheme = "pickup://";
  if (location.compare(0, kScheme.size(), kScheme) == 0) {
    const std::size_t end = location.find('/', kScheme.size());
    const std::string host = location.substr(
        kScheme.size(), end == std::string::npos ? std::string::npos : end - kScheme.size());
    if (const auto id = amDecodeServantIdContents(host)) {
      preview.keyFingerprint = amServantKeyFingerprint(id->mKeyDigest);
    }
  }
  return true;
}
