#ifndef NS_XUL_APP_INFO_H
#define NS_XUL_APP_INFO_H

#include <atomic>

#include "platform/app/nsIXULAppInfo.h"
#include "platform/app/nsIXULRuntime.h"
#include "platform/xpcom/nsISupportsImpl.h"

// "@mozilla.org/xre/app-info;1". Reads the running platform's configuration
// on each call, so it answers what the host configured; without a running
// platform it answers the configuration's defaults.
class nsXULAppInfo final : public nsIXULAppInfo, public nsIXULRuntime {
 public:
  NS_DECL_ISUPPORTS
  nsXULAppInfo() = default;

  nsresult GetVendor(nsACString& vendor) override;
  nsresult GetName(nsACString& name) override;
  nsresult GetID(nsACString& id) override;
  nsresult GetVersion(nsACString& version) override;
  nsresult GetAppBuildID(nsACString& buildID) override;
  nsresult GetPlatformVersion(nsACString& version) override;
  nsresult GetPlatformBuildID(nsACString& buildID) override;

  nsresult GetInSafeMode(bool* result) override;
  nsresult GetLogConsoleErrors(bool* result) override;
  nsresult SetLogConsoleErrors(bool value) override;
  nsresult GetOS(nsACString& os) override;
  nsresult GetXPCOMABI(nsACString& abi) override;

 private:
  ~nsXULAppInfo() override = default;
  std::atomic<bool> mLogConsoleErrors{true};  // the runtime attribute of that name
};

nsresult nsXULAppInfoConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
