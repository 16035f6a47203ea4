#ifndef NS_IRDFREMOTEDATASOURCE_H
#define NS_IRDFREMOTEDATASOURCE_H

#include "platform/rdf/nsIRDFDataSource.h"

// The RDF/XML data source: an in-memory data source backed by a file.
#define NS_RDF_XMLDATASOURCE_CONTRACTID NS_RDF_DATASOURCE_CONTRACTID_PREFIX "xml-datasource"
// {4f8e1b52-6d3c-4a9e-9b71-2c0d5e8f7a16}
#define NS_RDF_XMLDATASOURCE_CID \
  { 0x4f8e1b52, 0x6d3c, 0x4a9e, { 0x9b, 0x71, 0x2c, 0x0d, 0x5e, 0x8f, 0x7a, 0x16 } }

// A data source whose statements live in a file it reads and writes.
class nsIRDFRemoteDataSource : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFREMOTEDATASOURCE_IID)
  // True once the content has been read (or found absent, see Refresh).
  virtual nsresult GetLoaded(bool* loaded) = 0;
  // Names the file (a URL); reads nothing yet. NS_ERROR_ALREADY_INITIALIZED
  // when called twice, NS_ERROR_MALFORMED_URI for a URL that does not
  // parse, NS_ERROR_UNKNOWN_PROTOCOL for a scheme other than "file".
  virtual nsresult Init(const char* uri) = 0;
  // (Re)reads the file, replacing the statements held. Always reads before
  // returning, whatever `blocking` says. See the class for what a missing or
  // unreadable file means.
  virtual nsresult Refresh(bool blocking) = 0;
  // Writes the statements to the file if they changed since the last read or
  // write (or the file does not exist yet).
  virtual nsresult Flush() = 0;
  // Writes the statements to another file URL, whether they changed or not.
  virtual nsresult FlushTo(const char* uri) = 0;
};

#endif
