/*
 * Answers questions about the running application, runs its start-up and shut-down steps, and
 * opens its main window. The information getters fetch the platform service they need on each call
 * and cache nothing, so the started flag is the one piece of state kept between calls. Startup
 * walks a category to create the services registered there, then announces completion; Shutdown
 * announces and clears the flag. The main window can be reached through OpenMainWindow, which
 * passes two texts, or through the command-line flag in Handle, which passes none; both end in the
 * same helper.
 */
#include "appcore/appshell/amApplicationService.h"

#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amModuleConstants.h"
#include "platform/app/nsICommandLine.h"
#include "platform/app/nsIDOMWindow.h"
#include "platform/app/nsILocaleService.h"
#include "platform/app/nsIWindowWatcher.h"
#include "platform/app/nsIXULAppInfo.h"
#include "platform/app/nsIXULRuntime.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/services/nsIObserverService.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefLocalizedString.h"
#include "platform/services/nsIPrefService.h"
#include "platform/services/nsISupportsArray.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsPrimitives.h"

namespace {

constexpr const char* kFlag = "dovrane";
constexpr const char* kHelpText = "\t-dovrane\t\tLaunch Ambrel Dovrane.\n";
constexpr const char* kMainWindowURL = "chrome://dovrane/content/dovrane.xul";
constexpr const char* kWindowName = "_blank";
constexpr const char* kWindowFeatures =
    "chrome,extrachrome,menubar,resizable,scrollbars,status,toolbar,dialog=no";
constexpr const char* kLocalePref = "general.useragent.locale";
constexpr const char* kStartupCompleteTopic = "urn:appshell:status:startup:complete";
constexpr const char* kShutdownStartedTopic = "urn:appshell:status:shutdown:started";
constexpr const char* kCategoryManagerContractID = "@mozilla.org/categorymanager;1";
constexpr const char* kSupportsCStringContractID = "@mozilla.org/supports-cstring;1";

nsresult GetWindowWatcher(nsIWindowWatcher** result) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWindowWatcher> watcher = do_GetService(NS_WINDOWWATCHER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!watcher) return NS_ERROR_FAILURE;
  // Hands the reference over to the caller without releasing it, so callers receive it through
  // getter_AddRefs. On the failure paths above, result is not written.
  watcher.forget(result);
  return NS_OK;
}

// The null parent makes this a top-level window. The returned window reference is dropped here;
// callers learn only whether opening succeeded.
nsresult OpenMainWindowWith(nsIWindowWatcher* watcher, nsISupports* arguments) {
  nsCOMPtr<nsIDOMWindow> window;
  return watcher->OpenWindow(nullptr, kMainWindowURL, kWindowName, kWindowFeatures, arguments,
                             getter_AddRefs(window));
}

// The array holds only nsISupports objects, so the text is boxed first. A null text becomes an
// empty string instead of being left out, which keeps positions stable: for (null, "x") the window
// still finds "x" as its second argument.
nsresult AppendText(nsISupportsArray* array, const char* text) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupportsCString> boxed = do_CreateInstance(kSupportsCStringContractID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!boxed) return NS_ERROR_FAILURE;
  boxed->SetData(text ? nsCString(text) : nsCString());
  return array->AppendElement(boxed);
}

nsresult GetAppInfo(nsIXULAppInfo** result) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIXULAppInfo> info = do_GetService(NS_XULAPPINFO_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!info) return NS_ERROR_FAILURE;
  info.forget(result);
  return NS_OK;
}

// Best effort: without an observer service nobody is told, and the caller's own result does not
// change.
void Notify(const char* topic) {
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) observers->NotifyObservers(nullptr, topic, nullptr);
}

}  // namespace

NS_IMPL_ISUPPORTS(amApplicationService, amIApplicationService, amIWindowService,
                  nsICommandLineHandler)

nsresult amApplicationServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amApplicationService>(outer, iid, result);
}

nsresult amApplicationService::GetName(nsACString& name) {
  nsCOMPtr<nsIXULAppInfo> info;
  nsresult rv = GetAppInfo(getter_AddRefs(info));
  if (NS_FAILED(rv)) return rv;
  return info->GetName(name);
}

nsresult amApplicationService::GetMajorVersion(PRUint32* version) {
  if (!version) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIXULAppInfo> info;
  nsresult rv = GetAppInfo(getter_AddRefs(info));
  if (NS_FAILED(rv)) return rv;
  nsCString text;
  rv = info->GetVersion(text);
  if (NS_FAILED(rv)) return rv;
  // Version "12.0" gives 1, then 1 * 10 + 2 = 12, and stops at the dot. The caller's variable is
  // written only after the lookups succeed.
  PRUint32 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<PRUint32>(c - '0');
  }
  *version = value;
  return NS_OK;
}

nsresult amApplicationService::GetPlatformDescription(nsACString& description) {
  nsCOMPtr<nsIXULAppInfo> info;
  nsresult rv = GetAppInfo(getter_AddRefs(info));
  if (NS_FAILED(rv)) return rv;
  info->GetPlatformVersion(description);
  nsCString locale;
  rv = GetLocale(locale);
  // Platform version "1.9" with locale "en-US" reads "1.9 (en-US)".
  if (NS_SUCCEEDED(rv)) description += " (" + locale + ")";
  return rv;
}

