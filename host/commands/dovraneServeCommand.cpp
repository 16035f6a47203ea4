/*
 * Runs the long-lived process that owns a profile. DovraneRunServe claims the profile lock, opens
 * the session, starts the servant, and then brings up the directory, the sharing, the control
 * socket, the window and the port mapping before it enters the main loop. The helpers above it
 * read preferences, explain a failed start and word the endpoints that slips name. Control-socket
 * requests and the optional first command both go through DovraneStartRequest with a shared
 * context, whose pointers to local objects are cleared before those objects go. Network changes
 * and port-mapping reports meet in one closure that announces changed endpoints.
 * SubscribeOperation streams hub notifications to a client.
 */
#include "host/commands/dovraneServeCommand.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <functional>
#include <ostream>
#include <sstream>
#include <thread>

#include "appcore/metainf/amIMetaInfoEntry.h"
#include "appcore/transfers/amITransferInfo.h"
#include "host/session/dovraneCallbacks.h"
#include "host/commands/dovraneAnnounceSetting.h"
#include "host/commands/dovraneContext.h"
#include "host/commands/dovraneServeReach.h"
#include "host/daemon/dovraneControlClient.h"
#include "host/daemon/dovraneControlServer.h"
#include "host/output/dovraneMessages.h"
#include "host/daemon/dovraneNotificationHub.h"
#include "host/parcels/dovraneDeliveries.h"
#include "host/parcels/dovraneParcelBooks.h"
#include "host/parcels/dovraneParcelSharing.h"
#include "host/session/dovraneNetworkMonitor.h"
#include "host/session/dovraneProfileLock.h"
#include "host/output/dovraneRenderer.h"
#include "host/session/dovraneSession.h"
#include "host/session/dovraneSignals.h"
#include "host/window/dovraneWindowServer.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/services/nsIObserverService.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/directory/amIServantDirectory.h"
#include "siblings/locator/amIServantLocator.h"
#include "siblings/portmap/amIPortMapper.h"
#include "siblings/servant/amIServant.h"

namespace {

// Streams the notifications to a client until it goes.
class SubscribeOperation final : public DovraneOperation {
 public:
  // The closures given to the hub and to the timer each hold a shared pointer to this operation,
  // so it outlives this call without its caller keeping it. On success Finish is not called: the
  // subscription ends when the sink reports that its client is gone.
  void Start(DovraneContext& context, const DovraneJson&,
             std::shared_ptr<DovraneOperationSink> sink) override {
    if (!context.daemon || !context.notifications) {
      sink->Finish(DovraneError("subscribe is for the control socket of a running dovrane serve",
                                kDovraneExitUsage));
      return;
    }
    mSink = sink;
    mHub = context.notifications;
    auto self = std::static_pointer_cast<SubscribeOperation>(shared_from_this());
    // The ticket is what Stop hands back to the hub; 0 stands for not listening.
    mTicket = mHub->Listen([self](const std::string& topic, nsISupports* subject,
                                  const char16_t* data) { self->Heard(topic, subject, data); });
    // A client that goes while nothing happens is noticed too.
    mWatch = DovraneStartTimer(1000, true, [self] {
      if (self->mSink->Gone()) self->Stop();
    });
    // Sent after Listen, so a client that has read this event knows its listener is already
    // registered.
    mSink->Event({{"event", "subscribed"}});
  }

 private:
  // Runs for each notification the hub passes on. The client is checked first, so a departed one
  // ends the subscription here without waiting for the timer.
  void Heard(const std::string& topic, nsISupports* subject, const char16_t* data) {
    if (mSink->Gone()) return Stop();
    DovraneJson event = {{"event", "notification"}, {"topic", topic}};
    // The subject may be null or of another kind; the query then gives null and the field is left
    // out. The two queries are independent, so an event can carry a uri, a direction, both or
    // neither.
    nsCOMPtr<amIMetaInfoEntry> entry = do_QueryInterface(subject);
    nsCString uri;
    if (entry && NS_SUCCEEDED(entry->GetURI(uri))) event["uri"] = std::string(uri);
    nsCOMPtr<amITransferInfo> transfer = do_QueryInterface(subject);
    PRInt32 type = 0;
    if (transfer && NS_SUCCEEDED(transfer->GetTransferType(&type))) {
      // Whatever is not TYPE_UPLOAD is reported as a download.
      event["direction"] = type == amITransferInfo::TYPE_UPLOAD ? "upload" : "download";
    }
    if (data && *data) event["data"] = DovraneJsonText(data);
    mSink->Event(event);
  }
  // Reached from both Heard and the timer. Zeroing the ticket and dropping the timer make a second
  // call do nothing.
  void Stop() {
    if (mTicket != 0) mHub->Unlisten(mTicket);
    mTicket = 0;
    if (mWatch) mWatch->Cancel();
    mWatch = nullptr;
  }

