#include "siblings/locator/amServantReach.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "siblings/locator/amServantLog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kStopSlice{50};
constexpr std::chrono::seconds kWinnerKept{30};
constexpr std::size_t kMaxRemembered = 64;

// One endpoint's connection while it is tried.
struct Attempt {
  amServantEndpoint mEndpoint;
  int mFd = -1;
  gnutls_session_t mSession = nullptr;
  enum class State { kWaiting, kConnecting, kHandshaking, kDone } mState = State::kWaiting;
  Clock::time_point mDeadline;
  bool mWantWrite = true;  // what the connection waits for

  ~Attempt() { Close(); }
  void Close() {
    if (mSession) gnutls_deinit(mSession);
    mSession = nullptr;
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
  }
};

// Alternates the families, IPv6 first (RFC 8305, section 4), keeping the
// id's order within each.
std::vector<amServantEndpoint> RaceOrder(const std::vector<amServantEndpoint>& endpoints) {
  std::vector<amServantEndpoint> six, four, order;
  for (const amServantEndpoint& endpoint : endpoints) {
    (endpoint.mFamily == 6 ? six : four).push_back(endpoint);
  }
  for (std::size_t i = 0; i < std::max(six.size(), four.size()); ++i) {
    if (i < six.size()) order.push_back(six[i]);
    if (i < four.size()) order.push_back(four[i]);
  }
  return order;
}

// Starts a non-blocking connect; false when it failed at once (`refused`
// tells whether the peer refused).
bool StartConnect(Attempt& attempt, bool& refused) {
  refused = false;
  const amServantEndpoint& endpoint = attempt.mEndpoint;
  const int family = endpoint.mFamily == 6 ? AF_INET6 : AF_INET;
  attempt.mFd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (attempt.mFd < 0) return false;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(endpoint.mPort);
    std::memcpy(&address->sin_addr, endpoint.mAddress.data(), 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(endpoint.mPort);
    std::memcpy(&address->sin6_addr, endpoint.mAddress.data(), 16);
    length = sizeof(sockaddr_in6);
  }
  if (::connect(attempt.mFd, reinterpret_cast<sockaddr*>(&storage), length) == 0 ||
      errno == EINPROGRESS) {
    attempt.mState = Attempt::State::kConnecting;
    attempt.mWantWrite = true;
    return true;
  }
  refused = errno == ECONNREFUSED;
  return false;
}

bool StartHandshake(Attempt& attempt, gnutls_certificate_credentials_t credentials) {
  if (gnutls_init(&attempt.mSession, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0) {
    attempt.mSession = nullptr;
    return false;
  }
  if (gnutls_set_default_priority(attempt.mSession) < 0 ||
      gnutls_credentials_set(attempt.mSession, GNUTLS_CRD_CERTIFICATE, credentials) < 0) {
    return false;
  }
  gnutls_transport_set_int(attempt.mSession, attempt.mFd);
  gnutls_handshake_set_timeout(attempt.mSession, 0);  // the race keeps the time
  attempt.mState = Attempt::State::kHandshaking;
  return true;
}

// The SHA-256 of the DER SubjectPublicKeyInfo of the peer's certificate.
bool PeerKeyDigest(gnutls_session_t session, std::array<std::uint8_t, 32>& digest) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (!chain || count == 0) return false;
  gnutls_x509_crt_t crt = nullptr;
  gnutls_pubkey_t key = nullptr;
  gnutls_datum_t spki{nullptr, 0};
  bool ok = gnutls_x509_crt_init(&crt) >= 0 &&
            gnutls_x509_crt_import(crt, &chain[0], GNUTLS_X509_FMT_DER) >= 0 &&
            gnutls_pubkey_init(&key) >= 0 && gnutls_pubkey_import_x509(key, crt, 0) >= 0 &&
            gnutls_pubkey_export2(key, GNUTLS_X509_FMT_DER, &spki) >= 0 &&
            gnutls_hash_fast(GNUTLS_DIG_SHA256, spki.data, spki.size, digest.data()) >= 0;
  if (spki.data) gnutls_free(spki.data);
  if (key) gnutls_pubkey_deinit(key);
  if (crt) gnutls_x509_crt_deinit(crt);
  return ok;
}

enum class Step { kPending, kFailed, kRefused, kOtherKey, kWon };

