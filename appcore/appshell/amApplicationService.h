#ifndef AM_APPLICATION_SERVICE_H
#define AM_APPLICATION_SERVICE_H

#include <atomic>

#include "appcore/appshell/amIApplicationService.h"
#include "appcore/appshell/amIWindowService.h"
#include "platform/app/nsICommandLineHandler.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The application service, registered twice (as the application service and
// as the window service); each registration has its own instance and its
// own started flag.
class amApplicationService final : public amIApplicationService,
                                   public amIWindowService,
                                   public nsICommandLineHandler {
 public:
  NS_DECL_ISUPPORTS

  amApplicationService() = default;

  // amIApplicationService
  nsresult GetName(nsACString& name) override;
  nsresult GetMajorVersion(PRUint32* version) override;
  nsresult GetPlatformDescription(nsACString& description) override;
  nsresult GetLocale(nsACString& locale) override;
  nsresult GetRuntimeInfo(nsACString& info) override;
  nsresult GetUserAgentLocale(nsACString& locale) override;
  nsresult Startup() override;
  nsresult Shutdown() override;

  // amIWindowService
  nsresult OpenMainWindow(const char* first, const char* second) override;

  // nsICommandLineHandler
  nsresult Handle(nsICommandLine* commandLine) override;
  nsresult GetHelpInfo(nsACString& result) override;

 private:
  ~amApplicationService() override = default;

  bool mStarted = false;  // Startup ran and Shutdown has not run since
};

#endif
