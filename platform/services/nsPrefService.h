#ifndef NS_PREF_SERVICE_H
#define NS_PREF_SERVICE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/nsIObserver.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

class nsPrefService;

// The operations of nsIPrefBranch over the service's table, for a root and
// for either the user values or the defaults.
class nsPrefBranchBase : public nsIPrefBranch {
 public:
  nsresult GetRoot(nsACString& root) override;
  nsresult GetPrefType(const char* name, std::int32_t* type) override;
  nsresult GetBoolPref(const char* name, bool* value) override;
  nsresult SetBoolPref(const char* name, bool value) override;
  nsresult GetIntPref(const char* name, std::int32_t* value) override;
  nsresult SetIntPref(const char* name, std::int32_t value) override;
  nsresult GetCharPref(const char* name, nsACString& value) override;
  nsresult SetCharPref(const char* name, const nsACString& value) override;
  nsresult GetComplexValue(const char* name, const nsIID& iid, void** value) override;
  nsresult SetComplexValue(const char* name, const nsIID& iid, nsISupports* value) override;
  nsresult ClearUserPref(const char* name) override;
  nsresult PrefHasUserValue(const char* name, bool* result) override;
  nsresult DeleteBranch(const char* startingAt) override;
  nsresult GetChildList(const char* startingAt, std::vector<nsCString>& children) override;

 protected:
  virtual nsPrefService* Store() = 0;
  virtual const std::string& Root() const = 0;
  virtual bool Defaults() const = 0;  // whether this view reads and writes the defaults
};

// The preference service; see nsIPrefService.h. Its own nsIPrefBranch is the
// root branch of the user values. Main thread only.
class nsPrefService final : public nsIPrefService, public nsPrefBranchBase, public nsIObserver {
 public:
  NS_DECL_ISUPPORTS

  nsPrefService();

  // Reads the profile's prefs.js (when the platform runs with a profile)
  // and asks to hear "xpcom-shutdown". The service is usable whatever the
  // file held; the result only reports it.
  nsresult Init();

  // nsIPrefService
  nsresult ReadUserPrefs(nsIFile* file) override;
  nsresult SavePrefFile(nsIFile* file) override;
  nsresult ResetPrefs() override;
  nsresult ResetUserPrefs() override;
  nsresult GetBranch(const char* root, nsIPrefBranch** result) override;
  nsresult GetDefaultBranch(const char* root, nsIPrefBranch** result) override;

  // nsIObserver: saves changed preferences at "xpcom-shutdown".
  nsresult Observe(nsISupports* subject, const char* topic, const char16_t* data) override;

  // The table, as the branches use it. `name` is the full name.
  struct Value {
    bool mBool = false;
    std::int32_t mInt = 0;
    std::string mString;
  };
  nsresult GetValue(const std::string& name, bool defaults, std::int32_t type, Value* value);
  nsresult SetValue(const std::string& name, bool defaults, std::int32_t type, Value value);
  std::int32_t TypeOf(const std::string& name, bool defaults);
  bool HasUserValue(const std::string& name);
  void ClearUser(const std::string& name);
  void Delete(const std::string& prefix);
  std::vector<std::string> Names(const std::string& prefix, bool defaults);

  // Whether user values changed since they were last read or saved.
  bool IsDirty() const { return mDirty; }

 protected:
  nsPrefService* Store() override { return this; }
  const std::string& Root() const override { return mEmptyRoot; }
  bool Defaults() const override { return false; }

 private:
  ~nsPrefService() override;

  struct Pref {
    std::int32_t mType = nsIPrefBranch::PREF_INVALID;
    std::optional<Value> mDefault;
    std::optional<Value> mUser;
  };

  nsresult ReadFrom(const std::string& path);
  nsresult WriteTo(const std::string& path);
  // Saves to the current file when user values changed and it may be written.
  nsresult SaveIfChanged();
  static bool SameValue(std::int32_t type, const Value& a, const Value& b);

  std::map<std::string, Pref> mPrefs;  // every preference with a value, by full name
  std::string mCurrentFile;            // where user values were read from and are saved to
  std::string mProtectedFile;          // a malformed file this run must not overwrite, or ""
  bool mDirty = false;                 // user values changed since the last read or save
  const std::string mEmptyRoot;
};

nsresult nsPrefServiceConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
