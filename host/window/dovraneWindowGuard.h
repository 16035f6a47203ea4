#ifndef DOVRANE_WINDOW_GUARD_H
#define DOVRANE_WINDOW_GUARD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Who may use the window's HTTP server. It listens on loopback, yet any web
// site the user visits can make the browser send requests there, and a
// rebinding DNS name can make such a site same-origin with it; so every
// request must show the run's token and come from the page's own origin:
//   - Host is 127.0.0.1:PORT, [::1]:PORT or localhost:PORT (a rebound name
//     carries its own host name);
//   - Origin and Referer, when sent, are the page's own origin;
//   - the token: the cookie that the opening URL (/?token=...) set, or that
//     URL itself (which then sets the cookie);
//   - a request that may change anything (every method but GET and HEAD)
//     also carries the token in its CSRF header, which only a page served
//     with the cookie can read (from its meta tag), never a cross-site form;
//   - every request of the API (/api/..., the event stream too) carries the
//     window's key in its key header. The cookie is not enough there: a
//     browser sends it to every server on 127.0.0.1, whatever its port, so
//     another local user's web server gets it, and with it the page and its
//     CSRF header. The key is in no answer that the cookie alone fetches:
//     it reaches the page in the opening URL's fragment (#key=..., which no
//     browser sends to a server), and the page keeps it per origin.
// Every comparison with the token takes the same time whatever it holds.

// The cookie and the header. The cookie's name carries the port: browsers
// keep cookies per host, not per port, and two profiles' windows on one
// machine must not overwrite each other's.
std::string DovraneWindowCookieName(std::uint16_t port);
inline constexpr const char* kDovraneWindowCsrfHeader = "X-Dovrane-CSRF";
inline constexpr const char* kDovraneWindowKeyHeader = "X-Dovrane-Key";

// What the guard looks at of one request; empty for a header not sent.
struct DovraneWindowRequest {
  std::string method;      // "GET", "POST", ...
  std::string path;        // the URL's path
  std::string host;        // the Host header
  std::string origin;      // the Origin header
  std::string referer;     // the Referer header
  std::string cookie;      // the Cookie header, whole
  std::string csrf;        // the CSRF header
  std::string key;         // the key header
  std::string queryToken;  // the "token" argument of the URL
  bool hasOrigin = false;   // Origin was sent (an empty one is refused too)
  bool hasReferer = false;  // Referer was sent
};

struct DovraneWindowVerdict {
  bool allowed = false;
  // The token came in the URL: the answer sets the cookie (and the page
  // sends the browser on to the same path without it).
  bool setCookie = false;
  std::string reason;  // why it is refused, for the log and the 403 body
};

DovraneWindowVerdict DovraneCheckWindowRequest(const DovraneWindowRequest& request,
                                               std::string_view token, std::string_view key,
                                               std::uint16_t port);

// Compares two texts in time that depends on their lengths only.
bool DovraneSameSecret(std::string_view a, std::string_view b);

// The value of the cookie `name` in a Cookie header; empty when absent.
std::string DovraneCookieValue(std::string_view header, std::string_view name);

// `bytes` random bytes from the kernel, as lower-case hex. Empty when the
// kernel gives none.
std::string DovraneRandomHex(std::size_t bytes);

// A new token (or key): 32 random bytes.
std::string DovraneNewWindowToken();

#endif
