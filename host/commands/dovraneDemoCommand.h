#ifndef DOVRANE_DEMO_COMMAND_H
#define DOVRANE_DEMO_COMMAND_H

#include <iosfwd>

#include "host/commands/dovraneCommand.h"

// `dovrane demo [--keep] [--size MIB]`: the whole journey of a parcel on this machine, by
// the real program. In a new temporary folder it makes two profiles, a
// sender and a recipient, with their folders inside it, and sample files
// (one of them 256 MiB, or --size MiB). It sends them, serves them on 127.0.0.1, picks
// them up with the progress bar, checks the digest and every unpacked file
// against the originals, shows both profiles' lists, and ends with a
// summary and the throughput it measured. Then it removes the folder,
// unless --keep is given. Exit status 0 when every check held.
class DovraneDemoCommand final : public DovraneCommand {
 public:
  CLI::App* Add(CLI::App& app) override;
  bool MakeRequest(std::istream& input, DovraneJson& request, DovraneJson& failure) override;
  void PrintText(const DovraneJson& result, std::ostream& out) override;

  bool Keep() const { return mKeep; }
  unsigned SizeMiB() const { return mSizeMiB; }

 private:
  bool mKeep = false;
  unsigned mSizeMiB = 256;
};

// Runs the demo; answers the exit status.
int DovraneRunDemo(const DovraneInvocation& invocation, bool keep, unsigned sizeMiB,
                   std::ostream& out, std::ostream& errors);

#endif
