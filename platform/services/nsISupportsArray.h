#ifndef NS_ISUPPORTS_ARRAY_H
#define NS_ISUPPORTS_ARRAY_H

#include <cstdint>

#include "platform/services/nsICollection.h"

#define NS_SUPPORTSARRAY_CONTRACTID "@mozilla.org/supports-array;1"
// {7832e9eb-b493-4aa9-8dce-129f71e85b74}
#define NS_SUPPORTSARRAY_CID \
  { 0x7832e9eb, 0xb493, 0x4aa9, { 0x8d, 0xce, 0x12, 0x9f, 0x71, 0xe8, 0x5b, 0x74 } }

// The array used to hand a list of objects to one callee (a window's
// arguments, for instance). IndexOf and RemoveElement compare the pointer
// given with the pointers stored, so look for an element through the same
// interface pointer it was added with.
class nsISupportsArray : public nsICollection {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSARRAY_IID)
  // Index of the first occurrence, or -1.
  virtual nsresult IndexOf(nsISupports* item, std::int32_t* result) = 0;
  // Index of the last occurrence, or -1.
  virtual nsresult LastIndexOf(nsISupports* item, std::int32_t* result) = 0;
  // 0 <= index <= Count.
  virtual nsresult InsertElementAt(nsISupports* item, std::uint32_t index) = 0;
  virtual nsresult RemoveElementAt(std::uint32_t index) = 0;
  // Appends every element of `other` (which may be this array).
  virtual nsresult AppendElements(nsISupportsArray* other) = 0;
  // A new array holding the same references.
  virtual nsresult Clone(nsISupportsArray** result) = 0;
};

// A new empty array (also: do_CreateInstance(NS_SUPPORTSARRAY_CONTRACTID)).
nsresult NS_NewISupportsArray(nsISupportsArray** result);

#endif
