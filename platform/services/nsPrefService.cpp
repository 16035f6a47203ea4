/*
 * Keeps preferences in one name-ordered table, mPrefs, where an entry holds a type shared by an
 * optional default and an optional user value. Branches add their root to the name given and pass
 * the call to the table methods of the service, with a flag that picks user values or defaults.
 * User values come in through ReadFrom and go out through WriteTo; mDirty says whether a save is
 * due, mCurrentFile where it goes, and mProtectedFile which file must not be written. An entry
 * without either value does not stay in the table, and TypeOf and Names rely on that. Init has to
 * run before use, since it loads the profile's file and registers for the shut-down announcement
 * that triggers a save.
 */
#include "platform/services/nsPrefService.h"
#include "platform/fs/nsFileErrors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <utility>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsPlatform.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/io/nsIFile.h"
#include "platform/io/nsLocalFile.h"
#include "platform/services/nsIObserverService.h"
#include "platform/services/nsIPrefLocalizedString.h"
#include "platform/services/nsPrefLocalizedString.h"
#include "platform/services/nsPrefsParser.h"
#include "platform/xpcom/nsISupportsPrimitives.h"

namespace {

// A new prefs.js is the user's alone; an existing one keeps its mode.
constexpr std::uint32_t kPrefsFilePermissions = 0600;
// No preferences file of ours comes near this; a larger one would cost many
// times its size in memory to parse.
constexpr std::size_t kMaxPrefsFileSize = 4u * 1024 * 1024;

// Begins the stderr messages below. The pointer belongs to the platform configuration when that
// has a name, so use it at once and do not store it.
const char* ProgramName() {
  const nsPlatformConfig* config = NS_GetPlatformConfig();
  return config && !config->mAppName.empty() ? config->mAppName.c_str() : "dovrane";
}

// A branch: a root and a view (user values or defaults) over the service.
class nsPrefBranch final : public nsPrefBranchBase {
 public:
  NS_DECL_ISUPPORTS
  nsPrefBranch(nsPrefService* service, std::string root, bool defaults)
      : mService(service), mRoot(std::move(root)), mDefaults(defaults) {}

 protected:
  // These three answers are all that the nsPrefBranchBase methods need to find a value: the table,
  // the text put before the name, and which of the two values to use.
  nsPrefService* Store() override { return mService; }
  const std::string& Root() const override { return mRoot; }
  bool Defaults() const override { return mDefaults; }

 private:
  ~nsPrefBranch() override = default;

  // The service's destructor makes the last save, so a branch that someone still holds also puts
  // off that save.
  nsCOMPtr<nsPrefService> mService;  // keeps the table alive while the branch is used
  const std::string mRoot;          // prefix of every name given to this branch
  const bool mDefaults;             // reads and writes the defaults instead of user values
};

NS_IMPL_ISUPPORTS(nsPrefBranch, nsIPrefBranch)

// Reads a whole file of at most kMaxPrefsFileSize bytes; errno on failure
// (EFBIG for a larger one, which is not read at all), 0 on success, ENOENT
// when missing.
int ReadFile(const std::string& path, std::string* contents) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return errno;
  contents->clear();
  struct stat info {};
  // The limit itself is allowed: 4194304 bytes pass, 4194305 do not. If fstat fails the read goes
  // ahead, and the count in the loop enforces the limit.
  if (::fstat(::fileno(file), &info) == 0 && info.st_size > static_cast<off_t>(kMaxPrefsFileSize)) {
    std::fclose(file);
    return EFBIG;
  }
  char buffer[8192];
  std::size_t got;
  // A return of 0 means either end of file or an error; ferror tells them apart after the loop.
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    contents->append(buffer, got);
    // It may have grown since fstat looked.
    if (contents->size() > kMaxPrefsFileSize) {
      std::fclose(file);
      // Drops the part already read, so a caller cannot mistake it for the whole file.
      contents->clear();
      return EFBIG;
    }
  }
  // EIO stands in when errno is 0, because 0 would tell the caller that the read succeeded.
  int err = std::ferror(file) ? (errno ? errno : EIO) : 0;
  std::fclose(file);
  return err;
}

