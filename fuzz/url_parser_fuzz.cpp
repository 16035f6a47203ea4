// The standard URL's parser on arbitrary bytes. It must never crash, and
// whatever it accepts must be a fixed point: the spec it answers is plain
// printable ASCII, reads back as the very same spec, and every relative
// spec it computes resolves back to its target. The first line of the input
// is the spec, the rest a reference resolved against it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/io/nsIFile.h"
#include "platform/net/nsNetUtil.h"
#include "platform/net/nsStandardURL.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

nsCOMPtr<nsIURL> NewURL() {
  nsCOMPtr<nsIURL> url;
  Check(nsStandardURLConstructor(nullptr, NS_GET_IID(nsIURL), getter_AddRefs(url)) == NS_OK);
  return url;
}

std::string SpecOf(nsIURI* uri) {
  std::string spec;
  Check(uri->GetSpec(spec) == NS_OK);
  return spec;
}

void CheckFixedPoint(const std::string& spec) {
  for (char c : spec) {
    auto byte = static_cast<unsigned char>(c);
    Check(byte > 0x20 && byte < 0x7F);
  }
  nsCOMPtr<nsIURL> again = NewURL();
  Check(again->SetSpec(spec) == NS_OK);
  Check(SpecOf(again) == spec);
}

// The parts a setter may or may not touch.
struct Parts {
  std::string mPrePath, mHost, mUserPass, mFilePath, mQuery, mRef;
  std::int32_t mPort = -1;
};

Parts PartsOf(nsIURL* url) {
  Parts parts;
  url->GetPrePath(parts.mPrePath);
  url->GetHost(parts.mHost);
  url->GetUserPass(parts.mUserPass);
  url->GetFilePath(parts.mFilePath);
  url->GetQuery(parts.mQuery);
  url->GetRef(parts.mRef);
  url->GetPort(&parts.mPort);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  std::string_view specText = input.substr(0, newline);
  std::string_view relative =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  // Escaping of raw bytes is undone exactly by unescaping.
  Check(NS_UnescapeURL(NS_EscapeURL(input, esc_Directory | esc_Forced)) == input);

  nsCOMPtr<nsIURL> url = NewURL();
  if (url->SetSpec(std::string(specText)) != NS_OK) {
    Check(SpecOf(url).empty());
    return 0;
  }
  std::string spec = SpecOf(url);
  CheckFixedPoint(spec);

  // Every getter answers; every part is consistent with the spec.
  std::string part;
  std::int32_t port = 0;
  url->GetPrePath(part);
  Check(spec.compare(0, part.size(), part) == 0);
  std::string path;
  url->GetPath(path);
  Check(part + path == spec);
  url->GetHost(part);
  url->GetPort(&port);
  Check(port >= -1 && port <= 65535);
  url->GetFileName(part);
  url->GetFileBaseName(part);
  url->GetFileExtension(part);
  url->GetDirectory(part);
  url->GetQuery(part);
  url->GetRef(part);
  url->GetParam(part);

  nsCOMPtr<nsIURI> copy;
  Check(url->Clone(getter_AddRefs(copy)) == NS_OK);
  bool equal = false;
  Check(url->Equals(copy, &equal) == NS_OK && equal);

  std::string resolved;
  if (url->Resolve(std::string(relative), resolved) == NS_OK) {
    CheckFixedPoint(resolved);
    nsCOMPtr<nsIURL> target = NewURL();
    Check(target->SetSpec(resolved) == NS_OK);
    std::string back;
    Check(url->GetRelativeSpec(target, back) == NS_OK);
    std::string again;
    Check(url->Resolve(back, again) == NS_OK);
    Check(again == resolved);
  }

  // Setters either refuse or leave a URL that is again a fixed point, and
  // change no part but their own.
  std::string value(relative.substr(0, 64));
  Parts before = PartsOf(url);
  if (url->SetQuery(value) == NS_OK) {
    CheckFixedPoint(SpecOf(url));
    Parts after = PartsOf(url);
    Check(after.mPrePath == before.mPrePath && after.mFilePath == before.mFilePath &&
          after.mRef == before.mRef);
  }
  before = PartsOf(url);
  if (url->SetFileName(value) == NS_OK) {
    CheckFixedPoint(SpecOf(url));
    Parts after = PartsOf(url);
    Check(after.mPrePath == before.mPrePath && after.mQuery == before.mQuery &&
          after.mRef == before.mRef);
  }
  before = PartsOf(url);
  if (url->SetHost(value) == NS_OK) {
    CheckFixedPoint(SpecOf(url));
    Parts after = PartsOf(url);
    Check(after.mPort == before.mPort && after.mFilePath == before.mFilePath &&
          after.mQuery == before.mQuery && after.mRef == before.mRef);
  }
  before = PartsOf(url);
  if (url->SetPath(value) == NS_OK) {
    CheckFixedPoint(SpecOf(url));
    // The pre-path may gain an empty authority ("file:" and a path that
    // begins with "/"), nothing else.
    Parts after = PartsOf(url);
    Check(after.mHost == before.mHost && after.mPort == before.mPort &&
          after.mUserPass == before.mUserPass);
  }
  before = PartsOf(url);
  if (url->SetRef(value) == NS_OK) {
    CheckFixedPoint(SpecOf(url));
    Parts after = PartsOf(url);
    Check(after.mPrePath == before.mPrePath && after.mFilePath == before.mFilePath &&
          after.mQuery == before.mQuery);
  }
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(url);
  if (fileURL) {
    nsCOMPtr<nsIFile> file;
    fileURL->GetFile(getter_AddRefs(file));
  }
  return 0;
}
