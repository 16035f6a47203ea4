// UPnP-IGD through libminiupnpc: discovery by SSDP, then SOAP calls to the
// gateway's WANIPConnection, and to its WANIPv6FirewallControl for a
// pinhole. A gateway lets only the internal host itself open a pinhole, so
// that one is asked over IPv6, of the gateway as found by an IPv6 search.

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <algorithm>
#include <cstdlib>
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
// Its error for an external port that another host holds.
constexpr int kConflictInMappingEntry = 718;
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

// A gateway found by one search.
struct FoundDevice {
  UPNPUrls mUrls{};         // its control URLs, while found
  IGDdatas mData{};         // its services, while found
  bool mFound = false;      // mUrls and mData hold a discovered device
  bool mConnected = false;  // the IGD says it is connected to the internet
  std::string mLanAddress;  // this machine's address towards it

  ~FoundDevice() { Forget(); }

  bool Discover(bool ipv6) {
    Forget();
    int error = 0;
    UPNPDev* devices = upnpDiscoverDevices(kSearchTypes, kDiscoverMs, nullptr, nullptr,
                                           UPNP_LOCAL_PORT_ANY, ipv6 ? 1 : 0, 2, &error, 0);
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
  }

  bool HasFirewallControl() const {
    return mFound && mUrls.controlURL_6FC && *mUrls.controlURL_6FC && mData.IPv6FC.servicetype[0];
  }
};

class UpnpGateway final : public amGatewayProtocol {
 public:
  const char* Name() const override { return "UPnP-IGD"; }

  amGatewayGrant Map(const amGatewayRequest& request) override {
    const bool known = mDevice.mFound;
    amGatewayGrant grant = TryMap(request);
    // A gateway that stopped answering on the address it was found at (a
    // restarted router picks a new HTTP port) is searched for again at once.
    if (grant.mStatus == amGatewayGrant::Status::kNoAnswer && known) {
      mDevice.Forget();
      mMappedPort.clear();
      grant = TryMap(request);
    }
    if (grant.mStatus == amGatewayGrant::Status::kGranted) OpenPinhole(request, grant);
    return grant;
  }

  void Unmap() override {
    if (!mPinholeId.empty() && mDevice6.HasFirewallControl()) {
      UPNP_DeletePinhole(mDevice6.mUrls.controlURL_6FC, mDevice6.mData.IPv6FC.servicetype,
                         mPinholeId.c_str());
    }
    mPinholeId.clear();
    if (!mMappedPort.empty() && mDevice.mFound) {
      UPNP_DeletePortMapping(mDevice.mUrls.controlURL, mDevice.mData.first.servicetype,
                             mMappedPort.c_str(), "TCP", nullptr);
    }
    mMappedPort.clear();
  }

