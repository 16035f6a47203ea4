#ifndef NS_IAUTHPROMPT_H
#define NS_IAUTHPROMPT_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

// Asks the user for a login on behalf of a request. Nothing in this program
// prompts (servants are checked by their key, not by a login): the interface
// exists so that notification callbacks can be asked for it and pass the
// question on. It has no methods.
class nsIAuthPrompt : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IAUTHPROMPT_IID)
};

#endif
