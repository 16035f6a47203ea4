#ifndef NS_RDF_XML_DATASOURCE_H
#define NS_RDF_XML_DATASOURCE_H

#include <memory>
#include <string>

#include "platform/rdf/internal/nsRDFXMLParser.h"
#include "platform/rdf/nsIRDFRemoteDataSource.h"
#include "platform/rdf/nsIRDFXMLSink.h"
#include "platform/rdf/nsRDFInMemoryDataSource.h"

// The RDF/XML data source ("@mozilla.org/rdf/datasource;1?name=xml-
// datasource"): the in-memory data source over a "file" URL. GetURI answers
// the URL given to Init.
//
// Reading (Refresh): the whole file is read with Raptor 2.
//  - A file that does not exist is an empty store; the first Flush creates
//    it.
//  - A file that cannot be read, or is empty, truncated, not XML or not
//    RDF/XML: Refresh fails (NS_ERROR_FILE_CORRUPTED for bad content, the
//    file system's code otherwise), a message naming the file goes to
//    stderr, the statements held stay as they were, and from then on Flush
//    and FlushTo refuse with that code until a Refresh succeeds: a store that
//    could not be read is never overwritten.
//  - Observers hear a successful Refresh as one update batch.
//
// Writing (Flush, FlushTo): our own streaming writer (see
// internal/nsRDFXMLWriter.h) makes the whole document, which replaces the
// file atomically (temporary file in the same folder, flushed to disk,
// renamed over the old one), so a crash leaves the old file or the new one.
// A new file gets mode 0644, a replaced one keeps its mode. Flush writes
// only when a statement changed since the last read or write, or when the
// file does not exist; before any Refresh it refuses to replace a file that
// exists (NS_ERROR_NOT_AVAILABLE), since that file was never read.
class nsRDFXMLDataSource final : public nsRDFInMemoryDataSource,
                                 public nsIRDFRemoteDataSource,
                                 public nsIRDFXMLSink {
 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override;
  nsrefcnt AddRef() override { return nsRDFInMemoryDataSource::AddRef(); }
  nsrefcnt Release() override { return nsRDFInMemoryDataSource::Release(); }

  nsRDFXMLDataSource();

  nsresult GetURI(char** uri) override;

  // nsIRDFRemoteDataSource
  nsresult GetLoaded(bool* loaded) override;
  nsresult Init(const char* uri) override;
  nsresult Refresh(bool blocking) override;
  nsresult Flush() override;
  nsresult FlushTo(const char* uri) override;

  // nsIRDFXMLSink
  nsresult AddNameSpace(const char* prefix, const nsAString& uri) override;

 private:
  ~nsRDFXMLDataSource() override = default;
  nsresult WriteTo(const std::string& path);

  std::string mURI;                 // the URL given to Init; empty before
  std::string mPath;                // its local path
  bool mLoaded = false;             // a Refresh succeeded
  nsresult mLoadFailure = NS_OK;    // the failure of the last Refresh; Flush refuses while set
  // Prefixes to write: AddNameSpace first, then the file's. Never null;
  // shared with every store of the same prefixes (see SharedNamespaces).
  std::shared_ptr<const nsRDFNamespaceList> mNamespaces;
};

nsresult nsRDFXMLDataSourceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
