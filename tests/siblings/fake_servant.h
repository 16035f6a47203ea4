/*
 * Runs a small TLS server for tests of a downloading client: it reads one request per connection,
 * works out the byte range asked for, and answers correctly or with one chosen fault. The
 * constructor opens the listening socket and starts a thread that accepts, answers and closes
 * connections in turn, so a second client waits until the first is done. The test's thread reads
 * the port, the recorded requests and the count of answers meanwhile; a mutex guards the request
 * list and the current socket, and atomics carry the rest. Destruction wakes the thread and joins
 * it before anything it uses is released.
 */
#ifndef TESTS_SIBLINGS_FAKE_SERVANT_H
#define TESTS_SIBLINGS_FAKE_SERVANT_H

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "siblings/locator/amServantKeyPair.h"

// A TLS server on loopback that answers one file the way it is told,
// including the ways a servant must never answer, and keeps the requests
// it got. One connection at a time, on its own thread.
class FakeServant {
 public:
  // The behaviours ending in From look at mFrom, and the others ignore it. With the default of 0,
  // a range starting at any byte of the file counts as late, so kCloseMidBodyFrom then cuts every
  // body short.
  enum class Behaviour {
    kHonest,        // 206 for a Range, 200 without
    kIgnoreRange,   // 200 with the whole file, whatever the Range
    kCloseMidBody,  // the right headers, half the body, then close
    kWiderRange,    // 206 with 10 bytes more than asked, and the bytes
    kEndlessBody,   // 206 with the right Content-Range, no length, extra bytes, close
    kShortRange,    // 206 for a range 10 bytes shorter than asked
    kStall,         // headers and a little of the body, then silence
    // Honest for ranges that start before `from`; for the others:
    kCloseMidBodyFrom,  // as kCloseMidBody
    kOtherSizeFrom,     // a file one byte longer (another Content-Range total)
    kOtherTagFrom,      // another entity tag
    kBusyForAnHour,     // 503 with "Retry-After: 3600", every time
  };

  FakeServant(const amServantKeyPair& keyPair, std::string data, Behaviour behaviour,
              long long from = 0)
      : mData(std::move(data)), mBehaviour(behaviour), mFrom(from) {
    gnutls_certificate_allocate_credentials(&mCredentials);
    // The datum's pointer is not const, hence the casts; GnuTLS only reads the PEM text here.
    gnutls_datum_t cert{
        reinterpret_cast<unsigned char*>(const_cast<char*>(keyPair.mCertificatePem.data())),
        static_cast<unsigned>(keyPair.mCertificatePem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(keyPair.mKeyPem.data())),
                       static_cast<unsigned>(keyPair.mKeyPem.size())};
    gnutls_certificate_set_x509_key_mem(mCredentials, &cert, &key, GNUTLS_X509_FMT_PEM);
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one and getsockname reads it back below.
    // Servers running side by side therefore do not collide.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(mListen, 8);
    socklen_t length = sizeof address;
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    // Started last, when the socket, port and credentials are ready. The socket already listens,
    // so a client may connect as soon as the constructor returns.
    mThread = std::thread([this] { Serve(); });
  }
  ~FakeServant() {
    // Set before the sockets are shut down, so that the thread, once woken from accept or a read,
    // finds it set and leaves its loops.
    mStopping = true;
    ::shutdown(mListen, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Wakes a thread blocked on the current connection. Serve resets mClient under the same lock
      // before it closes the socket, so this cannot hit a descriptor number that has been reused.
      if (mClient >= 0) ::shutdown(mClient, SHUT_RDWR);
    }
    // The thread uses the listening socket and the credentials, so both are released only after
    // the join.
    mThread.join();
    ::close(mListen);
    gnutls_certificate_free_credentials(mCredentials);
  }

