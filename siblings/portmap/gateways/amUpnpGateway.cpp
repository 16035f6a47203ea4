// UPnP-IGD through libminiupnpc: discovery by SSDP, then SOAP calls to the
// gateway's WANIPConnection (and WANIPv6FirewallControl for a pinhole).

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "siblings/portmap/gateways/amGatewayBackends.h"

namespace {

// How long discovery waits for an answer to each search. libminiupnpc's
// own discovery searches four types in turn, each as long, which made a LAN
// without a gateway cost four times this; two searches are asked here: the
// gateway by its type (IGDv2 gateways answer it too) and, for those that
// answer nothing else, every root device.
constexpr int kDiscoverMs = 1000;
constexpr const char* kSearchTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                        "upnp:rootdevice", nullptr};
// The IGD's error for a lease it cannot keep for a limited time.
constexpr int kOnlyPermanentLeases = 725;
// Pinholes take 1 to 86400 seconds; a lease without end asks for an hour.
constexpr unsigned kPinholeLeaseWithoutEnd = 3600;

std::string Reason(int code) {
  const char* text = strupnperror(code);
  return text ? std::to_string(code) + " " + text : "error " + std::to_string(code);
}

std::string HostOf(const char* url) {
  // http://HOST:PORT/... : the gateway's address for the report.
  std::string text = url ? url : "";
  const auto start = text.find("://");
  if (start == std::string::npos) return {};
  text = text.substr(start + 3);
  const auto end = text.find_first_of(":/");
  return text.substr(0, end);
}

class UpnpGateway final : public amGatewayProtocol {
 public:
  ~UpnpGateway() override { Forget(); }

  const char* Name() const override { return "UPnP-IGD"; }

  amGatewayGrant Map(const amGatewayRequest& request) override {
    amGatewayGrant grant = TryMap(request);
    // A gateway that stopped answering on the address it was found at (a
    // restarted router picks a new HTTP port) is searched for again at once.
    if (grant.mStatus == amGatewayGrant::Status::kNoAnswer && mFound && mWasFoundBefore) {
      Forget();
      grant = TryMap(request);
    }
    return grant;
  }

  void Unmap() override {
    if (!mFound) return;
    if (!mPinholeId.empty()) {
      UPNP_DeletePinhole(mUrls.controlURL_6FC, mData.IPv6FC.servicetype, mPinholeId.c_str());
      mPinholeId.clear();
    }
    if (!mMappedPort.empty()) {
      UPNP_DeletePortMapping(mUrls.controlURL, mData.first.servicetype, mMappedPort.c_str(), "TCP",
                             nullptr);
      mMappedPort.clear();
    }
  }

