/*
 * Checks the single status line that says how far a servant can be reached, through both forms of
 * DovraneReachLine: one takes a port mapping report, the other a reason for having no mapping and
 * an address. Report supplies a filled-in report which the cases adjust, and the expected strings
 * are exact, so any rewording of the output shows up here. The last test ties the listener to the
 * same function: it must print that line plus a newline for each report and pass the report to its
 * callback.
 */
#include "host/commands/dovraneServeReach.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using Outcome = amPortMapReport::Outcome;

// Leaves the external port, the pinhole address and the detail at their defaults; a case sets
// those its line needs.
amPortMapReport Report(Outcome outcome) {
  amPortMapReport report;
  report.mOutcome = outcome;
  report.mProtocol = "UPnP-IGD";
  report.mGateway = "10.1.0.1";
  report.mExternalAddress = "11.0.0.2";
  return report;
}

TEST(ServeReachTest, OneLineSaysHowTheServantCanBeReached) {
  amPortMapReport mapped = Report(Outcome::kMapped);
  mapped.mExternalPort = 40123;
  // Copied after the port is set, so the pinhole line has to repeat the mapped line and add only
  // its suffix.
  amPortMapReport pinhole = mapped;
  pinhole.mPinholeAddress = "2a01:4f8::10";
  amPortMapReport refused = Report(Outcome::kRefused);
  refused.mDetail = "718 ConflictInMappingEntry";
  amPortMapReport cgnat = Report(Outcome::kPrivateExternal);
  cgnat.mExternalAddress = "100.64.3.4";
  amPortMapReport silent;
  silent.mOutcome = Outcome::kNoGateway;
  const std::pair<amPortMapReport, std::string> cases[] = {
      {mapped,
       "dovrane serve: reachable from the internet at 11.0.0.2:40123 (mapped by UPnP-IGD on the "
       "gateway 10.1.0.1)"},
      {pinhole,
       "dovrane serve: reachable from the internet at 11.0.0.2:40123 (mapped by UPnP-IGD on the "
       "gateway 10.1.0.1); IPv6 pinhole open for 2a01:4f8::10"},
      {silent, "dovrane serve: reachable on its LAN only: no gateway answered UPnP-IGD or NAT-PMP"},
      {refused,
       "dovrane serve: reachable on its LAN only: the gateway 10.1.0.1 refused the port mapping "
       "(UPnP-IGD: 718 ConflictInMappingEntry)"},
      {cgnat,
       "dovrane serve: reachable on its LAN only: the external address 100.64.3.4 of the gateway "
       "10.1.0.1 is itself private (carrier-grade NAT, or a router behind another)"},
  };
  for (const auto& [report, line] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(DovraneReachLine(report), line);
  }
  EXPECT_EQ(DovraneReachLine(DovraneUnmappedReason::kOff, "10.1.0.10"),
            "dovrane serve: reachable on its LAN only: port mapping is off "
            "(dovrane.servant.portmapping)");
  EXPECT_EQ(DovraneReachLine(DovraneUnmappedReason::kIPv6Only, "2a01:4f8::10"),
            "dovrane serve: no port mapping: it serves on 2a01:4f8::10 only, so it is reachable "
            "wherever that address's network lets IPv6 in");
  EXPECT_EQ(DovraneReachLine(DovraneUnmappedReason::kLoopback, "127.0.0.1"),
            "dovrane serve: reachable from this machine only: it serves on 127.0.0.1");
}

TEST(ServeReachTest, TheListenerPrintsEachReportAndHandsItOn) {
  std::ostringstream out;
  int handed = 0;
  std::string external;
  nsCOMPtr<amIPortMapListener> listener =
      DovraneNewReachListener(out, [&](const amPortMapReport& report) {
        ++handed;
        external = report.mExternalAddress;
      });
  amPortMapReport mapped = Report(Outcome::kMapped);
  mapped.mExternalPort = 1;
  EXPECT_EQ(listener->OnPortMapChange(mapped), NS_OK);
  EXPECT_EQ(listener->OnPortMapChange(Report(Outcome::kNoGateway)), NS_OK);
  EXPECT_EQ(handed, 2);
  EXPECT_EQ(external, "11.0.0.2");
  EXPECT_EQ(out.str(), DovraneReachLine(mapped) + "\n" +
                           DovraneReachLine(Report(Outcome::kNoGateway)) + "\n");
}

}  // namespace
