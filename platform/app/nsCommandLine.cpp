/*
 * Holds the program's arguments and offers them to the registered command line handlers. Init must
 * come first, as Run refuses to work without it. Run then visits the handlers through
 * ForEachHandler, and each may take its flags out of the shared mArguments with HandleFlag or
 * HandleFlagWithParam, so later handlers see only what is left. GetHelpText walks the same
 * handlers to collect their help lines.
 */
#include "platform/app/nsCommandLine.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "platform/app/nsICommandLineHandler.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "platform/xpcom/nsISupportsPrimitives.h"
#include "platform/xpcom/nsMemory.h"

NS_IMPL_ISUPPORTS(nsCommandLine, nsICommandLineRunner, nsICommandLine)

namespace {

constexpr const char* kCategoryManagerContractID = "@mozilla.org/categorymanager;1";

// Folds ASCII letters only, whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `argument` is the flag, written "-flag" or "--flag".
bool IsFlag(std::string_view argument, std::string_view flag, bool caseSensitive) {
  // Two dashes are tested first, since "--flag" also starts with "-" and would lose just one of
  // them.
  if (argument.starts_with("--")) {
    argument.remove_prefix(2);
  } else if (argument.starts_with("-")) {
    argument.remove_prefix(1);
  } else {
    return false;
  }
  // Equal sizes keep the loop within both texts. A bare "-" or "--" is empty by now and matches
  // nothing.
  if (argument.empty() || argument.size() != flag.size()) return false;
  for (std::size_t i = 0; i < flag.size(); ++i) {
    char a = argument[i];
    char b = flag[i];
    if (caseSensitive ? a != b : Lower(a) != Lower(b)) return false;
  }
  return true;
}

}  // namespace

// Gives the index of the first match, or -1 for none and for an empty flag.
std::int32_t nsCommandLine::Find(const nsACString& flag, bool caseSensitive) const {
  if (flag.empty()) return -1;
  for (std::size_t i = 0; i < mArguments.size(); ++i) {
    if (IsFlag(mArguments[i], flag, caseSensitive)) return static_cast<std::int32_t>(i);
  }
  return -1;
}

nsresult nsCommandLine::GetLength(std::int32_t* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = static_cast<std::int32_t>(mArguments.size());
  return NS_OK;
}

nsresult nsCommandLine::GetArgument(std::int32_t index, nsACString& result) {
  if (index < 0 || static_cast<std::size_t>(index) >= mArguments.size()) {
    return NS_ERROR_INVALID_ARG;
  }
  result = mArguments[static_cast<std::size_t>(index)];
  return NS_OK;
}

nsresult nsCommandLine::FindFlag(const nsACString& flag, bool caseSensitive, std::int32_t* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = Find(flag, caseSensitive);
  return NS_OK;
}

// Both ends are inclusive: with four arguments, start 1 and end 2 erase two and leave the first
// and the last. Indexes a caller kept from before may no longer fit.
nsresult nsCommandLine::RemoveArguments(std::int32_t start, std::int32_t end) {
  if (start < 0 || end < start || static_cast<std::size_t>(end) >= mArguments.size()) {
    return NS_ERROR_INVALID_ARG;
  }
  mArguments.erase(mArguments.begin() + start, mArguments.begin() + end + 1);
  return NS_OK;
}

// Takes out the first match only; a repeated flag stays in the list for another call.
nsresult nsCommandLine::HandleFlag(const nsACString& flag, bool caseSensitive, bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  std::int32_t index = Find(flag, caseSensitive);
  *result = index >= 0;
  return index >= 0 ? RemoveArguments(index, index) : NS_OK;
}

// An absent flag is no error: NS_OK with found false and an empty result. A flag without a value
// gives NS_ERROR_INVALID_ARG and stays in the list. For "-a x y" and the flag "a", result becomes
// "x" and only "y" remains.
nsresult nsCommandLine::HandleFlagWithParam(const nsACString& flag, bool caseSensitive, bool* found,
                                            nsACString& result) {
  if (!found) return NS_ERROR_NULL_POINTER;
  *found = false;
  result.clear();
  std::int32_t index = Find(flag, caseSensitive);
  if (index < 0) return NS_OK;
  std::size_t param = static_cast<std::size_t>(index) + 1;
  // A value starting with a dash counts as the next flag, so such a value cannot be passed this
  // way.
  if (param >= mArguments.size() || mArguments[param].starts_with("-")) {
    return NS_ERROR_INVALID_ARG;
  }
  result = mArguments[param];
  *found = true;
  return RemoveArguments(index, index + 1);
}

