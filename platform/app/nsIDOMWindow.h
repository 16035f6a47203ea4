#ifndef NS_IDOM_WINDOW_H
#define NS_IDOM_WINDOW_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

// A top-level window of the application. This runtime is headless: a window
// is a record of what was opened. Main thread only.
class nsIDOMWindow : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDOMWINDOW_IID)
  // The name it was opened with.
  virtual nsresult GetName(nsACString& name) = 0;
  // The URL it was opened with.
  virtual nsresult GetLocation(nsACString& url) = 0;
  // Whether Close has been called; NS_ERROR_NULL_POINTER for a null pointer.
  virtual nsresult GetClosed(bool* result) = 0;
  virtual nsresult Close() = 0;
};

#endif
