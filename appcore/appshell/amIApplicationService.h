#ifndef AM_IAPPLICATION_SERVICE_H
#define AM_IAPPLICATION_SERVICE_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

#define AM_IAPPLICATIONSERVICE_IID \
  { 0x193fbc4f, 0x05f8, 0x4d08, { 0x97, 0xcf, 0x1b, 0x09, 0xdf, 0x38, 0x77, 0x9e } }

// The library's link to the application shell: what the application is, and
// its start-up and shut-down steps. Main thread only.
class amIApplicationService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IAPPLICATIONSERVICE_IID)

  // The application's name from the application information.
  virtual nsresult GetName(nsACString& name) = 0;
  // The value of the version's leading digits (0 when it has none).
  virtual nsresult GetMajorVersion(PRUint32* version) = 0;
  // The platform version followed by " (locale)" when the locale is known.
  virtual nsresult GetPlatformDescription(nsACString& description) = 0;
  // The user-interface locale from "general.useragent.locale".
  virtual nsresult GetLocale(nsACString& locale) = 0;
  // The operating system the runtime reports.
  virtual nsresult GetRuntimeInfo(nsACString& info) = 0;
  // Appends the locale service's user-agent locale component.
  virtual nsresult GetUserAgentLocale(nsACString& locale) = 0;
  // Creates every start-up service once and announces
  // "urn:appshell:status:startup:complete"; a second call while started does nothing.
  virtual nsresult Startup() = 0;
  // Announces "urn:appshell:status:shutdown:started".
  virtual nsresult Shutdown() = 0;
};

#endif
