/*
 * Wraps the platform's standard URL and adds a byte range that is kept beside the text, never in
 * it. Init creates the inner object, then InitWithSpec or SetSpec gives it its text; until the
 * inner object exists, the forwarding methods answer NS_ERROR_NOT_INITIALIZED. The offset and
 * length live in this object alone, so they work without Init, and whatever passes a URL on as
 * text loses them. Clone therefore copies them by hand.
 */
#include "siblings/pickup/amPickupURL.h"

#include <new>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsNetCID.h"

// Listing amIPickupURL here is what lets the protocol handler's NewChannel tell a pickup URL from
// other URIs.
NS_IMPL_ADDREF(amPickupURL)
NS_IMPL_RELEASE(amPickupURL)
NS_IMPL_QUERY_INTERFACE(amPickupURL, amIPickupURL, nsIURL, nsIURI)

nsresult amPickupURL::Init() {
  nsresult rv = NS_OK;
  mURL = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
  // The pointer is tested, not just the code, so a null instance reported with a success code
  // still becomes a failure.
  if (!mURL) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  // A second interface of the same inner object: mURL serves the getters and setters, mStandard
  // only the parsing in InitWithSpec.
  mStandard = do_QueryInterface(mURL, &rv);
  return rv;
}

nsresult amPickupURL::InitWithSpec(const nsACString& spec, const char* charset, nsIURI* base) {
  if (!mStandard) return NS_ERROR_NOT_INITIALIZED;
  return mStandard->Init(nsIStandardURL::URLTYPE_AUTHORITY, -1, spec, charset, base);
}

nsresult amPickupURL::GetSpec(nsACString& spec) {
  // The same guard opens each method that forwards to the inner URL. Arguments go through as they
  // came, so how a bad one is answered is up to the inner object.
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetSpec(spec);
}

// Replaces the text but not the range: an object reused for another file keeps its old offset and
// length until they are set too.
nsresult amPickupURL::SetSpec(const nsACString& spec) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetSpec(spec);
}

nsresult amPickupURL::GetPrePath(nsACString& prePath) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetPrePath(prePath);
}

nsresult amPickupURL::GetScheme(nsACString& scheme) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetScheme(scheme);
}

nsresult amPickupURL::SetScheme(const nsACString& scheme) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetScheme(scheme);
}

nsresult amPickupURL::GetUserPass(nsACString& userPass) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetUserPass(userPass);
}

nsresult amPickupURL::SetUserPass(const nsACString& userPass) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetUserPass(userPass);
}

nsresult amPickupURL::GetUsername(nsACString& username) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetUsername(username);
}

nsresult amPickupURL::SetUsername(const nsACString& username) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetUsername(username);
}

nsresult amPickupURL::GetPassword(nsACString& password) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetPassword(password);
}

nsresult amPickupURL::SetPassword(const nsACString& password) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetPassword(password);
}

nsresult amPickupURL::GetHostPort(nsACString& hostPort) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetHostPort(hostPort);
}

nsresult amPickupURL::SetHostPort(const nsACString& hostPort) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetHostPort(hostPort);
}

nsresult amPickupURL::GetHost(nsACString& host) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetHost(host);
}

// The host is the servant id, so this changes which servant a channel contacts and which key it
// expects. Whether the text is a servant id is not tested here; the channel's AsyncOpen reports
// that as NS_ERROR_UNKNOWN_HOST.
nsresult amPickupURL::SetHost(const nsACString& host) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetHost(host);
}

nsresult amPickupURL::GetPort(std::int32_t* port) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetPort(port);
}

nsresult amPickupURL::SetPort(std::int32_t port) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetPort(port);
}

nsresult amPickupURL::GetPath(nsACString& path) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetPath(path);
}

nsresult amPickupURL::SetPath(const nsACString& path) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetPath(path);
}

nsresult amPickupURL::SchemeIs(const char* scheme, bool* result) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SchemeIs(scheme, result);
}

// The result is plain text, so this URL's range does not travel with it.
nsresult amPickupURL::Resolve(const nsACString& relative, nsACString& result) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->Resolve(relative, result);
}

nsresult amPickupURL::GetAsciiSpec(nsACString& spec) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetAsciiSpec(spec);
}

nsresult amPickupURL::GetAsciiHost(nsACString& host) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetAsciiHost(host);
}

nsresult amPickupURL::GetOriginCharset(nsACString& charset) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetOriginCharset(charset);
}

nsresult amPickupURL::GetFilePath(nsACString& filePath) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetFilePath(filePath);
}

