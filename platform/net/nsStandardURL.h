#ifndef NS_STANDARDURL_H
#define NS_STANDARDURL_H

#include <string>
#include <string_view>

#include "platform/net/internal/nsURLParser.h"
#include "platform/net/nsIFileURL.h"
#include "platform/net/nsIStandardURL.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The URL object of every hierarchical scheme ("file", "http", "pickup",
// ...), made by NS_STANDARDURL_CID (nsNetCID.h). It answers nsIFileURL only
// while its scheme is "file".
//
// Parsing follows RFC 3986 (through uriparser) after NS_PreEscapeSpec; the
// host keeps the letter case it was given (servant ids and identifiers are
// compared as written), the scheme is lowered. A setter that would make the
// URL unparsable fails with NS_ERROR_MALFORMED_URI and changes nothing.
class nsStandardURL final : public nsIFileURL, public nsIStandardURL {
 public:
  NS_DECL_ISUPPORTS

  nsStandardURL() = default;

  // nsIURI
  nsresult GetSpec(nsACString& spec) override;
  nsresult SetSpec(const nsACString& spec) override;
  nsresult GetPrePath(nsACString& prePath) override;
  nsresult GetScheme(nsACString& scheme) override;
  nsresult SetScheme(const nsACString& scheme) override;
  nsresult GetUserPass(nsACString& userPass) override;
  nsresult SetUserPass(const nsACString& userPass) override;
  nsresult GetUsername(nsACString& username) override;
  nsresult SetUsername(const nsACString& username) override;
  nsresult GetPassword(nsACString& password) override;
  nsresult SetPassword(const nsACString& password) override;
  nsresult GetHostPort(nsACString& hostPort) override;
  nsresult SetHostPort(const nsACString& hostPort) override;
  nsresult GetHost(nsACString& host) override;
  nsresult SetHost(const nsACString& host) override;
  nsresult GetPort(std::int32_t* port) override;
  nsresult SetPort(std::int32_t port) override;
  nsresult GetPath(nsACString& path) override;
  nsresult SetPath(const nsACString& path) override;
  nsresult Equals(nsIURI* other, bool* result) override;
  nsresult SchemeIs(const char* scheme, bool* result) override;
  nsresult Clone(nsIURI** result) override;
  nsresult Resolve(const nsACString& relative, nsACString& result) override;
  nsresult GetAsciiSpec(nsACString& spec) override;
  nsresult GetAsciiHost(nsACString& host) override;
  nsresult GetOriginCharset(nsACString& charset) override;

  // nsIURL
  nsresult GetFilePath(nsACString& filePath) override;
  nsresult SetFilePath(const nsACString& filePath) override;
  nsresult GetParam(nsACString& param) override;
  nsresult SetParam(const nsACString& param) override;
  nsresult GetQuery(nsACString& query) override;
  nsresult SetQuery(const nsACString& query) override;
  nsresult GetRef(nsACString& ref) override;
  nsresult SetRef(const nsACString& ref) override;
  nsresult GetDirectory(nsACString& directory) override;
  nsresult SetDirectory(const nsACString& directory) override;
  nsresult GetFileName(nsACString& fileName) override;
  nsresult SetFileName(const nsACString& fileName) override;
  nsresult GetFileBaseName(nsACString& baseName) override;
  nsresult SetFileBaseName(const nsACString& baseName) override;
  nsresult GetFileExtension(nsACString& extension) override;
  nsresult SetFileExtension(const nsACString& extension) override;
  nsresult GetCommonBaseSpec(nsIURI* other, nsACString& result) override;
  nsresult GetRelativeSpec(nsIURI* other, nsACString& result) override;

  // nsIFileURL
  nsresult GetFile(nsIFile** file) override;
  nsresult SetFile(nsIFile* file) override;

  // nsIStandardURL
  nsresult Init(std::uint32_t type, std::int32_t defaultPort, const nsACString& spec,
                const char* charset, nsIURI* baseURI) override;

 private:
  ~nsStandardURL() override = default;

  // Checks `parts` by reading its spec back, then takes it over.
  // `parsedFrom`, when given, is the text `parts` was parsed from.
  nsresult Commit(const nsURLParts& parts, const std::string_view* parsedFrom = nullptr);
  // Parses and takes over a whole absolute spec.
  nsresult AssignSpec(std::string_view spec);
  std::string PrePath() const;
  // The path from the pre-path on: file path, param, query, ref.
  std::string PathPart() const;
  // The file path with its param, the part that names a file.
  std::string FilePathWithParam() const;

  bool mInitialized = false;               // a spec has been set
  nsURLParts mParts;                       // the current URL, split
  std::string mSpec;                       // NS_SerializeURL(mParts)
  std::uint32_t mType = URLTYPE_STANDARD;  // which specs Init accepted
  std::int32_t mDefaultPort = -1;          // the port that is never written
  std::string mCharset;                    // as given to Init; empty for UTF-8
};

// The constructor registered for NS_STANDARDURL_CID.
nsresult nsStandardURLConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