nsresult PathOfFile(nsIFile* file, std::string* path) {
  nsCString native;
  nsresult rv = file->GetNativePath(native);
  if (NS_FAILED(rv)) return rv;
  *path = native;
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsPrefService, nsIPrefService, nsIPrefBranch, nsIObserver)

nsPrefService::nsPrefService() = default;

// Returns the result of reading the file, but registers the observer whatever that result was, so
// a store whose file could not be read is still told of shut-down. Without a profile folder
// mCurrentFile stays empty: preferences then live in memory, and SaveIfChanged has nothing to do.
nsresult nsPrefService::Init() {
  nsresult rv = NS_OK;
  const nsPlatformConfig* config = NS_GetPlatformConfig();
  if (config && !config->mProfileDir.empty()) {
    std::string path = config->mProfileDir;
    // Both "/p" and "/p/" give "/p/prefs.js".
    if (path.back() != '/') path.push_back('/');
    path += "prefs.js";
    rv = ReadFrom(path);
  }
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) {
    // The observer service keeps a strong reference from here on, so this object cannot be
    // destroyed before that registration is dropped.
    observers->AddObserver(static_cast<nsIObserver*>(this), NS_XPCOM_SHUTDOWN_OBSERVER_ID, false);
  }
  return rv;
}

// --- the file -------------------------------------------------------------

nsresult nsPrefService::ReadFrom(const std::string& path) {
  // Whatever comes of it, this file is now the one user values belong to.
  for (auto it = mPrefs.begin(); it != mPrefs.end();) {
    // Entries with a default survive without their user value; the others would be left with no
    // value and are erased. The iterator comes from erase in that case, since the erased one is no
    // longer valid.
    it->second.mUser.reset();
    it = it->second.mDefault ? std::next(it) : mPrefs.erase(it);
  }
  mCurrentFile = path;
  // Protection belongs to one reading of one file. Reading a corrected file again lifts it, and a
  // failure below sets it anew.
  mProtectedFile.clear();
  mDirty = false;

  std::string text;
  int err = ReadFile(path, &text);
  // A missing file is the normal first run: nothing is protected, so the first save may create it.
  if (err == ENOENT) return NS_OK;
  std::vector<nsPrefsEntry> entries;
  nsPrefsParseError error;
  nsresult rv = NS_OK;
  if (err == EFBIG) {
    std::fprintf(stderr,
                 "%s: the preferences file %s is larger than %zu bytes, more than any "
                 "preferences file holds; it is not read\n",
                 ProgramName(), path.c_str(), kMaxPrefsFileSize);
    rv = NS_ERROR_FILE_TOO_BIG;
  } else if (err != 0) {
    std::fprintf(stderr, "%s: cannot read the preferences file %s: %s\n", ProgramName(),
                 path.c_str(), NS_SystemErrorText(err).c_str());
    rv = NS_ErrorFromErrno(err);
  } else if (!NS_ParsePrefs(text, &entries, &error)) {
    std::fprintf(stderr, "%s: %s:%u: malformed preferences file: %s\n", ProgramName(),
                 path.c_str(), error.mLine, error.mMessage.c_str());
    rv = NS_ERROR_FILE_CORRUPTED;
  }
  // Too large, unreadable and malformed files all end here, before any entry has reached the
  // table, so a file is never half applied.
  if (NS_FAILED(rv)) {
    // Never replace what could not be read by what little this run knows.
    mProtectedFile = path;
    std::fprintf(stderr,
                 "%s: preferences changed during this run will not be saved, so that %s stays "
                 "as it is; correct or remove it to save preferences again\n",
                 ProgramName(), path.c_str());
    return rv;
  }
  // Goes through SetValue like any other write, so a name that occurs twice ends with its later
  // value.
  for (nsPrefsEntry& entry : entries) {
    Value value;
    std::int32_t type = nsIPrefBranch::PREF_BOOL;
    switch (entry.mType) {
      case nsPrefsEntry::kBool: value.mBool = entry.mBool; break;
      case nsPrefsEntry::kInt:
        type = nsIPrefBranch::PREF_INT;
        value.mInt = entry.mInt;
        break;
      case nsPrefsEntry::kString:
        type = nsIPrefBranch::PREF_STRING;
        value.mString = std::move(entry.mString);
        break;
    }
    // Writes user values (false). This fails just when a default of another type exists; the entry
    // is skipped and the rest of the file still counts.
    if (NS_FAILED(SetValue(entry.mName, false, type, std::move(value)))) {
      std::fprintf(stderr, "%s: %s: ignoring \"%s\": its value has not the type of its default\n",
                   ProgramName(), path.c_str(), entry.mName.c_str());
    }
  }
  // SetValue marked the store as changed for the values it took in, but they came from the file
  // itself. Without this reset every start would lead to a needless save.
  mDirty = false;
  return NS_OK;
}

