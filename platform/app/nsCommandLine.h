#ifndef NS_COMMAND_LINE_H
#define NS_COMMAND_LINE_H

#include <string>
#include <vector>

#include "platform/app/nsICommandLineRunner.h"
#include "platform/io/nsIFile.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"

// "@mozilla.org/toolkit/command-line;1": the command line and its runner.
class nsCommandLine final : public nsICommandLineRunner {
 public:
  NS_DECL_ISUPPORTS
  nsCommandLine() = default;

  nsresult GetLength(std::int32_t* result) override;
  nsresult GetArgument(std::int32_t index, nsACString& result) override;
  nsresult FindFlag(const nsACString& flag, bool caseSensitive, std::int32_t* result) override;
  nsresult RemoveArguments(std::int32_t start, std::int32_t end) override;
  nsresult HandleFlag(const nsACString& flag, bool caseSensitive, bool* result) override;
  nsresult HandleFlagWithParam(const nsACString& flag, bool caseSensitive, bool* found,
                               nsACString& result) override;
  nsresult GetPreventDefault(bool* result) override;
  nsresult SetPreventDefault(bool value) override;
  nsresult GetWorkingDirectory(nsIFile** result) override;

  nsresult Init(std::int32_t argc, const char* const* argv, nsIFile* workingDir) override;
  nsresult Run() override;
  nsresult GetHelpText(nsACString& result) override;

 private:
  ~nsCommandLine() override = default;
  std::int32_t Find(const nsACString& flag, bool caseSensitive) const;
  // Calls `visit` with each handler of the category, in order; stops when it
  // answers false. Failure only when the category manager cannot be had.
  template <typename Visit>
  nsresult ForEachHandler(Visit visit);

  std::vector<std::string> mArguments;  // what is left, program name excluded
  nsCOMPtr<nsIFile> mWorkingDir;        // where the program was started
  bool mPreventDefault = false;         // a handler opened what was asked for
  bool mInitialized = false;            // Init has been called
};

nsresult nsCommandLineConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
