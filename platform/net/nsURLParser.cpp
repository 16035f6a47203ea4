/*
 * Turns URL text into split parts and back, and resolves references against a base. Parsing first
 * escapes the text, then has uriparser judge the grammar, and then cuts the string itself at its
 * delimiters, since after that check their places are certain. Resolving escapes and checks the
 * reference, joins it with the parsed base into one string, and sends that through the same parse,
 * so its result obeys the same rules. No state is kept between calls, and output parameters are
 * written once everything has succeeded.
 */
#include "platform/net/internal/nsURLParser.h"

#include <uriparser/Uri.h>

#include <memory>
#include <vector>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes the URI grammar allows nowhere, escaped or not.
bool IsNeverLiteral(unsigned char c) {
  // Covers the control characters, the space, DEL and each byte of a multi-byte UTF-8 sequence.
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// The byte must come in unsigned: a negative char would shift to a negative index into the digit
// table. A space (0x20) becomes "%20", and a backslash (0x5C) becomes "%5C".
void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0F];
}

// Length of the scheme and its ":" at the start of `text`, or 0.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAlpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i + 1;
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// RFC 3986 section 5.2.4: "." and ".." segments removed.
std::string RemoveDotSegments(std::string_view path) {
  // Works as a queue: segments move from the front of `in` to the end of `out`, and ".." takes
  // back the last one moved. For "/a/b/../c", `out` grows to "/a/b", shrinks to "/a" and ends as
  // "/a/c".
  std::string in(path);
  std::string out;
  auto dropLastSegment = [&out] {
    std::size_t slash = out.rfind('/');
    // With no slash left, `out` is emptied, so surplus ".." segments cannot climb above the root:
    // "/../x" gives "/x".
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.compare(0, 3, "../") == 0) {
      // Reached by paths without a leading slash, such as a reference merged with a base path that
      // has none.
      in.erase(0, 3);
    } else if (in.compare(0, 2, "./") == 0) {
      in.erase(0, 2);
    } else if (in.compare(0, 3, "/./") == 0) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.compare(0, 4, "/../") == 0) {
      // Three characters go, not four, because the remaining "/" begins the next segment.
      in.erase(0, 3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      // The "/" left in `in` is moved over on the next pass, so "/a/b/.." ends as "/a/" and still
      // names a directory.
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search starts at 1 so that a leading "/" travels with its own segment.
      std::size_t next = in.find('/', 1);
      if (next == std::string::npos) next = in.size();
      out.append(in, 0, next);
      in.erase(0, next);
    }
  }
  return out;
}

// uriFreeUriMembersA releases what the struct points to but not the struct, hence the separate
// delete.
struct UriDeleter {
  void operator()(UriUriA* uri) const {
    uriFreeUriMembersA(uri);
    delete uri;
  }
};
using UriPtr = std::unique_ptr<UriUriA, UriDeleter>;

// Parses with uriparser; null when the text breaks the RFC 3986 grammar.
UriPtr ParseStrict(std::string_view text) {
  // Held by a plain unique_ptr until parsing succeeds, so a failure deletes the struct without
  // freeing its members a second time. The parsed ranges point into `text`, which must outlive the
  // returned object.
  auto uri = std::make_unique<UriUriA>();
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(uri.get(), text.data(), text.data() + text.size(), &errorPos) !=
      URI_SUCCESS) {
    // uriparser frees what it allocated on failure; the struct is ours.
    return nullptr;
  }
  return UriPtr(uri.release());
}

std::string_view Range(const UriTextRangeA& range) {
  // uriparser marks an absent component with null pointers; it reads as empty here.
  if (!range.first || !range.afterLast) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

}  // namespace

