/*
 * Holds one URL as parsed parts (mParts) and as the text written from them (mSpec), and keeps the
 * two in step. A setter copies the parts, changes its own piece, escaping it where needed, and
 * passes the copy to Commit; a whole spec goes through AssignSpec, which parses it and ends in
 * Commit too. Commit writes the parts out, checks that they read back the same, and only then
 * replaces the stored state. Part getters read mParts directly and return the text as stored,
 * still escaped. Init sets the type and default port that Commit applies, so it comes before other
 * use when these matter.
 */
#include "platform/net/nsStandardURL.h"

#include <new>

#include "platform/components/nsBuiltinComponents.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

// Changes only A to Z, so the result does not depend on the locale and escaped or non-ASCII bytes
// stay as they are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Drops one leading delimiter a caller may have written with the part.
std::string_view WithoutLead(std::string_view text, char delimiter) {
  if (!text.empty() && text[0] == delimiter) text.remove_prefix(1);
  return text;
}

// An empty text gives no part at all rather than an empty one. The difference shows in the spec: a
// part that is present but empty still gets its delimiter, as in "/a?", while an absent one leaves
// "/a".
std::optional<std::string> OptionalPart(std::string_view text, std::uint32_t part) {
  if (text.empty()) return std::nullopt;
  return NS_EscapeURL(text, part);
}

// Exactly, so that a spec relative to one resolves to the other's pre-path.
bool SamePrePath(const nsURLParts& a, const nsURLParts& b) {
  return a.mScheme == b.mScheme && a.mHasAuthority == b.mHasAuthority &&
         a.mUserInfo == b.mUserInfo && a.mHost == b.mHost && a.mHostIsLiteral == b.mHostIsLiteral &&
         a.mPort == b.mPort && a.mEmptyPort == b.mEmptyPort;
}

// The longest common beginning of two directories that ends with "/".
std::size_t CommonDirectoryLength(std::string_view a, std::string_view b) {
  // Counts only up to the last "/" both share, so half a folder name is never taken as common:
  // "/ab/" and "/ac/" agree on two characters but give 1, the leading "/".
  std::size_t common = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '/') common = i + 1;
  }
  return common;
}

// Splits at the last dot: "a.tar.gz" has the base name "a.tar" and the extension "gz". A name
// without a dot is all base name, and ".x" has an empty one.
std::string_view BaseNameOf(std::string_view fileName) {
  std::size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
}

std::string_view ExtensionOf(std::string_view fileName) {
  std::size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : fileName.substr(dot + 1);
}

// With both parts named, a byte stays literal only if it may stand in a base name and in an
// extension, since a whole file name can hold it on either side of the dot.
constexpr std::uint32_t kFileNameParts = esc_FileBaseName | esc_FileExtension;

