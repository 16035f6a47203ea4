#ifndef NS_IRDFINT_H
#define NS_IRDFINT_H

#include <cstdint>

#include "platform/rdf/nsIRDFNode.h"

// A 32-bit signed integer literal. Written to RDF/XML as an xsd:int.
class nsIRDFInt : public nsIRDFNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFINT_IID)
  // NS_ERROR_NULL_POINTER for a null value.
  virtual nsresult GetValue(std::int32_t* value) = 0;
};

#endif