Step Advance(Attempt& attempt, short revents, gnutls_certificate_credentials_t credentials,
             const std::array<std::uint8_t, 32>& keyDigest) {
  if (attempt.mState == Attempt::State::kConnecting) {
    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return Step::kPending;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(attempt.mFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return error == ECONNREFUSED ? Step::kRefused : Step::kFailed;
    if (!StartHandshake(attempt, credentials)) return Step::kFailed;
  } else if (revents == 0) {
    return Step::kPending;
  }
  int rc = gnutls_handshake(attempt.mSession);
  if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED ||
      (rc < 0 && !gnutls_error_is_fatal(rc))) {
    attempt.mWantWrite = gnutls_record_get_direction(attempt.mSession) == 1;
    return Step::kPending;
  }
  if (rc < 0) return Step::kFailed;
  std::array<std::uint8_t, 32> presented{};
  if (!PeerKeyDigest(attempt.mSession, presented)) return Step::kFailed;
  return presented == keyDigest ? Step::kWon : Step::kOtherKey;
}

constexpr std::size_t kOtherKeyEndpointsKept = 16;

// Endpoints that presented another key, by the key they were asked for.
struct OtherKeyTable {
  std::mutex mMutex;  // guards mSeen
  std::map<std::array<std::uint8_t, 32>, std::vector<amServantEndpoint>> mSeen;
};

OtherKeyTable& OtherKeys() {
  static OtherKeyTable* table = new OtherKeyTable();  // outlives every thread that may still ask
  return *table;
}

bool SamePlace(const amServantEndpoint& a, const amServantEndpoint& b) {
  return a.mFamily == b.mFamily && a.mAddress == b.mAddress && a.mPort == b.mPort;
}

void RememberOtherKey(const std::array<std::uint8_t, 32>& keyDigest,
                      const std::vector<amServantEndpoint>& endpoints) {
  if (endpoints.empty()) return;
  OtherKeyTable& table = OtherKeys();
  std::lock_guard<std::mutex> lock(table.mMutex);
  auto found = table.mSeen.find(keyDigest);
  if (found == table.mSeen.end()) {
    if (table.mSeen.size() >= kMaxRemembered) {
      PR_LOG(amServantLog(), PR_LOG_WARNING, ("reach: too many keys met another key; not kept"));
      return;
    }
    found = table.mSeen.emplace(keyDigest, std::vector<amServantEndpoint>()).first;
  }
  for (const amServantEndpoint& endpoint : endpoints) {
    std::vector<amServantEndpoint>& kept = found->second;
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const amServantEndpoint& seen) { return SamePlace(seen, endpoint); })) {
      continue;
    }
    if (kept.size() >= kOtherKeyEndpointsKept) break;
    kept.push_back(endpoint);
  }
}

}  // namespace