// "." and ".." name no file: as a last segment they would take the URL to its
// own folder or the one above.
bool IsDotSegment(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

NS_IMPL_ADDREF(nsStandardURL)
NS_IMPL_RELEASE(nsStandardURL)

nsresult nsStandardURL::QueryInterface(const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  void* found = nullptr;
  if (iid.Equals(NS_GET_IID(nsIURI))) {
    found = static_cast<nsIURI*>(this);
  } else if (iid.Equals(NS_GET_IID(nsISupports))) {
    // nsISupports is reached by way of nsIURI, so each query for it gives the same pointer. COM
    // callers compare that pointer to tell whether two interfaces belong to one object.
    found = static_cast<nsISupports*>(static_cast<nsIURI*>(this));
  } else if (iid.Equals(NS_GET_IID(nsIURL))) {
    found = static_cast<nsIURL*>(this);
  } else if (iid.Equals(NS_GET_IID(nsIFileURL))) {
    // Only a URL that names a local file is one.
    if (mParts.mScheme == "file") found = static_cast<nsIFileURL*>(this);
  } else if (iid.Equals(NS_GET_IID(nsIStandardURL))) {
    found = static_cast<nsIStandardURL*>(this);
  }
  if (!found) {
    *result = nullptr;
    return NS_NOINTERFACE;
  }
  AddRef();
  *result = found;
  return NS_OK;
}

// --- internals ----------------------------------------------------------------

nsresult nsStandardURL::Commit(const nsURLParts& parts, const std::string_view* parsedFrom) {
  // Takes new parts from the setters and from AssignSpec. `parsedFrom` is the text the parts were
  // just parsed from; setters pass none. No member is written until every check has passed, so a
  // refused change leaves the URL as it was.
  nsURLParts written = parts;
  // Without an authority, a path that begins with "//" would read back as one.
  if (!written.mHasAuthority && written.mFilePath.compare(0, 2, "//") == 0) {
    written.mFilePath.insert(0, "/.");
  }
  nsURLParts checked;
  const std::string text = NS_SerializeURL(written);
  if (parsedFrom && text == *parsedFrom) {
    // A spec already in its written form (most are) reads back as the parse
    // that was just made of it.
    checked = parts;
  } else {
    nsresult rv = NS_ParseURLSpec(text, &checked);
    if (NS_FAILED(rv)) return rv;
  }
  // A setter changes its own part only: a value whose delimiters made the
  // spec read back with another host, port, user, param, query or ref (an
  // IP literal is taken unescaped, so "::1]:80/x?" could) is refused. Only
  // the path may come back normalised.
  if (checked.mHost != written.mHost || checked.mHostIsLiteral != written.mHostIsLiteral ||
      checked.mUserInfo != written.mUserInfo || checked.mPort != written.mPort ||
      checked.mParam != written.mParam || checked.mQuery != written.mQuery ||
      checked.mRef != written.mRef) {
    return NS_ERROR_MALFORMED_URI;
  }
  // A URL of this type refuses any spec with an authority, whether it came in whole or grew out of
  // a setter.
  if (mType == URLTYPE_NO_AUTHORITY && checked.mHasAuthority) return NS_ERROR_MALFORMED_URI;
  if (mDefaultPort >= 0 && checked.mPort == mDefaultPort) checked.mPort = -1;
  // The text is made again because the parse may have normalised the path and the port may just
  // have been dropped. It is made before the move, which empties `checked`.
  mSpec = NS_SerializeURL(checked);
  mParts = std::move(checked);
  mInitialized = true;
  return NS_OK;
}

// Passing the text along lets Commit skip its second parse when the spec is already in written
// form.
nsresult nsStandardURL::AssignSpec(std::string_view spec) {
  nsURLParts parts;
  nsresult rv = NS_ParseURLSpec(spec, &parts);
  if (NS_FAILED(rv)) return rv;
  return Commit(parts, &spec);
}

std::string nsStandardURL::PrePath() const {
  // Without this, a URL that has no spec yet would return a lone ":".
  if (!mInitialized) return {};
  std::string prePath = mParts.mScheme + ":";
  if (mParts.mHasAuthority) prePath += "//" + mParts.Authority();
  return prePath;
}

// The path as GetFile needs it, with the param joined back on. GetFilePath, in contrast, returns
// mFilePath alone.
std::string nsStandardURL::FilePathWithParam() const {
  std::string path = mParts.mFilePath;
  if (mParts.mParam) path += ";" + *mParts.mParam;
  return path;
}

// Everything after the pre-path, in the order of a spec: file path, param, query, ref. GetPath
// returns it and Equals compares it, so a difference in the ref alone counts there.
std::string nsStandardURL::PathPart() const {
  std::string path = FilePathWithParam();
  if (mParts.mQuery) path += "?" + *mParts.mQuery;
  if (mParts.mRef) path += "#" + *mParts.mRef;
  return path;
}

// These two macros return from the method that uses them, so they stand before any change is made.
#define NS_ENSURE_SPEC_SET() \
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED

// For setters of user, password, host and port: without an authority the URL has no place to write
// these.
#define NS_ENSURE_AUTHORITY() \
  NS_ENSURE_SPEC_SET();       \
  if (!mParts.mHasAuthority) return NS_ERROR_MALFORMED_URI

// --- nsIURI -------------------------------------------------------------------

nsresult nsStandardURL::GetSpec(nsACString& spec) {
  // Succeeds even before a spec is set, like the other plain getters. The setters of single parts
  // return NS_ERROR_NOT_INITIALIZED then; only SetSpec, SetFile and Init can start a URL off.
  spec = mSpec;
  return NS_OK;
}

nsresult nsStandardURL::SetSpec(const nsACString& spec) { return AssignSpec(spec); }

nsresult nsStandardURL::GetPrePath(nsACString& prePath) {
  prePath = PrePath();
  return NS_OK;
}

nsresult nsStandardURL::GetScheme(nsACString& scheme) {
  scheme = mParts.mScheme;
  return NS_OK;
}

nsresult nsStandardURL::SetScheme(const nsACString& scheme) {
  NS_ENSURE_SPEC_SET();
  if (!NS_IsValidScheme(scheme)) return NS_ERROR_MALFORMED_URI;
  nsURLParts parts = mParts;
  // Kept in lower case because QueryInterface, GetFile, Equals and SchemeIs compare the stored
  // scheme as it stands.
  parts.mScheme = Lower(scheme);
  return Commit(parts);
}

nsresult nsStandardURL::GetUserPass(nsACString& userPass) {
  userPass = mParts.mUserInfo.value_or("");
  return NS_OK;
}

nsresult nsStandardURL::SetUserPass(const nsACString& userPass) {
  NS_ENSURE_AUTHORITY();
  nsURLParts parts = mParts;
  if (userPass.empty()) {
    parts.mUserInfo.reset();
  } else {
    // Split at the first colon, so "a:b:c" is the user "a" with the password "b:c". Each side is
    // escaped by its own rules; the separating colon is added afterwards so that it stays literal.
    std::size_t colon = userPass.find(':');
    std::string text = NS_EscapeURL(std::string_view(userPass).substr(0, colon), esc_Username);
    if (colon != std::string::npos) {
      text += ":" + NS_EscapeURL(std::string_view(userPass).substr(colon + 1), esc_Password);
    }
    parts.mUserInfo = std::move(text);
  }
  return Commit(parts);
}

nsresult nsStandardURL::GetUsername(nsACString& username) {
  std::string_view info = mParts.mUserInfo ? std::string_view(*mParts.mUserInfo) : "";
  username = std::string(info.substr(0, info.find(':')));
  return NS_OK;
}

nsresult nsStandardURL::SetUsername(const nsACString& username) {
  NS_ENSURE_AUTHORITY();
  std::string password;
  GetPassword(password);
  nsURLParts parts = mParts;
  std::string text = NS_EscapeURL(username, esc_Username);
  // The password comes from the stored parts and is already escaped, so it is added as it is. The
  // test is for the colon, not for a non-empty password: "bob:" given the name "amy" becomes
  // "amy:", and "bob:pw" becomes "amy:pw".
  if (mParts.mUserInfo && mParts.mUserInfo->find(':') != std::string::npos) text += ":" + password;
  if (text.empty()) {
    parts.mUserInfo.reset();
  } else {
    parts.mUserInfo = std::move(text);
  }
  return Commit(parts);
}

nsresult nsStandardURL::GetPassword(nsACString& password) {
  std::string_view info = mParts.mUserInfo ? std::string_view(*mParts.mUserInfo) : "";
  std::size_t colon = info.find(':');
  password = colon == std::string_view::npos ? std::string() : std::string(info.substr(colon + 1));
  return NS_OK;
}

nsresult nsStandardURL::SetPassword(const nsACString& password) {
  NS_ENSURE_AUTHORITY();
  std::string username;
  GetUsername(username);
  nsURLParts parts = mParts;
  std::string text = username;
  // An empty password removes the colon as well: "bob:pw" becomes "bob". The user name is carried
  // over in its stored, escaped form.
  if (!password.empty()) text += ":" + NS_EscapeURL(password, esc_Password);
  if (text.empty()) {
    parts.mUserInfo.reset();
  } else {
    parts.mUserInfo = std::move(text);
  }
  return Commit(parts);
}

nsresult nsStandardURL::GetHostPort(nsACString& hostPort) {
  // mHost holds an IP literal without its brackets. They are put back here, since the colons of
  // "::1" could not be told from the one before a port.
  hostPort = mParts.mHostIsLiteral ? "[" + mParts.mHost + "]" : mParts.mHost;
  if (mParts.mPort >= 0) hostPort += ":" + std::to_string(mParts.mPort);
  return NS_OK;
}

nsresult nsStandardURL::SetHostPort(const nsACString& hostPort) {
  // Splits the text into host and port, then applies them through SetHost and SetPort. A text
  // without a port, or with nothing after the colon, clears the port the URL had.
  NS_ENSURE_AUTHORITY();
  std::string_view text = hostPort;
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return NS_ERROR_MALFORMED_URI;
    // The brackets stay on the host, which tells SetHost that it is a literal: "[::1]:8080" splits
    // into "[::1]" and "8080".
    host = text.substr(0, close + 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return NS_ERROR_MALFORMED_URI;
      port = rest.substr(1);
    }
  } else {
    // An IP literal needs its brackets in this method, as a text without them is cut at its last
    // colon. With no colon at all, substr takes the whole text as host.
    std::size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  std::int32_t portNumber = -1;
  if (!port.empty()) {
    // At most five digits keep the sum at 99999 or below, so it cannot overflow before the range
    // check after the loop.
    if (port.size() > 5) return NS_ERROR_MALFORMED_URI;
    portNumber = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return NS_ERROR_MALFORMED_URI;
      portNumber = portNumber * 10 + (c - '0');
    }
    if (portNumber > 65535) return NS_ERROR_MALFORMED_URI;
  }
  // Both parts change together or not at all.
  nsStandardURL* self = this;
  nsURLParts saved = mParts;
  std::string savedSpec = mSpec;
  nsresult rv = self->SetHost(std::string(host));
  if (NS_SUCCEEDED(rv)) rv = self->SetPort(portNumber);
  // SetHost may already have committed when SetPort fails, so both the parts and the spec go back
  // to the saved copies. mInitialized needs no saving: the check at the top has shown it is true.
  if (NS_FAILED(rv)) {
    mParts = std::move(saved);
    mSpec = std::move(savedSpec);
  }
  return rv;
}

