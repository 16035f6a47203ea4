#ifndef AM_I_SERVANT_LOOKUP_LISTENER_H
#define AM_I_SERVANT_LOOKUP_LISTENER_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"

class amIServantLookup;

// {2a0d0ce0-12b4-4984-98db-2fcd1d3b9da7}
#define AM_ISERVANTLOOKUPLISTENER_IID \
  { 0x2a0d0ce0, 0x12b4, 0x4984, { 0x98, 0xdb, 0x2f, 0xcd, 0x1d, 0x3b, 0x9d, 0xa7 } }

// Hears the answer of a servant lookup (amIServantLocator::LookupServant),
// on the event queue the lookup was given. `lookup` may be null; `servant`
// (an amIServantInfo) is non-null when the servant was found; the last two
// arguments are not used by this library. Main thread.
class amIServantLookupListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ISERVANTLOOKUPLISTENER_IID)
  virtual nsresult OnServantLookup(amIServantLookup* lookup, nsISupports* servant,
                                   PRUint32 flags, nsresult status) = 0;
};

#endif
