#ifndef NS_IXUL_APP_INFO_H
#define NS_IXUL_APP_INFO_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

#define NS_XULAPPINFO_CONTRACTID "@mozilla.org/xre/app-info;1"
// {7c37b41d-dac0-4f03-97b2-aceeea66cc7b}
#define NS_XULAPPINFO_CID \
  { 0x7c37b41d, 0xdac0, 0x4f03, { 0x97, 0xb2, 0xac, 0xee, 0xea, 0x66, 0xcc, 0x7b } }

// What the running application and platform are. The application's name and
// version come from the platform configuration (nsPlatformConfig), the
// platform's version is a build constant. The object (a service) also
// answers nsIXULRuntime. Every getter answers NS_OK; any thread.
class nsIXULAppInfo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IXULAPPINFO_IID)
  virtual nsresult GetVendor(nsACString& vendor) = 0;
  virtual nsresult GetName(nsACString& name) = 0;
  // The application's ID, "dovrane@" followed by the vendor domain.
  virtual nsresult GetID(nsACString& id) = 0;
  virtual nsresult GetVersion(nsACString& version) = 0;
  // A build stamp, YYYYMMDD of the build.
  virtual nsresult GetAppBuildID(nsACString& buildID) = 0;
  virtual nsresult GetPlatformVersion(nsACString& version) = 0;
  virtual nsresult GetPlatformBuildID(nsACString& buildID) = 0;
};

#endif
