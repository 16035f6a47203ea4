/*
 * Turns a JSON request into a running operation and gives outcomes, exit statuses and argument
 * errors one common form. DovraneStartRequest checks the request's shape, looks its "op" up in one
 * table, makes a fresh operation and starts it with the sink. The argument getters do not report
 * mistakes themselves: they throw, and DovraneStartRequest turns the throw into an error outcome
 * with exit 2. A getter called after Start has returned is therefore outside that net.
 */
#include "host/commands/dovraneOperation.h"


#include "host/commands/dovraneCommands.h"
#include "host/output/dovraneMessages.h"
#include "host/window/dovraneWindowOperation.h"

namespace {

// Every operation a request may name.
const DovraneOperationType* const kOperations[] = {
    &kDovraneConfigOperation,
    &kDovraneListOperation,
    &kDovranePickupOperation,
    &kDovranePurgeOperation,
    &kDovraneRemoveOperation,
    &kDovraneSendOperation,
    &kDovraneSubscribeOperation,
    &kDovraneTransferOperation,
    &kDovraneTransfersOperation,
    &kDovraneSlipShowOperation,
    &kDovraneWindowOperation,
};

// Integers and fractions both answer "a number", and the last return takes what no test above it
// matched, which for parsed JSON is an object.
const char* KindOf(const DovraneJson& value) {
  if (value.is_string()) return "a string";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_null()) return "null";
  if (value.is_array()) return "an array";
  return "an object";
}

// Being noreturn, it lets the getters go straight on to get<>() after the call. A "keep" sent as
// the text "yes" reads: the argument "keep" must be a boolean, not a string.
[[noreturn]] void Refuse(const char* name, const char* wanted, const DovraneJson& value) {
  throw DovraneBadArgument{std::string("the argument \"") + name + "\" must be " + wanted +
                           ", not " + KindOf(value)};
}

}  // namespace

DovraneJson DovraneResult(DovraneJson result) {
  DovraneJson outcome = DovraneJson::object();
  outcome["result"] = std::move(result);
  return outcome;
}

DovraneJson DovraneError(std::string_view message, int exit) {
  DovraneJson outcome = DovraneJson::object();
  outcome["error"] = {{"message", std::string(message)}, {"exit", exit}};
  return outcome;
}

int DovraneOutcomeExit(const DovraneJson& outcome) {
  if (!outcome.is_object() || !outcome.contains("error")) return 0;
  const DovraneJson& error = outcome["error"];
  // An error with no usable status still has to exit as a failure, so whatever fails these tests
  // falls through to 1.
  if (error.is_object() && error.contains("exit") && error["exit"].is_number_integer()) {
    const long long exit = error["exit"].get<long long>();
    // A process status has eight bits: 256 would reach the shell as 0 and look like success. So
    // 130 passes as it is, while 0, -1 and 256 all become 1.
    if (exit > 0 && exit < 256) return static_cast<int>(exit);
  }
  return kDovraneExitFailure;
}

const DovraneOperationType* DovraneFindOperation(std::string_view op) {
  for (const DovraneOperationType* type : kOperations) {
    if (type->op == op) return type;
  }
  return nullptr;
}

void DovraneStartRequest(DovraneContext& context, const DovraneJson& request,
                         std::shared_ptr<DovraneOperationSink> sink) {
  // The order of the tests matters: on a const document, operator[] needs a key that exists, so
  // contains comes first.
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
    sink->Finish(DovraneError("malformed request: it needs an \"op\" string", kDovraneExitUsage));
    return;
  }
  const std::string op = request["op"].get<std::string>();
  const DovraneOperationType* type = DovraneFindOperation(op);
  if (!type) {
    sink->Finish(DovraneError("unknown request \"" + DovraneShown(op) + "\"", kDovraneExitUsage));
    return;
  }
  // A request without "args" runs with an empty object, so that operations see the getters'
  // fallbacks or a missing argument.
  DovraneJson args = DovraneJson::object();
  if (request.contains("args")) {
    if (!request["args"].is_object()) {
      sink->Finish(DovraneError("malformed request: \"args\" must be an object",
                                kDovraneExitUsage));
      return;
    }
    args = request["args"];
  }
  std::shared_ptr<DovraneOperation> operation = type->make();
  // Catches only what Start throws before it returns. The second handler takes the JSON library's
  // own exceptions, for an operation that reads a value without the getters.
  try {
    operation->Start(context, args, sink);
  } catch (const DovraneBadArgument& bad) {
    sink->Finish(DovraneError("malformed request: " + bad.message, kDovraneExitUsage));
  } catch (const DovraneJson::exception& bad) {
    sink->Finish(DovraneError(std::string("malformed request: ") + bad.what(), kDovraneExitUsage));
  }
}

std::string DovraneArgString(const DovraneJson& args, const char* name,
                             const std::string& fallback) {
  if (!args.contains(name) || args[name].is_null()) return fallback;
  if (!args[name].is_string()) Refuse(name, "a string", args[name]);
  return args[name].get<std::string>();
}

bool DovraneArgBool(const DovraneJson& args, const char* name, bool fallback) {
  if (!args.contains(name) || args[name].is_null()) return fallback;
  if (!args[name].is_boolean()) Refuse(name, "a boolean", args[name]);
  return args[name].get<bool>();
}

long long DovraneArgInteger(const DovraneJson& args, const char* name, long long fallback) {
  if (!args.contains(name) || args[name].is_null()) return fallback;
  // A fraction is refused even when it is whole: 3.0 is stored as a floating-point number, so only
  // 3 passes.
  if (!args[name].is_number_integer()) Refuse(name, "an integer", args[name]);
  return args[name].get<long long>();
}

std::string DovraneArgRequired(const DovraneJson& args, const char* name) {
  if (!args.contains(name)) {
    throw DovraneBadArgument{std::string("the argument \"") + name + "\" is missing"};
  }
  // A null passes the contains test above and comes back as the empty fallback, so it is reported
  // as empty and not as missing.
  std::string value = DovraneArgString(args, name);
  if (value.empty()) {
    throw DovraneBadArgument{std::string("the argument \"") + name + "\" is empty"};
  }
  return value;
}