amReachOutcome amRaceServantEndpoints(const std::vector<amServantEndpoint>& endpoints,
                                      const std::array<std::uint8_t, 32>& keyDigest,
                                      const std::function<bool()>& stopWanted,
                                      const amReachTiming& timing) {
  amReachOutcome outcome;
  if (endpoints.empty()) {
    outcome.mStatus = NS_ERROR_INVALID_ARG;
    return outcome;
  }
  gnutls_certificate_credentials_t credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&credentials) < 0) {
    outcome.mStatus = NS_ERROR_OUT_OF_MEMORY;
    return outcome;
  }
  std::vector<std::unique_ptr<Attempt>> attempts;
  for (const amServantEndpoint& endpoint : RaceOrder(endpoints)) {
    attempts.push_back(std::make_unique<Attempt>());
    attempts.back()->mEndpoint = endpoint;
    attempts.back()->mEndpoint.mKeyDigest = keyDigest;
  }

  std::size_t started = 0, refused = 0;
  Clock::time_point nextStart = Clock::now();
  bool won = false;
  const auto finish = [&](Attempt& attempt, Step step) {
    attempt.Close();
    attempt.mState = Attempt::State::kDone;
    const std::string where = amServantAddressText(attempt.mEndpoint) + " port " +
                              std::to_string(attempt.mEndpoint.mPort);
    switch (step) {
      case Step::kWon:
        won = true;
        outcome.mWinner = attempt.mEndpoint;
        PR_LOG(amServantLog(), PR_LOG_DEBUG,
               ("reach: %s presents the servant's key", where.c_str()));
        break;
      case Step::kOtherKey:
        outcome.mOtherKey.push_back(attempt.mEndpoint);
        PR_LOG(amServantLog(), PR_LOG_WARNING,
               ("reach: %s presents another key than the servant id's; not used", where.c_str()));
        break;
      case Step::kRefused:
        ++refused;
        PR_LOG(amServantLog(), PR_LOG_DEBUG, ("reach: %s refused", where.c_str()));
        break;
      default:
        PR_LOG(amServantLog(), PR_LOG_DEBUG, ("reach: %s failed or timed out", where.c_str()));
        break;
    }
    // A failure lets the next endpoint start at once.
    if (step != Step::kWon) nextStart = Clock::now();
  };

  while (!won) {
    if (stopWanted && stopWanted()) {
      outcome.mStatus = NS_BINDING_ABORTED;
      break;
    }
    Clock::time_point now = Clock::now();
    if (started < attempts.size() && now >= nextStart) {
      Attempt& attempt = *attempts[started++];
      attempt.mDeadline = now + timing.mAttemptTimeout;
      nextStart = now + timing.mStagger;
      bool wasRefused = false;
      if (!StartConnect(attempt, wasRefused)) {
        finish(attempt, wasRefused ? Step::kRefused : Step::kFailed);
      }
      continue;
    }
    std::vector<pollfd> polled;
    std::vector<Attempt*> owners;
    Clock::time_point wake = now + kStopSlice;
    if (started < attempts.size()) wake = std::min(wake, nextStart);
    for (std::size_t i = 0; i < started; ++i) {
      Attempt& attempt = *attempts[i];
      if (attempt.mState == Attempt::State::kDone) continue;
      if (now >= attempt.mDeadline) {
        finish(attempt, Step::kFailed);
        continue;
      }
      wake = std::min(wake, attempt.mDeadline);
      polled.push_back({attempt.mFd, static_cast<short>(attempt.mWantWrite ? POLLOUT : POLLIN), 0});
      owners.push_back(&attempt);
    }
    if (polled.empty() && started == attempts.size()) break;  // every attempt ended
    if (polled.empty() && nextStart > Clock::now()) nextStart = Clock::now();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    int ready =
        ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait, 0)));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < polled.size() && !won; ++i) {
      if (owners[i]->mState == Attempt::State::kDone) continue;
      Step step = Advance(*owners[i], ready > 0 ? polled[i].revents : 0, credentials, keyDigest);
      if (step != Step::kPending) finish(*owners[i], step);
    }
  }
  const std::size_t tried = attempts.size();
  attempts.clear();
  RememberOtherKey(keyDigest, outcome.mOtherKey);
  gnutls_certificate_free_credentials(credentials);
  if (won) {
    outcome.mStatus = NS_OK;
  } else if (outcome.mStatus != NS_BINDING_ABORTED) {
    if (!outcome.mOtherKey.empty()) {
      outcome.mStatus = AM_ERROR_SERVANT_KEY_MISMATCH;
    } else {
      outcome.mStatus = refused == tried ? NS_ERROR_CONNECTION_REFUSED : NS_ERROR_NET_TIMEOUT;
    }
  }
  return outcome;
}

// A race of the process, under way or finished.
struct amSharedReachClaim {
  std::string mKey;             // the id's version-2 spelling
  bool mRunning = true;         // its runner has not published yet
  amReachOutcome mOutcome;      // once published
  Clock::time_point mFinished;  // when published
};

