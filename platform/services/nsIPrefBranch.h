#ifndef NS_IPREF_BRANCH_H
#define NS_IPREF_BRANCH_H

#include <cstdint>
#include <vector>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

// A view of the preferences below a root ("" for all of them; "a.b." for
// those whose names begin with it). Names given to a branch are relative to
// its root. Main thread only.
//
// Every preference has a type (bool, int, string) and a default value, a
// user value, or both; reads answer the user value when there is one, else
// the default. Only user values are saved in the profile's prefs.js.
//
// Failures of reads: NS_ERROR_NULL_POINTER for a null name or result;
// NS_ERROR_UNEXPECTED when the preference has no value at all, or has a value
// of another type than the one asked for. Writes replace a value of another
// type, except that a user value and a default must agree: a write whose
// type differs from the other one's gives NS_ERROR_UNEXPECTED.
class nsIPrefBranch : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPREFBRANCH_IID)

  static constexpr std::int32_t PREF_INVALID = 0;
  static constexpr std::int32_t PREF_STRING = 32;
  static constexpr std::int32_t PREF_INT = 64;
  static constexpr std::int32_t PREF_BOOL = 128;

  virtual nsresult GetRoot(nsACString& root) = 0;
  // PREF_INVALID (and NS_OK) for a preference that does not exist.
  virtual nsresult GetPrefType(const char* name, std::int32_t* type) = 0;

  virtual nsresult GetBoolPref(const char* name, bool* value) = 0;
  virtual nsresult SetBoolPref(const char* name, bool value) = 0;
  virtual nsresult GetIntPref(const char* name, std::int32_t* value) = 0;
  virtual nsresult SetIntPref(const char* name, std::int32_t value) = 0;
  // String values are UTF-8.
  virtual nsresult GetCharPref(const char* name, nsACString& value) = 0;
  virtual nsresult SetCharPref(const char* name, const nsACString& value) = 0;

  // Values kept as a string preference and handed out as an object:
  //  - nsILocalFile (or nsIFile): the file's native path; reading makes a new
  //    local file pointed at it (NS_ERROR_FILE_UNRECOGNIZED_PATH when the
  //    stored text is not an absolute path);
  //  - nsIPrefLocalizedString and nsISupportsString: the text, in UTF-8.
  // *value receives a new reference as `iid`. Another iid gives
  // NS_NOINTERFACE; a value object that does not offer `iid` gives
  // NS_ERROR_INVALID_ARG.
  virtual nsresult GetComplexValue(const char* name, const nsIID& iid, void** value) = 0;
  virtual nsresult SetComplexValue(const char* name, const nsIID& iid, nsISupports* value) = 0;

  // Removes the user value (the default, if any, shows again). NS_OK also
  // when there was no user value.
  virtual nsresult ClearUserPref(const char* name) = 0;
  virtual nsresult PrefHasUserValue(const char* name, bool* result) = 0;
  // Removes user values and defaults of every preference whose name (below
  // this branch) begins with `startingAt`.
  virtual nsresult DeleteBranch(const char* startingAt) = 0;
  // The names (relative to this branch's root) of every preference that has
  // a value and begins with `startingAt` ("" for all), in name order.
  virtual nsresult GetChildList(const char* startingAt, std::vector<nsCString>& children) = 0;
};

#endif
