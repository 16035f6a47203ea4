#ifndef NS_IENCODEDCHANNEL_H
#define NS_IENCODEDCHANNEL_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// A channel whose data may arrive with a content encoding (compressed).
// Same thread as the channel.
class nsIEncodedChannel : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IENCODEDCHANNEL_IID)

  // Whether the channel decodes the data before handing it on (true by
  // default). False hands on the bytes as they travelled, which is what a
  // download into a file wants. Set before the channel is opened;
  // NS_ERROR_IN_PROGRESS afterwards.
  virtual nsresult GetApplyConversion(bool* apply) = 0;
  virtual nsresult SetApplyConversion(bool apply) = 0;
};

#endif
