// The built-in classes of localization: string bundles and date formatting.

#include "platform/components/nsBuiltinComponents.h"
#include "platform/intl/nsDateTimeFormat.h"
#include "platform/intl/nsStringBundleService.h"

namespace {

// The CID macros expand to bare brace lists; here they get a type, so that the registrations below
// can pass them on as nsCID objects.
constexpr nsCID kStringBundleServiceCID = NS_STRINGBUNDLESERVICE_CID;
constexpr nsCID kDateTimeFormatCID = NS_DATETIMEFORMAT_CID;

// Built during static initialization. It only hands over the constructor function, so no service
// exists yet.
const nsBuiltinComponentRegistration sStringBundleService{
    "nsStringBundleService", kStringBundleServiceCID, NS_STRINGBUNDLESERVICE_CONTRACTID,
    nsStringBundleServiceConstructor};
const nsBuiltinComponentRegistration sDateTimeFormat{"nsDateTimeFormat", kDateTimeFormatCID,
                                                     NS_DATETIMEFORMAT_CONTRACTID,
                                                     nsDateTimeFormatConstructor};

}  // namespace
