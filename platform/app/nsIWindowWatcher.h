#ifndef NS_IWINDOW_WATCHER_H
#define NS_IWINDOW_WATCHER_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIDOMWindow;

#define NS_WINDOWWATCHER_CONTRACTID "@mozilla.org/embedcomp/window-watcher;1"
// {4515afab-dbda-416c-86c7-6c7b3b91063c}
#define NS_WINDOWWATCHER_CID \
  { 0x4515afab, 0xdbda, 0x416c, { 0x86, 0xc7, 0x6c, 0x7b, 0x3b, 0x91, 0x06, 0x3c } }

// Opens the application's windows. In this headless runtime opening reports
// the request to the host's window-open hook (nsWindowOpenHook.h) and
// answers a window object recording it. Main thread only.
class nsIWindowWatcher : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWINDOWWATCHER_IID)
  // `parent` may be null; null texts count as empty. `arguments` (may be
  // null) is what the window receives: an nsISupportsArray whose elements
  // are its arguments in order, or a single object as the only argument.
  // *result receives a new reference to the window. NS_ERROR_NULL_POINTER for
  // a null result; a failure the hook answers is returned and no window is made.
  virtual nsresult OpenWindow(nsIDOMWindow* parent, const char* url, const char* name,
                              const char* features, nsISupports* arguments,
                              nsIDOMWindow** result) = 0;
};

#endif
