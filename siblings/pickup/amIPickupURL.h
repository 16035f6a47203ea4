#ifndef AM_I_PICKUP_URL_H
#define AM_I_PICKUP_URL_H

#include <prtypes.h>

#include "appcore/module/amVendor.h"
#include "platform/net/nsIURL.h"

// {59fd4fa3-6249-42a5-9881-a805a274af3c}
#define AM_IPICKUPURL_IID \
  { 0x59fd4fa3, 0x6249, 0x42a5, { 0x98, 0x81, 0xa8, 0x05, 0xa2, 0x74, 0xaf, 0x3c } }

#define AM_PICKUPURL_CONTRACTID AM_CONTRACTID("/protocol/pickup/url;1")

// A "pickup://SERVANT/FOLDER/NAME.stub?parc=FILE" URL with the byte range
// that a channel for it fetches: from the offset, `length` bytes (0: to the
// end). Offset and length stay across SetSpec. Main thread.
class amIPickupURL : public nsIURL {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPICKUPURL_IID)

  virtual nsresult GetOffset(PRUint32* offset) = 0;
  virtual nsresult SetOffset(PRUint32 offset) = 0;
  virtual nsresult GetLength(PRUint32* length) = 0;
  virtual nsresult SetLength(PRUint32 length) = 0;
};

#endif