nsresult nsCommandLine::GetPreventDefault(bool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = mPreventDefault;
  return NS_OK;
}

nsresult nsCommandLine::SetPreventDefault(bool value) {
  mPreventDefault = value;
  return NS_OK;
}

nsresult nsCommandLine::GetWorkingDirectory(nsIFile** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!mWorkingDir) return NS_ERROR_NOT_INITIALIZED;
  // A copy: handlers may move theirs around without changing ours.
  return mWorkingDir->Clone(result);
}

// Skips argv[0], the program's name. Everything is built in locals and stored at the end, so a
// failed call leaves the object as it was.
nsresult nsCommandLine::Init(std::int32_t argc, const char* const* argv, nsIFile* workingDir) {
  if (argc < 0 || (argc > 0 && !argv)) return NS_ERROR_INVALID_ARG;
  std::vector<std::string> arguments;
  for (std::int32_t i = 1; i < argc; ++i) {
    if (!argv[i]) return NS_ERROR_INVALID_ARG;
    arguments.emplace_back(argv[i]);
  }
  nsCOMPtr<nsIFile> directory = workingDir;
  if (!directory) {
    // With an error code current_path reports a deleted or unreadable folder instead of throwing.
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return NS_ERROR_FILE_NOT_FOUND;
    nsCOMPtr<nsILocalFile> local;
    nsresult rv = NS_NewNativeLocalFile(current.string(), getter_AddRefs(local));
    if (NS_FAILED(rv)) return rv;
    directory = local.get();
  }
  mArguments = std::move(arguments);
  mWorkingDir = directory;
  mPreventDefault = false;
  mInitialized = true;
  return NS_OK;
}

// Calls visit for each handler that can be reached, until it answers false. Only a missing
// category manager or enumerator is a failure; an entry without a name, contract ID or service is
// passed over, so one bad registration does not block the rest.
template <typename Visit>
nsresult nsCommandLine::ForEachHandler(Visit visit) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(kCategoryManagerContractID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISimpleEnumerator> entries;
  rv = categories->EnumerateCategory(NS_COMMANDLINEHANDLER_CATEGORY, getter_AddRefs(entries));
  if (NS_FAILED(rv)) return rv;
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    if (NS_FAILED(entries->GetNext(getter_AddRefs(element)))) break;
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
    nsCString entry;
    if (!name || NS_FAILED(name->GetData(entry))) continue;
    char* contractID = nullptr;
    if (NS_FAILED(categories->GetCategoryEntry(NS_COMMANDLINEHANDLER_CATEGORY, entry.c_str(),
                                               &contractID)) ||
        !contractID) {
      continue;
    }
    nsCOMPtr<nsICommandLineHandler> handler = do_GetService(contractID);
    // The contract ID string is ours to free, and only after do_GetService has used it.
    NS_Free(contractID);
    if (handler && !visit(handler.get())) break;
  }
  return NS_OK;
}

nsresult nsCommandLine::Run() {
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  // Keeps this object alive should a handler drop the last other reference.
  nsCOMPtr<nsICommandLine> self = this;
  nsresult result = NS_OK;
  // Only NS_ERROR_ABORT ends the walk; other handler failures are ignored. ForEachHandler still
  // answers NS_OK after such a stop, so the abort is carried out in result.
  nsresult rv = ForEachHandler([&](nsICommandLineHandler* handler) {
    if (handler->Handle(this) == NS_ERROR_ABORT) {
      result = NS_ERROR_ABORT;
      return false;
    }
    return true;
  });
  return NS_FAILED(rv) ? rv : result;
}

nsresult nsCommandLine::GetHelpText(nsACString& result) {
  result.clear();
  return ForEachHandler([&](nsICommandLineHandler* handler) {
    nsCString lines;
    if (NS_SUCCEEDED(handler->GetHelpInfo(lines))) result += lines;
    return true;
  });
}

nsresult nsCommandLineConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // The nsCOMPtr holds a reference of its own: if QueryInterface fails, the object is freed on
  // return; if it succeeds, the caller's reference keeps it alive.
  nsCOMPtr<nsCommandLine> commandLine = new (std::nothrow) nsCommandLine();
  if (!commandLine) return NS_ERROR_OUT_OF_MEMORY;
  return commandLine->QueryInterface(iid, result);
}
