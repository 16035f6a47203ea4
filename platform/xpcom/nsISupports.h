#ifndef NS_ISUPPORTS_H
#define NS_ISUPPORTS_H

#include "platform/xpcom/nsError.h"
#include "platform/xpcom/nsID.h"

// Every interface names its IID once, in its own declaration:
//   class nsIFoo : public nsISupports {
//    public:
//     NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFOO_IID)
//     ...
//   };
// and NS_GET_IID(nsIFoo) reads it back.
#define NS_DECLARE_STATIC_IID_ACCESSOR(...)      \
  static constexpr nsIID kIID = __VA_ARGS__;     \
  static constexpr const nsIID& GetIID() { return kIID; }

#define NS_GET_IID(T) (T::GetIID())

#define NS_ISUPPORTS_IID \
  { 0x00000000, 0x0000, 0x0000, { 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } }

// The root of every interface: identity through QueryInterface and shared
// ownership through an atomic reference count.
class nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTS_IID)

  // On success *result holds a new reference (the caller releases it) to
  // this object as the interface `iid`; NS_NOINTERFACE and a null *result
  // when the object does not offer it; NS_ERROR_NULL_POINTER for a null
  // result pointer.
  virtual nsresult QueryInterface(const nsIID& iid, void** result) = 0;
  // Answer the new count; may be called from any thread.
  virtual nsrefcnt AddRef() = 0;
  // The object destroys itself when the count drops to zero.
  virtual nsrefcnt Release() = 0;

 protected:
  // Objects are destroyed only through Release.
  virtual ~nsISupports() = default;
};

#endif