nsresult amPickupURL::SetFilePath(const nsACString& filePath) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetFilePath(filePath);
}

nsresult amPickupURL::GetParam(nsACString& param) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetParam(param);
}

nsresult amPickupURL::SetParam(const nsACString& param) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetParam(param);
}

// The query holds the "parc=" entry naming the file that is really fetched. A URL without it can
// still be built here; AsyncOpen is what refuses it, with NS_ERROR_MALFORMED_URI.
nsresult amPickupURL::GetQuery(nsACString& query) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetQuery(query);
}

nsresult amPickupURL::SetQuery(const nsACString& query) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetQuery(query);
}

nsresult amPickupURL::GetRef(nsACString& ref) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetRef(ref);
}

nsresult amPickupURL::SetRef(const nsACString& ref) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetRef(ref);
}

// The folder is used in the https address as well, unlike the file name after it.
nsresult amPickupURL::GetDirectory(nsACString& directory) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetDirectory(directory);
}

nsresult amPickupURL::SetDirectory(const nsACString& directory) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetDirectory(directory);
}

// This is the NAME.stub part of the path, not the file asked of the servant, which comes from the
// query.
nsresult amPickupURL::GetFileName(nsACString& fileName) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetFileName(fileName);
}

nsresult amPickupURL::SetFileName(const nsACString& fileName) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetFileName(fileName);
}

nsresult amPickupURL::GetFileBaseName(nsACString& baseName) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetFileBaseName(baseName);
}

nsresult amPickupURL::SetFileBaseName(const nsACString& baseName) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetFileBaseName(baseName);
}

nsresult amPickupURL::GetFileExtension(nsACString& extension) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetFileExtension(extension);
}

nsresult amPickupURL::SetFileExtension(const nsACString& extension) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->SetFileExtension(extension);
}

nsresult amPickupURL::GetCommonBaseSpec(nsIURI* other, nsACString& result) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetCommonBaseSpec(other, result);
}

nsresult amPickupURL::GetRelativeSpec(nsIURI* other, nsACString& result) {
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  return mURL->GetRelativeSpec(other, result);
}

nsresult amPickupURL::Equals(nsIURI* other, bool* result) {
  // To tell apart two URLs with the same text but offsets 0 and 1000, a caller has to compare
  // GetOffset and GetLength as well.
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  // By text, part by part, as any two URLs: the range is not part of it.
  return mURL->Equals(other, result);
}

// Builds a second wrapper with an inner URL of its own and carries the state over as text plus
// range, so later setters on one do not touch the other. The result is filled in last; a failure
// on the way leaves it null and releases the half-made copy.
nsresult amPickupURL::Clone(nsIURI** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!mURL) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<amPickupURL> copy = new (std::nothrow) amPickupURL();
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = copy->Init();
  if (NS_FAILED(rv)) return rv;
  nsCString spec;
  rv = mURL->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  rv = copy->SetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  // The spec does not contain the range, so without these two lines the copy would lose it. With
  // offset 4096 and length 1024, both URLs stand for bytes 4096 to 5119.
  copy->mOffset = mOffset;
  copy->mLength = mLength;
  *result = static_cast<amIPickupURL*>(copy.forget());
  return NS_OK;
}

nsresult amPickupURL::GetOffset(PRUint32* offset) {
  if (!offset) return NS_ERROR_NULL_POINTER;
  *offset = mOffset;
  return NS_OK;
}

// Stored unchecked, as the file's size is not known here; being 32 bits wide, a range can start no
// later than byte 4294967295.
nsresult amPickupURL::SetOffset(PRUint32 offset) {
  mOffset = offset;
  return NS_OK;
}

nsresult amPickupURL::GetLength(PRUint32* length) {
  if (!length) return NS_ERROR_NULL_POINTER;
  *length = mLength;
  return NS_OK;
}

// Zero means up to the end of the file, not an empty range: with offset 100, length 0 stands for
// "bytes=100-" and length 50 for "bytes=100-149".
nsresult amPickupURL::SetLength(PRUint32 length) {
  mLength = length;
  return NS_OK;
}

nsresult amPickupURL_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<amPickupURL> url = new (std::nothrow) amPickupURL();
  if (!url) return NS_ERROR_OUT_OF_MEMORY;
  // A constructed object has no inner URL yet, so Init runs before anyone receives it. The new URL
  // still has no text: the caller has to set a spec before using it.
  nsresult rv = url->Init();
  if (NS_FAILED(rv)) return rv;
  return url->QueryInterface(iid, result);
}