nsresult nsStandardURL::GetHost(nsACString& host) {
  host = mParts.mHost;
  return NS_OK;
}

nsresult nsStandardURL::SetHost(const nsACString& host) {
  NS_ENSURE_AUTHORITY();
  std::string_view text = host;
  nsURLParts parts = mParts;
  // "[::1]" and "::1" both end up as the literal "::1". Any unbracketed text with a colon is
  // treated as a literal, so a host with a port attached belongs in SetHostPort.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
    parts.mHostIsLiteral = true;
  } else {
    parts.mHostIsLiteral = text.find(':') != std::string_view::npos;
  }
  // An IP literal is checked by the parse; anything else is a name.
  parts.mHost = parts.mHostIsLiteral ? std::string(text) : NS_EscapeURL(text, esc_Host);
  return Commit(parts);
}

nsresult nsStandardURL::GetPort(std::int32_t* port) {
  if (!port) return NS_ERROR_NULL_POINTER;
  *port = mParts.mPort;
  return NS_OK;
}

nsresult nsStandardURL::SetPort(std::int32_t port) {
  NS_ENSURE_AUTHORITY();
  // -1 removes the port. Giving the default port has the same effect, because Commit stores that
  // as -1.
  if (port < -1 || port > 65535) return NS_ERROR_MALFORMED_URI;
  nsURLParts parts = mParts;
  parts.mPort = port;
  parts.mEmptyPort = false;
  return Commit(parts);
}

