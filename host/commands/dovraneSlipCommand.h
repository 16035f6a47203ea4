#ifndef DOVRANE_SLIP_COMMAND_H
#define DOVRANE_SLIP_COMMAND_H

#include <string>

#include "host/commands/dovraneCommand.h"
#include "host/commands/dovraneOperation.h"
#include "platform/xpcom/nsError.h"

class amIMetaInfoPointer;
struct DovraneSlipCorrection;

// `dovrane slip show [--json] FILE|-`: reads a pickup slip and prints what
// its pointer says. The client reads the slip and checks it before the
// profile is touched (a bad slip is told without taking the profile's lock);
// the operation ("slip.show", args {"slip": TEXT, "source": NAME}) loads it
// into a pointer of the application library and describes it.
//
// Result: {"type", "location", "entries": [{"filename", "size",
// "fileCount", "modifiedTime", "expiresTime"}]} with the times in
// microseconds since 1970 (0: none), and for a slip that was read with
// one wrong character mended, "correction": {"line", "column", "found",
// "expected"} (also told as a warning). The client prints the times in its
// own local time; the JSON it prints adds them as ISO 8601 with the local
// offset ("modified", "expires", null for none).
class DovraneSlipShowCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;
  DovraneJson JsonOutput(const DovraneJson& result) override;
  bool JsonIsTheResult() const override { return false; }

 private:
  std::string mPath;  // the slip file; "-" for standard input
};

extern const DovraneOperationType kDovraneSlipShowOperation;

// A pointer's description, the result above. NS_OK, or the pointer's
// failure.
nsresult DovraneDescribePointer(amIMetaInfoPointer* pointer, DovraneJson& description);

// The mended character of a slip, as the result above names it.
DovraneJson DovraneDescribeCorrection(const DovraneSlipCorrection& correction);

// Reads a slip's text from a file or, for "-", from `input`, bounded to
// what a slip may hold; false with a one-line message.
bool DovraneReadSlipText(const std::string& path, std::istream& input, std::string& text,
                         std::string& message);

#endif
