/*
 * Checks the rules that decide whether an HTTP request may reach the window's server, by calling
 * the guard's functions directly, without a socket or a daemon. Two builders make requests that
 * pass, one that reads the page and one that changes something, and the table's cases mostly spoil
 * a single thing in one of them. A refusal can therefore be put down to what the case altered. The
 * remaining tests cover a server that lacks a secret, the reading of cookies, the comparison of
 * secrets and the making of tokens.
 */
#include "host/window/dovraneWindowGuard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The requests below spell this number out in hosts, origins and cookie names, so a change here
// has to be made there too.
constexpr std::uint16_t kPort = 41234;
const std::string kToken(64, 'a');
// As long as kToken and different only in its last character, so a comparison that stops early or
// looks only at the length would take it for the real one.
const std::string kOther = std::string(63, 'a') + "b";
// Differs from kToken, so a guard that mixed up the token and the key would fail the cases that
// should pass.
const std::string kKey(64, 'c');

// The smallest request that passes: the right Host and the cookie, with no Origin, Referer or key.
// Cases built on it show what reading the page needs.
DovraneWindowRequest Page() {
  DovraneWindowRequest request;
  request.method = "GET";
  request.path = "/";
  request.host = "127.0.0.1:41234";
  request.cookie = "dovrane_window_41234=" + kToken;
  return request;
}

// Keeps Page's host and cookie and adds what a change needs besides: an Origin equal to the page's
// own, the token again as CSRF header, and the key.
DovraneWindowRequest Change() {
  DovraneWindowRequest request = Page();
  request.method = "POST";
  request.path = "/api/op";
  request.key = kKey;
  request.hasOrigin = true;
  request.origin = "http://127.0.0.1:41234";
  request.csrf = kToken;
  return request;
}

TEST(WindowGuardTest, EveryRuleOfTheTable) {
  struct Case {
    const char* name;
    DovraneWindowRequest request;
    bool allowed;
    // Expected only where the right token came in the URL of a page request, even if the cookie is
    // there already; a request that relies on the cookie alone gets no new one.
    bool setCookie;
  };
  // Takes the request by value, so each case alters its own copy and the cases cannot affect one
  // another.
  auto with = [](DovraneWindowRequest request, auto change) {
    change(request);
    return request;
  };
  const Case cases[] = {
      {"the page with its cookie", Page(), true, false},
      {"a change with cookie, origin and CSRF header", Change(), true, false},
      {"the opening URL, no cookie yet",
       with(Page(), [](auto& r) { r.cookie.clear(); r.queryToken = kToken; }), true, true},
      {"the opening URL beside the cookie",
       with(Page(), [](auto& r) { r.queryToken = kToken; }), true, true},
      {"localhost", with(Page(), [](auto& r) { r.host = "localhost:41234"; }), true, false},
      {"LOCALHOST in capitals", with(Page(), [](auto& r) { r.host = "LocalHost:41234"; }), true, false},
      {"IPv6 loopback", with(Page(), [](auto& r) { r.host = "[::1]:41234"; }), true, false},
      {"the cookie among others",
       with(Page(), [](auto& r) { r.cookie = "a=b; dovrane_window_41234=" + kToken + "; c=d"; }),
       true, false},
      {"a Referer of the page itself",
       with(Page(), [](auto& r) { r.hasReferer = true; r.referer = "http://127.0.0.1:41234/#send"; }),
       true, false},
      {"HEAD reads like GET", with(Page(), [](auto& r) { r.method = "HEAD"; }), true, false},

      {"no token at all", with(Page(), [](auto& r) { r.cookie.clear(); }), false, false},
      {"another token in the cookie",
       with(Page(), [](auto& r) { r.cookie = "dovrane_window_41234=" + kOther; }), false, false},
      {"a shorter token in the cookie",
       with(Page(), [](auto& r) { r.cookie = "dovrane_window_41234=" + kToken.substr(1); }), false,
       false},
      {"another window's cookie (another port)",
       with(Page(), [](auto& r) { r.cookie = "dovrane_window_41235=" + kToken; }), false, false},
      {"another token in the URL",
       with(Page(), [](auto& r) { r.cookie.clear(); r.queryToken = kOther; }), false, false},
      {"no Host", with(Page(), [](auto& r) { r.host.clear(); }), false, false},
      {"a rebound name", with(Page(), [](auto& r) { r.host = "evil.example:41234"; }), false, false},
      {"another port", with(Page(), [](auto& r) { r.host = "127.0.0.1:41235"; }), false, false},
      {"no port", with(Page(), [](auto& r) { r.host = "127.0.0.1"; }), false, false},
      {"a suffix on the host", with(Page(), [](auto& r) { r.host = "127.0.0.1:412345"; }), false,
       false},
      {"the machine's own name", with(Page(), [](auto& r) { r.host = "0.0.0.0:41234"; }), false,
       false},
      {"a foreign Origin",
       with(Page(), [](auto& r) { r.hasOrigin = true; r.origin = "http://evil.example"; }), false,
       false},
      {"Origin null", with(Page(), [](auto& r) { r.hasOrigin = true; r.origin = "null"; }), false,
       false},
      {"an empty Origin", with(Page(), [](auto& r) { r.hasOrigin = true; }), false, false},
      {"the Origin of another loopback name",
       with(Page(), [](auto& r) { r.hasOrigin = true; r.origin = "http://localhost:41234"; }),
       false, false},
      {"https of the same host",
       with(Page(), [](auto& r) { r.hasOrigin = true; r.origin = "https://127.0.0.1:41234"; }),
       false, false},
      {"a foreign Referer",
       with(Page(), [](auto& r) { r.hasReferer = true; r.referer = "http://evil.example/"; }),
       false, false},
      {"a Referer that only begins like ours",
       with(Page(),
            [](auto& r) { r.hasReferer = true; r.referer = "http://127.0.0.1:41234.evil.example/"; }),
       false, false},
      {"a change without the CSRF header", with(Change(), [](auto& r) { r.csrf.clear(); }), false,
       false},
      {"a change with another CSRF header", with(Change(), [](auto& r) { r.csrf = kOther; }), false,
       false},
      {"a cross-site form: cookie, no header, foreign origin",
       with(Change(), [](auto& r) { r.csrf.clear(); r.origin = "http://evil.example"; }), false,
       false},
      {"a change with the token in the URL only",
       with(Change(), [](auto& r) { r.cookie.clear(); r.queryToken = kToken; }), false, false},
      {"a change with a header but no cookie", with(Change(), [](auto& r) { r.cookie.clear(); }),
       false, false},
      {"the event stream with cookie and key",
       with(Page(), [](auto& r) { r.path = "/api/events"; r.key = kKey; }), true, false},
      {"the event stream with the cookie alone",
       with(Page(), [](auto& r) { r.path = "/api/events"; }), false, false},
      {"the event stream with the opening URL and no key",
       with(Page(), [](auto& r) { r.path = "/api/events"; r.queryToken = kToken; }), false, false},
      {"an operation with cookie and CSRF header but no key",
       with(Change(), [](auto& r) { r.key.clear(); }), false, false},
      {"an operation with another key", with(Change(), [](auto& r) { r.key = kOther; }), false,
       false},
      {"the key alone, no cookie", with(Change(), [](auto& r) { r.cookie.clear(); }), false, false},
      {"an upload with the cookie alone",
       with(Change(), [](auto& r) { r.path = "/api/upload"; r.key.clear(); }), false, false},
      {"a POST from another window's origin (another loopback port)",
       with(Change(), [](auto& r) { r.origin = "http://127.0.0.1:41235"; }), false, false},
      {"DELETE is a change too",
       with(Change(), [](auto& r) { r.method = "DELETE"; r.csrf.clear(); }), false, false},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is all that tells a failing case from the others in the output, so a repeated one
    // is an error.
    EXPECT_TRUE(names.insert(c.name).second) << "each case once";
    const DovraneWindowVerdict verdict = DovraneCheckWindowRequest(c.request, kToken, kKey, kPort);
    EXPECT_EQ(verdict.allowed, c.allowed) << verdict.reason;
    EXPECT_EQ(verdict.setCookie, c.setCookie);
    // A refusal always has to give a reason and an allowed request none, so a caller may show the
    // reason as it is.
    EXPECT_EQ(verdict.reason.empty(), c.allowed);
  }
}

