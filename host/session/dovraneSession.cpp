#include "host/session/dovraneSession.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "appcore/appshell/amIApplicationService.h"
#include "appcore/module/amComponentIDs.h"
#include "host/commands/dovraneOperation.h"
#include "host/commands/dovraneSendCommand.h"
#include "host/output/dovraneJson.h"
#include "host/output/dovraneMessages.h"
#include "host/session/dovraneNetworkMonitor.h"
#include "host/daemon/dovraneNotificationHub.h"
#include "host/parcels/dovranePickupKeeper.h"
#include "host/parcels/dovraneSendJournal.h"
#include "host/session/dovraneProfile.h"
#include "host/session/dovraneProfileLock.h"
#include "host/window/dovraneWindowOpener.h"
#include "host/commands/dovraneCommand.h"
#include "platform/app/nsICommandLineHandler.h"
#include "platform/app/nsICommandLineRunner.h"
#include "platform/app/nsWindowOpenHook.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/components/nsICategoryManager.h"
#include "platform/components/nsPlatform.h"
#include "platform/services/nsIObserverService.h"
#include "platform/services/nsIPrefService.h"
#include "platform/threads/nsClock.h"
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

// Whether the arguments are the window's flag alone (in any case).
bool OnlyTheWindowFlag(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return false;
  std::string flag = arguments.front();
  for (char& c : flag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return flag == "-dovrane";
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
    errors << "dovrane: the preferences could not be saved in " << DovraneShown(profileDir)
           << ": " << NS_ErrorName(rv) << std::endl;
  }
}

// The clock's test hook; a value that is not a whole number of seconds is
// said and left alone.
void ApplyClockOffset(std::ostream& errors) {
  const char* value = std::getenv(kDovraneClockOffsetVariable);
  if (!value || !*value) return;
  errno = 0;
  char* end = nullptr;
  const long long seconds = std::strtoll(value, &end, 10);
  constexpr long long kLimit = 1LL << 40;  // far beyond any calendar the tests use
  if (errno != 0 || *end != '\0' || seconds > kLimit || seconds < -kLimit) {
    errors << "dovrane: " << kDovraneClockOffsetVariable << " is not a whole number of seconds: '"
           << DovraneShown(value) << "'" << std::endl;
    return;
  }
  NS_SetClockOffset(static_cast<PRTime>(seconds) * PR_USEC_PER_SEC);
}

// Runs what the start-up set in motion (the stubs' asynchronous loads post
// their results) until nothing is left but timers.
void SettleMainLoop() {
  while (NS_HasPendingEvents()) NS_ProcessPendingEvents();
}

}  // namespace

DovraneSession::DovraneSession() = default;

DovraneSession::~DovraneSession() { Close(std::cerr); }

bool DovraneSession::Open(const DovraneSessionOptions& options, DovraneStartup startup,
                          bool network, std::ostream& errors) {
  if (mOpen) return true;
  ApplyClockOffset(errors);
  nsPlatformConfig config;
  config.mProfileDir = options.profileDir;
  config.mComponentsDir = options.componentsDir;
  config.mAppDir = options.programDir;
  nsresult rv = NS_InitPlatform(config);
  if (NS_FAILED(rv)) {
    errors << "dovrane: cannot start the runtime in " << DovraneShown(options.profileDir) << ": "
           << NS_ErrorName(rv) << std::endl;
    return false;
  }
  mOpen = true;
  mStartup = startup;
  mProfileDir = options.profileDir;
  mContext = DovraneContext{};
  mContext.profileDir = options.profileDir;
  if (startup == DovraneStartup::kPlatform) return true;

  nsCOMPtr<amIApplicationService> application =
      do_GetService(AM_APPLICATIONSERVICE_CONTRACTID, &rv);
  if (!application) {
    errors << "dovrane: the application service is missing (" << NS_ErrorName(rv)
           << "); is libamappcore.so in " << DovraneShown(options.componentsDir) << "?"
           << std::endl;
    NS_ShutdownPlatform();
    mOpen = false;
    return false;
  }
  if (startup == DovraneStartup::kFull) {
    mNotifications = std::make_unique<DovraneNotificationHub>();
    mNotifications->Open();
    mContext.notifications = mNotifications.get();
  }
  application->Startup();
  SettleMainLoop();
  if (startup == DovraneStartup::kFull) {
    // A session that only reads deletes nothing; this one holds the lock
    // and runs before any send of its own.
    DovraneSweepUnfinishedSends(options.profileDir, errors);
    mPickups = std::make_unique<DovranePickupKeeper>(*mNotifications);
    mContext.pickups = mPickups.get();
    if (network) {
      StartNetworkMonitor(errors);
      mPickups->Resume();
    }
  }
  return true;
}

void DovraneSession::StartNetworkMonitor(std::ostream& errors) {
  mNetwork = std::make_unique<dovraneNetworkMonitor>();
  nsresult rv = mNetwork->Start();
  if (NS_FAILED(rv)) {
    // Without the kernel's word the network is taken to be there: the
    // transfers then retry as they would on a connected machine.
    mNetwork.reset();
    errors << "dovrane: the network's state cannot be followed (" << NS_ErrorName(rv)
           << "); transfers take the network to be up" << std::endl;
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers) observers->NotifyObservers(nullptr, kNetworkConnectedTopic, nullptr);
    return;
  }
  dovraneNetworkMonitor* monitor = mNetwork.get();
  mContext.useLoopback = [monitor] { monitor->SetLoopbackInUse(true); };
}

