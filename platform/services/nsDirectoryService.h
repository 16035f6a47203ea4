#ifndef NS_DIRECTORY_SERVICE_H
#define NS_DIRECTORY_SERVICE_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/services/nsIDirectoryService.h"
#include "platform/services/nsIDirectoryServiceProvider.h"
#include "platform/services/nsIProperties.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

class nsIFile;

// The directory service; see nsIDirectoryService.h for the order in which
// it looks for an answer. Main thread only.
class nsDirectoryService final : public nsIDirectoryService, public nsIProperties {
 public:
  NS_DECL_ISUPPORTS

  nsDirectoryService() = default;

  // nsIProperties
  nsresult Get(const char* key, const nsIID& iid, void** result) override;
  nsresult Set(const char* key, nsISupports* value) override;
  nsresult Has(const char* key, bool* result) override;
  nsresult Undefine(const char* key) override;
  nsresult GetKeys(std::vector<nsCString>& keys) override;

  // nsIDirectoryService
  nsresult RegisterProvider(nsIDirectoryServiceProvider* provider) override;
  nsresult UnregisterProvider(nsIDirectoryServiceProvider* provider) override;

  // The folder of a built-in key from the environment and the platform's
  // configuration, or NS_ERROR_FAILURE (an unknown key, or one whose folder
  // cannot be named here, such as "ProfD" with no platform running).
  static nsresult GetBuiltinFile(const std::string& key, nsIFile** result);

 private:
  ~nsDirectoryService() override = default;

  nsresult Resolve(const std::string& key, nsIFile** file, bool* persistent);
  static nsresult Ask(nsIDirectoryServiceProvider* provider, const std::string& key,
                      nsIFile** file, bool* persistent);

  std::map<std::string, nsCOMPtr<nsISupports>> mValues;  // defined with Set, and kept answers
  std::vector<nsCOMPtr<nsIDirectoryServiceProvider>> mProviders;  // registration order
  std::set<std::string> mResolving;  // keys whose providers are being asked right now
};

nsresult nsDirectoryServiceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
