#ifndef NS_ICATEGORY_MANAGER_H
#define NS_ICATEGORY_MANAGER_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsISimpleEnumerator;

// Named tables of (entry -> value) texts through which components find each
// other. Persistent entries are kept in the profile's registry and are there
// again after a restart. Texts returned through char** come from NS_Alloc
// and are freed by the caller with NS_Free. Contract
// "@mozilla.org/categorymanager;1". Main thread only.
class nsICategoryManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICATEGORYMANAGER_IID)
  // NS_ERROR_NOT_AVAILABLE when the category or the entry does not exist.
  virtual nsresult GetCategoryEntry(const char* category, const char* entry, char** value) = 0;
  // Adds or, with replace, replaces an entry (a replaced entry keeps its
  // place in the order); `previous` (may be null) receives the value that
  // was there, or null. Without replace an existing entry is left alone and
  // NS_ERROR_INVALID_ARG answered. With persist the entry is written to the
  // registry too; without, the change lasts for this run only (a persistent
  // value it replaced is back at the next start). A persistent change that
  // cannot be written answers the write's failure (for example
  // NS_ERROR_FILE_ACCESS_DENIED); memory keeps the change and the next
  // successful write carries it.
  virtual nsresult AddCategoryEntry(const char* category, const char* entry, const char* value,
                                    bool persist, bool replace, char** previous) = 0;
  // With persist also from the registry; without, for this run only.
  // Deleting an entry that is not there is NS_OK.
  virtual nsresult DeleteCategoryEntry(const char* category, const char* entry, bool persist) = 0;
  // The category and all its entries, in memory and in the registry.
  virtual nsresult DeleteCategory(const char* category) = 0;
  // nsISupportsCString objects holding the entry names, in a stable order
  // (the order the entries were first added). An unknown category gives an
  // empty enumerator.
  virtual nsresult EnumerateCategory(const char* category, nsISimpleEnumerator** result) = 0;
  // nsISupportsCString objects holding the category names.
  virtual nsresult EnumerateCategories(nsISimpleEnumerator** result) = 0;
};

#endif
