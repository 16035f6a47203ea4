#ifndef NS_IRDFRESOURCE_H
#define NS_IRDFRESOURCE_H

#include "platform/rdf/nsIRDFNode.h"
#include "platform/xpcom/nsStringTypes.h"

// A resource: a node named by a URI (UTF-8). Anonymous resources carry a
// URI the service made up for them ("rdf:#$" and a serial).
class nsIRDFResource : public nsIRDFNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFRESOURCE_IID)
  // *uri receives a copy from NS_Alloc that the caller frees with NS_Free;
  // NS_ERROR_NULL_POINTER for a null uri, NS_ERROR_OUT_OF_MEMORY.
  virtual nsresult GetValue(char** uri) = 0;
  virtual nsresult GetValueUTF8(nsACString& uri) = 0;
  // The resource's own zero-terminated text, valid while the resource lives.
  virtual nsresult GetValueConst(const char** uri) = 0;
  // *result is true when the URI is exactly `uri` (byte for byte).
  virtual nsresult EqualsString(const char* uri, bool* result) = 0;
};

#endif
