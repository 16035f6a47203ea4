#ifndef AM_STUB_META_INFO_H
#define AM_STUB_META_INFO_H

#include "appcore/metainf/amDataSourceWrapper.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amMetaInfoBase.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The meta-info class of stub stores (component /metainf/stub;1, vocabulary
// /parcel/stub?version=1, prefix "stub"). Members are named by the parcel
// URL of their file name; keys beginning with "pickup:", "dovrane:",
// "http:", "file:" or "parcel:" (exactly so, case counts) are taken as
// member URIs, any other key as a file name. The bound store is held through
// an amDataSourceWrapper, which is what the RDF service gets and what Flush
// goes to: a store that is no remote data source answers NS_ERROR_FAILURE
// to Flush, and so does Flush before Bind. Writes ignore the flush's result
// (an in-memory stub never flushes). Main thread only.
class amStubMetaInfo final : public amMetaInfoBase<amIStubMetaInfo> {
 public:
  NS_DECL_ISUPPORTS

  amStubMetaInfo();

  // amIMetaInfo
  // Each entry carries the member's name, size, count and times, and its
  // fingerprint's digest when that is "sha256:" and 64 hex digits (see
  // amParcelDigestRecord.h); no header data.
  nsresult GetPointer(amIMetaInfoPointer** pointer) override;
  // NS_ERROR_FAILURE when the member has no file URL (or an empty one);
  // NS_ERROR_FILE_CORRUPTED when a file-name key needs the missing location.
  nsresult GetEntry(const nsACString& key, nsISupports** entry) override;
  // AddFile with the entry's values (its URI is not used).
  nsresult PutEntry(nsISupports* entry) override;
  nsresult RemoveEntry(const nsACString& key) override;

  // amIStubMetaInfo
  nsresult GetAuthor(nsAString& author) override;
  nsresult SetAuthor(const nsAString& author) override;
  nsresult GetComment(nsAString& comment) override;
  nsresult SetComment(const nsAString& comment) override;
  nsresult GetEncryption(nsACString& encryption) override;
  nsresult SetEncryption(const nsACString& encryption) override;
  nsresult GetKey(nsACString& key) override;
  nsresult SetKey(const nsACString& key) override;
  nsresult AddFile(const nsAString& fileName, nsIURI* fileURL, PRInt32 fileSize, PRTime modified,
                   PRTime expires, const nsACString& fingerprint, PRInt32 fileCount) override;

  // The parcel URL of a file name (UTF-8): the header's location with the
  // query amParcelQuery(name), "parc=" + the name escaped so that distinct
  // names give distinct URLs. NS_ERROR_FILE_CORRUPTED without a location,
  // NS_ERROR_FAILURE when it is no resource; the URL class's failures.
  nsresult GetParcelURL(const nsACString& fileName, nsACString& parcelURL);

 protected:
  nsresult SetUpOwnProperties() override;
  nsresult AttachStore(nsIRDFDataSource* dataSource, nsIRDFContainer* container) override;
  void AnnounceStore() override;
  nsISupports* FlushTarget() override;
  nsresult GetEntryOfMember(nsIRDFResource* member, nsISupports** entry) override;

 private:
  ~amStubMetaInfo() override;

  enum StubProperty {
    kFileName,
    kFileURL,
    kFileSize,
    kModified,
    kExpires,
    kFingerprint,
    kFileCount,
    kStubCount
  };

  // The member resource of a key (see the class comment); `uri` receives
  // the URI it resolved to.
  nsresult ResolveMember(const nsACString& key, nsACString& uri,
                         nsCOMPtr<nsIRDFResource>& member);
  // The member of a file name: the one at its parcel URL, or, for a name
  // with a "%" that a stub written before its escaping holds under the
  // unescaped query, that older member when it carries exactly this name.
  nsresult ResolveFileMember(const nsACString& fileName, nsACString& uri,
                             nsCOMPtr<nsIRDFResource>& member);
  // The header's location with `query` as its query.
  nsresult BuildParcelURL(const nsACString& query, nsACString& parcelURL);
  // The entry of a resolved member; `uri` becomes its URI.
  nsresult ReadEntry(nsIRDFResource* member, const nsACString& uri, nsISupports** entry);
  // Header texts that, unlike the common header getters, are optional.
  nsresult GetHeaderText(CommonProperty property, nsAString& text);
  nsresult GetHeaderTextUTF8(CommonProperty property, nsACString& text);
  nsresult SetHeaderText(CommonProperty property, const nsAString& text);
  nsresult WriteLiteral(nsIRDFResource* member, StubProperty property, const nsAString& text);
  nsresult WriteInt(nsIRDFResource* member, StubProperty property, PRInt32 value);
  nsresult WriteDate(nsIRDFResource* member, StubProperty property, PRTime value);
  // The target of one member property; null when there is none.
  nsresult ReadMember(nsIRDFResource* member, StubProperty property,
                      nsCOMPtr<nsIRDFNode>& target);

  nsCOMPtr<nsIRDFResource> mStub[kStubCount];  // the member properties
  nsCOMPtr<amDataSourceWrapper> mWrapper;      // the bound store, as shared and flushed
  // The last parcel URL built, and what it was built from: every walk of
  // the members asks for each member's URL again, and parsing the location
  // each time would cost more than the rest of the walk.
  nsCString mBuiltLocation;
  nsCString mBuiltQuery;
  nsCString mBuiltURL;
  // The file URL read last, parsed: each walk reads every member's again,
  // and a copy of the parsed URL is much cheaper than a new parse.
  nsCString mReadFileSpec;
  nsCOMPtr<nsIURI> mReadFileURL;
};

#endif
