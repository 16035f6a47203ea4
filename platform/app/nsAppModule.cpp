// The built-in classes of the application shell.

#include "platform/app/nsCommandLine.h"
#include "platform/app/nsLocaleService.h"
#include "platform/app/nsWindowWatcher.h"
#include "platform/app/nsXULAppInfo.h"
#include "platform/components/nsBuiltinComponents.h"

namespace {

// Named constants, because the CID macros are initialisers and the registrations below take a
// value.
constexpr nsCID kXULAppInfoCID = NS_XULAPPINFO_CID;
constexpr nsCID kLocaleServiceCID = NS_LOCALESERVICE_CID;
constexpr nsCID kCommandLineCID = NS_COMMANDLINE_CID;
constexpr nsCID kWindowWatcherCID = NS_WINDOWWATCHER_CID;

// Each registration ties a class name, CID, contract ID and constructor function together. The
// four must belong to the same class: the compiler cannot notice two swapped CIDs. Nothing else
// here refers to these objects; defining them is all this module does.
const nsBuiltinComponentRegistration sXULAppInfo{"nsXULAppInfo", kXULAppInfoCID,
                                                 NS_XULAPPINFO_CONTRACTID, nsXULAppInfoConstructor};
const nsBuiltinComponentRegistration sLocaleService{
    "nsLocaleService", kLocaleServiceCID, NS_LOCALESERVICE_CONTRACTID, nsLocaleServiceConstructor};
const nsBuiltinComponentRegistration sCommandLine{
    "nsCommandLine", kCommandLineCID, NS_COMMANDLINE_CONTRACTID, nsCommandLineConstructor};
const nsBuiltinComponentRegistration sWindowWatcher{
    "nsWindowWatcher", kWindowWatcherCID, NS_WINDOWWATCHER_CONTRACTID, nsWindowWatcherConstructor};

}  // namespace
