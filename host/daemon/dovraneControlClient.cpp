/*
 * Client end of the control socket: DovraneConnectDaemon opens the connection and
 * DovraneCallDaemon runs one request over it. The request goes out as a line of JSON; the answers
 * come back as lines, events first and then one outcome, which ends the call. The call closes the
 * descriptor on each way out, so a connection serves a single request.
 */
#include "host/daemon/dovraneControlClient.h"
#include "platform/fs/nsFileErrors.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/daemon/dovraneControlProtocol.h"
#include "host/commands/dovraneOperation.h"

namespace {

// The longest answer line taken: an outcome may list many parcels.
constexpr std::size_t kMaxAnswerLine = 256u * 1024 * 1024;

}  // namespace

int DovraneConnectDaemon(const std::string& profileDir, std::string* error) {
  const std::string path = DovraneControlPath(profileDir);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below includes the terminating NUL, so the path must be shorter than the array: on
  // Linux sun_path has 108 bytes and 107 characters fit.
  if (path.size() >= sizeof address.sun_path) {
    *error = "the control socket's path is too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = NS_SystemErrorText(errno);
    return -1;
  }
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    *error = NS_SystemErrorText(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

DovraneJson DovraneCallDaemon(int fd, const DovraneJson& request,
                              const std::function<void(const DovraneJson&)>& onEvent,
                              const std::atomic<bool>* interrupted, std::string* rawResult,
                              bool* answerLost) {
  const std::string line = DovraneDump(request) + "\n";
  // A server that refuses a client answers and closes at once; its answer
  // is read even when the request could not be sent.
  const bool sent = DovraneSendAll(fd, line.data(), line.size());
  // Saved at once, since the poll and recv calls below may change errno before the message is
  // made.
  const int sendError = errno;
  DovraneLineReader reader(kMaxAnswerLine);
  char buffer[65536];
  while (true) {
    std::string answer;
    bool oversized = false;
    // Handles the complete lines already received before the interrupt test, so an outcome that
    // has arrived wins over an interruption.
    while (reader.Next(answer, oversized)) {
      if (oversized) continue;
      // The server writes an outcome as {"result":DOCUMENT}, nothing around it.
      static constexpr std::string_view kResult = "{\"result\":";
      // Cuts the document out without parsing: {"result":{"a":1}} has 18 characters, the prefix 10
      // and the closing brace 1, leaving the 7 of {"a":1}.
      if (rawResult && answer.size() > kResult.size() && answer.back() == '}' &&
          answer.compare(0, kResult.size(), kResult) == 0) {
        ::close(fd);
        *rawResult = answer.substr(kResult.size(), answer.size() - kResult.size() - 1);
        return DovraneJson();
      }
      DovraneJson document;
      std::string error;
      // A line that is not a JSON object is skipped, and the wait goes on.
      if (!DovraneParse(answer, document, error) || !document.is_object()) continue;
      if (document.contains("result") || document.contains("error")) {
        ::close(fd);
        return document;
      }
      if (document.contains("event") && onEvent) onEvent(document);
    }
    if (interrupted && interrupted->load()) {
      ::close(fd);
      return DovraneError("interrupted; the running dovrane serve goes on with the work",
                          kDovraneExitInterrupted);
    }
    pollfd polled{fd, POLLIN, 0};
    // Waits at most 200 ms, so `interrupted` is looked at about five times a second even when the
    // server is silent.
    const int ready = ::poll(&polled, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reader.Add(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Here the request did not go out whole, so answerLost stays untouched: it is set only when the
  // work may have been done.
  if (!sent) {
    return DovraneError(std::string("cannot send the request to the running dovrane serve: ") +
                        NS_SystemErrorText(sendError));
  }
  if (answerLost) *answerLost = true;
  return DovraneError("the running dovrane serve ended the connection without an answer");
}
