#ifndef AM_DIRECTORY_BOOTSTRAP_H
#define AM_DIRECTORY_BOOTSTRAP_H

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The text of "dovrane.directory.bootstrap", read the same way by the node
// and by `dovrane config` (which checks a value before storing it), hence
// inline here.

// At most this many bootstrap entries are read.
inline constexpr std::size_t kMaxBootstrapEntries = 16;

// Splits "HOST:PORT" or "[IPV6]:PORT"; false for anything else, a port
// outside 1..65535 or a host longer than 253 characters.
inline bool amSplitHostPort(const std::string& entry, std::string& host, std::uint16_t& port) {
  const std::size_t colon = entry.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string hostPart = entry.substr(0, colon);
  const std::string portPart = entry.substr(colon + 1);
  if (hostPart.front() == '[') {
    if (hostPart.size() < 3 || hostPart.back() != ']') return false;
    hostPart = hostPart.substr(1, hostPart.size() - 2);
    in6_addr ignored{};
    if (::inet_pton(AF_INET6, hostPart.c_str(), &ignored) != 1) return false;
  } else if (hostPart.find(':') != std::string::npos) {
    return false;  // a bare IPv6 address cannot be told from its port
  }
  if (hostPart.size() > 253 || portPart.empty() || portPart.size() > 5) return false;
  unsigned value = 0;
  for (char c : portPart) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  for (char c : hostPart) {
    if (c <= ' ' || c == '/' || c == '@') return false;
  }
  host = hostPart;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Entries separated by commas or white space, each HOST:PORT or
// [IPV6]:PORT. False for a malformed entry or more than kMaxBootstrapEntries.
inline bool amParseDirectoryBootstrap(const std::string& text, std::vector<std::string>& entries) {
  std::vector<std::string> parsed;
  std::string entry;
  auto flush = [&] {
    if (entry.empty()) return true;
    std::string host;
    std::uint16_t port = 0;
    if (!amSplitHostPort(entry, host, port) || parsed.size() >= kMaxBootstrapEntries) return false;
    parsed.push_back(entry);
    entry.clear();
    return true;
  };
  for (char c : text) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!flush()) return false;
    } else {
      entry.push_back(c);
    }
  }
  if (!flush()) return false;
  entries = std::move(parsed);
  return true;
}

#endif
