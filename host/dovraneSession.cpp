#include "host/dovraneSession.h"

#include <ostream>

#include "appcore/appshell/amIApplicationService.h"
#include "host/dovraneMessages.h"
#include "host/dovraneProfile.h"
#include "host/dovraneProfileLock.h"
#include "appcore/module/amComponentIDs.h"
#include "platform/app/nsICommandLineHandler.h"
#include "platform/app/nsICommandLineRunner.h"
#include "platform/app/nsWindowOpenHook.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/components/nsPlatform.h"
#include "platform/services/nsIPrefService.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

// Reports each window the components open; the headless program's face.
void ReportWindow(std::ostream& out, const nsWindowOpenRequest& request) {
  out << "window: " << request.mURL << " name=\"" << request.mName << "\" features=\""
      << request.mFeatures << "\"";
  if (!request.mArguments.empty()) {
    out << " arguments=[";
    for (std::size_t i = 0; i < request.mArguments.size(); ++i) {
      out << (i ? ", \"" : "\"") << request.mArguments[i] << "\"";
    }
    out << "]";
  }
  out << std::endl;
}

// Runs the command-line handlers; answers the first argument none of them
// took, or nothing.
nsresult RunHandlers(const std::vector<std::string>& arguments, std::string& leftover) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICommandLineRunner> commandLine = do_CreateInstance(NS_COMMANDLINE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!commandLine) return NS_ERROR_FAILURE;
  std::vector<const char*> argv{"dovrane"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  rv = commandLine->Init(static_cast<std::int32_t>(argv.size()), argv.data(), nullptr);
  if (NS_FAILED(rv)) return rv;
  rv = commandLine->Run();
  if (NS_FAILED(rv)) return rv;
  std::int32_t left = 0;
  commandLine->GetLength(&left);
  if (left > 0) commandLine->GetArgument(0, leftover);
  return NS_OK;
}

// Whether any component registered to handle the command line.
bool HasCommandLineHandlers() {
  nsCOMPtr<nsICategoryManager> categories = do_GetService("@mozilla.org/categorymanager;1");
  nsCOMPtr<nsISimpleEnumerator> handlers;
  if (!categories || NS_FAILED(categories->EnumerateCategory(NS_COMMANDLINEHANDLER_CATEGORY,
                                                             getter_AddRefs(handlers))) ||
      !handlers) {
    return false;
  }
  bool more = false;
  return NS_SUCCEEDED(handlers->HasMoreElements(&more)) && more;
}

// The preference file is part of every profile, also one whose preferences
// never changed; a malformed one is kept as it is by the service (and was
// reported when it was read). Any other failure to save is said.
void SavePreferences(const std::string& profileDir, std::ostream& errors) {
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  if (!prefs) return;
  nsresult rv = prefs->SavePrefFile(nullptr);
  if (NS_FAILED(rv) && rv != NS_ERROR_FILE_CORRUPTED) {
    errors << "dovrane: the preferences could not be saved in " << profileDir << ": "
           << NS_ErrorName(rv) << std::endl;
  }
}

}  // namespace

int DovraneRunSession(const DovraneRunOptions& options, std::ostream& out, std::ostream& errors) {
  DovraneProfileLock lock;
  if (!DovraneOpenProfile(options.profileDir, options.commandLine, lock, errors)) return 1;
  nsPlatformConfig config;
  config.mProfileDir = options.profileDir;
  config.mComponentsDir = options.componentsDir;
  config.mAppDir = options.programDir;
  nsresult rv = NS_InitPlatform(config);
  if (NS_FAILED(rv)) {
    errors << "dovrane: cannot start the runtime in " << options.profileDir << ": "
           << NS_ErrorName(rv) << std::endl;
    return 1;
  }
  nsWindowOpenHook previousHook = NS_SetWindowOpenHook([&out](const nsWindowOpenRequest& request) {
    ReportWindow(out, request);
    return NS_OK;
  });

  int status = 0;
  std::string leftover;
  rv = RunHandlers(options.arguments, leftover);
  if (NS_FAILED(rv) && rv != NS_ERROR_ABORT) {
    errors << "dovrane: the command line could not be handled: " << NS_ErrorName(rv) << std::endl;
    status = 1;
  } else if (!leftover.empty() && !HasCommandLineHandlers()) {
    // Nothing could have taken the argument: say why, not that it is wrong.
    errors << "dovrane: cannot handle '" << DovraneShown(leftover)
           << "': no component handles the command line (the application library did not "
              "register; is libamappcore.so in "
           << DovraneShown(options.componentsDir) << "?)" << std::endl;
    status = 1;
  } else if (!leftover.empty()) {
    errors << "dovrane: unknown option or command '" << DovraneShown(leftover)
           << "' (see dovrane --help)" << std::endl;
    status = 2;
  }

  if (status == 0 && rv != NS_ERROR_ABORT) {
    nsCOMPtr<amIApplicationService> application =
        do_GetService(AM_APPLICATIONSERVICE_CONTRACTID, &rv);
    if (!application) {
      errors << "dovrane: the application service is missing (" << NS_ErrorName(rv)
             << "); is libamappcore.so in " << options.componentsDir << "?" << std::endl;
      status = 1;
    } else {
      application->Startup();
      // A timer that repeats for the life of the program (the parcel
      // manager's expiry pass) is no work to wait for: the run ends once
      // what start-up set in motion is done.
      NS_RunMainLoop([] { return !NS_HasPendingEvents(); });
      application->Shutdown();
      // What the shut-down announcement set in motion still runs.
      NS_ProcessPendingEvents();
    }
  }

  SavePreferences(options.profileDir, errors);
  NS_SetWindowOpenHook(std::move(previousHook));
  NS_ShutdownPlatform();
  return status;
}
