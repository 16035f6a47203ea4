#ifndef NS_IPROMPT_H
#define NS_IPROMPT_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// Asks the user something (alerts, confirmations) on behalf of a request.
// Nothing in this program prompts: the interface exists so that a request's
// notification callbacks can be asked for it and pass the question on to
// whoever can show it. It has no methods.
class nsIPrompt : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROMPT_IID)
};

#endif
