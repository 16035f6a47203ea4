/*
 * Pieces of the control connection: where the socket lies, who is at the other end, sending bytes
 * in full and cutting received bytes into lines. DovraneLineReader keeps unfinished input between
 * calls; callers Add what they received, then call Next until it returns false.
 */
#include "host/daemon/dovraneControlProtocol.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

std::string DovraneControlFolder(const std::string& profileDir) {
  return profileDir + (profileDir.empty() || profileDir.back() != '/' ? "/" : "") +
         kDovraneControlFolder;
}

std::string DovraneControlPath(const std::string& profileDir) {
  return DovraneControlFolder(profileDir) + "/" + kDovraneControlSocket;
}

bool DovranePeerIsOwner(int fd, uid_t owner) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  // A failed or short answer counts as a stranger, so the check refuses when in doubt.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return false;
  }
  return credentials.uid == owner;
}

bool DovraneSendAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that could end the
    // process.
    const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // send may take only part of the bytes; the loop goes on with the rest.
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

void DovraneLineReader::Add(const char* bytes, std::size_t length) {
  mBuffer.append(bytes, length);
}

bool DovraneLineReader::Next(std::string& line, bool& oversized) {
  oversized = false;
  while (true) {
    const std::size_t end = mBuffer.find('\n');
    if (mSkipping) {
      if (end == std::string::npos) {
        // Drops an overlong line as it arrives and reports it once. With a limit of 4, "abcdef" is
        // reported; a later "gh\nok\n" loses "gh" silently and yields "ok".
        mBuffer.clear();
        if (!mReported) {
          mReported = true;
          line.clear();
          oversized = true;
          return true;
        }
        return false;
      }
      mBuffer.erase(0, end + 1);
      mSkipping = false;
      if (!mReported) {
        line.clear();
        oversized = true;
        return true;
      }
      continue;
    }
    if (end == std::string::npos) {
      if (mBuffer.size() > mLimit) {
        mSkipping = true;
        mReported = false;
        continue;
      }
      return false;
    }
    if (end > mLimit) {
      mBuffer.erase(0, end + 1);
      line.clear();
      oversized = true;
      return true;
    }
    line.assign(mBuffer, 0, end);
    mBuffer.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
}
