#ifndef NS_IURL_H
#define NS_IURL_H

#include "platform/net/nsIURI.h"

// A URI with a hierarchical path, split further:
//
//   /dir/sub/name.ext;param?query#ref
//   \_______/\__ __/ \___/ \___/ \_/
//   directory  file   param query ref
//   \____________/
//     file path      file name = base name "." extension
//
// Getters answer the escaped part without its delimiter (no leading "?",
// "#" or ";"); an absent part is empty. Setters take the part without its
// delimiter (a leading one is dropped), escape what must be escaped and
// replace the old part; an empty text removes the part. The same failure
// codes as nsIURI.
class nsIURL : public nsIURI {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IURL_IID)

  // Directory and file name: the path without param, query and ref.
  virtual nsresult GetFilePath(nsACString& filePath) = 0;
  virtual nsresult SetFilePath(const nsACString& filePath) = 0;

  // The text after the first ';' of the last path segment.
  virtual nsresult GetParam(nsACString& param) = 0;
  virtual nsresult SetParam(const nsACString& param) = 0;

  // SetQuery replaces the whole query ("a=1" then "b=2" leaves "b=2").
  virtual nsresult GetQuery(nsACString& query) = 0;
  virtual nsresult SetQuery(const nsACString& query) = 0;

  virtual nsresult GetRef(nsACString& ref) = 0;
  virtual nsresult SetRef(const nsACString& ref) = 0;

  // The file path up to and with its last "/".
  virtual nsresult GetDirectory(nsACString& directory) = 0;
  virtual nsresult SetDirectory(const nsACString& directory) = 0;

  // The last segment of the file path ("" for a folder URL ending in "/").
  // SetFileName refuses a name holding "/", and a name (from any of the
  // three setters) of "." or "..", with NS_ERROR_MALFORMED_URI.
  virtual nsresult GetFileName(nsACString& fileName) = 0;
  virtual nsresult SetFileName(const nsACString& fileName) = 0;
  // The file name before / after its last "."; no "." means no extension.
  virtual nsresult GetFileBaseName(nsACString& baseName) = 0;
  virtual nsresult SetFileBaseName(const nsACString& baseName) = 0;
  virtual nsresult GetFileExtension(nsACString& extension) = 0;
  virtual nsresult SetFileExtension(const nsACString& extension) = 0;

  // The longest spec both URLs begin with, up to a "/" (empty when the
  // pre-paths differ). NS_ERROR_NULL_POINTER for a null `other`.
  virtual nsresult GetCommonBaseSpec(nsIURI* other, nsACString& result) = 0;
  // The spec of `other` relative to this URL (the whole spec of `other` when
  // the pre-paths differ), such that Resolve of it gives `other` back.
  virtual nsresult GetRelativeSpec(nsIURI* other, nsACString& result) = 0;
};

#endif
