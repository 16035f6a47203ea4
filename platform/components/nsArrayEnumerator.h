#ifndef NS_ARRAY_ENUMERATOR_H
#define NS_ARRAY_ENUMERATOR_H

#include <vector>

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

// A cursor over a snapshot of objects: later changes to whatever the objects
// came from do not disturb an enumeration under way. *result receives a new
// reference; NS_ERROR_NULL_POINTER for a null result. Null elements are
// handed out as null.
nsresult NS_NewArrayEnumerator(std::vector<nsCOMPtr<nsISupports>> elements,
                               nsISimpleEnumerator** result);

#endif
