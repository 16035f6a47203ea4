#ifndef NS_IXUL_RUNTIME_H
#define NS_IXUL_RUNTIME_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

// Facts about the running runtime, answered by the application-information
// service ("@mozilla.org/xre/app-info;1") beside nsIXULAppInfo. Getters with
// a pointer answer NS_ERROR_NULL_POINTER for a null one. Any thread.
class nsIXULRuntime : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IXULRUNTIME_IID)
  // Whether the application runs in safe mode (this runtime has none: false).
  virtual nsresult GetInSafeMode(bool* result) = 0;
  // Whether errors reported to the console are also logged.
  virtual nsresult GetLogConsoleErrors(bool* result) = 0;
  virtual nsresult SetLogConsoleErrors(bool value) = 0;
  // The operating system's name as uname reports it ("Linux").
  virtual nsresult GetOS(nsACString& os) = 0;
  // The binary interface, "<cpu>-<compiler>" ("x86_64-gcc3").
  virtual nsresult GetXPCOMABI(nsACString& abi) = 0;
};

#endif