// Collects the user values in name order and hands the complete text to the atomic writer.
// Defaults are left out, and an entry that has both values contributes its user value alone.
// Checking for a protected file is up to the caller, SavePrefFile.
nsresult nsPrefService::WriteTo(const std::string& path) {
  std::vector<nsPrefsEntry> entries;
  for (const auto& [name, pref] : mPrefs) {
    if (!pref.mUser) continue;
    nsPrefsEntry entry;
    entry.mName = name;
    switch (pref.mType) {
      case nsIPrefBranch::PREF_BOOL:
        entry.mType = nsPrefsEntry::kBool;
        entry.mBool = pref.mUser->mBool;
        break;
      case nsIPrefBranch::PREF_INT:
        entry.mType = nsPrefsEntry::kInt;
        entry.mInt = pref.mUser->mInt;
        break;
      default:
        entry.mType = nsPrefsEntry::kString;
        entry.mString = pref.mUser->mString;
        break;
    }
    entries.push_back(std::move(entry));
  }
  return NS_WriteFileAtomically(path, NS_SerializePrefs(entries), kPrefsFilePermissions);
}

// Works on a copy of mCurrentFile, because ReadFrom assigns that member while it still uses the
// path it was given. If the path of `file` cannot be had, the table is left untouched.
nsresult nsPrefService::ReadUserPrefs(nsIFile* file) {
  std::string path;
  if (file) {
    nsresult rv = PathOfFile(file, &path);
    if (NS_FAILED(rv)) return rv;
  } else {
    path = mCurrentFile;
  }
  if (path.empty()) return NS_ERROR_NOT_AVAILABLE;
  return ReadFrom(path);
}

nsresult nsPrefService::SavePrefFile(nsIFile* file) {
  std::string path;
  if (file) {
    nsresult rv = PathOfFile(file, &path);
    if (NS_FAILED(rv)) return rv;
  } else {
    path = mCurrentFile;
  }
  if (path.empty()) return NS_ERROR_NOT_AVAILABLE;
  // Only the protected file is refused; the user values can still be written to a different one.
  if (path == mProtectedFile) return NS_ERROR_FILE_CORRUPTED;
  nsresult rv = WriteTo(path);
  // A copy saved elsewhere leaves the current file out of date, so the mark stays and shut-down
  // still saves. After a failed write it stays too, and a later attempt can try again.
  if (NS_SUCCEEDED(rv) && path == mCurrentFile) mDirty = false;
  return rv;
}

nsPrefService::~nsPrefService() {
  // Changes made after "xpcom-shutdown" (by observers that ran later) would
  // otherwise be lost.
  SaveIfChanged();
}

// Other topics are ignored with NS_OK. The service remains usable after this save, and a later
// change sets mDirty again for the destructor.
nsresult nsPrefService::Observe(nsISupports*, const char* topic, const char16_t*) {
  if (!topic || std::strcmp(topic, NS_XPCOM_SHUTDOWN_OBSERVER_ID) != 0) return NS_OK;
  return SaveIfChanged();
}

