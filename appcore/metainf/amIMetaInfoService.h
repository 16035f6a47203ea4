#ifndef AM_I_META_INFO_SERVICE_H
#define AM_I_META_INFO_SERVICE_H

#include "appcore/module/amVendor.h"
#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

class amIMetaInfo;
class amIMetaInfoListener;
class nsIFile;
class nsIURI;

// {465b8068-73cb-4db2-9e05-4d838f46848e}
#define AM_IMETAINFOSERVICE_IID \
  { 0x465b8068, 0x73cb, 0x4db2, { 0x9e, 0x05, 0x4d, 0x83, 0x8f, 0x46, 0x84, 0x8e } }

// The meta-info store service lives in the sibling library; this library
// only calls it, by class ID.
// {2d712181-1fc0-4481-b7d5-4a66c0aea6dc}
inline constexpr nsCID AM_METAINFOSERVICE_CID = {
    0x2d712181, 0x1fc0, 0x4481, {0xb7, 0xd5, 0x4a, 0x66, 0xc0, 0xae, 0xa6, 0xdc}};
#define AM_METAINFOSERVICE_CONTRACTID AM_CONTRACTID("/metainf/service;1")

// Opens and creates the stores behind meta-info objects. Every meta-info
// object handed out is of the class that the category
// "urn:category:metainf:rdf" names for the store's vocabulary, already bound
// to the store's data source and its sequence /metainf/container?type=resources.
// File stores are RDF/XML data sources (remote, and RDF/XML sinks), so Flush
// writes the file. Slot order fixed. Main thread only. Out references are
// new references; NS_ERROR_NULL_POINTER for a null argument or out pointer.
class amIMetaInfoService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IMETAINFOSERVICE_IID)

  // Opens an existing store file, telling its vocabulary from its content.
  //   NS_ERROR_FILE_NOT_FOUND    no such file
  //   NS_ERROR_FILE_CORRUPTED    not RDF/XML, or no known vocabulary in it
  //   NS_ERROR_FACTORY_NOT_REGISTERED  no class for the vocabulary
  virtual nsresult OpenMetaInfo(nsIFile* file, amIMetaInfo** metaInfo) = 0;

  // The same for a "file" URL of the store (NS_ERROR_UNKNOWN_PROTOCOL for
  // any other scheme).
  virtual nsresult OpenMetaInfoFromURL(nsIURI* url, amIMetaInfo** metaInfo) = 0;

  // A new store file for the vocabulary (a full URI): its header carries the
  // location, a descriptor, version, name and creation date, and its
  // container is made empty. The file is written before this returns.
  //   NS_ERROR_FILE_ALREADY_EXISTS     the file exists
  //   NS_ERROR_FACTORY_NOT_REGISTERED  no class for the vocabulary
  virtual nsresult CreateMetaInfo(const nsACString& vocabularyURI, nsIURI* location,
                                  nsIFile* file, amIMetaInfo** metaInfo) = 0;

  // A store in memory only (its data source is no remote data source).
  // `location` may be null (the header then has none); `name` (UTF-8) may be
  // empty (the header then has none).
  virtual nsresult CreateMemoryMetaInfo(const nsACString& vocabularyURI, nsIURI* location,
                                        const nsACString& name, amIMetaInfo** metaInfo) = 0;

  // Opens the store at a "file" URL later, on the main loop, never inside
  // this call; the listener hears OnMetaInfoLoaded or OnMetaInfoError with
  // `context`. The service holds the listener and the context until then.
  virtual nsresult OpenMetaInfoAsync(nsIURI* url, amIMetaInfoListener* listener,
                                     nsISupports* context) = 0;
};

#endif