  std::uint16_t Port() const { return mPort; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
  }
  // Requests answered to the end (the answer sent, the connection closed).
  int Answered() const { return mAnswered.load(); }
  // The value of the Range header of the last request; "" when it had none.
  std::string LastRange() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRequests.empty()) return "(no request)";
    const std::string& request = mRequests.back();
    // The leading line break makes this match only at the start of a header line. The pattern is 9
    // characters long, so the value starts 9 further on, for example "bytes=100-199".
    std::size_t at = request.find("\r\nRange: ");
    if (at == std::string::npos) return "";
    at += 9;
    return request.substr(at, request.find("\r\n", at) - at);
  }

 private:
  void Serve() {
    while (!mStopping) {
      int client = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
      // Shutting down the listening socket makes accept fail, which is how an idle server ends.
      if (client < 0) return;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mClient = client;
      }
      Answer(client);
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mClient = -1;
      }
      ::close(client);
    }
  }

  bool Send(gnutls_session_t session, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // One call sends at most one TLS record of 16384 bytes and may take less. After an
      // interruption the loop calls again with the same pointer and size, as GnuTLS requires,
      // since sent has not moved.
      ssize_t rv = gnutls_record_send(session, bytes.data() + sent,
                                      std::min<std::size_t>(bytes.size() - sent, 16384));
      if (rv == GNUTLS_E_AGAIN || rv == GNUTLS_E_INTERRUPTED) continue;
      if (rv <= 0) return false;
      sent += static_cast<std::size_t>(rv);
    }
    return true;
  }

  void Answer(int client) {
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_SERVER);
    gnutls_set_default_priority(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, mCredentials);
    gnutls_transport_set_int(session, client);
    int rv;
    do {
      rv = gnutls_handshake(session);
    } while (rv < 0 && !gnutls_error_is_fatal(rv));
    // A failed handshake leaves no trace: no request is recorded and the answer count stays the
    // same.
    if (rv < 0) {
      gnutls_deinit(session);
      return;
    }
    std::string request;
    char buffer[4096];
    // The headers may arrive in several records, so reading goes on to the blank line. If the
    // client closes earlier, what came so far is still recorded and answered.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = gnutls_record_recv(session, buffer, sizeof buffer);
      if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Recorded before answering, so a test can see the request while kStall still holds the
      // connection.
      mRequests.push_back(request);
    }
    Respond(session, request);
    // Sends the TLS close notice without waiting for the client's. A body cut short therefore
    // still ends with a proper TLS close, and the client can tell only by counting bytes.
    gnutls_bye(session, GNUTLS_SHUT_WR);
    gnutls_deinit(session);
    ++mAnswered;
  }

  void Respond(gnutls_session_t session, const std::string& request) {
    const long long size = static_cast<long long>(mData.size());
    // Both ends are inclusive: without a Range, a file of 1000 bytes gives 0 to 999.
    long long first = 0, last = size - 1;
    bool ranged = false;
    std::size_t at = request.find("\r\nRange: bytes=");
    if (at != std::string::npos) {
      ranged = true;
      at += 15;
      // stoll stops at the dash, so "bytes=100-199" gives 100. An open range such as "bytes=100-"
      // has no digit after the dash and keeps the end of the file as its last byte.
      first = std::stoll(request.substr(at));
      std::size_t dash = request.find('-', at);
      if (dash != std::string::npos &&
          std::isdigit(static_cast<unsigned char>(request[dash + 1]))) {
        last = std::stoll(request.substr(dash + 1));
      }
    }
    const bool late = first >= mFrom;
    // Builds the headers from what the answer claims, not from what is sent, so the caller can
    // make the two disagree. For bytes 100 to 199 of a 1000-byte file it claims "100-199/1000" and
    // a length of 100; a late kOtherSizeFrom says 1001 instead.
    auto header = [&](const std::string& status, long long from, long long to, bool length) {
      std::string text = "HTTP/1.1 " + status + "\r\n";
      if (status.rfind("206", 0) == 0) {
        long long total = size + (late && mBehaviour == Behaviour::kOtherSizeFrom ? 1 : 0);
        text += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                std::to_string(total) + "\r\n";
      }
      if (length) text += "Content-Length: " + std::to_string(to - from + 1) + "\r\n";
      text +=
          late && mBehaviour == Behaviour::kOtherTagFrom ? "ETag: \"v2\"\r\n" : "ETag: \"v1\"\r\n";
      return text + "Connection: close\r\n\r\n";
    };
    switch (mBehaviour) {
      case Behaviour::kHonest:
        if (ranged) {
          Send(session, header("206 Partial Content", first, last, true) +
                            mData.substr(first, last - first + 1));
        } else {
          Send(session, header("200 OK", 0, size - 1, true) + mData);
        }
        break;
      case Behaviour::kIgnoreRange:
        Send(session, header("200 OK", 0, size - 1, true) + mData);
        break;
      case Behaviour::kCloseMidBody: {
        // For bytes 100 to 199 the headers promise 100 bytes and 50 are sent.
        long long half = (last - first + 1) / 2;
        Send(session, header("206 Partial Content", first, last, true) + mData.substr(first, half));
        break;
      }
      case Behaviour::kCloseMidBodyFrom:
      case Behaviour::kOtherSizeFrom:
      case Behaviour::kOtherTagFrom: {
        long long count = last - first + 1;
        // Only the body shrinks here; the other two behaviours differ in the headers alone. A
        // request without a Range also gets a 206, for the whole file.
        if (late && mBehaviour == Behaviour::kCloseMidBodyFrom) count /= 2;
        Send(session,
             header("206 Partial Content", first, last, true) + mData.substr(first, count));
        break;
      }
      case Behaviour::kWiderRange:
        // Headers and body agree with each other: asked for 100 to 199, it sends 110 bytes marked
        // 100 to 209. Only a comparison with the request shows the fault. The file must reach 10
        // bytes past the range, or the body falls short.
        Send(session, header("206 Partial Content", first, last + 10, true) +
                          mData.substr(first, last + 10 - first + 1));
        break;
      case Behaviour::kEndlessBody:
        // Without a Content-Length, the client has only Content-Range to tell it where to stop
        // before the 4096 extra bytes.
        Send(session, header("206 Partial Content", first, last, false) +
                          mData.substr(first, last - first + 1) + std::string(4096, 'x'));
        break;
      case Behaviour::kBusyForAnHour:
        Send(session,
             "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 3600\r\nContent-Length: 0\r\n"
             "Connection: close\r\n\r\n");
        break;
      case Behaviour::kShortRange:
        Send(session, header("206 Partial Content", first, last - 10, true) +
                          mData.substr(first, last - 10 - first + 1));
        break;
      case Behaviour::kStall: {
        // The range must be longer than 100 bytes, or the whole body is sent and nothing is left
        // to wait for.
        Send(session, header("206 Partial Content", first, last, true) + mData.substr(first, 100));
        std::unique_lock<std::mutex> lock(mMutex);
        // Silent until the client gives up (it closes) or the test ends.
        while (!mStopping) {
          // Released while polling, so that Requests and the destructor can take the lock. The 200
          // ms timeout bounds how long a stop goes unnoticed.
          lock.unlock();
          pollfd entry{mClient, POLLIN, 0};
          int ready = ::poll(&entry, 1, 200);
          lock.lock();
          if (ready > 0) {
            char probe[256];
            lock.unlock();
            // Reads the raw socket beneath TLS, because only the end of the connection matters.
            // Bytes that do arrive are dropped and the wait goes on.
            ssize_t got = ::recv(entry.fd, probe, sizeof probe, MSG_DONTWAIT);
            lock.lock();
            if (got <= 0) break;
          }
        }
        break;
      }
    }
  }

  const std::string mData;
  const Behaviour mBehaviour;
  const long long mFrom;  // where the *From behaviours begin
  gnutls_certificate_credentials_t mCredentials = nullptr;
  int mListen = -1;
  std::uint16_t mPort = 0;
  std::atomic<bool> mStopping{false};
  std::atomic<int> mAnswered{0};
  // Guards mClient and mRequests, which the server's thread and the test's thread both use.
  std::mutex mMutex;
  int mClient = -1;                    // the connection being answered
  std::vector<std::string> mRequests;  // request line and headers of each
  std::thread mThread;
};

#endif