// Shared by shut-down and the destructor, neither of which has a caller that acts on a failure, so
// the failure is printed here. A protected file gives NS_OK without a message, as ReadFrom has
// already announced that changes will not be saved.
nsresult nsPrefService::SaveIfChanged() {
  if (!mDirty || mCurrentFile.empty() || mCurrentFile == mProtectedFile) return NS_OK;
  nsresult rv = SavePrefFile(nullptr);
  if (NS_FAILED(rv)) {
    std::fprintf(stderr, "%s: could not save the preferences to %s (%s)\n", ProgramName(),
                 mCurrentFile.c_str(), NS_ErrorName(rv));
  }
  return rv;
}

nsresult nsPrefService::ResetPrefs() {
  // Only lost user values make a save due; defaults are never in the file, so dropping them
  // changes nothing there.
  for (const auto& [name, pref] : mPrefs) {
    if (pref.mUser) mDirty = true;
  }
  mPrefs.clear();
  return NS_OK;
}

nsresult nsPrefService::ResetUserPrefs() {
  for (auto it = mPrefs.begin(); it != mPrefs.end();) {
    if (it->second.mUser) mDirty = true;
    it->second.mUser.reset();
    it = it->second.mDefault ? std::next(it) : mPrefs.erase(it);
  }
  return NS_OK;
}

nsresult nsPrefService::GetBranch(const char* root, nsIPrefBranch** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // The branch takes its own reference to the service and its own copy of the root, so `root` need
  // not outlive this call.
  nsCOMPtr<nsIPrefBranch> branch = new (std::nothrow) nsPrefBranch(this, root ? root : "", false);
  if (!branch) return NS_ERROR_OUT_OF_MEMORY;
  // Hands the one reference over to the caller instead of adding a second.
  branch.forget(result);
  return NS_OK;
}

nsresult nsPrefService::GetDefaultBranch(const char* root, nsIPrefBranch** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // Differs from GetBranch in the last argument alone, which turns the reads and writes of the
  // branch to the defaults.
  nsCOMPtr<nsIPrefBranch> branch = new (std::nothrow) nsPrefBranch(this, root ? root : "", true);
  if (!branch) return NS_ERROR_OUT_OF_MEMORY;
  branch.forget(result);
  return NS_OK;
}

// --- the table ------------------------------------------------------------

bool nsPrefService::SameValue(std::int32_t type, const Value& a, const Value& b) {
  // Compares just the member that belongs to `type`; the other members carry no meaning for a
  // value of that type. Callers make sure that both values are of this type.
  switch (type) {
    case nsIPrefBranch::PREF_BOOL: return a.mBool == b.mBool;
    case nsIPrefBranch::PREF_INT: return a.mInt == b.mInt;
    default: return a.mString == b.mString;
  }
}

nsresult nsPrefService::GetValue(const std::string& name, bool defaults, std::int32_t type,
                                 Value* value) {
  auto it = mPrefs.find(name);
  if (it == mPrefs.end()) return NS_ERROR_UNEXPECTED;
  const Pref& pref = it->second;
  // With default 3 and user value 5, a normal branch reads 5 and a default branch 3. Once the user
  // value is cleared, both read 3.
  const std::optional<Value>& slot = defaults || !pref.mUser ? pref.mDefault : pref.mUser;
  // The slot is empty when a default branch asks for a preference that has a user value only. That
  // is reported like a missing one, not answered with the user value.
  if (!slot || pref.mType != type) return NS_ERROR_UNEXPECTED;
  *value = *slot;
  return NS_OK;
}

