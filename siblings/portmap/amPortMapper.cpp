#include "siblings/portmap/amPortMapper.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>

#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsError.h"

// Between the main thread and the worker.
struct amPortMapper::Shared {
  std::mutex mLock;
  std::condition_variable mWake;
  bool mStopping = false;                   // under mLock
  bool mWorkerDone = false;                 // under mLock: the worker has nothing left to do
  nsCOMPtr<amIPortMapListener> mListener;  // main thread only; null once stopped

  bool Stopping() {
    std::lock_guard<std::mutex> hold(mLock);
    return mStopping;
  }
  void Sleep(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> hold(mLock);
    mWake.wait_for(hold, time, [this] { return mStopping; });
  }
};

namespace {

using Shared = amPortMapper::Shared;

void Post(const std::shared_ptr<Shared>& shared, const amPortMapReport& report) {
  // Only the shared state travels: should the post fail, nothing but it is
  // released on this thread.
  NS_DispatchToMainThread(NS_NewRunnableFunction([shared, report] {
    if (shared->mListener) shared->mListener->OnPortMapChange(report);
  }));
}

amPortMapReport FromGrant(const amGatewayProtocol& protocol, const amGatewayGrant& grant) {
  amPortMapReport report;
  report.mProtocol = protocol.Name();
  report.mGateway = grant.mGateway;
  report.mExternalAddress = grant.mExternalAddress;
  report.mDetail = grant.mDetail;
  return report;
}

// One round of asking: the protocol that holds the mapping first (renewal),
// then the others. `holder` follows who holds it afterwards.
amPortMapReport Attempt(Shared& shared, std::vector<std::unique_ptr<amGatewayProtocol>>& protocols,
                        amGatewayProtocol*& holder, const amGatewayRequest& request) {
  std::vector<amGatewayProtocol*> order;
  if (holder) order.push_back(holder);
  for (auto& protocol : protocols) {
    if (protocol.get() != holder) order.push_back(protocol.get());
  }
  amPortMapReport outcome;  // no gateway answered, unless one did
  for (amGatewayProtocol* protocol : order) {
    if (shared.Stopping()) break;
    const amGatewayGrant grant = protocol->Map(request);
    if (grant.mStatus == amGatewayGrant::Status::kGranted) {
      if (holder && holder != protocol) holder->Unmap();
      holder = protocol;
      amPortMapReport report = FromGrant(*protocol, grant);
      if (grant.mExternalAddress.empty()) {
        // A port at an address nobody knows is of no use to announce.
        protocol->Unmap();
        holder = nullptr;
        report.mOutcome = amPortMapReport::Outcome::kRefused;
        report.mDetail = "the gateway does not tell its external address";
        return report;
      }
      if (grant.mExternalPort == 0) {
        // Announced, it would send every recipient to a port nobody serves.
        protocol->Unmap();
        holder = nullptr;
        report.mOutcome = amPortMapReport::Outcome::kRefused;
        report.mDetail = "the gateway granted port 0";
        return report;
      }
      if (!amIsPublicIPv4(grant.mExternalAddress)) {
        protocol->Unmap();
        holder = nullptr;
        report.mOutcome = amPortMapReport::Outcome::kPrivateExternal;
        return report;
      }
      report.mOutcome = amPortMapReport::Outcome::kMapped;
      report.mExternalPort = grant.mExternalPort;
      report.mLeaseSeconds = grant.mLeaseSeconds;
      report.mPinholeAddress = grant.mPinholeAddress;
      return report;
    }
    if (protocol == holder) holder = nullptr;  // the gateway no longer grants it
    if (grant.mStatus == amGatewayGrant::Status::kRefused &&
        outcome.mOutcome == amPortMapReport::Outcome::kNoGateway) {
      outcome = FromGrant(*protocol, grant);
      outcome.mOutcome = amPortMapReport::Outcome::kRefused;
    }
  }
  return outcome;
}

std::chrono::milliseconds NextRound(const amPortMapReport& report, const amPortMapTiming& timing) {
  using std::chrono::milliseconds;
  if (report.mOutcome != amPortMapReport::Outcome::kMapped) return timing.mRetry;
  // A lease without end, or one longer than asked for, is renewed as the
  // asked one would be: a router that restarts forgets every lease, and
  // only asking again brings the mapping back.
  const auto granted = std::chrono::seconds(report.mLeaseSeconds);
  const auto lease =
      report.mLeaseSeconds == 0 || granted > timing.mLease ? timing.mLease : granted;
  // Half the lease, so a renewal that finds the gateway busy has time for
  // another try before the mapping lapses; and no longer than the check of
  // the outside address.
  const milliseconds half = std::chrono::duration_cast<milliseconds>(lease) / 2;
  return std::max(milliseconds(500),
                  std::min(half, std::chrono::duration_cast<milliseconds>(timing.mCheck)));
}

void Work(std::shared_ptr<Shared> shared, std::vector<std::unique_ptr<amGatewayProtocol>> protocols,
          amGatewayRequest request, amPortMapTiming timing) {
  Shared* state = shared.get();
  request.mStopping = [state] { return state->Stopping(); };
  amGatewayProtocol* holder = nullptr;
  std::optional<amPortMapReport> told;
  while (!shared->Stopping()) {
    const amPortMapReport report = Attempt(*shared, protocols, holder, request);
    if (shared->Stopping()) break;
    if (!told || *told != report) {
      Post(shared, report);
      told = report;
    }
    shared->Sleep(NextRound(report, timing));
  }
  if (holder) holder->Unmap();
  {
    std::lock_guard<std::mutex> hold(shared->mLock);
    shared->mWorkerDone = true;
  }
  shared->mWake.notify_all();
}

amPortMapTiming TimingFromEnvironment() {
  amPortMapTiming timing;
  if (const char* text = std::getenv("DOVRANE_TEST_PORTMAP_LEASE")) {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (end && *end == '\0' && seconds > 0 && seconds <= 86400) {
      timing.mLease = std::chrono::seconds(seconds);
      timing.mRetry = std::chrono::seconds(seconds);
    }
  }
  return timing;
}

}  // namespace