nsresult nsStandardURL::GetPath(nsACString& path) {
  path = PathPart();
  return NS_OK;
}

nsresult nsStandardURL::SetPath(const nsACString& pathText) {
  NS_ENSURE_SPEC_SET();
  // The parse drops tabs and line breaks; dropped first, they cannot hide
  // a "//" that would then start an authority.
  std::string path;
  for (char c : pathText) {
    if (c != '\t' && c != '\r' && c != '\n') path += c;
  }
  std::string spec = PrePath();
  if (mParts.mHasAuthority) {
    if (path.empty() || path[0] != '/') spec += '/';
  } else if (path.compare(0, 2, "//") == 0) {
    // Without an authority, "//" would start one.
    spec += "/.";
  }
  spec += path;
  return AssignSpec(spec);
}

nsresult nsStandardURL::Equals(nsIURI* other, bool* result) {
  if (!other || !result) return NS_ERROR_NULL_POINTER;
  *result = false;
  std::string scheme, userPass, host, path;
  std::int32_t port = -1;
  // Reads the other URL through its interface only, so it may be of another class. If it cannot
  // give a part, the two are unequal, which is an answer and not an error.
  if (NS_FAILED(other->GetScheme(scheme)) || NS_FAILED(other->GetUserPass(userPass)) ||
      NS_FAILED(other->GetHost(host)) || NS_FAILED(other->GetPort(&port)) ||
      NS_FAILED(other->GetPath(path))) {
    return NS_OK;
  }
  *result = Lower(scheme) == mParts.mScheme && userPass == mParts.mUserInfo.value_or("") &&
            Lower(host) == Lower(mParts.mHost) && port == mParts.mPort && path == PathPart();
  return NS_OK;
}