 private:
  amGatewayGrant TryMap(const amGatewayRequest& request) {
    amGatewayGrant grant;
    if (!mDevice.mFound && !mDevice.Discover(false)) return grant;
    const UPNPUrls& urls = mDevice.mUrls;
    const char* service = mDevice.mData.first.servicetype;
    grant.mGateway = HostOf(urls.controlURL);
    if (!urls.controlURL || !*urls.controlURL || !service[0]) {
      grant.mStatus = amGatewayGrant::Status::kRefused;
      grant.mDetail = "the UPnP device found is no internet gateway";
      return grant;
    }
    char outside[64] = {};
    const int asked = UPNP_GetExternalIPAddress(urls.controlURL, service, outside);
    if (asked < 0) return grant;  // gone away: no answer
    if (asked == 0) grant.mExternalAddress = outside;

    const std::string port = std::to_string(request.mPort);
    // A renewal asks for the external port it holds, which may be another.
    std::string external = mMappedPort.empty() ? port : mMappedPort;
    const std::string internal =
        request.mInternalAddress.empty() ? mDevice.mLanAddress : request.mInternalAddress;
    std::string lease = std::to_string(request.mLeaseSeconds);
    int added = UPNP_AddPortMapping(urls.controlURL, service, external.c_str(), port.c_str(),
                                    internal.c_str(), "dovrane", "TCP", nullptr, lease.c_str());
    if (added == kOnlyPermanentLeases) {
      lease = "0";
      added = UPNP_AddPortMapping(urls.controlURL, service, external.c_str(), port.c_str(),
                                  internal.c_str(), "dovrane", "TCP", nullptr, "0");
    }
    if (added == kConflictInMappingEntry) {
      // Another host on the LAN holds that port outside: an IGDv2 gateway
      // picks a free one (an IGDv1 gateway does not know the call, and its
      // refusal stands).
      char reserved[16] = {};
      const int any = UPNP_AddAnyPortMapping(urls.controlURL, service, external.c_str(),
                                             port.c_str(), internal.c_str(), "dovrane", "TCP",
                                             nullptr, lease.c_str(), reserved);
      if (any == 0 && reserved[0]) {
        added = 0;
        external = reserved;
      }
    }
    if (added < 0) return grant;
    if (added != 0) {
      grant.mStatus = amGatewayGrant::Status::kRefused;
      grant.mDetail = Reason(added);
      if (!mDevice.mConnected) grant.mDetail += "; the gateway reports no internet connection";
      return grant;
    }
    char* end = nullptr;
    const unsigned long granted = std::strtoul(external.c_str(), &end, 10);
    if (!end || *end != '\0' || granted == 0 || granted > 65535) {
      grant.mStatus = amGatewayGrant::Status::kRefused;
      grant.mDetail = "the gateway granted no usable port (" + external + ")";
      return grant;
    }
    mMappedPort = external;
    grant.mStatus = amGatewayGrant::Status::kGranted;
    grant.mExternalPort = static_cast<std::uint16_t>(granted);
    grant.mLeaseSeconds = static_cast<std::uint32_t>(std::stoul(lease));
    return grant;
  }

  // Best effort: a pinhole that cannot be had leaves the IPv4 mapping as it is.
  void OpenPinhole(const amGatewayRequest& request, amGatewayGrant& grant) {
    if (request.mPinholeAddress.empty()) return;
    if (request.mStopping && request.mStopping()) return;
    const unsigned seconds =
        request.mLeaseSeconds == 0 ? kPinholeLeaseWithoutEnd
                                   : std::min<unsigned>(request.mLeaseSeconds, 86400);
    const std::string lease = std::to_string(seconds);
    if (!mPinholeId.empty() && mDevice6.HasFirewallControl() &&
        UPNP_UpdatePinhole(mDevice6.mUrls.controlURL_6FC, mDevice6.mData.IPv6FC.servicetype,
                           mPinholeId.c_str(), lease.c_str()) == 0) {
      grant.mPinholeAddress = request.mPinholeAddress;
      return;
    }
    mPinholeId.clear();
    // Found again each time it is not open: the gateway may have restarted.
    if (!mDevice6.Discover(true) || !mDevice6.HasFirewallControl()) return;
    const char* control = mDevice6.mUrls.controlURL_6FC;
    const char* service = mDevice6.mData.IPv6FC.servicetype;
    int enabled = 0;
    int allowed = 0;
    if (UPNP_GetFirewallStatus(control, service, &enabled, &allowed) != 0 || !allowed) return;
    char id[16] = {};
    const std::string port = std::to_string(request.mPort);
    if (UPNP_AddPinhole(control, service, "", "0", request.mPinholeAddress.c_str(), port.c_str(),
                        "6", lease.c_str(), id) == 0) {
      mPinholeId = id;
      grant.mPinholeAddress = request.mPinholeAddress;
    }
  }

  FoundDevice mDevice;      // the gateway as an IPv4 search found it
  FoundDevice mDevice6;     // the gateway as an IPv6 search found it, for the pinhole
  std::string mMappedPort;  // the external port held; empty for none
  std::string mPinholeId;   // the pinhole held; empty for none
};

}  // namespace

std::unique_ptr<amGatewayProtocol> amMakeUpnpGateway() { return std::make_unique<UpnpGateway>(); }
