#ifndef NS_IRDFXMLSINK_H
#define NS_IRDFXMLSINK_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

// What the RDF/XML data source takes besides statements.
class nsIRDFXMLSink : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFXMLSINK_IID)
  // Declares `prefix` (an XML name) for the namespace `uri`: properties under
  // that URI are written as prefix:name. A later declaration of the same
  // prefix replaces the earlier one. NS_ERROR_NULL_POINTER for a null
  // prefix, NS_ERROR_INVALID_ARG for a prefix that is no XML name (or is
  // reserved: "xml...", the RDF prefix) or an empty URI.
  virtual nsresult AddNameSpace(const char* prefix, const nsAString& uri) = 0;
};

#endif