nsresult nsStandardURL::SchemeIs(const char* scheme, bool* result) {
  // Accepts any letter case: "FILE" matches a stored "file". A URL without a spec matches no
  // scheme.
  if (!scheme || !result) return NS_ERROR_NULL_POINTER;
  *result = mInitialized && Lower(scheme) == mParts.mScheme;
  return NS_OK;
}

nsresult nsStandardURL::Clone(nsIURI** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsStandardURL> copy = new (std::nothrow) nsStandardURL();
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  // Type and default port go along with the text, so later setters on the copy follow the same
  // rules as on this URL. The copy can then change without touching this one.
  copy->mInitialized = mInitialized;
  copy->mParts = mParts;
  copy->mSpec = mSpec;
  copy->mType = mType;
  copy->mDefaultPort = mDefaultPort;
  copy->mCharset = mCharset;
  *result = static_cast<nsIURI*>(copy.forget());
  return NS_OK;
}

nsresult nsStandardURL::Resolve(const nsACString& relative, nsACString& result) {
  std::string resolved;
  nsresult rv;
  // Without a spec there is no base, so the text is resolved against itself. That can work for an
  // absolute URL; a failure is reported as the missing spec and not as a malformed text.
  if (mInitialized) {
    rv = NS_ResolveURLSpec(mSpec, relative, &resolved);
  } else {
    rv = NS_ResolveURLSpec(relative, relative, &resolved);
    if (NS_FAILED(rv)) return NS_ERROR_NOT_INITIALIZED;
  }
  if (NS_FAILED(rv)) return rv;
  nsURLParts parts;
  rv = NS_ParseURLSpec(resolved, &parts);
  if (NS_FAILED(rv)) return rv;
  if (mDefaultPort >= 0 && parts.mScheme == mParts.mScheme && parts.mPort == mDefaultPort) {
    parts.mPort = -1;
  }
  result = NS_SerializeURL(parts);
  return NS_OK;
}

nsresult nsStandardURL::GetAsciiSpec(nsACString& spec) {
  // Every byte above 0x7F was escaped when the spec was set.
  spec = mSpec;
  return NS_OK;
}

nsresult nsStandardURL::GetAsciiHost(nsACString& host) {
  host = mParts.mHost;
  return NS_OK;
}

nsresult nsStandardURL::GetOriginCharset(nsACString& charset) {
  charset = mCharset;
  return NS_OK;
}

// --- nsIURL -------------------------------------------------------------------

nsresult nsStandardURL::GetFilePath(nsACString& filePath) {
  filePath = mParts.mFilePath;
  return NS_OK;
}

nsresult nsStandardURL::SetFilePath(const nsACString& filePath) {
  NS_ENSURE_SPEC_SET();
  nsURLParts parts = mParts;
  parts.mFilePath = NS_EscapeURL(filePath, esc_Directory);
  // After an authority the path has to begin with "/", or it would run into the host: "a/b"
  // becomes "/a/b". Without an authority the path is left as given.
  if (parts.mHasAuthority && (parts.mFilePath.empty() || parts.mFilePath[0] != '/')) {
    parts.mFilePath.insert(0, "/");
  }
  return Commit(parts);
}

nsresult nsStandardURL::GetParam(nsACString& param) {
  param = mParts.mParam.value_or("");
  return NS_OK;
}

nsresult nsStandardURL::SetParam(const nsACString& param) {
  NS_ENSURE_SPEC_SET();
  nsURLParts parts = mParts;
  // ";x" and "x" mean the same, while an empty text or a lone ";" removes the param. SetQuery and
  // SetRef work alike with "?" and "#".
  parts.mParam = OptionalPart(WithoutLead(param, ';'), esc_Param);
  return Commit(parts);
}

