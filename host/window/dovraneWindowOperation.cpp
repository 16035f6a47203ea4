/*
 * Serves the "window" operation, which hands a caller the URL of the window that this daemon
 * serves. A run first makes sure that it is in the daemon and that the window is open, then reads
 * the size from the features and the title from the name. It leaves both with the window server,
 * where the next page load picks them up, and answers with the URL and the values it used.
 */
#include "host/window/dovraneWindowOperation.h"

#include <cstdlib>

#include "host/commands/dovraneContext.h"
#include "host/window/dovraneWindowServer.h"

namespace {

// A size hint within what a screen can show.
int Hint(const std::string& value, int fallback) {
  // The whole value must be a number: "800" gives 800, while "800px", "100" and "20000" give the
  // fallback. A number too long for a long comes back at the type's limit and fails the range
  // check as well.
  char* end = nullptr;
  const long parsed = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || !end || *end != '\0' || parsed < 200 || parsed > 16384) return fallback;
  return static_cast<int>(parsed);
}

class WindowOperation final : public DovraneOperation {
 public:
  void Start(DovraneContext& context, const DovraneJson& args,
             std::shared_ptr<DovraneOperationSink> sink) override {
    const std::string name = DovraneArgString(args, "name");
    const std::string features = DovraneArgString(args, "features");
    if (!context.daemon) {
      sink->Finish(DovraneError("the window is served by dovrane serve; run `dovrane window`",
                                kDovraneExitUsage));
      return;
    }
    if (!context.window || !context.window->IsOpen()) {
      sink->Finish(DovraneError(context.windowFailure.empty()
                                    ? std::string("this dovrane serve serves no window")
                                    : "this dovrane serve serves no window: " +
                                          context.windowFailure));
      return;
    }
    const DovraneWindowSize size = DovraneWindowSizeOf(features);
    // An empty title leaves the server's earlier title in place, but the size is set on each run:
    // without features the window goes back to 1024 by 768.
    const std::string title = name.empty() || name.front() == '_' ? std::string() : name;
    context.window->SetWindowHints(title, size.width, size.height);
    sink->Finish(DovraneResult({{"url", context.window->OpeningURL()},
                                {"port", context.window->Port()},
                                {"title", title},
                                {"width", size.width},
                                {"height", size.height}}));
  }
};

std::shared_ptr<DovraneOperation> MakeWindow() { return std::make_shared<WindowOperation>(); }

}  // namespace

DovraneWindowSize DovraneWindowSizeOf(const std::string& features) {
  DovraneWindowSize size;
  std::size_t at = 0;
  // For "width=800,height=600" the first piece ends at 9 and `at` becomes 10. The last piece ends
  // at the string's size, 20, so `at` becomes 21 and the loop stops. A repeated key overrides the
  // earlier one only when its value is valid.
  while (at <= features.size()) {
    std::size_t end = features.find(',', at);
    if (end == std::string::npos) end = features.size();
    const std::string feature = features.substr(at, end - at);
    const std::size_t equals = feature.find('=');
    if (equals != std::string::npos) {
      const std::string key = feature.substr(0, equals);
      const std::string value = feature.substr(equals + 1);
      if (key == "width") size.width = Hint(value, size.width);
      if (key == "height") size.height = Hint(value, size.height);
    }
    at = end + 1;
  }
  return size;
}

const DovraneOperationType kDovraneWindowOperation = {"window", DovraneStartup::kPlatform,
                                                      &MakeWindow};
