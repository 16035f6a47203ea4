#ifndef NS_IRDFNODE_H
#define NS_IRDFNODE_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// A node of an RDF graph: a resource or a literal. Nodes are immutable values
// made by the RDF service; the service hands out one object per value while it
// is referenced, so two nodes are equal exactly when they are the same object.
class nsIRDFNode : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFNODE_IID)
  // *result is true when `node` is this very node. NS_ERROR_NULL_POINTER for
  // a null result; a null node is equal to nothing.
  virtual nsresult EqualsNode(nsIRDFNode* node, bool* result) = 0;
};

#endif
