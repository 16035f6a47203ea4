#ifndef NS_IRDFLITERAL_H
#define NS_IRDFLITERAL_H

#include "platform/rdf/nsIRDFNode.h"

// A text literal (UTF-16).
class nsIRDFLiteral : public nsIRDFNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFLITERAL_IID)
  // *value receives a zero-terminated copy from NS_Alloc that the caller
  // frees with NS_Free; NS_ERROR_NULL_POINTER, NS_ERROR_OUT_OF_MEMORY.
  virtual nsresult GetValue(char16_t** value) = 0;
  // The literal's own zero-terminated text, valid while the literal lives.
  virtual nsresult GetValueConst(const char16_t** value) = 0;
};

#endif