nsresult nsStandardURL::GetQuery(nsACString& query) {
  query = mParts.mQuery.value_or("");
  return NS_OK;
}

nsresult nsStandardURL::SetQuery(const nsACString& query) {
  NS_ENSURE_SPEC_SET();
  nsURLParts parts = mParts;
  parts.mQuery = OptionalPart(WithoutLead(query, '?'), esc_Query);
  return Commit(parts);
}

nsresult nsStandardURL::GetRef(nsACString& ref) {
  ref = mParts.mRef.value_or("");
  return NS_OK;
}

nsresult nsStandardURL::SetRef(const nsACString& ref) {
  NS_ENSURE_SPEC_SET();
  nsURLParts parts = mParts;
  parts.mRef = OptionalPart(WithoutLead(ref, '#'), esc_Ref);
  return Commit(parts);
}

nsresult nsStandardURL::GetDirectory(nsACString& directory) {
  directory = std::string(mParts.Directory());
  return NS_OK;
}

nsresult nsStandardURL::SetDirectory(const nsACString& directory) {
  NS_ENSURE_SPEC_SET();
  std::string text = NS_EscapeURL(directory, esc_Directory);
  // Completes the text to a folder path with a slash at both ends, then puts the present file name
  // behind it: "a" on "/x/f.html" gives "/a/f.html". A URL with neither an authority nor a
  // directory gets no leading slash.
  if ((mParts.mHasAuthority || !mParts.Directory().empty()) && (text.empty() || text[0] != '/')) {
    text.insert(0, "/");
  }
  if (!text.empty() && text.back() != '/') text += '/';
  nsURLParts parts = mParts;
  parts.mFilePath = text + std::string(mParts.FileName());
  return Commit(parts);
}

nsresult nsStandardURL::GetFileName(nsACString& fileName) {
  fileName = std::string(mParts.FileName());
  return NS_OK;
}

nsresult nsStandardURL::SetFileName(const nsACString& fileName) {
  NS_ENSURE_SPEC_SET();
  // A slash is refused rather than escaped. An empty name is allowed and leaves the URL at its
  // directory.
  if (fileName.find('/') != std::string::npos) return NS_ERROR_MALFORMED_URI;
  std::string name = NS_EscapeURL(fileName, kFileNameParts);
  if (IsDotSegment(name)) return NS_ERROR_MALFORMED_URI;
  nsURLParts parts = mParts;
  parts.mFilePath = std::string(mParts.Directory()) + name;
  return Commit(parts);
}

nsresult nsStandardURL::GetFileBaseName(nsACString& baseName) {
  baseName = std::string(BaseNameOf(mParts.FileName()));
  return NS_OK;
}

nsresult nsStandardURL::SetFileBaseName(const nsACString& baseName) {
  NS_ENSURE_SPEC_SET();
  if (baseName.find('/') != std::string::npos) return NS_ERROR_MALFORMED_URI;
  std::string_view fileName = mParts.FileName();
  std::string name = NS_EscapeURL(baseName, esc_FileBaseName);
  // The tail is taken from the present name by length: "a.tar.gz" has the base "a.tar", so setting
  // "b" keeps ".gz" and gives "b.gz".
  name += fileName.substr(BaseNameOf(fileName).size());  // "." and the extension, if any
  // The whole name has to be tested, not just the new part: a base name of "." on the file "x."
  // would add up to "..".
  if (IsDotSegment(name)) return NS_ERROR_MALFORMED_URI;
  nsURLParts parts = mParts;
  parts.mFilePath = std::string(mParts.Directory()) + name;
  return Commit(parts);
}

nsresult nsStandardURL::GetFileExtension(nsACString& extension) {
  extension = std::string(ExtensionOf(mParts.FileName()));
  return NS_OK;
}