nsresult amApplicationService::GetLocale(nsACString& locale) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!prefs) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIPrefBranch> root;
  // A null prefix yields the root branch, so preferences are addressed by their full names.
  rv = prefs->GetBranch(nullptr, getter_AddRefs(root));
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<nsIPrefLocalizedString> localized;
  // The localized form goes first because the plain value of a localized preference is the address
  // of a properties file, not the locale.
  rv = root->GetComplexValue(kLocalePref, NS_GET_IID(nsIPrefLocalizedString),
                             getter_AddRefs(localized));
  if (NS_SUCCEEDED(rv) && localized) {
    nsString text;
    if (NS_SUCCEEDED(localized->GetData(text)) && !text.empty()) {
      locale = NS_ConvertUTF16toUTF8(text);
      return NS_OK;
    }
  }
  nsCString plain;
  // Reached when the localized value is absent, unreadable or empty. This result replaces the
  // earlier one, and locale stays untouched if this read fails too.
  rv = root->GetCharPref(kLocalePref, plain);
  if (NS_SUCCEEDED(rv)) locale = plain;
  return rv;
}

nsresult amApplicationService::GetRuntimeInfo(nsACString& info) {
  nsCOMPtr<nsIXULAppInfo> appInfo;
  nsresult rv = GetAppInfo(getter_AddRefs(appInfo));
  if (NS_FAILED(rv)) return rv;
  // The operating system is read through a second interface of the same application information
  // object, so an object lacking it is an error.
  nsCOMPtr<nsIXULRuntime> runtime = do_QueryInterface(appInfo);
  if (!runtime) return NS_ERROR_UNEXPECTED;
  return runtime->GetOS(info);
}

nsresult amApplicationService::GetUserAgentLocale(nsACString& locale) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsILocaleService> locales = do_GetService(NS_LOCALESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!locales) return NS_ERROR_FAILURE;
  nsString component;
  rv = locales->GetLocaleComponentForUserAgent(component);
  if (NS_SUCCEEDED(rv)) locale += NS_LossyConvertUTF16toASCII(component);
  return rv;
}

nsresult amApplicationService::Startup() {
  if (mStarted) return NS_OK;
  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(kCategoryManagerContractID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!categories) return NS_ERROR_FAILURE;

  nsCOMPtr<nsISimpleEnumerator> entries;
  // A category that cannot be enumerated counts as empty, and start-up still completes.
  if (NS_SUCCEEDED(categories->EnumerateCategory(AM_CATEGORY_APPSHELL_STARTUP,
                                                 getter_AddRefs(entries))) &&
      entries) {
    bool more = false;
    while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> element;
      // Leaves the loop, since an enumerator that fails without advancing could report more
      // elements forever.
      if (NS_FAILED(entries->GetNext(getter_AddRefs(element)))) break;
      // The entry's name itself serves as the contract ID; elements that are not strings are
      // skipped.
      nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
      if (!name) continue;
      nsCString contractID;
      name->GetData(contractID);
      // Creating the service is the point; a service that fails does not
      // stop the others.
      nsCOMPtr<nsISupports> service = do_GetService(contractID.c_str());
    }
  }

  // Set before the announcement, so an observer calling Startup on this instance returns at once.
  // The early failures above leave it false, and a later call can try again.
  mStarted = true;
  Notify(kStartupCompleteTopic);
  return NS_OK;
}

nsresult amApplicationService::Shutdown() {
  Notify(kShutdownStartedTopic);
  // Clearing the flag lets a later Startup run the whole sequence again.
  mStarted = false;
  return NS_OK;
}

nsresult amApplicationService::OpenMainWindow(const char* first, const char* second) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupportsArray> arguments = do_CreateInstance(NS_SUPPORTSARRAY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!arguments) return NS_ERROR_FAILURE;
  rv = AppendText(arguments, first);
  if (NS_FAILED(rv)) return rv;
  rv = AppendText(arguments, second);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIWindowWatcher> watcher;
  rv = GetWindowWatcher(getter_AddRefs(watcher));
  if (NS_FAILED(rv)) return rv;
  return OpenMainWindowWith(watcher, arguments);
}

nsresult amApplicationService::Handle(nsICommandLine* commandLine) {
  if (!commandLine) return NS_ERROR_NULL_POINTER;
  bool found = false;
  nsresult rv = commandLine->HandleFlag(nsCString(kFlag), false, &found);
  if (NS_FAILED(rv)) return rv;
  // An absent flag is not an error: the command line is left to other handlers.
  if (!found) return NS_OK;

  nsCOMPtr<nsIWindowWatcher> watcher;
  rv = GetWindowWatcher(getter_AddRefs(watcher));
  if (NS_FAILED(rv)) return rv;
  // Suppresses the default command-line handling, and only once the watcher is in hand, so a
  // failed lookup leaves that handling in place.
  commandLine->SetPreventDefault(true);
  return OpenMainWindowWith(watcher, nullptr);
}

nsresult amApplicationService::GetHelpInfo(nsACString& result) {
  result = kHelpText;
  return NS_OK;
}
