#include "host/commands/dovraneCommand.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <istream>
#include <ostream>
#include <thread>

#include "host/daemon/dovraneControlClient.h"
#include "host/output/dovraneMessages.h"
#include "host/commands/dovraneOperation.h"
#include "host/session/dovraneProfileLock.h"
#include "host/output/dovraneRenderer.h"
#include "host/session/dovraneSession.h"
#include "host/session/dovraneSignals.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/threads/nsThreadUtils.h"

namespace {

// How long a command waits for another command that holds the profile, and
// for a `dovrane serve` that holds it but does not answer yet (starting up,
// or shutting down).
constexpr auto kCommandWait = DovraneProfileLock::kDefaultWait;
constexpr auto kServerWait = std::chrono::seconds(60);
constexpr auto kRetry = std::chrono::milliseconds(20);

enum class Claim { kLocal, kDaemon, kFailed };

// Takes the profile for this process (its lock), or finds the daemon that
// owns it (a connected control socket in *daemon).
Claim ClaimProfile(const DovraneInvocation& invocation, DovraneProfileLock& lock, int* daemon,
                   std::string* message) {
  DovraneLockRecord self;
  self.command = invocation.commandLine;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    DovraneLockHolder holder;
    std::string error;
    if (!DovraneProfileLock::Inspect(invocation.profileDir, &holder, &error)) {
      // A lock file that cannot be looked at cannot be taken either; let
      // Acquire say why.
      holder = DovraneLockHolder{};
    }
    if (holder.held && holder.server) {
      const int fd = DovraneConnectDaemon(invocation.profileDir, &error);
      if (fd >= 0) {
        *daemon = fd;
        return Claim::kDaemon;
      }
      if (std::chrono::steady_clock::now() - start >= kServerWait) {
        *message = "the profile " + DovraneShown(invocation.profileDir) +
                   " is owned by a running dovrane serve (pid " + std::to_string(holder.pid) +
                   ") that does not answer on its control socket: " + error;
        return Claim::kFailed;
      }
    } else {
      std::string busy;
      const DovraneProfileLock::Outcome outcome =
          lock.Acquire(invocation.profileDir, self, std::chrono::milliseconds(0), &busy,
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start));
      if (outcome == DovraneProfileLock::Outcome::kAcquired) {
        // Under the lock no writer of ours is at work in the profile, so
        // every temporary file in it is a leftover.
        NS_RemoveAtomicLeftovers(invocation.profileDir);
        return Claim::kLocal;
      }
      if (outcome == DovraneProfileLock::Outcome::kFailed) {
        *message = busy;
        return Claim::kFailed;
      }
      const auto waited = std::chrono::steady_clock::now() - start;
      if (waited >= kCommandWait) {
        // Each try above waits for nothing: the time waited is this loop's.
        *message = DovraneProfileLock::BusyMessage(
            invocation.profileDir, std::chrono::duration_cast<std::chrono::milliseconds>(waited));
        return Claim::kFailed;
      }
    }
    std::this_thread::sleep_for(kRetry);
  }
}

// The sink of an operation run in this process: straight to the renderer.
class LocalSink final : public DovraneOperationSink {
 public:
  explicit LocalSink(DovraneRenderer& renderer) : mRenderer(renderer) {}
  void Event(const DovraneJson& event) override {
    if (!mFinished) mRenderer.Event(event);
  }
  void Finish(const DovraneJson& outcome) override {
    if (mFinished) return;
    mFinished = true;
    mOutcome = outcome;
  }
  bool Finished() const { return mFinished; }
  const DovraneJson& Outcome() const { return mOutcome; }

 private:
  DovraneRenderer& mRenderer;
  bool mFinished = false;
  DovraneJson mOutcome;
};

DovraneJson RunHere(const DovraneInvocation& invocation, const DovraneOperationType& type,
                    const DovraneJson& request, DovraneRenderer& renderer, std::ostream& errors) {
  DovraneSession session;
  DovraneSessionOptions options;
  options.profileDir = invocation.profileDir;
  options.componentsDir = invocation.componentsDir;
  options.programDir = invocation.programDir;
  if (!session.Open(options, type.startup, type.network, errors)) {
    return DovraneError("");
  }
  auto sink = std::make_shared<LocalSink>(renderer);
  DovraneStartRequest(session.Context(), request, sink);
  NS_RunMainLoop([&sink] { return sink->Finished() || DovraneInterrupted().load(); });
  DovraneJson outcome = sink->Finished()
                            ? sink->Outcome()
                            : DovraneError("interrupted", kDovraneExitInterrupted);
  session.Close(errors);
  return outcome;
}

}  // namespace

std::string DovraneAbsolutePath(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  std::string normal = absolute.lexically_normal().string();
  // "dir/" and "dir" are one path.
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

int DovraneRunCommand(const DovraneInvocation& invocation, DovraneCommand& command,
                      std::istream& input, std::ostream& out, std::ostream& errors) {
  DovraneRenderer renderer(command, out, errors, ::isatty(STDERR_FILENO) == 1);
  DovraneJson request;
  DovraneJson failure;
  if (!command.MakeRequest(input, request, failure)) return renderer.Finish(failure);
  const std::string op = request.value("op", "");
  const DovraneOperationType* type = DovraneFindOperation(op);
  if (!type) return renderer.Finish(DovraneError("unknown request " + op, kDovraneExitUsage));

  DovraneProfileLock lock;
  int daemon = -1;
  std::string message;
  switch (ClaimProfile(invocation, lock, &daemon, &message)) {
    case Claim::kFailed:
      return renderer.Finish(DovraneError(message));
    case Claim::kDaemon: {
      std::string raw;
      bool lost = false;
      DovraneJson outcome = DovraneCallDaemon(
          daemon, request, [&renderer](const DovraneJson& event) { renderer.Event(event); },
          &DovraneInterrupted(), command.Json() && command.JsonIsTheResult() ? &raw : nullptr,
          &lost);
      if (lost) outcome = command.AnswerLost(outcome);
      return raw.empty() ? renderer.Finish(outcome) : renderer.FinishRaw(raw);
    }
    case Claim::kLocal:
      break;
  }
  DovraneJson outcome = RunHere(invocation, *type, request, renderer, errors);
  lock.Release();
  if (DovraneOutcomeExit(outcome) == kDovraneExitInterrupted) {
    outcome = command.AnswerInterrupted(outcome);
  }
  // A session that could not start has said why already.
  if (DovraneOutcomeExit(outcome) != 0 && outcome["error"].value("message", "").empty()) {
    return kDovraneExitFailure;
  }
  return renderer.Finish(outcome);
}
