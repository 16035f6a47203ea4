/*
 * Words the single line that tells how far the servant can be reached, and delivers it whenever
 * the port mapper reports. One overload of DovraneReachLine turns a mapper's report into text, the
 * other covers the cases where no mapping is asked for. The listener prints the report's line and
 * then passes the same report to its callback.
 */
#include "host/commands/dovraneServeReach.h"

#include <ostream>

#include "platform/xpcom/nsISupportsImpl.h"

namespace {

constexpr char kPrefix[] = "dovrane serve: ";
// Carries the program prefix itself, so a line starts with one of these two constants and not with
// both.
constexpr char kLanOnly[] = "dovrane serve: reachable on its LAN only: ";

// Brackets an address that contains a colon: "::1" with port 4000 gives "[::1]:4000".
std::string Endpoint(const std::string& address, unsigned port) {
  return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
         std::to_string(port);
}

class ReachListener final : public amIPortMapListener {
 public:
  NS_DECL_ISUPPORTS

  ReachListener(std::ostream& out, std::function<void(const amPortMapReport&)> onChange)
      : mOut(out), mOnChange(std::move(onChange)) {}

  // Printing comes first, so a line that the callback prints in turn follows the reach line that
  // explains it. The test is needed because calling an empty std::function throws.
  nsresult OnPortMapChange(const amPortMapReport& report) override {
    mOut << DovraneReachLine(report) << std::endl;
    if (mOnChange) mOnChange(report);
    return NS_OK;
  }

 private:
  // Private because the object is reference-counted: it is deleted by its last Release, not by a
  // caller.
  ~ReachListener() override = default;

  std::ostream& mOut;
  std::function<void(const amPortMapReport&)> mOnChange;
};

NS_IMPL_ISUPPORTS(ReachListener, amIPortMapListener)

}  // namespace

std::string DovraneReachLine(const amPortMapReport& report) {
  using Outcome = amPortMapReport::Outcome;
  // Reads correctly within a sentence with or without a known gateway address.
  const std::string gateway = report.mGateway.empty() ? "the gateway" : "the gateway " + report.mGateway;
  switch (report.mOutcome) {
    case Outcome::kMapped: {
      std::string line = std::string(kPrefix) + "reachable from the internet at " +
                         Endpoint(report.mExternalAddress, report.mExternalPort) + " (mapped by " +
                         report.mProtocol + " on " + gateway + ")";
      // The pinhole is an addition to the IPv4 mapping and is mentioned just when the report names
      // an address for it.
      if (!report.mPinholeAddress.empty()) {
        line += "; IPv6 pinhole open for " + report.mPinholeAddress;
      }
      return line;
    }
    case Outcome::kNoGateway:
      return std::string(kLanOnly) + "no gateway answered UPnP-IGD or NAT-PMP";
    case Outcome::kRefused:
      // The detail is optional: protocol P with detail D gives "(P: D)", without one "(P)".
      return std::string(kLanOnly) + gateway + " refused the port mapping (" + report.mProtocol +
             (report.mDetail.empty() ? "" : ": " + report.mDetail) + ")";
    case Outcome::kPrivateExternal:
      return std::string(kLanOnly) + "the external address " + report.mExternalAddress + " of " +
             gateway + " is itself private (carrier-grade NAT, or a router behind another)";
  }
  // Reached by a value outside the cases above, so the function returns a line for that too.
  return std::string(kLanOnly) + "the port mapping's answer is not understood";
}

std::string DovraneReachLine(DovraneUnmappedReason reason, const std::string& address) {
  switch (reason) {
    case DovraneUnmappedReason::kLoopback:
      return std::string(kPrefix) + "reachable from this machine only: it serves on " + address;
    case DovraneUnmappedReason::kOff:
      return std::string(kLanOnly) + "port mapping is off (" + kDovranePortMappingPref + ")";
    case DovraneUnmappedReason::kIPv6Only:
      // Does not use the LAN-only prefix, since a servant on an IPv6 address may well be reachable
      // from outside without any mapping.
      return std::string(kPrefix) + "no port mapping: it serves on " + address +
             " only, so it is reachable wherever that address's network lets IPv6 in";
  }
  return std::string(kLanOnly) + "port mapping is off";
}

nsCOMPtr<amIPortMapListener> DovraneNewReachListener(
    std::ostream& out, std::function<void(const amPortMapReport&)> onChange) {
  // The returned pointer takes the first reference, which keeps the new listener alive until the
  // mapper has it.
  return nsCOMPtr<amIPortMapListener>(new ReachListener(out, std::move(onChange)));
}
