#include "host/output/dovraneRenderer.h"

#include <ostream>

#include "host/commands/dovraneCommand.h"
#include "host/output/dovraneMessages.h"
#include "host/commands/dovraneOperation.h"
#include "host/output/dovraneProgressBar.h"

namespace {

constexpr std::size_t kMessageLimit = 4096;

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

int DovraneRenderer::Finish(const DovraneJson& outcome) {
  if (mBar) mBar->Finish();
  const int exit = DovraneOutcomeExit(outcome);
  if (exit != 0) {
    std::string message;
    if (outcome.contains("error") && outcome["error"].is_object()) {
      message = Text(outcome["error"], "message");
    }
    if (message.empty()) message = "the command failed";
    if (mCommand.Json() && mCommand.PrintsEvents()) mOut << DovraneDump(outcome) << "\n";
    mOut << std::flush;
    mErrors << "dovrane: " << DovraneOneLine(message) << std::endl;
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