  std::shared_ptr<DovraneOperationSink> mSink;
  DovraneNotificationHub* mHub = nullptr;
  int mTicket = 0;
  nsCOMPtr<nsITimer> mWatch;
};

std::shared_ptr<DovraneOperation> MakeSubscribe() { return std::make_shared<SubscribeOperation>(); }

// The sink of the first command: straight to its renderer.
class FirstSink final : public DovraneOperationSink {
 public:
  // Keeps a reference, not a copy, so the renderer has to live as long as events can arrive.
  explicit FirstSink(DovraneRenderer& renderer) : mRenderer(renderer) {}
  void Event(const DovraneJson& event) override {
    if (!mFinished) mRenderer.Event(event);
  }
  // The first outcome wins: a later one is dropped, so nothing is printed twice and the exit
  // status stays as it was. Event is silenced by the same flag.
  void Finish(const DovraneJson& outcome) override {
    if (mFinished) return;
    mFinished = true;
    mExit = mRenderer.Finish(outcome);
  }
  bool Finished() const { return mFinished; }
  // Reads 0 before the command has finished as well as after a success, so callers test Finished
  // first.
  int Exit() const { return mExit; }

 private:
  DovraneRenderer& mRenderer;
  bool mFinished = false;
  int mExit = 0;
};

// Takes the profile as its server: fails at once when another server has
// it, waits a little for a command that has it.
bool ClaimAsServer(const DovraneInvocation& invocation, DovraneProfileLock& lock,
                   std::ostream& errors) {
  // The server flag marks this claim as a server's; it is the same field that is tested on a
  // holder below and in DovraneRunServe.
  DovraneLockRecord self;
  self.command = invocation.commandLine;
  self.server = true;
  // A steady clock, so setting the system time neither shortens nor stretches the wait.
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    DovraneLockHolder holder;
    std::string error;
    // Asked again on each pass, because a short command seen holding the profile may have been
    // followed by another server while this loop slept.
    if (DovraneProfileLock::Inspect(invocation.profileDir, &holder, &error) && holder.held &&
        holder.server) {
      errors << "dovrane: the profile " << DovraneShown(invocation.profileDir)
             << " is served already by a running dovrane serve (pid " << holder.pid
             << "); stop that one first" << std::endl;
      return false;
    }
    std::string message;
    // A wait of zero makes this a single try; the waiting is done by the sleep below, which lets
    // the loop look for a server between tries. The time already spent is passed along.
    const DovraneProfileLock::Outcome outcome =
        lock.Acquire(invocation.profileDir, self, std::chrono::milliseconds(0), &message,
                     std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start));
    if (outcome == DovraneProfileLock::Outcome::kAcquired) {
      // Done once the lock is held: before that, another process could still be in the middle of
      // writing such files.
      NS_RemoveAtomicLeftovers(invocation.profileDir);
      return true;
    }
    // A hard failure ends the loop at once. The time limit is checked after a try, so a try that
    // falls just short of kDefaultWait is followed by one more sleep and one more try. The message
    // printed is that of the last try.
    if (outcome == DovraneProfileLock::Outcome::kFailed ||
        std::chrono::steady_clock::now() - start >= DovraneProfileLock::kDefaultWait) {
      errors << "dovrane: " << message << std::endl;
      return false;
    }
    std::this_thread::sleep_for(DovraneProfileLock::kPollInterval);
  }
}

