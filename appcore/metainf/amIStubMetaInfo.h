#ifndef AM_I_STUB_META_INFO_H
#define AM_I_STUB_META_INFO_H

#include <prtime.h>
#include <prtypes.h>

#include "appcore/metainf/amIMetaInfo.h"

class nsIURI;

// {660226a1-a559-4d0e-bff3-b82054b1db9a}
#define AM_ISTUBMETAINFO_IID \
  { 0x660226a1, 0xa559, 0x4d0e, { 0xbf, 0xf3, 0xb8, 0x20, 0x54, 0xb1, 0xdb, 0x9a } }

// The stub store of a parcel (vocabulary /parcel/stub?version=1): the header
// texts only stubs carry, and AddFile, which writes one member named by the
// parcel URL of its file name (the header's location with the query
// "parc=" + file name, escaped so that distinct names never share a member;
// see amParcelQuery.h). Methods follow those of amIMetaInfo, slot order
// fixed. Every operation answers NS_ERROR_FAILURE before Bind. Main thread.
class amIStubMetaInfo : public amIMetaInfo {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ISTUBMETAINFO_IID)

  // Header texts. Getters leave the out text unchanged (and answer NS_OK)
  // when the header lacks the property. Setters replace or add the value and
  // answer the data source's result; they do not flush.
  virtual nsresult GetAuthor(nsAString& author) = 0;
  virtual nsresult SetAuthor(const nsAString& author) = 0;
  virtual nsresult GetComment(nsAString& comment) = 0;
  virtual nsresult SetComment(const nsAString& comment) = 0;
  // UTF-8 texts.
  virtual nsresult GetEncryption(nsACString& encryption) = 0;
  virtual nsresult SetEncryption(const nsACString& encryption) = 0;
  virtual nsresult GetKey(nsACString& key) = 0;
  virtual nsresult SetKey(const nsACString& key) = 0;

  // Writes the member of `fileName`: its file URL always, every other value
  // only when non-empty or non-zero (a stored value is then replaced). A new
  // member goes to the end of the container; adding the same name again
  // keeps its place. Flushes unless an update batch is open.
  //   NS_ERROR_NULL_POINTER    fileURL is null
  //   NS_ERROR_FILE_CORRUPTED  the header has no location
  //   NS_ERROR_FAILURE         the location is no resource, or not bound
  // A failure part-way leaves what was written; nothing is rolled back.
  virtual nsresult AddFile(const nsAString& fileName, nsIURI* fileURL, PRInt32 fileSize,
                           PRTime modified, PRTime expires, const nsACString& fingerprint,
                           PRInt32 fileCount) = 0;
};

#endif