void DovraneSession::Close(std::ostream& errors) {
  if (!mOpen) return;
  // A send still packing stops now, while its stop can still be heard.
  DovraneEndSendsUnderWay();
  if (mPickups) mPickups->Close();
  if (mNetwork) mNetwork->Stop();
  if (mStartup == DovraneStartup::kFull) {
    nsCOMPtr<amIApplicationService> application = do_GetService(AM_APPLICATIONSERVICE_CONTRACTID);
    if (application) application->Shutdown();
    // What the shut-down announcement set in motion still runs.
    NS_ProcessPendingEvents();
  }
  if (mNotifications) mNotifications->Close();
  mContext = DovraneContext{};
  SavePreferences(mProfileDir, errors);
  mPickups.reset();
  mNetwork.reset();
  mNotifications.reset();
  NS_ShutdownPlatform();
  mOpen = false;
}

int DovraneRunSession(const DovraneRunOptions& options, std::ostream& out, std::ostream& errors) {
  DovraneInvocation invocation;
  invocation.profileDir = options.profileDir;
  invocation.componentsDir = options.componentsDir;
  invocation.programDir = options.programDir;
  invocation.commandLine = options.commandLine;
  const char* reportOnly = std::getenv("DOVRANE_TEST_WINDOW_REPORT_ONLY");
  const bool opensWindows = !(reportOnly && *reportOnly);
  // The profile's `dovrane serve` owns the profile and serves the window:
  // a run that only asks for the window is its client at once.
  if (opensWindows && OnlyTheWindowFlag(options.arguments)) {
    DovraneLockHolder holder;
    std::string error;
    if (DovraneProfileLock::Inspect(options.profileDir, &holder, &error) && holder.held &&
        holder.server) {
      return DovraneOpenWindow(invocation, "", "", out, errors);
    }
  }
  DovraneProfileLock lock;
  if (!DovraneOpenProfile(options.profileDir, options.commandLine, lock, errors)) return 1;
  DovraneSession session;
  DovraneSessionOptions sessionOptions;
  sessionOptions.profileDir = options.profileDir;
  sessionOptions.componentsDir = options.componentsDir;
  sessionOptions.programDir = options.programDir;
  if (!session.Open(sessionOptions, DovraneStartup::kPlatform, false, errors)) return 1;
  // The window opens once this run let go of the profile: the page is
  // served by the profile's `dovrane serve`, which may have to start first.
  std::vector<nsWindowOpenRequest> windows;
  nsWindowOpenHook previousHook =
      NS_SetWindowOpenHook([&out, &windows](const nsWindowOpenRequest& request) {
        ReportWindow(out, request);
        windows.push_back(request);
        windows.back().mRawArguments = nullptr;
        return NS_OK;
      });

  int status = 0;
  std::string failure;
  std::string leftover;
  nsresult rv = RunHandlers(options.arguments, leftover);
  if (NS_FAILED(rv) && rv != NS_ERROR_ABORT) {
    failure = std::string("the command line could not be handled: ") + NS_ErrorName(rv);
    status = 1;
  } else if (!leftover.empty() && !HasCommandLineHandlers()) {
    // Nothing could have taken the argument: say why, not that it is wrong.
    failure = "cannot handle '" + DovraneShown(leftover) +
              "': no component handles the command line (the application library did not "
              "register; is libamappcore.so in " +
              DovraneShown(options.componentsDir) + "?)";
    status = 1;
  } else if (!leftover.empty()) {
    failure = "unknown option or command '" + DovraneShown(leftover) + "' (see dovrane --help)";
    status = 2;
  }
  if (status != 0) {
    // A "--json" that no command took (a command name mistyped) still
    // promises the caller one document.
    if (options.json) out << DovraneDump(DovraneError(failure, status)) << "\n" << std::flush;
    errors << "dovrane: " << failure << std::endl;
  }

  if (status == 0 && rv != NS_ERROR_ABORT) {
    nsCOMPtr<amIApplicationService> application =
        do_GetService(AM_APPLICATIONSERVICE_CONTRACTID, &rv);
    if (!application) {
      errors << "dovrane: the application service is missing (" << NS_ErrorName(rv)
             << "); is libamappcore.so in " << DovraneShown(options.componentsDir) << "?"
             << std::endl;
      status = 1;
    } else {
      application->Startup();
      // The windows and the start-up's own work run; the managers' timers
      // would keep the loop alive for ever, and there is no window to wait
      // for, so the run ends when the loop has nothing but timers left.
      SettleMainLoop();
      application->Shutdown();
      SettleMainLoop();
    }
  }

  NS_SetWindowOpenHook(std::move(previousHook));
  session.Close(errors);
  lock.Release();
  if (status == 0 && !windows.empty() && opensWindows) {
    status = DovraneOpenWindow(invocation, windows.front().mName, windows.front().mFeatures, out,
                               errors);
  }
  return status;
}