// Both values of an entry share mType, so a write may change the type only while the other value
// is absent. With an int default, a bool user value is refused; without any default, a string may
// replace an int user value.
nsresult nsPrefService::SetValue(const std::string& name, bool defaults, std::int32_t type,
                                 Value value) {
  // Creates the entry if need be. A new one has no other value, so the check below cannot fail for
  // it and no empty entry is left behind.
  Pref& pref = mPrefs[name];
  const std::optional<Value>& other = defaults ? pref.mUser : pref.mDefault;
  if (pref.mType != type && other) return NS_ERROR_UNEXPECTED;
  std::optional<Value>& slot = defaults ? pref.mDefault : pref.mUser;
  // Must run before mType and the slot are overwritten, as it compares with the old ones. Setting
  // a user value of 5 to 5 again needs no save; 5 to 6, a new value or a new type does. A user
  // value equal to the default is still stored and saved.
  if (!defaults && !(slot && pref.mType == type && SameValue(type, *slot, value))) mDirty = true;
  pref.mType = type;
  slot = std::move(value);
  return NS_OK;
}

std::int32_t nsPrefService::TypeOf(const std::string& name, bool defaults) {
  auto it = mPrefs.find(name);
  if (it == mPrefs.end()) return nsIPrefBranch::PREF_INVALID;
  if (defaults && !it->second.mDefault) return nsIPrefBranch::PREF_INVALID;
  // An entry in the table has at least one value, so its type is valid for a normal branch without
  // looking at the slots.
  return it->second.mType;
}

bool nsPrefService::HasUserValue(const std::string& name) {
  auto it = mPrefs.find(name);
  return it != mPrefs.end() && it->second.mUser.has_value();
}

// Takes no view flag: called through a default branch it still removes the user value and leaves
// the default alone.
void nsPrefService::ClearUser(const std::string& name) {
  auto it = mPrefs.find(name);
  if (it == mPrefs.end() || !it->second.mUser) return;
  it->second.mUser.reset();
  mDirty = true;
  // Keeps the table free of entries without a value, which TypeOf and Names would otherwise report
  // as existing.
  if (!it->second.mDefault) mPrefs.erase(it);
}

void nsPrefService::Delete(const std::string& prefix) {
  // "a.b" takes "a.b" and "a.b.*" but not "a.bc"; "a.b." and "" take what they begin.
  bool exact = !prefix.empty() && prefix.back() != '.';
  std::string begins = exact ? prefix + "." : prefix;
  // The exact name needs its own lookup because it need not stand next to the names below it:
  // "a.b-x" sorts between "a.b" and "a.b.c" and must stay.
  if (exact) {
    auto it = mPrefs.find(prefix);
    if (it != mPrefs.end()) {
      if (it->second.mUser) mDirty = true;
      mPrefs.erase(it);
    }
  }
  // Names with a common beginning stand together in the ordered table, so the walk starts at the
  // first and stops at the first that differs. An empty prefix matches everything and empties the
  // table.
  for (auto it = mPrefs.lower_bound(begins);
       it != mPrefs.end() && it->first.compare(0, begins.size(), begins) == 0;) {
    if (it->second.mUser) mDirty = true;
    it = mPrefs.erase(it);
  }
}

// Matches plain text, without the dot rule of Delete: "a.b" lists "a.bc" too. The defaults view
// leaves out preferences that have only a user value.
std::vector<std::string> nsPrefService::Names(const std::string& prefix, bool defaults) {
  std::vector<std::string> names;
  for (auto it = mPrefs.lower_bound(prefix);
       it != mPrefs.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    if (!defaults || it->second.mDefault) names.push_back(it->first);
  }
  return names;
}

// --- branches -------------------------------------------------------------

nsresult nsPrefBranchBase::GetRoot(nsACString& root) {
  root = Root();
  return NS_OK;
}

nsresult nsPrefBranchBase::GetPrefType(const char* name, std::int32_t* type) {
  if (!name || !type) return NS_ERROR_NULL_POINTER;
  *type = Store()->TypeOf(Root() + name, Defaults());
  return NS_OK;
}