// The view points into mFilePath and is stale once that string changes. "/a/b.txt" splits into
// "/a/" here and "b.txt" in FileName(); without a slash the whole path is the file name.
std::string_view nsURLParts::Directory() const {
  std::string_view path = mFilePath;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view nsURLParts::FileName() const {
  std::string_view path = mFilePath;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string nsURLParts::Authority() const {
  std::string text;
  if (mUserInfo) {
    text += *mUserInfo;
    text += '@';
  }
  if (mHostIsLiteral) {
    text += '[';
    text += mHost;
    text += ']';
  } else {
    text += mHost;
  }
  if (mPort >= 0) {
    text += ':';
    text += std::to_string(mPort);
  } else if (mEmptyPort) {
    // Keeps the bare colon of "host:", so that the authority is written back as it was read.
    text += ':';
  }
  return text;
}

bool NS_IsValidScheme(std::string_view text) {
  // Comparing lengths rejects text with a colon of its own: "a:b" becomes "a:b:", whose scheme
  // length is 2, not 4.
  return !text.empty() && SchemeLength(std::string(text) + ":") == text.size() + 1;
}

std::string NS_PreEscapeSpec(std::string_view spec) {
  std::size_t begin = 0;
  std::size_t end = spec.size();
  while (begin < end && static_cast<unsigned char>(spec[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(spec[end - 1]) <= 0x20) --end;
  std::string_view text = spec.substr(begin, end - begin);

  // The host is the one place where brackets may stand.
  std::size_t authorityBegin = std::string_view::npos;
  // While there is no authority, the begin offset stays at npos, which no index reaches, so
  // brackets are escaped everywhere.
  std::size_t authorityEnd = std::string_view::npos;
  std::size_t schemeLength = SchemeLength(text);
  // With a scheme length of 0 this also finds the authority of a reference such as "//host/path".
  if (text.substr(schemeLength, 2) == "//") {
    authorityBegin = schemeLength + 2;
    authorityEnd = text.find_first_of("/?#", authorityBegin);
    if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
  }

  // Characters that stand as they are, the most of any spec, are copied a
  // run at a time.
  auto ordinary = [](unsigned char c) {
    return c != '#' && c != '%' && c != '[' && c != ']' && !IsNeverLiteral(c);
  };
  std::string out;
  out.reserve(text.size());
  bool inRef = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (ordinary(c)) {
      std::size_t run = i + 1;
      while (run < text.size() && ordinary(static_cast<unsigned char>(text[run]))) ++run;
      out.append(text.substr(i, run - i));
      // The loop's own increment then lands on the first character after the run.
      i = run - 1;
      continue;
    }
    // Must come before the IsNeverLiteral test, which would escape these: "a\nb" becomes "ab", not
    // "a%0Ab".
    if (c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '#') {
      if (inRef) {
        // The first "#" starts the ref and later ones are data: "a#b#c" becomes "a#b%23c".
        AppendEscaped(out, c);
      } else {
        inRef = true;
        out += '#';
      }
    } else if (c == '%') {
      // A valid escape is left alone, so escaping twice changes nothing more, which the resolver
      // relies on. A stray percent sign is escaped: "100%" becomes "100%25".
      if (i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
        out += '%';
      } else {
        AppendEscaped(out, c);
      }
    } else if (c == '[' || c == ']') {
      if (i >= authorityBegin && i < authorityEnd) {
        out += static_cast<char>(c);
      } else {
        AppendEscaped(out, c);
      }
    } else if (IsNeverLiteral(c)) {
      AppendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

nsresult NS_ParseURLSpec(std::string_view spec, nsURLParts* parts) {
  if (!parts) return NS_ERROR_NULL_POINTER;
  std::string text = NS_PreEscapeSpec(spec);
  UriPtr uri = ParseStrict(text);
  // A relative reference passes the grammar too, so the missing scheme has to be refused
  // separately.
  if (!uri || !uri->scheme.first) return NS_ERROR_MALFORMED_URI;

  // The text is valid now, so the delimiters can be found directly.
  nsURLParts result;
  std::string_view rest = text;
  std::size_t colon = rest.find(':');
  for (char c : rest.substr(0, colon)) result.mScheme += ToLower(c);
  rest.remove_prefix(colon + 1);

  if (rest.substr(0, 2) == "//") {
    result.mHasAuthority = true;
    rest.remove_prefix(2);
    std::size_t authorityEnd = rest.find_first_of("/?#");
    if (authorityEnd == std::string_view::npos) authorityEnd = rest.size();
    std::string_view authority = rest.substr(0, authorityEnd);
    rest.remove_prefix(authorityEnd);

    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      // Set even when empty, so "@host" keeps its "@" when written back.
      result.mUserInfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    if (!authority.empty() && authority[0] == '[') {
      std::size_t close = authority.find(']');
      // The host is stored without brackets; Authority() puts them back. In "[::1]:80" the bracket
      // closes at 4, giving host "::1" and port text "80" from index 6.
      result.mHost = std::string(authority.substr(1, close - 1));
      result.mHostIsLiteral = true;
      if (close + 1 < authority.size()) {
        portText = authority.substr(close + 2);
        result.mEmptyPort = portText.empty();
      }
    } else {
      std::size_t portColon = authority.find(':');
      result.mHost = std::string(authority.substr(0, portColon));
      if (portColon != std::string_view::npos) {
        portText = authority.substr(portColon + 1);
        result.mEmptyPort = portText.empty();
      }
    }
    if (!portText.empty()) {
      // Five digits at most keep the sum below within 99999, far from overflow; the next check
      // then refuses values such as 70000.
      if (portText.size() > 5) return NS_ERROR_MALFORMED_URI;
      std::int32_t port = 0;
      for (char c : portText) port = port * 10 + (c - '0');
      if (port > 65535) return NS_ERROR_MALFORMED_URI;
      result.mPort = port;
    }
    // uriparser agrees on the host; anything else means the split is wrong.
    if (Range(uri->hostText) != result.mHost && !result.mHostIsLiteral) {
      return NS_ERROR_MALFORMED_URI;
    }
  }

  // The ref is cut off before the query is sought, because a "?" after "#" belongs to the ref.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    result.mRef = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    result.mQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  std::string path(rest);
  // A path without a leading slash, as in "foo:a/../b", keeps its dot segments.
  if (!path.empty() && path[0] == '/') path = RemoveDotSegments(path);
  if (result.mHasAuthority && path.empty()) path = "/";
  // A path that begins with "//" would read back as an authority.
  if (!result.mHasAuthority && path.compare(0, 2, "//") == 0) path.insert(0, "/.");
  if (result.mScheme == "file" && !result.mHasAuthority && !path.empty() && path[0] == '/') {
    result.mHasAuthority = true;
  }

  std::size_t lastSlash = path.rfind('/');
  // Looks in the last segment alone: "/a;x/b;y" has file path "/a;x/b" and param "y".
  std::size_t semicolon = path.find(';', lastSlash == std::string::npos ? 0 : lastSlash + 1);
  if (semicolon != std::string::npos) {
    result.mParam = path.substr(semicolon + 1);
    path.resize(semicolon);
  }
  result.mFilePath = std::move(path);
  *parts = std::move(result);
  return NS_OK;
}

std::string NS_SerializeURL(const nsURLParts& parts) {
  std::string spec = parts.mScheme;
  spec += ':';
  if (parts.mHasAuthority) {
    spec += "//";
    spec += parts.Authority();
  }
  spec += parts.mFilePath;
  if (parts.mParam) {
    spec += ';';
    spec += *parts.mParam;
  }
  if (parts.mQuery) {
    spec += '?';
    spec += *parts.mQuery;
  }
  if (parts.mRef) {
    spec += '#';
    spec += *parts.mRef;
  }
  return spec;
}

nsresult NS_ResolveURLSpec(std::string_view base, std::string_view relative, std::string* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  nsURLParts baseParts;
  nsresult rv = NS_ParseURLSpec(base, &baseParts);
  if (NS_FAILED(rv)) return rv;
  std::string text = NS_PreEscapeSpec(relative);
  if (!ParseStrict(text)) return NS_ERROR_MALFORMED_URI;
  if (SchemeLength(text) > 0) {
    // An absolute reference stands for itself, kept the way a parse keeps it
    // (RFC 3986 would also drop dot segments from a path without "/" in front).
    nsURLParts parts;
    rv = NS_ParseURLSpec(text, &parts);
    if (NS_FAILED(rv)) return rv;
    *result = NS_SerializeURL(parts);
    return NS_OK;
  }

  // RFC 3986 section 5.2.2 on the split reference. The base's authority is
  // taken as written (uriparser would rewrite an IPv6 literal in full).
  std::string_view rest = text;
  // Absent and empty must stay distinct here: "?" replaces the base query with an empty one, while
  // an empty reference inherits it.
  std::optional<std::string_view> authority;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?#");
    if (end == std::string_view::npos) end = rest.size();
    authority = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  std::optional<std::string_view> fragment;
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  std::string_view path = rest;

  std::string basePath = baseParts.mFilePath;
  if (baseParts.mParam) basePath += ";" + *baseParts.mParam;

  bool hasAuthority = baseParts.mHasAuthority;
  std::string targetAuthority = baseParts.Authority();
  std::string targetPath;
  std::optional<std::string> targetQuery;
  if (authority) {
    hasAuthority = true;
    targetAuthority = std::string(*authority);
    targetPath = RemoveDotSegments(path);
    if (query) targetQuery = std::string(*query);
  } else if (path.empty()) {
    targetPath = basePath;
    if (query) {
      targetQuery = std::string(*query);
    } else {
      targetQuery = baseParts.mQuery;
    }
  } else {
    if (path[0] == '/') {
      targetPath = RemoveDotSegments(path);
    } else {
      std::string merged;
      if (baseParts.mHasAuthority && basePath.empty()) {
        merged = "/";
      } else {
        std::size_t slash = basePath.rfind('/');
        // Drops the base's last segment: "../d" against "/a/b/c" merges to "/a/b/../d" and reduces
        // to "/a/d".
        if (slash != std::string::npos) merged = basePath.substr(0, slash + 1);
      }
      merged += path;
      targetPath = RemoveDotSegments(merged);
    }
    if (query) targetQuery = std::string(*query);
  }
  // Without an authority, a path that begins with "//" would read back as one.
  if (!hasAuthority && targetPath.compare(0, 2, "//") == 0) targetPath.insert(0, "/.");

  std::string spec = baseParts.mScheme + ":";
  if (hasAuthority) spec += "//" + targetAuthority;
  spec += targetPath;
  if (targetQuery) spec += "?" + *targetQuery;
  // The base's own ref is never inherited.
  if (fragment) spec += "#" + std::string(*fragment);
  nsURLParts parts;
  // Parsing the joined text applies the port limit, the "/" for an empty path and the param split
  // to the result as well.
  rv = NS_ParseURLSpec(spec, &parts);
  if (NS_FAILED(rv)) return rv;
  *result = NS_SerializeURL(parts);
  return NS_OK;
}