// The listening address the preference names; empty for every address.
std::string ServantAddress() {
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  nsCString address;
  // No preference service, an unset preference and an empty value all end in the same empty
  // answer, so callers need to test just for empty.
  if (prefs && NS_SUCCEEDED(prefs->GetBranch(nullptr, getter_AddRefs(branch))) && branch &&
      NS_SUCCEEDED(branch->GetCharPref("dovrane.servant.address", address)) && !address.empty()) {
    return address;
  }
  return {};
}

std::string Bracketed(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// What the slips made now name, "ADDRESS:PORT, ..." (empty when the locator
// cannot tell).
std::string AnnouncedEndpoints() {
  nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CONTRACTID);
  nsCString id;
  nsCOMPtr<amIServantInfo> servant;
  PRUint32 count = 0;
  // The order matters: each call needs what the one before it gave, and the null test on the
  // servant stands before its first use.
  if (!locator || NS_FAILED(locator->GetLocalServantId(id)) ||
      NS_FAILED(locator->ResolveServantId(id, getter_AddRefs(servant))) || !servant ||
      NS_FAILED(servant->GetEndpointCount(&count))) {
    return {};
  }
  std::string shown;
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString address;
    PRUint16 port = 0;
    // An endpoint that cannot be read is skipped. The separator depends on what has been collected
    // so far, so a skipped first entry leaves no leading comma.
    if (NS_FAILED(servant->GetEndpointAt(i, address, &port))) continue;
    shown += (shown.empty() ? "" : ", ") + Bracketed(address) + ":" + std::to_string(port);
  }
  return shown;
}

// Compares text and resolves nothing. The whole 127. range counts, "::1" has to match exactly, and
// an empty address, meaning every address, does not count as loopback.
bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1";
}

// The servant's port preference; 0 when unset.
int ServantPort() {
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  std::int32_t port = 0;
  // An unset preference makes GetIntPref fail, which gives the 0. The stored number is returned
  // without a range check; DovraneRunServe uses it to explain a failed start, not to choose the
  // port.
  if (!prefs || NS_FAILED(prefs->GetBranch(nullptr, getter_AddRefs(branch))) || !branch ||
      NS_FAILED(branch->GetIntPref("dovrane.servant.port", &port))) {
    return 0;
  }
  return port;
}

// Why the servant cannot listen on `address` and `port`, found by trying
// to bind there ourselves (the servant's own library says no more than
// that it failed): what is wrong and what to do; empty when binding works
// now or the address does not read.
std::string ListenFailure(const std::string& wanted, int port) {
  // With no address set the servant listens on every address, dual-stack.
  const std::string address = wanted.empty() ? std::string("::") : wanted;
  sockaddr_storage storage{};
  socklen_t length = 0;
  // Both pointers view the same zeroed storage, and one of the two branches below fills it. The
  // family set there is what socket() is given later.
  auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *in4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *in6;
  } else {
    return {};
  }
  // Close-on-exec keeps the probe out of any program started meanwhile. Without a socket there is
  // nothing to learn, so the answer is empty.
  const int probe = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return {};
  // With address reuse, connections of an earlier run that are still winding down do not make the
  // port look taken; a socket that is listening there still does.
  int one = 1;
  ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const int bound = ::bind(probe, reinterpret_cast<sockaddr*>(&storage), length);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(probe);
  if (bound == 0) return {};
  const std::string where =
      (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
      std::to_string(port);
  // Each of the three errors below has its own remedy; any other error yields an empty text, like
  // a bind that worked.
  if (error == EADDRINUSE) {
    return "port " + std::to_string(port) + " on " +
           (wanted.empty() ? std::string("every address") : DovraneShown(address)) + " is in use by another program (another dovrane serve, perhaps); stop that one, or "
           "give this profile another port with `dovrane config dovrane.servant.port PORT` "
           "(slips sent already name " + where + ", so they would need sending again)";
  }
  if (error == EADDRNOTAVAIL) {
    return DovraneShown(address) + " is no address of this machine; set one with "
           "`dovrane config dovrane.servant.address ADDRESS`, or leave it unset to listen on "
           "every address (an address that is not this machine's, such as a router's public "
           "one, belongs in dovrane.servant.announce)";
  }
  if (error == EACCES) {
    return "port " + std::to_string(port) + " needs privileges that this user lacks; give this "
           "profile a port of 1024 or more with `dovrane config dovrane.servant.port PORT`";
  }
  return {};
}

