#ifndef DOVRANE_CONTROL_PROTOCOL_H
#define DOVRANE_CONTROL_PROTOCOL_H

#include <sys/types.h>

#include <cstddef>
#include <string>

// The control socket of `dovrane serve`: a UNIX stream socket at
// <profile>/daemon/control.sock, in a folder only the profile's owner may
// enter (0700), the socket itself 0600; the server also checks every
// peer's user id (SO_PEERCRED) and answers anyone else with a refusal.
//
// Newline-delimited JSON, one document per line (UTF-8, no line breaks
// inside: JSON escapes them). A client sends one request line and reads
// event lines until the outcome line, which ends the exchange; the server
// closes the connection after it. The documents are those of
// host/commands/dovraneOperation.h. A line longer than kDovraneMaxRequestLine, a
// line that is not JSON and a request the server does not know are each
// answered with an error outcome; none of them stops the server.
//
// A long answer comes as events, so that no line holds it whole: "list"
// with {"stream": true} sends one event line per parcel before its outcome
// (host/commands/dovraneListCommand.h).
//
// {"op": "subscribe"} is the one request without an outcome: the server
// sends every notification of the managers as an event
//   {"event": "notification", "topic": "...", "uri": "...", "data": "..."}
// until the client closes the connection.

inline constexpr const char* kDovraneControlFolder = "daemon";
inline constexpr const char* kDovraneControlSocket = "control.sock";
// A pickup slip may be 8 MiB of text; the request that carries it more.
inline constexpr std::size_t kDovraneMaxRequestLine = 12u * 1024 * 1024;

// The socket's folder and path in a profile.
std::string DovraneControlFolder(const std::string& profileDir);
std::string DovraneControlPath(const std::string& profileDir);

// Whether the peer of a connected UNIX socket runs as `owner` (its
// SO_PEERCRED user id). False also when the credentials cannot be read.
bool DovranePeerIsOwner(int fd, uid_t owner);

// Writes all of `bytes` to a socket (MSG_NOSIGNAL: a peer that has gone
// gives false, not SIGPIPE).
bool DovraneSendAll(int fd, const char* bytes, std::size_t length);

// Collects the bytes of a stream into lines, bounded.
class DovraneLineReader {
 public:
  explicit DovraneLineReader(std::size_t limit) : mLimit(limit) {}
  // Adds received bytes.
  void Add(const char* bytes, std::size_t length);
  // Takes the next complete line (without its line break): true with the
  // line; false when none is complete yet. A line over the limit is
  // reported once through `oversized` (true, empty line) and skipped up to
  // its end.
  bool Next(std::string& line, bool& oversized);

 private:
  std::size_t mLimit;        // the longest line taken
  std::string mBuffer;       // bytes not yet taken as lines
  bool mSkipping = false;    // inside an oversized line, dropping bytes up to its end
  bool mReported = false;    // the oversized line being skipped was reported
};

#endif
