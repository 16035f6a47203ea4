#ifndef TESTS_SIBLINGS_TLS_TEST_SUPPORT_H
#define TESTS_SIBLINGS_TLS_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

// A plain TCP connection to 127.0.0.1:port from `source` (another address
// of the loopback block stands for another client); -1 when refused.
inline int ConnectLoopback(std::uint16_t port, const char* source = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Whether the peer closed `fd` (or reset it) before `deadline`, reading and
// dropping whatever arrives until then.
inline bool PeerClosesBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    // The remaining time is worked out anew on each pass, so arriving data cannot extend the
    // deadline. The cast truncates: 0.4 ms left counts as 0 and ends the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0) return false;
    if (ready == 0) continue;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed.
    if (got <= 0) return true;
  }
}

// A TLS client on a raw socket that checks nothing about the peer: for
// sending requests that an HTTP library would refuse to send, byte by byte.
class RawTlsClient {
 public:
  RawTlsClient() = default;
  RawTlsClient(const RawTlsClient&) = delete;
  RawTlsClient& operator=(const RawTlsClient&) = delete;
  ~RawTlsClient() { Close(); }

  bool Connect(std::uint16_t port, const char* source = "127.0.0.1") {
    mFd = ConnectLoopback(port, source);
    if (mFd < 0) return false;
    gnutls_certificate_allocate_credentials(&mCredentials);
    gnutls_init(&mSession, GNUTLS_CLIENT);
    gnutls_set_default_priority(mSession);
    gnutls_credentials_set(mSession, GNUTLS_CRD_CERTIFICATE, mCredentials);
    gnutls_transport_set_int(mSession, mFd);
    gnutls_handshake_set_timeout(mSession, 10000);
    int rv;
    do {
      rv = gnutls_handshake(mSession);
    } while (rv < 0 && !gnutls_error_is_fatal(rv));
    return rv >= 0;
  }

  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // One call may take only part of the data. With a record limit of 16384 bytes, 40000 bytes
      // go out as 16384, 16384 and 7232. After an interruption the same range is offered again, as
      // GnuTLS requires.
      ssize_t rv = gnutls_record_send(mSession, bytes.data() + sent, bytes.size() - sent);
      if (rv == GNUTLS_E_AGAIN || rv == GNUTLS_E_INTERRUPTED) continue;
      if (rv <= 0) return false;
      sent += static_cast<std::size_t>(rv);
    }
    return true;
  }

  // Everything until the peer closes or `timeoutMs` passes without data.
  std::string ReadAll(int timeoutMs = 10000) {
    std::string text;
    char buffer[16384];
    for (;;) {
      // Bytes already decrypted inside the session do not make the socket readable, so polling
      // first could time out with data at hand.
      if (gnutls_record_check_pending(mSession) == 0) {
        pollfd entry{mFd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0) break;
      }
      ssize_t got = gnutls_record_recv(mSession, buffer, sizeof buffer);
      if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  // What one record brings, waiting up to `timeoutMs` for it; empty when
  // the peer closed or nothing came.
  std::string ReadSome(int timeoutMs = 10000) {
    char buffer[16384];
    for (;;) {
      if (gnutls_record_check_pending(mSession) == 0) {
        pollfd entry{mFd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0) return {};
      }
      ssize_t got = gnutls_record_recv(mSession, buffer, sizeof buffer);
      if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
      if (got <= 0) return {};
      return std::string(buffer, static_cast<std::size_t>(got));
    }
  }

  int Fd() const { return mFd; }

  void Close() {
    // The session goes before the credentials because it refers to them without owning a copy.
    // Clearing the members afterwards makes a second Close, or the destructor after it, harmless.
    if (mSession) gnutls_deinit(mSession);
    if (mCredentials) gnutls_certificate_free_credentials(mCredentials);
    if (mFd >= 0) ::close(mFd);
    mSession = nullptr;
    mCredentials = nullptr;
    mFd = -1;
  }

 private:
  int mFd = -1;
  gnutls_session_t mSession = nullptr;
  gnutls_certificate_credentials_t mCredentials = nullptr;
};

#endif
