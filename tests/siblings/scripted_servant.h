#ifndef TESTS_SIBLINGS_SCRIPTED_SERVANT_H
#define TESTS_SIBLINGS_SCRIPTED_SERVANT_H

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A peer on a loopback port that answers every connection with the same
// bytes, however wrong: what a servant must never send, or something that
// is no servant at all. Each connection is answered on the server's own
// thread, one at a time, and the server stops by itself when it goes.
class ScriptedServant {
 public:
  struct Script {
    bool tls = true;     // a TLS handshake first (with the PEM key pair below)
    std::string answer;  // sent once the request's head arrived (at once without TLS)
    // Then this many bytes more, as fast as the peer takes them, in pieces
    // of `answer`-independent filler: an endless body within bounds.
    std::size_t flood = 0;
  };

  // `pem` holds the certificate and the private key (a profile's
  // servant-key.pem does); unused without TLS. Port 0: any free one.
  ScriptedServant(const std::string& pem, Script script, std::uint16_t port = 0)
      : mScript(std::move(script)) {
    // A peer that hangs up mid-answer must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    if (mScript.tls) {
      gnutls_certificate_allocate_credentials(&mCredentials);
      gnutls_datum_t both{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                          static_cast<unsigned>(pem.size())};
      mReady =
          gnutls_certificate_set_x509_key_mem(mCredentials, &both, &both, GNUTLS_X509_FMT_PEM) >= 0;
    } else {
      mReady = true;
    }
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(mListen, 16) != 0) {
      mReady = false;
    }
    socklen_t length = sizeof address;
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    mThread = std::thread([this] { Serve(); });
  }
  ~ScriptedServant() {
    mStopping = true;
    ::shutdown(mListen, SHUT_RDWR);
    mThread.join();
    ::close(mListen);
    if (mCredentials) gnutls_certificate_free_credentials(mCredentials);
  }
  ScriptedServant(const ScriptedServant&) = delete;
  ScriptedServant& operator=(const ScriptedServant&) = delete;

  bool Ready() const { return mReady; }
  std::uint16_t Port() const { return mPort; }
  int Connections() const { return mConnections.load(); }

 private:
  void Serve() {
    while (!mStopping) {
      pollfd entry{mListen, POLLIN, 0};
      if (::poll(&entry, 1, 200) <= 0) continue;
      int client = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++mConnections;
      timeval patience{5, 0};  // a peer that stops reading is given up
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      if (mScript.tls) {
        AnswerTls(client);
      } else {
        AnswerPlain(client);
      }
      ::close(client);
    }
  }

  static std::string Filler(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x2545f491u;
    for (char& c : bytes) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    return bytes;
  }

  void AnswerPlain(int client) {
    SendPlain(client, mScript.answer);
    const std::string piece = Filler(16384);
    for (std::size_t sent = 0; sent < mScript.flood && !mStopping; sent += piece.size()) {
      if (!SendPlain(client, piece)) break;
    }
  }
  static bool SendPlain(int client, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t rv = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (rv <= 0) return false;
      sent += static_cast<std::size_t>(rv);
    }
    return true;
  }

  void AnswerTls(int client) {
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_SERVER);
    gnutls_set_default_priority(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, mCredentials);
    gnutls_transport_set_int(session, client);
    gnutls_handshake_set_timeout(session, 5000);
    int rv;
    do {
      rv = gnutls_handshake(session);
    } while (rv < 0 && !gnutls_error_is_fatal(rv));
    if (rv >= 0) {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t got = gnutls_record_recv(session, buffer, sizeof buffer);
        if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      bool open = SendTls(session, mScript.answer);
      const std::string piece = Filler(16384);
      for (std::size_t sent = 0; open && sent < mScript.flood && !mStopping; sent += piece.size()) {
        open = SendTls(session, piece);
      }
      gnutls_bye(session, GNUTLS_SHUT_WR);
    }
    gnutls_deinit(session);
  }
  static bool SendTls(gnutls_session_t session, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t rv = gnutls_record_send(session, bytes.data() + sent,
                                      std::min<std::size_t>(bytes.size() - sent, 16384));
      if (rv == GNUTLS_E_AGAIN || rv == GNUTLS_E_INTERRUPTED) continue;
      if (rv <= 0) return false;
      sent += static_cast<std::size_t>(rv);
    }
    return true;
  }

  const Script mScript;
  gnutls_certificate_credentials_t mCredentials = nullptr;
  bool mReady = false;
  int mListen = -1;
  std::uint16_t mPort = 0;
  std::atomic<bool> mStopping{false};
  std::atomic<int> mConnections{0};
  std::thread mThread;
};

#endif
