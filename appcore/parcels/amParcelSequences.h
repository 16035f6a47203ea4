#ifndef AM_PARCEL_SEQUENCES_H
#define AM_PARCEL_SEQUENCES_H

#include <cstdint>

#include "platform/rdf/nsIRDFContainer.h"

// Makes `member` the first element of `sequence`, renumbering, whether it
// was an element before or not. A member already first stays as it is: the
// move would end where it started. The container's failure is returned.
inline nsresult MoveToHead(nsIRDFContainer* sequence, nsIRDFNode* member) {
  std::int32_t index = -1;
  nsresult rv = sequence->IndexOf(member, &index);
  if (NS_FAILED(rv)) return rv;
  if (index == 1) return NS_OK;
  if (index > 1) {
    rv = sequence->RemoveElementAt(index, true, nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  return sequence->InsertElementAt(member, 1, true);
}

#endif
