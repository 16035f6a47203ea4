/*
 * Decides whether a text is a list of endpoints that a servant may announce, and turns a bad
 * stored list into a message for the user. The list check splits the text and judges every piece
 * by its address form. The preference check reads the stored value and passes it through that same
 * list check, so both agree on what is valid.
 */
#include "host/commands/dovraneAnnounceSetting.h"

#include <arpa/inet.h>

#include <algorithm>

#include "host/output/dovraneMessages.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIPrefService.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

bool AnnouncedPort(const std::string& text, int& port) {
  // At most five digits reach std::stoi, so it cannot throw; 70000 gets that far and is refused by
  // the range test.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(),
                   [](unsigned char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

bool IsNamedAddress(const std::string& text) {
  unsigned char bytes[16] = {};
  const bool four = inet_pton(AF_INET, text.c_str(), bytes) == 1;
  if (!four && inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
  return std::any_of(bytes, bytes + (four ? 4 : 16), [](unsigned char b) { return b != 0; });
}

// One endpoint of an announce list: ADDRESS, IPV4:PORT or [IPV6]:PORT, no
// wildcard (the servant's own reading of the list is the same).
bool IsAnnouncedEntry(const std::string& entry) {
  int port = 0;
  if (!entry.empty() && entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string::npos) return false;
    const std::string address = entry.substr(1, close - 1);
    const std::string rest = entry.substr(close + 1);
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1 || !IsNamedAddress(address)) return false;
    return rest.empty() || (rest.front() == ':' && AnnouncedPort(rest.substr(1), port));
  }
  // An IPv6 address has at least two colons, so exactly one means IPV4:PORT; with any other count
  // the entry must be a bare address.
  if (std::count(entry.begin(), entry.end(), ':') == 1) {
    const std::size_t colon = entry.find(':');
    const std::string address = entry.substr(0, colon);
    unsigned char bytes[4];
    return inet_pton(AF_INET, address.c_str(), bytes) == 1 && IsNamedAddress(address) &&
           AnnouncedPort(entry.substr(colon + 1), port);
  }
  return IsNamedAddress(entry);
}

}  // namespace

bool DovraneIsEndpointList(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(", \t", at);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(at, end - at);
    at = end + 1;
    // A comma followed by a blank gives an empty piece, which is skipped; a text of separators
    // alone therefore passes, as the empty text does.
    if (!entry.empty() && !IsAnnouncedEntry(entry)) return false;
  }
  return true;
}

std::string DovraneAnnounceSettingFailure() {
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  // Preferences that cannot be reached also give the empty answer, as does a key with no user
  // value.
  if (!prefs || NS_FAILED(prefs->GetBranch(nullptr, getter_AddRefs(branch))) || !branch) return {};
  bool set = false;
  if (NS_FAILED(branch->PrefHasUserValue("dovrane.servant.announce", &set)) || !set) return {};
  nsCString text;
  if (NS_FAILED(branch->GetCharPref("dovrane.servant.announce", text))) {
    return "dovrane.servant.announce in prefs.js is no text; set it again with `dovrane config "
           "dovrane.servant.announce ADDRESS[:PORT],...` (empty for none)";
  }
  if (DovraneIsEndpointList(std::string(text))) return {};
  return "dovrane.servant.announce holds '" + DovraneShown(std::string(text)) +
         "', which is no list of ADDRESS[:PORT] (203.0.113.5:40000, [2001:db8::5]:40000); set it "
         "again with `dovrane config dovrane.servant.announce ...` (empty for none)";
}
