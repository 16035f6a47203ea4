/*
 * Judges one HTTP request to the window by a chain of checks, each of which returns with its own
 * reason at the first failure. The address comes first, then the page the request came from, then
 * the token, and last the stricter demands on changes and API calls. The small text helpers feed
 * that chain, and the random generator makes the values it compares against. Nothing is kept
 * between calls, so the caller passes the token, key and port each time.
 */
#include "host/window/dovraneWindowGuard.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only ASCII letters change, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Whether `host` (a Host header) names this server on loopback.
bool OurHost(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  const std::string lower = Lower(host);
  for (const char* name : {"127.0.0.1", "[::1]", "localhost"}) {
    // The port is required: for port 8080, "LOCALHOST:8080" matches and a bare "localhost" does
    // not.
    if (lower == std::string(name) + suffix) return true;
  }
  return false;
}

}  // namespace

std::string DovraneWindowCookieName(std::uint16_t port) {
  return "dovrane_window_" + std::to_string(port);
}

bool DovraneSameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Bits that differ pile up in one byte and are never cleared, so the loop has no early exit
    // that would tell where the first difference is.
    differ = static_cast<unsigned char>(differ | (static_cast<unsigned char>(a[i]) ^
                                                  static_cast<unsigned char>(b[i])));
  }
  return differ == 0;
}

std::string DovraneCookieValue(std::string_view header, std::string_view name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(at, end - at);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    const std::size_t equals = pair.find('=');
    // The name ends at the first "=", so a value may hold more of them: "a=1; b=x=y" asked for "b"
    // gives "x=y". The first cookie of that name wins.
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      std::string_view value = pair.substr(equals + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return std::string(value);
    }
    at = end + 1;
  }
  return {};
}

DovraneWindowVerdict DovraneCheckWindowRequest(const DovraneWindowRequest& request,
                                               std::string_view token, std::string_view key,
                                               std::uint16_t port) {
  DovraneWindowVerdict verdict;
  // Two empty texts compare as equal, so an unset token or key is refused before any comparison.
  if (token.empty() || key.empty()) {
    verdict.reason = "the window has no token";
    return verdict;
  }
  if (!OurHost(request.host, port)) {
    verdict.reason = "the Host header names another server";
    return verdict;
  }
  // The page's origin is the one the browser reached it by.
  const std::string own = "http://" + Lower(request.host);
  if (request.hasOrigin && Lower(request.origin) != own) {
    verdict.reason = "the request comes from another origin";
    return verdict;
  }
  if (request.hasReferer) {
    const std::string referer = Lower(request.referer);
    if (referer != own && referer.rfind(own + "/", 0) != 0) {
      verdict.reason = "the request comes from another page";
      return verdict;
    }
  }
  const std::string cookie = DovraneCookieValue(request.cookie, DovraneWindowCookieName(port));
  // An absent cookie is ruled out before the comparison. The two results stay apart because the
  // URL's token alone is enough only for reads outside the API.
  const bool cookieHolds = !cookie.empty() && DovraneSameSecret(cookie, token);
  const bool urlHolds = !request.queryToken.empty() && DovraneSameSecret(request.queryToken, token);
  if (!cookieHolds && !urlHolds) {
    verdict.reason = request.queryToken.empty() && cookie.empty()
                         ? "the request carries no token: open the window with `dovrane window`"
                         : "the request carries another token: open the window with "
                           "`dovrane window`";
    return verdict;
  }
  const bool reads = request.method == "GET" || request.method == "HEAD";
  if (!reads) {
    // A form of another site can send the cookie, never a header; and the
    // URL's token does not count for a change.
    if (!cookieHolds || request.csrf.empty() || !DovraneSameSecret(request.csrf, token)) {
      verdict.reason = "the request lacks the window's CSRF header";
      return verdict;
    }
  }
  const bool api = request.path.rfind("/api/", 0) == 0;
  if (api && (!cookieHolds || request.key.empty() || !DovraneSameSecret(request.key, key))) {
    verdict.reason = "the request lacks the window's key: open the window with `dovrane window`";
    return verdict;
  }
  verdict.allowed = true;
  // The cookie is set again even if the browser already sent a valid one, as long as the URL
  // carried the token.
  verdict.setCookie = urlHolds && reads && !api;
  return verdict;
}

std::string DovraneRandomHex(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from where it stopped.
  while (got < count) {
    const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    // A plain char may be negative, and shifting it would index before the table. Byte 0xAF gives
    // "af".
    const auto b = static_cast<unsigned char>(c);
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// The text is 64 characters long, two for each byte, or empty when the kernel call failed.
std::string DovraneNewWindowToken() { return DovraneRandomHex(32); }