NS_IMPL_ISUPPORTS(amPortMapper, amIPortMapper)

amPortMapper::amPortMapper() : amPortMapper(&amMakeGatewayProtocols, TimingFromEnvironment()) {}

amPortMapper::amPortMapper(ProtocolFactory protocols, amPortMapTiming timing)
    : mProtocols(std::move(protocols)), mTiming(timing) {}

amPortMapper::~amPortMapper() { Stop(); }

nsresult amPortMapper::Start(PRUint16 port, const nsACString& internalAddress,
                             amIPortMapListener* listener) {
  if (!listener) return NS_ERROR_NULL_POINTER;
  if (mShared) return NS_ERROR_ALREADY_INITIALIZED;
  const std::string address(internalAddress);
  in_addr parsed{};
  if (port == 0 || (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &parsed) != 1)) {
    return NS_ERROR_INVALID_ARG;
  }
  amGatewayRequest request;
  request.mPort = port;
  request.mInternalAddress = address;
  request.mLeaseSeconds = static_cast<std::uint32_t>(mTiming.mLease.count());
  request.mPinholeAddress = GlobalIPv6Address();

  auto shared = std::make_shared<Shared>();
  shared->mListener = listener;
  try {
    mWorker = std::thread(Work, shared, mProtocols(), request, mTiming);
  } catch (const std::exception&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  mShared = std::move(shared);
  return NS_OK;
}

nsresult amPortMapper::Stop() {
  if (!mShared) return NS_OK;
  mShared->mListener = nullptr;
  {
    std::lock_guard<std::mutex> hold(mShared->mLock);
    mShared->mStopping = true;
  }
  mShared->mWake.notify_all();
  bool done = false;
  {
    std::unique_lock<std::mutex> hold(mShared->mLock);
    done = mShared->mWake.wait_for(hold, mTiming.mStopWait,
                                   [this] { return mShared->mWorkerDone; });
  }
  if (mWorker.joinable()) {
    if (done) {
      mWorker.join();
    } else {
      // A gateway holds its exchange. The worker owns what it uses and
      // shares only the state it holds a reference to; the listener is
      // already gone, so nothing it learns is told.
      mWorker.detach();
    }
  }
  mShared = nullptr;
  return NS_OK;
}

std::string amPortMapper::GlobalIPv6Address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET6) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) && amIsGlobalIPv6(text)) {
      found = text;
    }
  }
  ::freeifaddrs(list);
  return found;
}

nsresult amPortMapper_Create(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  auto* mapper = new (std::nothrow) amPortMapper();
  if (!mapper) return NS_ERROR_OUT_OF_MEMORY;
  mapper->AddRef();
  nsresult rv = mapper->QueryInterface(iid, result);
  mapper->Release();
  return rv;
}
