#ifndef NS_IRDFDATE_H
#define NS_IRDFDATE_H

#include <prtime.h>

#include "platform/rdf/nsIRDFNode.h"

// A date literal: microseconds since 1970-01-01 00:00 UTC. Written to RDF/XML
// as an xsd:dateTime in UTC with microseconds.
class nsIRDFDate : public nsIRDFNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFDATE_IID)
  // NS_ERROR_NULL_POINTER for a null value.
  virtual nsresult GetValue(PRTime* value) = 0;
};

#endif
