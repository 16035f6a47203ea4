#ifndef AM_PICKUP_URL_H
#define AM_PICKUP_URL_H

#include "platform/net/nsIStandardURL.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/pickup/amIPickupURL.h"

// The pickup URL (see amIPickupURL.h): the platform's standard URL for the
// text, with the byte range beside it. Offset and length are not part of
// the spec, so SetSpec and the other setters leave them alone; Clone
// copies them.
class amPickupURL final : public amIPickupURL {
 public:
  NS_DECL_ISUPPORTS

  amPickupURL() = default;
  // Makes the inner standard URL; NS_ERROR_* of the standard URL's
  // constructor otherwise.
  nsresult Init();
  // Sets the spec, resolved against `base` when relative, as the protocol
  // handler does for a new URI.
  nsresult InitWithSpec(const nsACString& spec, const char* charset, nsIURI* base);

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
  // amIPickupURL
  nsresult GetOffset(PRUint32* offset) override;
  nsresult SetOffset(PRUint32 offset) override;
  nsresult GetLength(PRUint32* length) override;
  nsresult SetLength(PRUint32 length) override;

 private:
  ~amPickupURL() override = default;

  nsCOMPtr<nsIURL> mURL;               // the text, a standard URL
  nsCOMPtr<nsIStandardURL> mStandard;  // the same object, for resolving
  PRUint32 mOffset = 0;                // first byte to fetch
  PRUint32 mLength = 0;                // bytes to fetch; 0: to the end
};

// Constructor of the component (contract ID AM_PICKUPURL_CONTRACTID).
nsresult amPickupURL_Create(nsISupports* outer, const nsIID& iid, void** result);

// {47b65045-b152-4c0e-bfcf-b5aac1beb2f0}
inline constexpr nsCID AM_PICKUPURL_CID = {
    0x47b65045, 0xb152, 0x4c0e, {0xbf, 0xcf, 0xb5, 0xaa, 0xc1, 0xbe, 0xb2, 0xf0}};

#endif