TEST(WindowGuardTest, AServerWithoutATokenLetsNothingIn) {
  DovraneWindowRequest request = Page();
  request.cookie = "dovrane_window_41234=";
  EXPECT_FALSE(DovraneCheckWindowRequest(request, "", kKey, kPort).allowed);
  EXPECT_FALSE(DovraneCheckWindowRequest(Page(), "", kKey, kPort).allowed);
  // With kToken this request passes every other check, as the table shows, so the refusal can only
  // come from the key.
  DovraneWindowRequest keyless = Change();
  keyless.key.clear();
  EXPECT_FALSE(DovraneCheckWindowRequest(keyless, kToken, "", kPort).allowed);
}

TEST(WindowGuardTest, CookieValuesAndSecrets) {
  struct Case {
    const char* header;
    const char* name;
    const char* value;
  };
  // The name has to match as a whole, so neither "ab" nor "xb" counts as "b", and spaces around a
  // pair do not become part of its name or value: "  b=2 ;a=1" still gives "2".
  const Case cases[] = {
      {"a=1", "a", "1"},
      {"a=1; b=2", "b", "2"},
      {"  b=2 ;a=1", "b", "2"},
      {"ab=1; b=2", "b", "2"},
      {"b=", "b", ""},
      {"", "b", ""},
      {"b", "b", ""},
      {"xb=2", "b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(DovraneCookieValue(c.header, c.name), c.value);
  }
  EXPECT_TRUE(DovraneSameSecret("abc", "abc"));
  EXPECT_FALSE(DovraneSameSecret("abc", "abd"));
  // A secret cut short is no match, even though all of its characters agree.
  EXPECT_FALSE(DovraneSameSecret("abc", "ab"));
  EXPECT_EQ(DovraneWindowCookieName(8080), "dovrane_window_8080");
}

TEST(WindowGuardTest, TokensAreLongAndFresh) {
  const std::string first = DovraneNewWindowToken();
  const std::string second = DovraneNewWindowToken();
  EXPECT_EQ(first.size(), 64u);
  // Finding no character outside the set means that all 64 are lower-case hex digits, which stand
  // for 32 bytes and can go into a URL or a cookie without escaping.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
}

}  // namespace