// Whether the servant's port is to be mapped on the home router.
bool PortMappingWanted() {
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  bool wanted = true;
  // Mapping is on unless the preference can be read and says otherwise, so a missing service or an
  // unset value gives true.
  if (prefs && NS_SUCCEEDED(prefs->GetBranch(nullptr, getter_AddRefs(branch))) && branch &&
      NS_SUCCEEDED(branch->GetBoolPref(kDovranePortMappingPref, &wanted))) {
    return wanted;
  }
  return true;
}

// Starts mapping the servant's port on the home router, or says at once why
// it does not; the mapper's reports come later, each as a line on `out`.
// Answers the mapper to stop, or null.
nsCOMPtr<amIPortMapper> StartPortMapping(const std::string& address, PRUint16 port,
                                         std::ostream& out,
                                         std::function<void(const amPortMapReport&)> onChange) {
  // The cases run from the most limiting on: on a loopback address the preference no longer
  // matters, so that reason is reported even when mapping is turned off as well.
  if (IsLoopback(address)) {
    out << DovraneReachLine(DovraneUnmappedReason::kLoopback, address) << std::endl;
    return nullptr;
  }
  if (!PortMappingWanted()) {
    out << DovraneReachLine(DovraneUnmappedReason::kOff, address) << std::endl;
    return nullptr;
  }
  const bool ipv6 = address.find(':') != std::string::npos;
  // The address "::" is let through because listening on every address takes in IPv4 too, which a
  // mapping can reach. One particular IPv6 address cannot be reached that way.
  if (ipv6 && address != "::") {
    out << DovraneReachLine(DovraneUnmappedReason::kIPv6Only, address) << std::endl;
    return nullptr;
  }
  nsCOMPtr<amIPortMapper> mapper = do_GetService(AM_PORTMAPPER_CONTRACTID);
  // The gateway maps to one IPv4 address: the one the servant is bound to,
  // or, where it listens on all of them, the one facing the gateway.
  const bool specific = !address.empty() && !ipv6 && address != "0.0.0.0";
  const nsCString internal(specific ? address : std::string());
  // A mapper that did not start is not returned, so the caller stops just what is running.
  if (!mapper ||
      NS_FAILED(mapper->Start(port, internal, DovraneNewReachListener(out, std::move(onChange))))) {
    out << "dovrane serve: reachable on its LAN only: the port mapper cannot be started"
        << std::endl;
    return nullptr;
  }
  return mapper;
}

// The directory node, when a bootstrap list names a directory: it publishes
// where the servant is now, so slips handed out before an address or port
// changed still find it. Serving goes on without it when it cannot start.
nsCOMPtr<amIServantDirectory> StartDirectory(std::ostream& out, std::ostream& errors) {
  nsCOMPtr<amIServantDirectory> directory = do_GetService(AM_SERVANTDIRECTORY_CONTRACTID);
  if (!directory) return nullptr;
  // Must follow the servant's start, since what gets published is where the servant is.
  const nsresult rv = directory->Start(true);
  if (NS_FAILED(rv)) {
    errors << "dovrane serve: the servant directory cannot start: " << NS_ErrorName(rv)
           << (rv == NS_ERROR_INVALID_ARG ? " (see dovrane config dovrane.directory.bootstrap)"
               : rv == NS_ERROR_NOT_AVAILABLE
                   ? " (the UDP port of dovrane.directory.port cannot be bound)"
                   : "")
           << "; serving without it" << std::endl;
    return nullptr;
  }
  bool running = false;
  PRUint16 port = 0;
  // Start can succeed without a node running. That is no error: nothing is printed, and the null
  // answer tells the caller there is nothing to update or stop.
  if (NS_FAILED(directory->GetRunning(&running)) || !running) return nullptr;
  directory->GetPort(&port);
  out << "dovrane serve: publishing this servant in the directory from UDP port " << port
      << std::endl;
  return directory;
}

}  // namespace