namespace {

using SharedRace = amSharedReachClaim;

struct RaceTable {
  std::mutex mMutex;                                          // guards everything here
  std::condition_variable mPublished;                         // a race ended
  std::map<std::string, std::shared_ptr<SharedRace>> mRaces;  // by the id's version-2 spelling
};

RaceTable& Table() {
  static RaceTable* table = new RaceTable();  // outlives every thread that may still ask
  return *table;
}

std::string KeyOf(const amServantIdContents& id) {
  return amEncodeServantIdV2(id.mKeyDigest, id.mEndpoints);
}

// Drops what nobody may use any more; the caller holds the lock.
void Prune(RaceTable& table, Clock::time_point now) {
  for (auto it = table.mRaces.begin(); it != table.mRaces.end();) {
    const SharedRace& race = *it->second;
    if (!race.mRunning &&
        (NS_FAILED(race.mOutcome.mStatus) || now - race.mFinished > kWinnerKept)) {
      it = table.mRaces.erase(it);
    } else {
      ++it;
    }
  }
}

// The outcome of the race of `key` under way (waited for) or the winner
// kept; nothing when there is neither, or the runner of the race waited for
// stopped before it ended. `stopped` is set when the caller stopped
// waiting. The caller holds `lock` on the table.
std::optional<amReachOutcome> WaitForRace(RaceTable& table, std::unique_lock<std::mutex>& lock,
                                          const std::string& key,
                                          const std::function<bool()>& stopWanted) {
  for (;;) {
    Prune(table, Clock::now());
    auto found = table.mRaces.find(key);
    if (found == table.mRaces.end()) return std::nullopt;
    std::shared_ptr<SharedRace> race = found->second;
    if (!race->mRunning) return race->mOutcome;  // a winner, kept
    while (race->mRunning) {
      if (stopWanted && stopWanted()) {
        amReachOutcome stopped;
        stopped.mStatus = NS_BINDING_ABORTED;
        return stopped;
      }
      table.mPublished.wait_for(lock, kStopSlice);
    }
    // Its runner stopped before it ended: the caller may run it.
    if (race->mOutcome.mStatus != NS_BINDING_ABORTED) return race->mOutcome;
  }
}

// Registers a race of `key`; null when too many are remembered. The caller
// holds the lock and found none under way.
std::shared_ptr<SharedRace> Claim(RaceTable& table, const std::string& key) {
  if (table.mRaces.size() >= kMaxRemembered) return nullptr;
  auto race = std::make_shared<SharedRace>();
  race->mKey = key;
  table.mRaces[key] = race;
  return race;
}

void Publish(RaceTable& table, const std::shared_ptr<SharedRace>& race,
             const amReachOutcome& outcome) {
  std::lock_guard<std::mutex> lock(table.mMutex);
  if (!race->mRunning) return;
  race->mOutcome = outcome;
  race->mFinished = Clock::now();
  race->mRunning = false;
  // A failure is handed to those who waited for it, never to later callers.
  auto entry = table.mRaces.find(race->mKey);
  if (NS_FAILED(outcome.mStatus) && entry != table.mRaces.end() && entry->second == race) {
    table.mRaces.erase(entry);
  }
  table.mPublished.notify_all();
}

}  // namespace

amReachOutcome amReachServant(const amServantIdContents& id,
                              const std::function<bool()>& stopWanted,
                              const amReachTiming& timing) {
  RaceTable& table = Table();
  const std::string key = KeyOf(id);
  if (key.empty()) {
    amReachOutcome none;
    none.mStatus = NS_ERROR_INVALID_ARG;
    return none;
  }
  std::unique_lock<std::mutex> lock(table.mMutex);
  if (std::optional<amReachOutcome> shared = WaitForRace(table, lock, key, stopWanted)) {
    return *shared;
  }
  std::shared_ptr<SharedRace> race = Claim(table, key);
  lock.unlock();
  amReachOutcome outcome = amRaceServantEndpoints(id.mEndpoints, id.mKeyDigest, stopWanted, timing);
  // Only races under way were left: this one ran without being shared.
  if (race) Publish(table, race, outcome);
  return outcome;
}

std::shared_ptr<amSharedReachClaim> amClaimSharedReach(const amServantIdContents& id) {
  RaceTable& table = Table();
  const std::string key = KeyOf(id);
  if (key.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(table.mMutex);
  Prune(table, Clock::now());
  if (table.mRaces.count(key) != 0) return nullptr;
  return Claim(table, key);
}

void amPublishSharedReach(const std::shared_ptr<amSharedReachClaim>& claim,
                          const amReachOutcome& outcome) {
  if (claim) Publish(Table(), claim, outcome);
}

std::optional<amReachOutcome> amAwaitSharedReach(const amServantIdContents& id,
                                                 const std::function<bool()>& stopWanted) {
  RaceTable& table = Table();
  const std::string key = KeyOf(id);
  if (key.empty()) return std::nullopt;
  std::unique_lock<std::mutex> lock(table.mMutex);
  return WaitForRace(table, lock, key, stopWanted);
}

void amForgetReachedServant(const amServantIdContents& id) {
  RaceTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mMutex);
  auto found = table.mRaces.find(KeyOf(id));
  if (found != table.mRaces.end() && !found->second->mRunning) table.mRaces.erase(found);
}

std::vector<amServantEndpoint> amTakeOtherKeyEndpoints(
    const std::array<std::uint8_t, 32>& keyDigest) {
  OtherKeyTable& table = OtherKeys();
  std::lock_guard<std::mutex> lock(table.mMutex);
  auto found = table.mSeen.find(keyDigest);
  if (found == table.mSeen.end()) return {};
  std::vector<amServantEndpoint> endpoints = std::move(found->second);
  table.mSeen.erase(found);
  return endpoints;
}