nsresult nsStandardURL::SetFileExtension(const nsACString& extension) {
  NS_ENSURE_SPEC_SET();
  // ".html" and "html" both turn "a.txt" into "a.html". An empty extension removes the dot too and
  // leaves "a".
  std::string_view text = WithoutLead(extension, '.');
  if (text.find('/') != std::string_view::npos) return NS_ERROR_MALFORMED_URI;
  std::string name(BaseNameOf(mParts.FileName()));
  if (!text.empty()) name += "." + NS_EscapeURL(text, esc_FileExtension);
  // Removing an extension can leave a dot segment: "..x" has the base name ".".
  if (IsDotSegment(name)) return NS_ERROR_MALFORMED_URI;
  nsURLParts parts = mParts;
  parts.mFilePath = std::string(mParts.Directory()) + name;
  return Commit(parts);
}

nsresult nsStandardURL::GetCommonBaseSpec(nsIURI* other, nsACString& result) {
  if (!other) return NS_ERROR_NULL_POINTER;
  NS_ENSURE_SPEC_SET();
  std::string otherSpec;
  nsresult rv = other->GetSpec(otherSpec);
  if (NS_FAILED(rv)) return rv;
  nsURLParts otherParts;
  result.clear();
  // With no common pre-path the answer is an empty string and NS_OK. A failed return is kept for a
  // null argument, a missing spec or an `other` that cannot give its own.
  if (NS_FAILED(NS_ParseURLSpec(otherSpec, &otherParts)) || !SamePrePath(mParts, otherParts)) {
    return NS_OK;
  }
  std::size_t common = CommonDirectoryLength(mParts.Directory(), otherParts.Directory());
  result = PrePath() + std::string(mParts.Directory().substr(0, common));
  return NS_OK;
}

nsresult nsStandardURL::GetRelativeSpec(nsIURI* other, nsACString& result) {
  if (!other) return NS_ERROR_NULL_POINTER;
  NS_ENSURE_SPEC_SET();
  std::string otherSpec;
  nsresult rv = other->GetSpec(otherSpec);
  if (NS_FAILED(rv)) return rv;
  nsURLParts otherParts;
  // Only hierarchical paths have their dot segments removed, so only they
  // can be walked with "../".
  if (NS_FAILED(NS_ParseURLSpec(otherSpec, &otherParts)) || !SamePrePath(mParts, otherParts) ||
      mParts.mFilePath.empty() || mParts.mFilePath[0] != '/' || otherParts.mFilePath.empty() ||
      otherParts.mFilePath[0] != '/') {
    // No relative form exists, so the full spec is returned; it resolves to the same place from
    // any base.
    result = otherSpec;
    return NS_OK;
  }
  std::string_view thisDirectory = mParts.Directory();
  std::string_view otherDirectory = otherParts.Directory();
  std::size_t common = CommonDirectoryLength(thisDirectory, otherDirectory);

  std::string path;
  for (char c : thisDirectory.substr(common)) {
    if (c == '/') path += "../";
  }
  path += otherDirectory.substr(common);
  path += otherParts.FileName();
  if (otherParts.mParam) path += ";" + *otherParts.mParam;
  // A path that is empty, starts with "/" or has a ":" in its first segment
  // would not resolve back to the same place.
  std::string_view firstSegment = std::string_view(path).substr(0, path.find('/'));
  if (path.empty() || path[0] == '/' || firstSegment.find(':') != std::string_view::npos) {
    // "./" keeps "a:b" from being read as the scheme "a", and stands for the folder itself when
    // both URLs name the same directory without a file.
    path.insert(0, "./");
  }
  // Added after the check above, which looks at the path only: a ":" or "/" in the query or ref
  // needs no prefix.
  if (otherParts.mQuery) path += "?" + *otherParts.mQuery;
  if (otherParts.mRef) path += "#" + *otherParts.mRef;
  result = std::move(path);
  return NS_OK;
}

// --- nsIFileURL -----------------------------------------------------------------

