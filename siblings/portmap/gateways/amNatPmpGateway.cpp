// NAT-PMP (RFC 6886) through libnatpmp, to the default IPv4 gateway.
// libnatpmp's own retries go on for about two minutes; each exchange here
// ends at a deadline of its own instead.

#include <arpa/inet.h>
// strnatpmperr is declared only on request.
#define ENABLE_STRNATPMPERR 1
#include <natpmp.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "siblings/portmap/gateways/amGatewayBackends.h"

namespace {

using Clock = std::chrono::steady_clock;

// One request and its answer, with libnatpmp's resends (250 ms, 500 ms,
// 1 s) inside it.
constexpr auto kExchangeTime = std::chrono::milliseconds(1800);

// How often a wait looks whether the mapper stops.
constexpr auto kStopCheck = std::chrono::microseconds(100000);

// Waits for the answer to the pending request; NATPMP_TRYAGAIN when the
// deadline passed, or the mapper stopped, first.
int Await(natpmp_t& session, natpmpresp_t& response, Clock::time_point deadline,
          const std::function<bool()>& stopping) {
  while (true) {
    const int read = readnatpmpresponseorretry(&session, &response);
    if (read != NATPMP_TRYAGAIN) return read;
    const auto now = Clock::now();
    if (now >= deadline || (stopping && stopping())) return NATPMP_TRYAGAIN;
    timeval wait{};
    getnatpmprequesttimeout(&session, &wait);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    const auto retry = std::chrono::seconds(wait.tv_sec) + std::chrono::microseconds(wait.tv_usec);
    const auto sleep = std::min({retry, left, kStopCheck});
    wait.tv_sec = static_cast<time_t>(sleep.count() / 1000000);
    wait.tv_usec = static_cast<suseconds_t>(sleep.count() % 1000000);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(session.s, &readable);
    ::select(session.s + 1, &readable, nullptr, nullptr, &wait);
  }
}

std::string Reason(int code) {
  const char* text = strnatpmperr(code);
  return text ? text : "error " + std::to_string(code);
}

bool Answered(int code) {
  // The gateway's own result codes, as opposed to silence or our socket's
  // troubles.
  return code == NATPMP_ERR_UNSUPPORTEDVERSION || code == NATPMP_ERR_UNSUPPORTEDOPCODE ||
         code == NATPMP_ERR_UNDEFINEDERROR || code == NATPMP_ERR_NOTAUTHORIZED ||
         code == NATPMP_ERR_NETWORKFAILURE || code == NATPMP_ERR_OUTOFRESOURCES;
}

}  // namespace

void amReadNatPmpMapping(std::uint16_t mappedPort, std::uint32_t lifetime, amGatewayGrant& grant) {
  if (mappedPort == 0) {
    grant.mStatus = amGatewayGrant::Status::kRefused;
    grant.mDetail = "the gateway granted port 0";
  } else if (lifetime == 0) {
    grant.mStatus = amGatewayGrant::Status::kRefused;
    grant.mDetail = "the gateway granted a lifetime of 0, which deletes the mapping";
  } else {
    grant.mStatus = amGatewayGrant::Status::kGranted;
    grant.mExternalPort = mappedPort;
    grant.mLeaseSeconds = lifetime;
  }
}

namespace {

class NatPmpGateway final : public amGatewayProtocol {
 public:
  const char* Name() const override { return "NAT-PMP"; }

  amGatewayGrant Map(const amGatewayRequest& request) override {
    amGatewayGrant grant;
    natpmp_t session{};
    if (initnatpmp(&session, 0, 0) < 0) return grant;  // no default gateway
    in_addr gateway{};
    gateway.s_addr = session.gateway;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &gateway, text, sizeof text);
    grant.mGateway = text;

    natpmpresp_t response{};
    int answer = sendpublicaddressrequest(&session) < 0
                     ? NATPMP_ERR_SENDERR
                     : Await(session, response, Clock::now() + kExchangeTime, request.mStopping);
    if (answer == 0) {
      ::inet_ntop(AF_INET, &response.pnu.publicaddress.addr, text, sizeof text);
      grant.mExternalAddress = text;
      answer = sendnewportmappingrequest(&session, NATPMP_PROTOCOL_TCP, request.mPort,
                                         request.mPort, request.mLeaseSeconds) < 0
                   ? NATPMP_ERR_SENDERR
                   : Await(session, response, Clock::now() + kExchangeTime, request.mStopping);
    }
    if (answer == 0) {
      amReadNatPmpMapping(response.pnu.newportmapping.mappedpublicport,
                          response.pnu.newportmapping.lifetime, grant);
      if (grant.mStatus == amGatewayGrant::Status::kGranted) mMappedPort = request.mPort;
    } else if (Answered(answer)) {
      grant.mStatus = amGatewayGrant::Status::kRefused;
      grant.mDetail = Reason(answer);
    }
    closenatpmp(&session);
    return grant;
  }

  void Unmap() override {
    if (mMappedPort == 0) return;
    natpmp_t session{};
    if (initnatpmp(&session, 0, 0) < 0) return;
    natpmpresp_t response{};
    // A lifetime of 0 deletes the mapping of that internal port.
    if (sendnewportmappingrequest(&session, NATPMP_PROTOCOL_TCP, mMappedPort, 0, 0) >= 0) {
      // Taking back is what stopping is for: not cut short.
      Await(session, response, Clock::now() + kExchangeTime, {});
    }
    closenatpmp(&session);
    mMappedPort = 0;
  }

 private:
  std::uint16_t mMappedPort = 0;  // the internal port mapped; 0 for none
};

}  // namespace

std::unique_ptr<amGatewayProtocol> amMakeNatPmpGateway() {
  return std::make_unique<NatPmpGateway>();
}
