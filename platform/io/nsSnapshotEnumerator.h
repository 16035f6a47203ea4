#ifndef NS_SNAPSHOT_ENUMERATOR_H
#define NS_SNAPSHOT_ENUMERATOR_H

#include <vector>

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

// An enumerator over a list taken at creation: later changes to whatever the
// list came from do not disturb a walk in progress. The enumerator holds a
// reference to every element until it is released. *result gets a new
// reference; NS_ERROR_NULL_POINTER for a null result.
nsresult NS_NewSnapshotEnumerator(std::vector<nsCOMPtr<nsISupports>> elements,
                                  nsISimpleEnumerator** result);

#endif
