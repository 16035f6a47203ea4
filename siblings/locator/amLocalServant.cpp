#include "siblings/locator/amLocalServant.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "siblings/locator/amLocalAddress.h"
#include "siblings/locator/amServantAnnounce.h"
#include "siblings/locator/amServantLog.h"

namespace {

// Just the bytes that belong to the family count: 4 for IPv4, 16 for IPv6.
bool IsWildcard(const amServantEndpoint& endpoint) {
  std::size_t size = endpoint.mFamily == 6 ? 16 : 4;
  for (std::size_t i = 0; i < size; ++i) {
    if (endpoint.mAddress[i] != 0) return false;
  }
  return true;
}

// A port the system hands out as free on the address; 0 when none.
std::uint16_t FreePort(const amServantEndpoint& listen) {
  int family = listen.mFamily == 6 ? AF_INET6 : AF_INET;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // The storage is zeroed, so the port in it is 0, which asks the system to pick a free one at
  // bind. getsockname then writes the chosen port back into the same storage, in network byte
  // order. An address that this machine does not own normally makes bind fail, and the result
  // stays 0.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    std::memcpy(&address->sin_addr, listen.mAddress.data(), 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    std::memcpy(&address->sin6_addr, listen.mAddress.data(), 16);
    length = sizeof(sockaddr_in6);
  }
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    port = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                             : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ::close(fd);
  return port;
}

// Every address, dual-stack where the system has IPv6 at all.
amServantEndpoint EveryAddress() {
  amServantEndpoint any;
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    int off = 0;
    bool usable = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
                  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (usable) {
      amParseServantAddress("::", any);
      return any;
    }
  }
  amParseServantAddress("0.0.0.0", any);
  return any;
}

}  // namespace

nsresult amReadLocalServant(amLocalServant& servant) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefService> prefService = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  if (!prefService) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  nsCOMPtr<nsIPrefBranch> prefs;
  rv = prefService->GetBranch("", getter_AddRefs(prefs));
  if (NS_FAILED(rv)) return rv;
  if (!prefs) return NS_ERROR_FAILURE;

  nsCString addressText;
  if (NS_FAILED(prefs->GetCharPref(kServantAddressPref, addressText))) addressText.clear();
  if (addressText.empty()) {
    servant.mListen = EveryAddress();
  } else if (!amParseServantAddress(addressText, servant.mListen)) {
    PR_LOG(amServantLog(), PR_LOG_ERROR,
           ("%s is not an IPv4 or IPv6 address: \"%s\"", kServantAddressPref, addressText.c_str()));
    return NS_ERROR_INVALID_ARG;
  }

  std::int32_t port = 0;
  if (NS_FAILED(prefs->GetIntPref(kServantPortPref, &port))) port = 0;
  if (port < 0 || port > 65535) {
    PR_LOG(amServantLog(), PR_LOG_ERROR, ("%s is outside 1..65535: %d", kServantPortPref, port));
    return NS_ERROR_INVALID_ARG;
  }
  if (port == 0) {
    port = FreePort(servant.mListen);
    if (port == 0) return NS_ERROR_NOT_AVAILABLE;
    rv = prefs->SetIntPref(kServantPortPref, port);
    if (NS_FAILED(rv)) return rv;
    // Ids carrying this port may be mailed before the program ends.
    if (NS_FAILED(prefService->SavePrefFile(nullptr))) {
      PR_LOG(amServantLog(), PR_LOG_WARNING,
             ("the chosen servant port %d could not be saved yet", port));
    }
  }
  servant.mListen.mPort = static_cast<std::uint16_t>(port);

  amAnnounceInputs inputs;
  nsCString announceText;
  if (NS_FAILED(prefs->GetCharPref(kServantAnnouncePref, announceText))) announceText.clear();
  auto manual = amParseAnnounceList(announceText, servant.mListen.mPort);
  if (!manual) {
    PR_LOG(amServantLog(), PR_LOG_ERROR,
           ("%s holds an entry that is no ADDRESS[:PORT]: \"%s\"", kServantAnnouncePref,
            announceText.c_str()));
    return NS_ERROR_INVALID_ARG;
  }
  inputs.mManual = std::move(*manual);
  inputs.mListen = servant.mListen;
  inputs.mMapped = amMappedServantEndpoint();
  if (IsWildcard(servant.mListen)) {
    inputs.mInterfaces = amSystemInterfaceAddresses();
    inputs.mDefaultInterface = amDefaultRouteInterfaceName();
  }
  servant.mAnnounced = amAnnouncedEndpoints(inputs);
  return NS_OK;
}
