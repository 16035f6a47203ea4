#ifndef TESTS_PLATFORM_INTL_TEST_SUPPORT_H
#define TESTS_PLATFORM_INTL_TEST_SUPPORT_H

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/xpcom/nsCOMPtr.h"

// Sets (or, with null, unsets) one environment variable for a scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : mName(name) {
    if (const char* old = std::getenv(name)) mOld = old;
    Set(value);
  }
  ~ScopedEnvironment() { Set(mOld ? mOld->c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const char* value) {
    if (value) {
      ::setenv(mName, value, 1);
    } else {
      ::unsetenv(mName);
    }
  }

 private:
  const char* mName;
  std::optional<std::string> mOld;  // the value before the scope, if any
};

// The root branch of the running platform's preferences.
inline nsCOMPtr<nsIPrefBranch> RootPreferences() {
  nsCOMPtr<nsIPrefBranch> root = do_GetService(NS_PREFSERVICE_CONTRACTID);
  return root;
}

// Sets the locale preference, or clears it for null.
inline nsresult SetLocalePreference(const char* tag) {
  nsCOMPtr<nsIPrefBranch> root = RootPreferences();
  if (!root) return NS_ERROR_FAILURE;
  if (!tag) return root->ClearUserPref("general.useragent.locale");
  return root->SetCharPref("general.useragent.locale", tag);
}

#endif
