#ifndef AM_SERVANT_REACH_H
#define AM_SERVANT_REACH_H

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/xpcom/nsError.h"
#include "siblings/locator/amIServantLocator.h"
#include "siblings/locator/amServantId.h"

// Reaching a servant whose id names several endpoints: every endpoint is
// tried at once, happy-eyeballs style (RFC 8305), and the first TLS
// handshake that presents the key the id pins wins.

// How the endpoints are raced.
struct amReachTiming {
  // Between the starts of two attempts (RFC 8305's "Connection Attempt
  // Delay"); the next one also starts at once when every started attempt
  // failed.
  std::chrono::milliseconds mStagger{250};
  // TCP and TLS set-up of one attempt. An endpoint of another network (a
  // LAN address seen from outside) is given up after this long; it allows
  // one lost SYN (Linux retransmits after a second) on a slow path.
  std::chrono::milliseconds mAttemptTimeout{3000};
};

// What a reach found.
struct amReachOutcome {
  // NS_OK (mWinner is set), AM_ERROR_SERVANT_KEY_MISMATCH,
  // NS_ERROR_CONNECTION_REFUSED (every endpoint refused),
  // NS_ERROR_NET_TIMEOUT (no endpoint answered in time, or they failed
  // otherwise), NS_BINDING_ABORTED (stopped), NS_ERROR_INVALID_ARG (no
  // endpoints).
  nsresult mStatus = NS_ERROR_NET_TIMEOUT;
  amServantEndpoint mWinner;                 // with the key digest
  std::vector<amServantEndpoint> mOtherKey;  // endpoints that presented another key
};

// Tries `endpoints` for a servant presenting `keyDigest`, on the calling
// thread: IPv6 and IPv4 endpoints alternate, IPv6 first, each family in the
// given order; attempts start `mStagger` apart; the first handshake with
// the right key ends the race and every other attempt. Returns within
// (n - 1) x mStagger + mAttemptTimeout, plus a slice of 50 ms in which
// `stopWanted` (called on this thread; may be empty) is checked.
amReachOutcome amRaceServantEndpoints(const std::vector<amServantEndpoint>& endpoints,
                                      const std::array<std::uint8_t, 32>& keyDigest,
                                      const std::function<bool()>& stopWanted,
                                      const amReachTiming& timing = {});

// The same race, shared within the process: a caller that asks for an id
// whose race is under way waits for that race instead of running a second
// one, and a winner found in the last 30 seconds is answered at once (so
// the servant lookup and the download that starts beside it make one set
// of connections). Any thread; blocks. A caller that stops while waiting
// gets NS_BINDING_ABORTED; a race whose runner stopped is run again by the
// next caller.
amReachOutcome amReachServant(const amServantIdContents& id,
                              const std::function<bool()>& stopWanted,
                              const amReachTiming& timing = {});

// A shared race that its caller runs its own way (the servant lookup,
// which also asks the directory): registered at once, so that whoever
// reaches the same id meanwhile (amReachServant, amAwaitSharedReach) waits
// for its outcome. Null when a race of the id is under way or its winner is
// kept, or too many are remembered. Any thread.
struct amSharedReachClaim;
std::shared_ptr<amSharedReachClaim> amClaimSharedReach(const amServantIdContents& id);
// Ends a claimed race with `outcome` (the first call only): a winner is kept
// like amReachServant's, a failure goes to those who waited only, and
// NS_BINDING_ABORTED lets the next caller run the race itself. Any thread.
void amPublishSharedReach(const std::shared_ptr<amSharedReachClaim>& claim,
                          const amReachOutcome& outcome);
// What a race of `id` under way ends with (waited for), or its winner kept;
// nothing when there is neither. Never starts a race. Any thread; blocks.
std::optional<amReachOutcome> amAwaitSharedReach(const amServantIdContents& id,
                                                 const std::function<bool()>& stopWanted);

// Forgets a remembered winner of `id`, after a connection to it failed.
void amForgetReachedServant(const amServantIdContents& id);

// The endpoints that presented another key than `keyDigest` in the races of
// this process (each endpoint once, in the order they were met), forgotten
// by this call, so that whoever ends a pickup can warn of them even when
// another endpoint won. At most 64 keys and 16 endpoints per key are kept;
// more are dropped (and logged). Any thread.
std::vector<amServantEndpoint> amTakeOtherKeyEndpoints(const std::array<std::uint8_t, 32>& keyDigest);

#endif