 private:
  bool Discover() {
    int error = 0;
    UPNPDev* devices = upnpDiscoverDevices(kSearchTypes, kDiscoverMs, nullptr, nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    if (!devices) return false;
    char lan[64] = {};
    const int found = UPNP_GetValidIGD(devices, &mUrls, &mData, lan, sizeof lan);
    freeUPNPDevlist(devices);
    if (found == 0) return false;
    // A device that is no IGD, or an IGD without an internet connection,
    // still counts as found: its answers say why nothing is mapped.
    mFound = true;
    mConnected = found == 1;
    mLanAddress = lan;
    return true;
  }

  void Forget() {
    if (mFound) FreeUPNPUrls(&mUrls);
    mUrls = {};
    mData = {};
    mFound = false;
    mWasFoundBefore = false;
    mMappedPort.clear();
    mPinholeId.clear();
  }

  amGatewayGrant TryMap(const amGatewayRequest& request) {
    amGatewayGrant grant;
    mWasFoundBefore = mFound;
    if (!mFound && !Discover()) return grant;
    grant.mGateway = HostOf(mUrls.controlURL);
    if (!mUrls.controlURL || !*mUrls.controlURL || !mData.first.servicetype[0]) {
      grant.mStatus = amGatewayGrant::Status::kRefused;
      grant.mDetail = "the UPnP device found is no internet gateway";
      return grant;
    }
    char external[64] = {};
    const int asked = UPNP_GetExternalIPAddress(mUrls.controlURL, mData.first.servicetype, external);
    if (asked < 0) return grant;  // gone away: no answer
    if (asked == 0) grant.mExternalAddress = external;

    const std::string port = std::to_string(request.mPort);
    const std::string internal =
        request.mInternalAddress.empty() ? mLanAddress : request.mInternalAddress;
    std::string lease = std::to_string(request.mLeaseSeconds);
    int added = UPNP_AddPortMapping(mUrls.controlURL, mData.first.servicetype, port.c_str(),
                                    port.c_str(), internal.c_str(), "dovrane", "TCP", nullptr,
                                    lease.c_str());
    if (added == kOnlyPermanentLeases) {
      lease = "0";
      added = UPNP_AddPortMapping(mUrls.controlURL, mData.first.servicetype, port.c_str(),
                                  port.c_str(), internal.c_str(), "dovrane", "TCP", nullptr, "0");
    }
    if (added < 0) return grant;
    if (added != 0) {
      grant.mStatus = amGatewayGrant::Status::kRefused;
      grant.mDetail = Reason(added);
      if (!mConnected) grant.mDetail += "; the gateway reports no internet connection";
      return grant;
    }
    mMappedPort = port;
    grant.mStatus = amGatewayGrant::Status::kGranted;
    grant.mExternalPort = request.mPort;
    grant.mLeaseSeconds = static_cast<std::uint32_t>(std::stoul(lease));
    OpenPinhole(request, grant);
    return grant;
  }

  void OpenPinhole(const amGatewayRequest& request, amGatewayGrant& grant) {
    if (request.mPinholeAddress.empty() || !mUrls.controlURL_6FC || !*mUrls.controlURL_6FC ||
        !mData.IPv6FC.servicetype[0]) {
      return;
    }
    const unsigned seconds =
        request.mLeaseSeconds == 0 ? kPinholeLeaseWithoutEnd
                                   : std::min<unsigned>(request.mLeaseSeconds, 86400);
    const std::string lease = std::to_string(seconds);
    if (!mPinholeId.empty() &&
        UPNP_UpdatePinhole(mUrls.controlURL_6FC, mData.IPv6FC.servicetype, mPinholeId.c_str(),
                           lease.c_str()) == 0) {
      grant.mPinholeAddress = request.mPinholeAddress;
      return;
    }
    mPinholeId.clear();
    int enabled = 0;
    int allowed = 0;
    if (UPNP_GetFirewallStatus(mUrls.controlURL_6FC, mData.IPv6FC.servicetype, &enabled,
                               &allowed) != 0 ||
        !allowed) {
      return;
    }
    char id[16] = {};
    const std::string port = std::to_string(request.mPort);
    if (UPNP_AddPinhole(mUrls.controlURL_6FC, mData.IPv6FC.servicetype, "", "0",
                        request.mPinholeAddress.c_str(), port.c_str(), "6", lease.c_str(),
                        id) == 0) {
      mPinholeId = id;
      grant.mPinholeAddress = request.mPinholeAddress;
    }
  }

  UPNPUrls mUrls{};            // the gateway's control URLs, while found
  IGDdatas mData{};            // its services, while found
  bool mFound = false;         // mUrls and mData hold a discovered device
  bool mWasFoundBefore = false;  // the attempt under way began with a device known
  bool mConnected = false;     // the IGD says it is connected to the internet
  std::string mLanAddress;     // this machine's address towards it
  std::string mMappedPort;     // the external port held; empty for none
  std::string mPinholeId;      // the pinhole held; empty for none
};

}  // namespace

std::unique_ptr<amGatewayProtocol> amMakeUpnpGateway() { return std::make_unique<UpnpGateway>(); }
