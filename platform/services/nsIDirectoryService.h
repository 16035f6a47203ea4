#ifndef NS_IDIRECTORY_SERVICE_H
#define NS_IDIRECTORY_SERVICE_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIDirectoryServiceProvider;

#define NS_DIRECTORY_SERVICE_CONTRACTID "@mozilla.org/file/directory_service;1"
// {a533acb1-69f6-49b4-beed-885bdc5c89cb}
#define NS_DIRECTORY_SERVICE_CID \
  { 0xa533acb1, 0x69f6, 0x49b4, { 0xbe, 0xed, 0x88, 0x5b, 0xdc, 0x5c, 0x89, 0xcb } }

// The category whose entries' values are contract IDs of directory
// providers (services) that the directory service consults.
#define NS_XPCOM_DIRECTORY_PROVIDER_CATEGORY "xpcom-directory-providers"

// Keys the directory service answers itself.
#define NS_APP_USER_PROFILE_50_DIR "ProfD"   // the profile folder
// $XDG_DOCUMENTS_DIR, else what user-dirs.dirs names (nsUserDirs.h), else
// ~/Documents; the same for the desktop and ~/Desktop.
#define NS_OS_DOCUMENTS_DIR "Pers"
#define NS_OS_DESKTOP_DIR "DeskP"
#define NS_OS_HOME_DIR "Home"                // $HOME
#define NS_OS_TEMP_DIR "TmpD"                // $TMPDIR, else /tmp
#define NS_OS_CURRENT_PROCESS_DIR "CurProcD" // the program's folder
#define NS_XPCOM_CURRENT_PROCESS_DIR "XCurProcD"
#define NS_XPCOM_COMPONENT_DIR "ComsD"       // the component libraries' folder

// The directory service (contract above) answers nsIProperties and this
// interface. Main thread only.
//
// Get(key, iid) looks, in this order, at: values defined with Set and
// answers kept earlier; the registered providers, in registration order; the
// providers of the category NS_XPCOM_DIRECTORY_PROVIDER_CATEGORY, in the
// category's order (looked up at every request that reaches them, so
// entries added later count); the built-in keys above. The first answer
// wins; one marked persistent (the built-in keys are) is kept. Every file
// handed out is a clone, so a caller that changes it changes nothing here.
// A provider may ask the service for other keys while it answers; a request
// for a key that is already being resolved fails with NS_ERROR_FAILURE
// instead of recursing.
class nsIDirectoryService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDIRECTORYSERVICE_IID)
  // The service holds a reference until the provider is unregistered.
  // NS_ERROR_NULL_POINTER for null; registering a provider twice keeps one
  // registration.
  virtual nsresult RegisterProvider(nsIDirectoryServiceProvider* provider) = 0;
  // NS_ERROR_FAILURE when the provider is not registered. Answers it gave
  // earlier stay kept.
  virtual nsresult UnregisterProvider(nsIDirectoryServiceProvider* provider) = 0;
};

#endif