// Asks for the full start-up, the same level at which DovraneRunServe opens its session.
const DovraneOperationType kDovraneSubscribeOperation = {"subscribe", DovraneStartup::kFull,
                                                         &MakeSubscribe};

CLI::App* DovraneServeCommand::Add(CLI::App& app) {
  CLI::App* serve = app.add_subcommand(
      "serve", "Serve the parcels sent, follow pickups, and own the profile until stopped");
  serve->allow_extras(false);
  // Options that serve itself does not know are handed to the parent app, so the program's general
  // options also work after the word serve; the empty footer replaces one inherited from the
  // parent.
  serve->fallthrough();
  serve->footer("");
  return serve;
}

// Always refuses: serve is not an operation that can be sent to a running server, it is what
// DovraneRunServe does.
bool DovraneServeCommand::MakeRequest(std::istream&, DovraneJson&, DovraneJson& failure) {
  failure = DovraneError("serve runs on its own", kDovraneExitUsage);
  return false;
}

// Empty because MakeRequest never yields a request, so no result comes back to print.
void DovraneServeCommand::PrintText(const DovraneJson&, std::ostream&) {}

// Returns 1 when the start fails, the first command's own exit status once that has finished, and
// 0 after an ordinary stop. The lock is declared before the session, so it is destroyed after it
// and the profile stays claimed while the session closes.
int DovraneRunServe(const DovraneInvocation& invocation, DovraneCommand* first,
                    std::istream& input, std::ostream& out, std::ostream& errors) {
  DovraneJson firstRequest;
  if (first) {
    DovraneJson failure;
    DovraneRenderer renderer(*first, out, errors, ::isatty(STDERR_FILENO) == 1);
    // The request is built before anything is claimed or started, so bad arguments or input end
    // here with the command's own failure and leave the profile untouched.
    if (!first->MakeRequest(input, firstRequest, failure)) return renderer.Finish(failure);
    // Where a server owns the profile already, it serves what is sent.
    DovraneLockHolder holder;
    std::string error;
    // A holder that is a server gets the command as its client would send it. A holder that is a
    // plain command does not count here; ClaimAsServer waits for that one.
    if (DovraneProfileLock::Inspect(invocation.profileDir, &holder, &error) && holder.held &&
        holder.server) {
      return DovraneRunCommand(invocation, *first, input, out, errors);
    }
  }

  // What the start says goes to standard error; a `send --serve --json`
  // whose serving cannot start gets its error document as well.
  std::ostringstream said;
  // Prints everything collected so far and gives the exit status. For JSON output it also reduces
  // the text to its last line, which is the one that names the failure.
  const auto failed = [&] {
    errors << said.str() << std::flush;
    if (first && first->Json()) {
      std::string message = said.str();
      while (!message.empty() && message.back() == '\n') message.pop_back();
      // Trailing newlines are gone by now, so this finds the break before the last line. From "a
      // note\ndovrane: no lock\n" remains "dovrane: no lock", and taking off the nine characters
      // of the prefix leaves "no lock".
      const std::size_t line = message.rfind('\n');
      if (line != std::string::npos) message.erase(0, line + 1);
      if (message.rfind("dovrane: ", 0) == 0) message.erase(0, 9);
      out << DovraneDump(DovraneError(message.empty() ? "serving cannot start" : message)) << "\n"
          << std::flush;
    }
    return 1;
  };
  DovraneProfileLock lock;
  if (!ClaimAsServer(invocation, lock, said)) return failed();
  DovraneSession session;
  DovraneSessionOptions options;
  options.profileDir = invocation.profileDir;
  options.componentsDir = invocation.componentsDir;
  options.programDir = invocation.programDir;
  // Messages go to the buffer rather than to standard error, so that a failure can be repeated in
  // the JSON document.
  const bool opened = session.Open(options, DovraneStartup::kFull, true, said);
  if (!opened) return failed();
  // The start's messages are printed and the buffer emptied; otherwise a servant failure further
  // down would print them a second time.
  errors << said.str() << std::flush;
  said.str("");
  DovraneContext& context = session.Context();
  // SubscribeOperation tests this flag and refuses to run where it is not set.
  context.daemon = true;
  const nsresult journaled = DovraneJournalParcelList();
  // NS_ERROR_NOT_AVAILABLE passes without a word; other failures are reported, and serving goes on
  // in both cases.
  if (NS_FAILED(journaled) && journaled != NS_ERROR_NOT_AVAILABLE) {
    errors << "dovrane: the parcel list is written whole at each change: its journal cannot be "
              "written ("
           << NS_ErrorName(journaled) << ")" << std::endl;
  }

  int status = 0;
  nsresult rv = NS_OK;
  nsCOMPtr<amIServant> servant = do_GetService(AM_SERVANT_CONTRACTID, &rv);
  const std::string address = ServantAddress();
  // When the service itself is missing, rv keeps the error from getting it, so the branch below
  // can report either failure.
  if (servant) rv = servant->Start();
  if (!servant || NS_FAILED(rv)) {
    const int wanted = ServantPort();
    std::string why;
    // The probe makes sense just for a listening failure with a known port: with the preference
    // unset there is no number to try.
    if (servant && rv == NS_ERROR_NOT_AVAILABLE && wanted > 0) {
      why = ListenFailure(address, wanted);
    } else if (servant && rv == NS_ERROR_INVALID_ARG) {
      why = DovraneAnnounceSettingFailure();
    }
    said << "dovrane: the servant cannot serve on "
         << (address.empty() ? std::string("every address") : DovraneShown(address))
         << (wanted > 0 ? " port " + std::to_string(wanted) : std::string()) << ": ";
    if (!why.empty()) {
      said << why;
    } else {
      // A missing service could come with a success code, so a general failure is named in that
      // case.
      said << NS_ErrorName(NS_FAILED(rv) ? rv : NS_ERROR_FAILURE)
           << (rv == NS_ERROR_NOT_AVAILABLE ? " (the address and port cannot be listened on)"
                                            : "");
    }
    said << "\n";
    session.Close(errors);
    return failed();
  }
  PRUint16 port = 0;
  // The port in use is asked of the servant, because the preference may be unset. The lines
  // printed below and the port mapping use this number.
  servant->GetPort(&port);
  if (IsLoopback(address) && context.useLoopback) context.useLoopback();
  nsCOMPtr<amIServantDirectory> directory = StartDirectory(out, errors);

  {
    // The block makes the sharing, the deliveries and the control socket go before the servant and
    // the session they work with are stopped.
    DovraneParcelSharing sharing(*context.notifications);
    // Existing parcels are shared before the control socket opens, so the first client already
    // meets a complete set.
    sharing.ShareAll(errors);
    // Points at a local object, hence the reset to null before the block ends.
    context.sharing = &sharing;
    DovraneDeliveries deliveries(sharing, out);
    deliveries.Open();

    DovraneControlServer control;
    if (!control.Open(
            invocation.profileDir, ::getuid(),
            [&context](const DovraneJson& request, std::shared_ptr<DovraneOperationSink> sink) {
              DovraneStartRequest(context, request, sink);
            },
            errors)) {
      // Without the control socket no command could reach this process, so it does not serve;
      // control still runs on to the shut-down steps below.
      status = 1;
    } else {
      // The main window, on loopback beside the control socket; the
      // servant serves on without it.
      DovraneWindowServer window;
      std::string windowFailure;
      // The context gets either the window or the reason it is missing, so operations can tell the
      // two cases apart.
      if (window.Open(context, invocation.programDir, &windowFailure)) {
        context.window = &window;
      } else {
        context.windowFailure = windowFailure;
      }
      // The starting point for announceAgain, which compares against this text and replaces it.
      std::string announced = AnnouncedEndpoints();
      out << "dovrane serve: serving " << sharing.Count()
          << (sharing.Count() == 1 ? " parcel" : " parcels") << " on "
          << (address.empty() ? std::string("every address, port ") + std::to_string(port)
                              : Bracketed(address) + ":" + std::to_string(port))
          << (announced.empty() ? std::string() : "; slips name " + announced)
          << "; commands on this profile go through " << control.Path()
          << "; stop with Ctrl-C or SIGTERM" << std::endl;
      if (context.window) {
        out << "dovrane serve: the window is served on http://127.0.0.1:" << window.Port()
            << "/ (open it with `dovrane window`)" << std::endl;
      } else {
        errors << "dovrane serve: the window cannot be served: " << windowFailure << std::endl;
      }
      out.flush();
      // What new slips name follows the machine's addresses and the
      // router's mapping, and so does the directory's record at once: the
      // mapping is learnt after the node published its first record, and
      // slips made before a change find the servant only through it.
      const auto announceAgain = [&out, &announced, directory] {
        // An empty answer means the locator cannot tell, and the last known text is kept. Several
        // triggers may report the same state: the first one that changes the text prints a line
        // and updates the directory, the next finds it equal and returns.
        const std::string now = AnnouncedEndpoints();
        if (now.empty() || now == announced) return;
        announced = now;
        out << "dovrane serve: new slips name " << announced << std::endl;
        if (directory) directory->FollowServant();
      };
      nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
      // The observer refers to a closure on this stack frame, so it is removed after the main
      // loop, before that closure goes.
      nsCOMPtr<nsIObserver> addressWatch = DovraneNewObserver(
          [&announceAgain](nsISupports*, const char*, const char16_t*) { announceAgain(); });
      if (observers && addressWatch) {
        observers->AddObserver(addressWatch, kNetworkChangedTopic, false);
      }
      nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CONTRACTID);
      nsCOMPtr<amIPortMapper> mapper = StartPortMapping(
          address, port, out, [locator, &announceAgain](const amPortMapReport& report) {
            // The locator is updated first because announceAgain reads the endpoints back from it;
            // the other way round it would compare stale ones. Any outcome but kMapped withdraws
            // the mapped endpoint.
            if (!locator) return;
            if (report.mOutcome == amPortMapReport::Outcome::kMapped) {
              locator->SetMappedEndpoint(nsCString(report.mExternalAddress),
                                         report.mExternalPort);
            } else {
              locator->ClearMappedEndpoint();
            }
            announceAgain();
          });

      std::shared_ptr<FirstSink> firstSink;
      std::unique_ptr<DovraneRenderer> firstRenderer;
      if (first) {
        firstRenderer = std::make_unique<DovraneRenderer>(*first, out, errors,
                                                          ::isatty(STDERR_FILENO) == 1);
        firstSink = std::make_shared<FirstSink>(*firstRenderer);
        // Started last, when sharing and servant are up, so that a parcel sent by this command can
        // be served straight away. Its outcome may arrive later, from within the main loop.
        DovraneStartRequest(context, firstRequest, firstSink);
      }
      NS_RunMainLoop([&] {
        // A first command that failed ends the serve. One that succeeded does not: the loop then
        // runs until a signal sets the interrupted flag.
        if (firstSink && firstSink->Finished() && firstSink->Exit() != 0) return true;
        return DovraneInterrupted().load();
      });
      // When a signal comes before the first command has finished, its exit status is not taken
      // and status stays 0.
      if (firstSink && firstSink->Finished()) {
        status = firstSink->Exit();
        out.flush();
      }
      // From here on no network change can call the closures above, which are about to be
      // destroyed.
      if (observers && addressWatch) observers->RemoveObserver(addressWatch, kNetworkChangedTopic);
      if (status == 0) out << "dovrane serve: stopping" << std::endl;
      // Before the servant goes: nobody outside is sent to a closed port.
      if (mapper) mapper->Stop();
      // The ways in are closed, window first and then control socket, before the sharing that
      // their requests use.
      window.Close();
      context.window = nullptr;
      control.Close();
    }
    sharing.Close();
    context.sharing = nullptr;
  }
  // The directory stops ahead of the servant it publishes, and the session closes last because the
  // services above were obtained while it was open.
  if (directory) directory->Stop();
  servant->Stop();
  session.Close(errors);
  return status;
}