nsresult nsStandardURL::GetFile(nsIFile** file) {
  if (!file) return NS_ERROR_NULL_POINTER;
  *file = nullptr;
  NS_ENSURE_SPEC_SET();
  // Only an empty host or "localhost" means this machine; a file URL that names another host has
  // no local file.
  if (mParts.mScheme != "file" || !mParts.mHasAuthority ||
      !(mParts.mHost.empty() || Lower(mParts.mHost) == "localhost")) {
    return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  }
  // A ";" in a file name is part of the name, not a param.
  const std::string escaped = FilePathWithParam();
  if (escaped.empty() || escaped[0] != '/') return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  // Each segment of the URL names one folder or file: an escaped "/" would
  // split it in two, and one that unescapes to "." or ".." would walk the
  // path somewhere the URL's own segments do not lead (the parse removed
  // only the literal ones).
  std::string path;
  // Starts behind the leading "/" and unescapes one segment at a time: "/a%20b/c" gives "a b" and
  // "c", hence "/a b/c". Unescaping the whole path first would hide which slashes were separators.
  for (std::size_t begin = 1;;) {
    std::size_t end = escaped.find('/', begin);
    if (end == std::string::npos) end = escaped.size();
    const std::string segment =
        NS_UnescapeURL(std::string_view(escaped).substr(begin, end - begin));
    // Tested after unescaping, so that "%2F" and "%2E%2E" are caught as well. A zero byte is
    // refused because no file path can contain one.
    if (segment.find('/') != std::string::npos || segment.find('\0') != std::string::npos ||
        segment == "." || segment == "..") {
      return NS_ERROR_FILE_UNRECOGNIZED_PATH;
    }
    path += '/';
    path += segment;
    if (end == escaped.size()) break;
    // A trailing "/" puts `begin` at the end of the text, which yields one last empty segment. The
    // slash it adds is trimmed below, so "/dir/" gives "/dir", while the root stays "/".
    begin = end + 1;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  nsCOMPtr<nsILocalFile> local;
  nsresult rv = NS_NewNativeLocalFile(path, getter_AddRefs(local));
  if (NS_FAILED(rv)) return rv;
  *file = local.forget();
  return NS_OK;
}

nsresult nsStandardURL::SetFile(nsIFile* file) {
  if (!file) return NS_ERROR_NULL_POINTER;
  std::string spec;
  nsresult rv = NS_GetURLSpecFromFile(file, spec);
  if (NS_FAILED(rv)) return rv;
  // Replaces the whole URL, including its scheme, query and ref, and not just the path.
  return AssignSpec(spec);
}

// --- nsIStandardURL -------------------------------------------------------------

nsresult nsStandardURL::Init(std::uint32_t type, std::int32_t defaultPort, const nsACString& spec,
                             const char* charset, nsIURI* baseURI) {
  // Can be called again on a URL in use: if any step fails, the spec, type, default port and
  // charset are those from before the call.
  if (type != URLTYPE_STANDARD && type != URLTYPE_AUTHORITY && type != URLTYPE_NO_AUTHORITY) {
    return NS_ERROR_INVALID_ARG;
  }
  if (defaultPort < -1 || defaultPort > 65535) return NS_ERROR_INVALID_ARG;
  std::string absolute = spec;
  if (baseURI) {
    std::string baseSpec;
    nsresult rv = baseURI->GetSpec(baseSpec);
    if (NS_FAILED(rv)) return rv;
    // The base is needed only for this step; its spec is read as text and no reference to it is
    // kept.
    rv = NS_ResolveURLSpec(baseSpec, spec, &absolute);
    if (NS_FAILED(rv)) return rv;
  }
  std::uint32_t savedType = mType;
  std::int32_t savedPort = mDefaultPort;
  // Both have to be in place before AssignSpec, because Commit reads them to judge the authority
  // and to drop the default port. That is why they are saved and put back on failure.
  mType = type;
  mDefaultPort = defaultPort;
  nsresult rv = AssignSpec(absolute);
  if (NS_FAILED(rv)) {
    mType = savedType;
    mDefaultPort = savedPort;
    return rv;
  }
  // Set only on success. The charset is stored for GetOriginCharset and Clone, and the parsing
  // here does not use it.
  mCharset = charset ? charset : "";
  return NS_OK;
}

// --- creation -------------------------------------------------------------------

nsresult nsStandardURLConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  nsCOMPtr<nsStandardURL> url = new (std::nothrow) nsStandardURL();
  if (!url) return NS_ERROR_OUT_OF_MEMORY;
  // The object returned has no spec yet, so its user goes on with Init, SetSpec or SetFile. If the
  // interface is not supported, the local reference was the only one and the object is destroyed.
  return url->QueryInterface(iid, result);
}

static const nsBuiltinComponentRegistration sStandardURLRegistration{
    "nsStandardURL", NS_STANDARDURL_CID, NS_STANDARDURL_CONTRACTID, nsStandardURLConstructor};