nsresult nsPrefBranchBase::GetBoolPref(const char* name, bool* value) {
  if (!name || !value) return NS_ERROR_NULL_POINTER;
  nsPrefService::Value found;
  nsresult rv = Store()->GetValue(Root() + name, Defaults(), PREF_BOOL, &found);
  // On failure *value keeps what the caller put there, so a caller can set its fallback first and
  // ignore the result. GetIntPref and GetCharPref do the same.
  if (NS_SUCCEEDED(rv)) *value = found.mBool;
  return rv;
}

nsresult nsPrefBranchBase::SetBoolPref(const char* name, bool value) {
  if (!name) return NS_ERROR_NULL_POINTER;
  nsPrefService::Value v;
  v.mBool = value;
  return Store()->SetValue(Root() + name, Defaults(), PREF_BOOL, std::move(v));
}

nsresult nsPrefBranchBase::GetIntPref(const char* name, std::int32_t* value) {
  if (!name || !value) return NS_ERROR_NULL_POINTER;
  nsPrefService::Value found;
  nsresult rv = Store()->GetValue(Root() + name, Defaults(), PREF_INT, &found);
  if (NS_SUCCEEDED(rv)) *value = found.mInt;
  return rv;
}

nsresult nsPrefBranchBase::SetIntPref(const char* name, std::int32_t value) {
  if (!name) return NS_ERROR_NULL_POINTER;
  nsPrefService::Value v;
  v.mInt = value;
  return Store()->SetValue(Root() + name, Defaults(), PREF_INT, std::move(v));
}

nsresult nsPrefBranchBase::GetCharPref(const char* name, nsACString& value) {
  if (!name) return NS_ERROR_NULL_POINTER;
  nsPrefService::Value found;
  nsresult rv = Store()->GetValue(Root() + name, Defaults(), PREF_STRING, &found);
  if (NS_SUCCEEDED(rv)) value = std::move(found.mString);
  return rv;
}

nsresult nsPrefBranchBase::SetCharPref(const char* name, const nsACString& value) {
  if (!name) return NS_ERROR_NULL_POINTER;
  nsPrefService::Value v;
  v.mString = value;
  return Store()->SetValue(Root() + name, Defaults(), PREF_STRING, std::move(v));
}

nsresult nsPrefBranchBase::GetComplexValue(const char* name, const nsIID& iid, void** value) {
  if (!name || !value) return NS_ERROR_NULL_POINTER;
  *value = nullptr;
  bool isFile = iid.Equals(NS_GET_IID(nsILocalFile)) || iid.Equals(NS_GET_IID(nsIFile));
  bool isText = iid.Equals(NS_GET_IID(nsIPrefLocalizedString)) ||
                iid.Equals(NS_GET_IID(nsISupportsString));
  // The interface is checked before the preference is looked up, so an unsupported one gives
  // NS_NOINTERFACE even for a name that does not exist.
  if (!isFile && !isText) return NS_NOINTERFACE;
  nsCString text;
  // Reads through this same branch, so root, view and type check apply: an int or bool preference
  // gives NS_ERROR_UNEXPECTED here.
  nsresult rv = GetCharPref(name, text);
  if (NS_FAILED(rv)) return rv;
  if (isFile) {
    nsCOMPtr<nsILocalFile> file;
    rv = NS_NewNativeLocalFile("", getter_AddRefs(file));
    if (NS_FAILED(rv)) return rv;
    rv = file->InitWithNativePath(text);
    if (NS_FAILED(rv)) return rv;
    return file->QueryInterface(iid, value);
  }
  nsCOMPtr<nsIPrefLocalizedString> string =
      new (std::nothrow) nsPrefLocalizedString(NS_ConvertUTF8toUTF16(text));
  if (!string) return NS_ERROR_OUT_OF_MEMORY;
  // One text object serves both text interfaces; QueryInterface picks the one asked for and gives
  // the caller its own reference, which outlives the local pointer.
  return string->QueryInterface(iid, value);
}

