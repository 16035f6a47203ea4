/*
 * Answers creation requests with an error and never an instance, after the same null and
 * aggregation checks as the constructor templates.
 */
#include "appcore/module/amConstructors.h"

nsresult amUnbuiltPlainConstructor(nsISupports* outer, const nsIID& /*iid*/, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  return NS_ERROR_NOT_IMPLEMENTED;
}

// Leaves the result untouched, as amInitConstructor does when it fails.
nsresult amUnbuiltInitConstructor(nsISupports* outer, const nsIID& /*iid*/, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  return NS_ERROR_NOT_IMPLEMENTED;
}

