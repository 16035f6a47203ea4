#include "host/output/dovraneRenderer.h"

#include <ostream>

#include "host/commands/dovraneCommand.h"
#include "host/output/dovraneMessages.h"
#include "host/commands/dovraneOperation.h"
#include "host/output/dovraneProgressBar.h"

namespace {

constexpr std::size_t kMessageLimit = 4096;
// Parcels an ambiguous name lists on standard error.
constexpr std::size_t kListedCandidates = 10;

std::uint64_t Count(const DovraneJson& event, const char* name) {
  if (!event.contains(name)) return 0;
  const DovraneJson& value = event[name];
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<long long>() > 0) {
    return static_cast<std::uint64_t>(value.get<long long>());
  }
  return 0;
}

std::string Text(const DovraneJson& event, const char* name) {
  if (!event.is_object() || !event.contains(name) || !event[name].is_string()) return {};
  return event[name].get<std::string>();
}

// The bar's label for a phase of the work.
std::string PhaseLabel(const std::string& phase) {
  if (phase == "pack") return "packing";
  if (phase == "download") return "downloading";
  if (phase == "verify") return "checking";
  if (phase == "unpack") return "unpacking";
  return phase;
}

// The error document --json prints: the outcome's error with its message and
// exit status always there.
DovraneJson ErrorDocument(const DovraneJson& outcome, const std::string& message, int exit) {
  DovraneJson error = outcome.contains("error") && outcome["error"].is_object()
                          ? outcome["error"]
                          : DovraneJson::object();
  error["message"] = message;
  error["exit"] = exit;
  return {{"error", std::move(error)}};
}

}  // namespace

std::string DovraneOneLine(const std::string& message) {
  return DovraneShown(message, kMessageLimit);
}

DovraneRenderer::DovraneRenderer(DovraneCommand& command, std::ostream& out,
                                 std::ostream& errors, bool terminal)
    : mCommand(command), mOut(out), mErrors(errors) {
  if (terminal) mBar = std::make_unique<DovraneProgressBar>(errors);
}

DovraneRenderer::~DovraneRenderer() = default;

void DovraneRenderer::Event(const DovraneJson& event) {
  if (!event.is_object()) return;
  if (mCommand.TakeStreamEvent(event, mOut)) return;
  if (mCommand.Json() && mCommand.PrintsEvents()) mOut << DovraneDump(event) << "\n" << std::flush;
  const std::string name = Text(event, "event");
  if (name == "progress") {
    if (mBar) {
      mBar->Update(PhaseLabel(Text(event, "phase")), Count(event, "done"),
                   Count(event, "total"));
    }
  } else if (name == "warning") {
    if (mBar) mBar->Finish();
    mErrors << "dovrane: " << DovraneOneLine(Text(event, "message")) << std::endl;
  }
}

int DovraneRenderer::Finish(const DovraneJson& outcome, bool said) {
  if (mBar) mBar->Finish();
  const int exit = DovraneOutcomeExit(outcome);
  if (exit != 0) {
    std::string message;
    if (outcome.contains("error") && outcome["error"].is_object()) {
      message = Text(outcome["error"], "message");
    }
    if (message.empty()) message = "the command failed";
    // With --json a failure is a document too, so that a caller reading
    // standard output always gets one.
    if (mCommand.Json()) mOut << DovraneDump(ErrorDocument(outcome, message, exit)) << "\n";
    mOut << std::flush;
    if (!said) mErrors << "dovrane: " << DovraneOneLine(message) << std::endl;
    // A name that fits several parcels: the ones it fits, a line each.
    const DovraneJson& error = outcome.contains("error") ? outcome["error"] : outcome;
    // A short name among thousands of parcels fits most of them: the first
    // few tell what it fits, a count the rest (--json has them all).
    if (error.is_object() && error.contains("candidates") && error["candidates"].is_array()) {
      const DovraneJson& candidates = error["candidates"];
      std::size_t shown = 0;
      for (const DovraneJson& candidate : candidates) {
        if (!candidate.is_object()) continue;
        if (shown == kListedCandidates) break;
        ++shown;
        mErrors << "  #" << candidate.value("number", 0LL) << " "
                << DovraneOneLine(Text(candidate, "name")) << "  "
                << DovraneOneLine(Text(candidate, "uri")) << "\n";
      }
      if (candidates.size() > shown) {
        mErrors << "  and " << candidates.size() - shown << " more\n";
      }
      mErrors << std::flush;
    }
    return exit;
  }
  const DovraneJson& result = outcome.contains("result") ? outcome["result"] : outcome;
  if (mCommand.Json()) {
    mOut << mCommand.CloseJson(DovraneDump(mCommand.JsonOutput(result))) << "\n";
  } else {
    mCommand.PrintText(result, mOut);
  }
  // A lost output is the end of the run's to tell (see dovraneStdio.h).
  mOut << std::flush;
  return 0;
}

int DovraneRenderer::FinishRaw(const std::string& result) {
  if (!mCommand.Json() || !mCommand.JsonIsTheResult()) {
    DovraneJson parsed;
    std::string error;
    if (!DovraneParse(result, parsed, error)) {
      return Finish(DovraneError("the running dovrane serve sent a result that is not JSON"));
    }
    return Finish(DovraneResult(std::move(parsed)));
  }
  if (mBar) mBar->Finish();
  mOut << mCommand.CloseJson(result) << "\n" << std::flush;
  return 0;
}