// Stores only text, the path or the UTF-8 form of the string, and keeps no reference to `value`.
// Later changes to that object do not reach the preference.
nsresult nsPrefBranchBase::SetComplexValue(const char* name, const nsIID& iid,
                                           nsISupports* value) {
  if (!name || !value) return NS_ERROR_NULL_POINTER;
  nsCString text;
  nsresult rv;
  if (iid.Equals(NS_GET_IID(nsILocalFile)) || iid.Equals(NS_GET_IID(nsIFile))) {
    // Either file interface is accepted with an object that offers nsIFile, since the path is all
    // that gets stored.
    nsCOMPtr<nsIFile> file = do_QueryInterface(value);
    if (!file) return NS_ERROR_INVALID_ARG;
    rv = file->GetNativePath(text);
  } else if (iid.Equals(NS_GET_IID(nsIPrefLocalizedString))) {
    nsCOMPtr<nsIPrefLocalizedString> string = do_QueryInterface(value);
    if (!string) return NS_ERROR_INVALID_ARG;
    nsString data;
    rv = string->GetData(data);
    text = NS_ConvertUTF16toUTF8(data);
  } else if (iid.Equals(NS_GET_IID(nsISupportsString))) {
    nsCOMPtr<nsISupportsString> string = do_QueryInterface(value);
    if (!string) return NS_ERROR_INVALID_ARG;
    nsString data;
    rv = string->GetData(data);
    text = NS_ConvertUTF16toUTF8(data);
  } else {
    return NS_NOINTERFACE;
  }
  // Catches a failed GetNativePath or GetData from the branches above, so that the old preference
  // stays instead of being replaced by incomplete text.
  if (NS_FAILED(rv)) return rv;
  return SetCharPref(name, text);
}

nsresult nsPrefBranchBase::ClearUserPref(const char* name) {
  if (!name) return NS_ERROR_NULL_POINTER;
  Store()->ClearUser(Root() + name);
  return NS_OK;
}

nsresult nsPrefBranchBase::PrefHasUserValue(const char* name, bool* result) {
  if (!name || !result) return NS_ERROR_NULL_POINTER;
  *result = Store()->HasUserValue(Root() + name);
  return NS_OK;
}

nsresult nsPrefBranchBase::DeleteBranch(const char* startingAt) {
  if (!startingAt) return NS_ERROR_NULL_POINTER;
  // Ignores the view of the branch: defaults and user values go together. On a branch rooted at
  // "a.", "" removes everything below "a.", while "b" removes "a.b" and "a.b.*".
  Store()->Delete(Root() + startingAt);
  return NS_OK;
}

nsresult nsPrefBranchBase::GetChildList(const char* startingAt, std::vector<nsCString>& children) {
  children.clear();
  // A null `startingAt` counts as "" here, whereas DeleteBranch refuses null.
  std::string prefix = Root() + (startingAt ? startingAt : "");
  for (std::string& name : Store()->Names(prefix, Defaults())) {
    // Each name begins with the prefix, and so with the root, which makes the cut valid: root "a."
    // turns "a.b.c" into "b.c", a name this branch accepts again.
    children.push_back(name.substr(Root().size()));
  }
  return NS_OK;
}

// --- creation -----------------------------------------------------------------

nsresult nsPrefServiceConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // The pointer must hold the service before Init runs, because Init passes the object to the
  // observer service; a reference taken and released there must not be the last one.
  nsCOMPtr<nsPrefService> service = new (std::nothrow) nsPrefService();
  if (!service) return NS_ERROR_OUT_OF_MEMORY;
  // A damaged or unreadable prefs.js has been reported; the service still serves.
  service->Init();
  // Adds the caller's reference before the local one goes away.
  return service->QueryInterface(iid, result);
}

static const nsBuiltinComponentRegistration sPrefServiceRegistration{
    "nsPrefService", NS_PREFSERVICE_CID, NS_PREFSERVICE_CONTRACTID, nsPrefServiceConstructor};
