#ifndef DOVRANE_SERVE_REACH_H
#define DOVRANE_SERVE_REACH_H

#include <functional>
#include <iosfwd>
#include <string>

#include "platform/xpcom/nsCOMPtr.h"
#include "siblings/portmap/amIPortMapper.h"

// The preference that turns port mapping off (on when not set).
inline constexpr char kDovranePortMappingPref[] = "dovrane.servant.portmapping";

// Why `dovrane serve` does not ask the gateway at all.
enum class DovraneUnmappedReason {
  kLoopback,  // it serves on a loopback address: nobody else could come in
  kOff,       // the user turned port mapping off
  kIPv6Only,  // it serves on one IPv6 address, which no IPv4 mapping reaches
};

// The one line that says how the servant can be reached: from the internet
// at the mapped address and port, or on its LAN only, and why.
std::string DovraneReachLine(const amPortMapReport& report);
std::string DovraneReachLine(DovraneUnmappedReason reason, const std::string& address);

// What the serve command does with each report of the port mapper: prints
// its reach line on `out`, and hands the report to `onChange` (may be
// empty), where whoever announces the servant's endpoints learns the mapped
// one (outcome kMapped: mExternalAddress, mExternalPort) and when it is
// gone (any other outcome). Main thread; `out` must outlive the mapping.
nsCOMPtr<amIPortMapListener> DovraneNewReachListener(
    std::ostream& out, std::function<void(const amPortMapReport&)> onChange);

#endif
