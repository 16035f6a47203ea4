#ifndef NS_IMIMEINFO_H
#define NS_IMIMEINFO_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// What is known about a content type (how to show it, which program opens
// it). This program only carries such an object along with a transfer and
// hands it back; the interface has no methods.
class nsIMIMEInfo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IMIMEINFO_IID)
};

#endif
