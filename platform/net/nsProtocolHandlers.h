#ifndef NS_PROTOCOLHANDLERS_H
#define NS_PROTOCOLHANDLERS_H

#include "platform/net/nsIFileProtocolHandler.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The "file" handler: standard URLs that answer nsIFileURL. It makes no
// channels yet (NS_ERROR_NOT_IMPLEMENTED).
class nsFileProtocolHandler final : public nsIFileProtocolHandler {
 public:
  NS_DECL_ISUPPORTS

  nsresult GetScheme(nsACString& scheme) override;
  nsresult GetDefaultPort(std::int32_t* port) override;
  nsresult GetProtocolFlags(std::uint32_t* flags) override;
  nsresult NewURI(const nsACString& spec, const char* charset, nsIURI* baseURI,
                  nsIURI** result) override;
  nsresult NewChannel(nsIURI* uri, nsIChannel** result) override;
  nsresult AllowPort(std::int32_t port, const char* scheme, bool* result) override;

  nsresult NewFileURI(nsIFile* file, nsIURI** result) override;
  nsresult GetURLSpecFromFile(nsIFile* file, nsACString& result) override;
  nsresult GetFileFromURLSpec(const nsACString& spec, nsIFile** result) override;

 private:
  ~nsFileProtocolHandler() = default;
};

// The "http" handler: standard URLs with the default port 80, so that
// "http" identifiers and addresses can be made through the IO service. It
// makes no channels (NS_ERROR_NOT_IMPLEMENTED).
class nsHttpProtocolHandler final : public nsIProtocolHandler {
 public:
  NS_DECL_ISUPPORTS

  nsresult GetScheme(nsACString& scheme) override;
  nsresult GetDefaultPort(std::int32_t* port) override;
  nsresult GetProtocolFlags(std::uint32_t* flags) override;
  nsresult NewURI(const nsACString& spec, const char* charset, nsIURI* baseURI,
                  nsIURI** result) override;
  nsresult NewChannel(nsIURI* uri, nsIChannel** result) override;
  nsresult AllowPort(std::int32_t port, const char* scheme, bool* result) override;

 private:
  ~nsHttpProtocolHandler() = default;
};

#endif
