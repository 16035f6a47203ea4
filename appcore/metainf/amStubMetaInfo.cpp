/*
 * Keeps a stub, a list of files with their properties, as RDF statements in a data source. Each
 * file is a member resource named by a parcel URL, which is the header's location with the file
 * name as its query, and a container holds the members in order. Adding, reading and removing by
 * name all resolve the name to its member first, so they agree on which resource a name means.
 * Reading turns statements back into entry objects, and GetPointer walks the container to build
 * the compact form that is passed on. Most operations fail with NS_ERROR_FAILURE until the stub is
 * initialized and has a data source.
 */
#include "appcore/metainf/amStubMetaInfo.h"

#include <iterator>
#include <new>
#include <string_view>
#include <utility>

#include "appcore/metainf/amParcelDigestRecord.h"
#include "appcore/metainf/amParcelQuery.h"
#include "appcore/metainf/amStubMetaInfoEntry.h"
#include "appcore/metainf/amStubMetaInfoPointer.h"
#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amModuleConstants.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsNetUtil.h"
#include "siblings/bytestream/amByteStreamBuffer.h"

namespace {

constexpr nsCID kByteStreamBufferCID = AM_BYTESTREAMBUFFER_CID;

// Keys that already are member URIs; any other key is a file name. Case
// counts: "File:x" is a file name.
constexpr std::string_view kMemberURIPrefixes[] = {"pickup:", "dovrane:", "http:", "file:",
                                                   "parcel:"};

// Only the start of the key decides; whether the rest makes a usable URI is not looked at, so
// "file:" alone counts as one.
bool IsMemberURI(std::string_view key) {
  for (std::string_view prefix : kMemberURIPrefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

// The recipient checks the archive against the digest before it takes the
// parcel, so a member's SHA-256 fingerprint travels in the pointer entry's
// extra data. Other fingerprints stay behind, as before.
nsresult AttachDigest(amMetaInfoPointerEntry* entry, const nsCString& fingerprint) {
  amParcelDigest digest{};
  // A fingerprint that is not "sha256:" with exactly 64 hex digits is no error. The entry then
  // keeps its null extra data, which a reader decodes as kNone.
  if (!amParseParcelFingerprint(fingerprint, digest)) return NS_OK;
  const auto record = amEncodeParcelDigestRecord(digest);
  nsresult rv = NS_OK;
  nsCOMPtr<amIByteStreamBuffer> extra = do_CreateInstance(kByteStreamBufferCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!extra) return NS_ERROR_FAILURE;
  // Writes 34 bytes: the tag 0x01, the length 32 and the digest.
  rv = extra->WriteBytes(record.data(), static_cast<PRUint32>(record.size()));
  if (NS_FAILED(rv)) return rv;
  entry->SetExtraData(extra);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(amStubMetaInfo, amIStubMetaInfo, amIMetaInfo, amIMetaInfoStorage,
                  nsISimpleEnumerator)

amStubMetaInfo::amStubMetaInfo() : amMetaInfoBase(AM_STUB_VOCABULARY_URI, "stub") {}

amStubMetaInfo::~amStubMetaInfo() = default;

// --- Binding ----------------------------------------------------------------

nsresult amStubMetaInfo::SetUpOwnProperties() {
  // In the order of the stub vocabulary.
  static constexpr std::pair<StubProperty, const char*> kLookups[] = {
      {kFileName, AM_STUB_FILENAME_URI},   {kFileURL, AM_STUB_FILEURL_URI},
      {kFileSize, AM_STUB_FILESIZE_URI},   {kModified, AM_STUB_MODIFIED_URI},
      {kExpires, AM_STUB_EXPIRES_URI},     {kFingerprint, AM_STUB_FINGERPRINT_URI},
      {kFileCount, AM_STUB_FILECOUNT_URI},
  };
  // Slots are addressed by their enumerator, so the order of the table has no effect on which
  // property ends up where.
  for (const auto& [slot, uri] : kLookups) {
    GetResource(uri, mStub[slot]);
  }
  return NS_OK;
}

// The wrapper is in place before the base class receives the store, because AnnounceStore and
// FlushTarget both rely on mWrapper. If it cannot be allocated, the base class never sees the
// store.
nsresult amStubMetaInfo::AttachStore(nsIRDFDataSource* dataSource, nsIRDFContainer* container) {
  nsCOMPtr<amDataSourceWrapper> wrapper = new (std::nothrow) amDataSourceWrapper();
  if (!wrapper) return NS_ERROR_OUT_OF_MEMORY;
  wrapper->SetInner(dataSource, container);
  mWrapper = wrapper;
  return amMetaInfoBase::AttachStore(dataSource, container);
}

void amStubMetaInfo::AnnounceStore() {
  nsCOMPtr<nsIRDFXMLSink> sink = do_QueryInterface(mDataSource);
  // A data source that is no XML sink is left alone entirely: it gets no prefix and is not
  // registered.
  if (!sink) return;
  DeclarePrefix(sink);
  // The wrapper is what others find: it reports itself loaded and keeps the
  // container alive with the data source. A stub opened again replaces the
  // registration of the earlier object.
  if (NS_SUCCEEDED(mRDF->RegisterDataSource(mWrapper, true))) mWrapper->SetRegistry(mRDF);
}

// Flushing goes through the wrapper, the object that AnnounceStore registers, and not through the
// bare data source.
nsISupports* amStubMetaInfo::FlushTarget() {
  return static_cast<nsIRDFDataSource*>(mWrapper.get());
}

// --- Members ----------------------------------------------------------------

nsresult amStubMetaInfo::GetParcelURL(const nsACString& fileName, nsACString& parcelURL) {
  return BuildParcelURL(amParcelQuery(fileName), parcelURL);
}

// Joins the location stored in the header with a finished query. The query is taken as it stands,
// so the caller decides on the escaping; ResolveFileMember uses that to build the older spelling.
nsresult amStubMetaInfo::BuildParcelURL(const nsACString& query, nsACString& parcelURL) {
  nsCOMPtr<nsIRDFNode> target;
  nsresult rv = GetHeaderTarget(mCommon[kLocation], target);
  if (NS_FAILED(rv)) return rv;
  nsCString location;
  if (!amReadResourceURI(target, location)) return NS_ERROR_FAILURE;
  // The last result is remembered, which spares parsing when one name is resolved repeatedly. Both
  // inputs are compared, so a changed header location misses without anyone having to clear the
  // memory. An empty mBuiltURL means that nothing has been built yet.
  if (!mBuiltURL.empty() && location == mBuiltLocation && query == mBuiltQuery) {
    parcelURL = mBuiltURL;
    return NS_OK;
  }
  nsCOMPtr<nsIURL> url = do_CreateInstance(kAmStandardURLCID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!url) return NS_ERROR_FAILURE;
  rv = url->SetSpec(location);
  if (NS_FAILED(rv)) return rv;
  rv = url->SetQuery(query);
  if (NS_FAILED(rv)) return rv;
  // Built in a local, so that the caller's string and the remembered result change only after
  // every step has succeeded.
  nsCString built;
  rv = url->GetSpec(built);
  if (NS_FAILED(rv)) return rv;
  parcelURL = built;
  mBuiltLocation = std::move(location);
  mBuiltQuery = query;
  mBuiltURL = std::move(built);
  return NS_OK;
}

// Gives the URI and resource under which a file name is, or would be, a member. It succeeds for
// names the stub does not hold as well, since AddFile uses it to place new members.
nsresult amStubMetaInfo::ResolveFileMember(const nsACString& fileName, nsACString& uri,
                                           nsCOMPtr<nsIRDFResource>& member) {
  nsresult rv = GetParcelURL(fileName, uri);
  if (NS_FAILED(rv)) return rv;
  rv = GetResource(uri, member);
  // Without a "%" the name's URL is the one it always had.
  if (NS_FAILED(rv) || fileName.find('%') == std::string::npos) return rv;
  bool written = false;
  // A fileURL statement shows that the member exists under the present spelling: AddFile writes
  // that property for every file and before the others. With it there is no need to look for an
  // older spelling.
  rv = mDataSource->hasArcOut(member, mStub[kFileURL], &written);
  if (NS_FAILED(rv) || written) return rv;
  // Stubs written before "%" was escaped named this member by the name's
  // query as it stands, which other names could share: it is this name's
  // member only if it carries this very name.
  nsCString olderURI;
  // Example: for "a%20b" the older URI has the query "parc=a%20b", which is also the present query
  // of "a b". Only if the resource there carries the file name "a%20b" is it this name's member;
  // with the name "a b" it belongs to the other file.
  nsCOMPtr<nsIRDFResource> older;
  nsCOMPtr<nsIRDFNode> target;
  nsString written16;
  if (NS_FAILED(BuildParcelURL("parc=" + fileName, olderURI)) ||
      NS_FAILED(GetResource(olderURI, older)) ||
      NS_FAILED(ReadMember(older, kFileName, target)) || !amReadLiteral(target, written16) ||
      written16 != NS_ConvertUTF8toUTF16(fileName)) {
    // Any failure in the search counts as no older member. The caller keeps the escaped URI and
    // its resource, under which a new file is then written.
    return NS_OK;
  }
  uri = olderURI;
  member = older;
  return NS_OK;
}

// A key that is already a member URI is used unchanged, and nothing here tells whether such a
// member exists. ReadEntry finds that out by the missing fileURL.
nsresult amStubMetaInfo::ResolveMember(const nsACString& key, nsACString& uri,
                                       nsCOMPtr<nsIRDFResource>& member) {
  if (!IsMemberURI(key)) return ResolveFileMember(key, uri, member);
  uri = key;
  return GetResource(uri, member);
}

nsresult amStubMetaInfo::ReadMember(nsIRDFResource* member, StubProperty property,
                                    nsCOMPtr<nsIRDFNode>& target) {
  return GetTarget(member, mStub[property], target);
}

nsresult amStubMetaInfo::WriteLiteral(nsIRDFResource* member, StubProperty property,
                                      const nsAString& text) {
  nsCOMPtr<nsIRDFLiteral> literal;
  nsresult rv = mRDF->GetLiteral(text.c_str(), getter_AddRefs(literal));
  if (NS_FAILED(rv)) return rv;
  return WriteProperty(member, mStub[property], literal);
}

nsresult amStubMetaInfo::WriteInt(nsIRDFResource* member, StubProperty property, PRInt32 value) {
  nsCOMPtr<nsIRDFInt> number;
  nsresult rv = mRDF->GetIntLiteral(value, getter_AddRefs(number));
  if (NS_FAILED(rv)) return rv;
  return WriteProperty(member, mStub[property], number);
}

nsresult amStubMetaInfo::WriteDate(nsIRDFResource* member, StubProperty property, PRTime value) {
  nsCOMPtr<nsIRDFDate> date;
  nsresult rv = mRDF->GetDateLiteral(value, getter_AddRefs(date));
  if (NS_FAILED(rv)) return rv;
  return WriteProperty(member, mStub[property], date);
}

// Adds a file or updates the one of the same name. Zero numbers, zero times and empty texts mean
// "not given" and cause no write, so adding a file again with size 0 does not store 0 over an
// earlier 500. Only the file URL is required.
nsresult amStubMetaInfo::AddFile(const nsAString& fileName, nsIURI* fileURL, PRInt32 fileSize,
                                 PRTime modified, PRTime expires, const nsACString& fingerprint,
                                 PRInt32 fileCount) {
  if (!fileURL) return NS_ERROR_NULL_POINTER;
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;

  nsCString parcelURL;
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = ResolveFileMember(NS_ConvertUTF16toUTF8(fileName), parcelURL, member);
  if (NS_FAILED(rv)) return rv;

  nsCString spec;
  rv = fileURL->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIRDFResource> urlResource;
  rv = GetResource(spec, urlResource);
  if (NS_FAILED(rv)) return rv;
  // Written first, because its presence is what ResolveFileMember and ReadEntry take as the sign
  // of a member.
  rv = WriteProperty(member, mStub[kFileURL], urlResource);
  if (NS_SUCCEEDED(rv) && !fileName.empty()) rv = WriteLiteral(member, kFileName, fileName);
  if (NS_SUCCEEDED(rv) && fileSize != 0) rv = WriteInt(member, kFileSize, fileSize);
  if (NS_SUCCEEDED(rv) && fileCount != 0) rv = WriteInt(member, kFileCount, fileCount);
  if (NS_SUCCEEDED(rv) && modified != 0) rv = WriteDate(member, kModified, modified);
  if (NS_SUCCEEDED(rv) && expires != 0) rv = WriteDate(member, kExpires, expires);
  if (NS_SUCCEEDED(rv) && !fingerprint.empty()) {
    rv = WriteLiteral(member, kFingerprint, NS_ConvertUTF8toUTF16(fingerprint));
  }
  if (NS_FAILED(rv)) return rv;

  // A name added again keeps its place, so the stub lists members in the
  // order of their first addition.
  std::int32_t index = -1;
  // The container is touched only after all properties are written, so a file whose properties
  // could not be stored is not newly listed. An index below 0 means that the member is not in the
  // list yet.
  const nsresult indexResult = mContainer->IndexOf(member, &index);
  if (NS_SUCCEEDED(indexResult) && index < 0) {
    rv = mContainer->AppendElement(member);
    if (NS_FAILED(rv)) return rv;
  }
  // An in-memory stub has nothing to write to; its writes still count.
  FlushUnlessBatched();
  return indexResult;
}

// Copies the entry's values into the store through AddFile and does not keep the entry itself.
// Later changes to the object reach the stub only when it is put again.
nsresult amStubMetaInfo::PutEntry(nsISupports* entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<amIStubMetaInfoEntry> stubEntry = do_QueryInterface(entry);
  if (!stubEntry) return NS_ERROR_FAILURE;

  // The zero and empty starting values are what AddFile takes as "not given". A file URL that
  // stays null makes AddFile return NS_ERROR_NULL_POINTER.
  nsString fileName;
  nsCOMPtr<nsIURI> fileURL;
  PRInt32 fileSize = 0;
  PRInt32 fileCount = 0;
  PRTime modified = 0;
  PRTime expires = 0;
  nsCString fingerprint;
  stubEntry->GetFilename(fileName);
  stubEntry->GetFileURL(getter_AddRefs(fileURL));
  stubEntry->GetFilesize(&fileSize);
  stubEntry->GetModified(&modified);
  stubEntry->GetExpires(&expires);
  stubEntry->GetFingerprint(fingerprint);
  stubEntry->GetFilecount(&fileCount);
  return AddFile(fileName, fileURL, fileSize, modified, expires, fingerprint, fileCount);
}

// Accepts a file name or a member URI. The result is set to null before anything else can fail,
// and a key without a member ends in NS_ERROR_FAILURE from ReadEntry.
nsresult amStubMetaInfo::GetEntry(const nsACString& key, nsISupports** entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  *entry = nullptr;
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;

  nsCString uri;
  nsCOMPtr<nsIRDFResource> member;
  nsresult rv = ResolveMember(key, uri, member);
  if (NS_FAILED(rv)) return rv;
  return ReadEntry(member, uri, entry);
}

// Builds a new entry object from a member's statements. The file URL must be there; each other
// property is optional and, when absent, leaves the entry's own default in place.
nsresult amStubMetaInfo::ReadEntry(nsIRDFResource* member, const nsACString& uri,
                                   nsISupports** entry) {
  nsCOMPtr<amStubMetaInfoEntry> result = new (std::nothrow) amStubMetaInfoEntry();
  if (!result) return NS_ERROR_OUT_OF_MEMORY;
  result->SetURI(uri);

  nsCOMPtr<nsIRDFNode> target;
  nsresult rv = ReadMember(member, kFileURL, target);
  if (NS_FAILED(rv)) return NS_ERROR_FAILURE;
  nsCString spec;
  if (!amReadResourceURI(target, spec) || spec.empty()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIURI> fileURL;
  // The last parsed file URL is kept with its text, so reading entries with the same URL in a row
  // parses it once. The entry gets a clone, since a change made through it would otherwise show up
  // in later entries.
  if (mReadFileURL && spec == mReadFileSpec) {
    rv = mReadFileURL->Clone(getter_AddRefs(fileURL));
    if (NS_FAILED(rv)) return rv;
  } else {
    fileURL = do_CreateInstance(kAmStandardURLCID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!fileURL) return NS_ERROR_FAILURE;
    fileURL->SetSpec(spec);
    // Kept only as parsed: the entry may change its own copy.
    nsCOMPtr<nsIURI> kept;
    // A failed clone does not fail the read; the next read just parses the text again.
    if (NS_SUCCEEDED(fileURL->Clone(getter_AddRefs(kept))) && kept) {
      mReadFileSpec = spec;
      mReadFileURL = kept;
    }
  }
  if (!fileURL) return NS_ERROR_FAILURE;
  result->SetFileURL(fileURL);

  nsString text;
  rv = ReadMember(member, kFileName, target);
  if (NS_FAILED(rv)) return rv;
  if (amReadLiteral(target, text)) result->SetFilename(text);

  // The locals are cleared between properties so that a value read for one cannot linger into the
  // next.
  text.clear();
  rv = ReadMember(member, kFingerprint, target);
  if (NS_FAILED(rv)) return rv;
  if (amReadLiteral(target, text)) result->SetFingerprint(NS_ConvertUTF16toUTF8(text));

  std::int32_t number = 0;
  rv = ReadMember(member, kFileSize, target);
  if (NS_FAILED(rv)) return rv;
  if (amReadInt(target, &number)) result->SetFilesize(number);

  PRTime time = 0;
  rv = ReadMember(member, kModified, target);
  if (NS_FAILED(rv)) return rv;
  if (amReadDate(target, &time)) result->SetModified(time);

  time = 0;
  rv = ReadMember(member, kExpires, target);
  if (NS_FAILED(rv)) return rv;
  if (amReadDate(target, &time)) result->SetExpires(time);

  number = 0;
  rv = ReadMember(member, kFileCount, target);
  if (NS_FAILED(rv)) return rv;
  if (amReadInt(target, &number)) result->SetFilecount(number);

  // The reference passes to the caller. Going through one named interface settles which base of
  // the object becomes the nsISupports pointer.
  amIMetaInfoEntry* face = result.forget();
  *entry = face;
  return NS_OK;
}

// Goes from the listed resource to its file name and from there to the member again, so the entry
// carries the URI that the name resolves to, the same one that GetParcelURL or an older spelling
// gives.
nsresult amStubMetaInfo::GetEntryOfMember(nsIRDFResource* member, nsISupports** entry) {
  nsCOMPtr<nsIRDFNode> target;
  nsresult rv = ReadMember(member, kFileName, target);
  if (NS_FAILED(rv)) return rv;
  nsString fileName;
  // A member without a file name is read as the empty name, whose query is "parc=". That is also
  // where AddFile puts a file with an empty name.
  amReadLiteral(target, fileName);
  // The entry of the parcel URL of the name, even for a name that looks like
  // a member URI ("http:x" is a legal file name): as a key it would be taken
  // for the URI of some other member.
  nsCString uri;
  nsCOMPtr<nsIRDFResource> named;
  rv = ResolveFileMember(NS_ConvertUTF16toUTF8(fileName), uri, named);
  if (NS_FAILED(rv)) return rv;
  return ReadEntry(named, uri, entry);
}

nsresult amStubMetaInfo::RemoveEntry(const nsACString& key) {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCString uri;
  nsCOMPtr<nsIRDFResource> member;
  // Resolving has to come before the removal: an older member is recognised by its file name
  // statement, which must still be there.
  nsresult rv = ResolveMember(key, uri, member);
  if (NS_FAILED(rv)) return rv;
  rv = UnassertAll(member, true);
  if (NS_FAILED(rv)) return rv;
  // The second argument renumbers the container, so no gap is left: with three members, removing
  // the second makes the third the second.
  rv = mContainer->RemoveElement(member, true);
  if (NS_FAILED(rv)) return rv;
  FlushUnlessBatched();
  return NS_OK;
}

// --- Header texts -------------------------------------------------------------

nsresult amStubMetaInfo::GetHeaderText(CommonProperty property, nsAString& text) {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFNode> target;
  nsresult rv = GetTarget(mHeader, mCommon[property], target);
  if (NS_FAILED(rv)) return rv;
  amReadLiteral(target, text);
  return NS_OK;
}

// RDF literals hold UTF-16, so the text is read wide and converted. Without a literal the caller's
// string stays as it was and the result is still NS_OK, so a missing value is not reported as an
// error.
nsresult amStubMetaInfo::GetHeaderTextUTF8(CommonProperty property, nsACString& text) {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFNode> target;
  nsresult rv = GetTarget(mHeader, mCommon[property], target);
  if (NS_FAILED(rv)) return rv;
  // An empty literal is a value too: SetKey("") reads back as "".
  nsString wide;
  if (amReadLiteral(target, wide)) text = NS_ConvertUTF16toUTF8(wide);
  return NS_OK;
}

// Every header text setter ends here. Empty text is written as an empty literal, unlike in
// AddFile, where empty means "not given".
nsresult amStubMetaInfo::SetHeaderText(CommonProperty property, const nsAString& text) {
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIRDFLiteral> literal;
  nsresult rv = mRDF->GetLiteral(text.c_str(), getter_AddRefs(literal));
  if (NS_FAILED(rv)) return rv;
  return WriteProperty(mHeader, mCommon[property], literal);
}

nsresult amStubMetaInfo::GetAuthor(nsAString& author) { return GetHeaderText(kAuthor, author); }

nsresult amStubMetaInfo::SetAuthor(const nsAString& author) {
  return SetHeaderText(kAuthor, author);
}

nsresult amStubMetaInfo::GetComment(nsAString& comment) {
  return GetHeaderText(kComment, comment);
}

nsresult amStubMetaInfo::SetComment(const nsAString& comment) {
  return SetHeaderText(kComment, comment);
}

// Encryption and key are UTF-8 towards callers, while author and comment are UTF-16 on both sides
// and need no conversion.
nsresult amStubMetaInfo::GetEncryption(nsACString& encryption) {
  return GetHeaderTextUTF8(kEncryption, encryption);
}

nsresult amStubMetaInfo::SetEncryption(const nsACString& encryption) {
  return SetHeaderText(kEncryption, NS_ConvertUTF8toUTF16(encryption));
}

nsresult amStubMetaInfo::GetKey(nsACString& key) {
  return GetHeaderTextUTF8(kKey, key);
}

nsresult amStubMetaInfo::SetKey(const nsACString& key) {
  return SetHeaderText(kKey, NS_ConvertUTF8toUTF16(key));
}

// --- Pointer ----------------------------------------------------------------

nsresult amStubMetaInfo::GetPointer(amIMetaInfoPointer** pointer) {
  if (!pointer) return NS_ERROR_NULL_POINTER;
  if (!mInitialized || !mDataSource) return NS_ERROR_FAILURE;
  nsCOMPtr<amStubMetaInfoPointer> result = new (std::nothrow) amStubMetaInfoPointer();
  if (!result) return NS_ERROR_OUT_OF_MEMORY;

  nsCOMPtr<nsIRDFNode> target;
  nsresult rv = GetHeaderTarget(mCommon[kLocation], target);
  if (NS_FAILED(rv)) return rv;
  nsCString location;
  if (!amReadResourceURI(target, location)) return NS_ERROR_FAILURE;
  // The pointer holds its location unescaped, while the header keeps it as a URI: "a%20b" there
  // becomes "a b" here.
  result->SetLocation(NS_UnescapeURL(location));

  nsCOMPtr<nsISimpleEnumerator> elements;
  rv = mContainer->GetElements(getter_AddRefs(elements));
  if (NS_FAILED(rv)) return rv;
  bool more = false;
  // The status is assigned inside the condition so that a failing enumerator can be told from the
  // end of the list; the check after the loop then refuses a pointer with only part of the
  // entries.
  while (NS_SUCCEEDED(rv = elements->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = elements->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIRDFResource> member = do_QueryInterface(next);
    // Container elements that are not resources cannot be members and are passed over.
    if (!member) continue;

    nsCOMPtr<amMetaInfoPointerEntry> entry = new (std::nothrow) amMetaInfoPointerEntry();
    if (!entry) return NS_ERROR_OUT_OF_MEMORY;
    nsString fileName;
    std::int32_t number = 0;
    PRTime time = 0;
    if (NS_FAILED(rv = ReadMember(member, kFileName, target))) return rv;
    if (amReadLiteral(target, fileName)) entry->SetFileName(NS_ConvertUTF16toUTF8(fileName));
    if (NS_FAILED(rv = ReadMember(member, kFileSize, target))) return rv;
    // The stored literal is signed and the entry's field is not, so the bits are reinterpreted: a
    // stored -1294967296 becomes 3000000000.
    if (amReadInt(target, &number)) entry->SetFileSize(static_cast<PRUint32>(number));
    if (NS_FAILED(rv = ReadMember(member, kModified, target))) return rv;
    if (amReadDate(target, &time)) entry->SetModified(time);
    time = 0;
    if (NS_FAILED(rv = ReadMember(member, kExpires, target))) return rv;
    if (amReadDate(target, &time)) entry->SetExpires(time);
    number = 0;
    if (NS_FAILED(rv = ReadMember(member, kFileCount, target))) return rv;
    if (amReadInt(target, &number)) entry->SetFileCount(static_cast<PRUint32>(number));
    if (NS_FAILED(rv = ReadMember(member, kFingerprint, target))) return rv;
    nsString fingerprint;
    if (amReadLiteral(target, fingerprint)) {
      // Only a failure to create or fill the buffer arrives here as an error, and it ends the
      // whole call. Otherwise the pointer would go out lacking a digest that the stub does have.
      rv = AttachDigest(entry, NS_ConvertUTF16toUTF8(fingerprint));
      if (NS_FAILED(rv)) return rv;
    }
    result->AppendEntry(entry);
  }
  if (NS_FAILED(rv)) return rv;

  amIMetaInfoPointer* face = result.forget();
  *pointer = face;
  return NS_OK;
}

// The function through which the component is created; the outer object and the requested
// interface are dealt with by the shared template.
nsresult amStubMetaInfoConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amStubMetaInfo>(outer, iid, result);
}
