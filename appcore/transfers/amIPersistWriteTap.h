#ifndef AM_I_PERSIST_WRITE_TAP_H
#define AM_I_PERSIST_WRITE_TAP_H

#include "platform/xpcom/nsISupports.h"

class amIPersistWriteObserver;

// {4f3e3daf-6c9c-4250-a9e8-0bac3e348dec}
#define AM_IPERSISTWRITETAP_IID \
  { 0x4f3e3daf, 0x6c9c, 0x4250, { 0xa9, 0xe8, 0x0b, 0xac, 0x3e, 0x34, 0x8d, 0xec } }

// A persist whose writes can be watched (amTransferPersist answers it).
// The transfer manager gives every persist of its transfers the observer
// its listener offers. Main thread.
class amIPersistWriteTap : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPERSISTWRITETAP_IID)

  // The observer of the writes of the next save (null: none); the persist
  // holds a reference until it is destroyed or given another.
  virtual nsresult SetWriteObserver(amIPersistWriteObserver* observer) = 0;
};

#endif
