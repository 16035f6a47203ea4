#ifndef AM_RESPONSE_HEAD_H
#define AM_RESPONSE_HEAD_H

#include <cstdint>
#include <string>
#include <string_view>

// The status and the headers of one HTTP answer that the pickup channel
// checks, read from what libcurl hands its header callback.
struct amResponseHead {
  long mStatus = 0;           // of the last status line; 0 before one
  std::string mContentRange;  // as it came; "" when absent
  std::string mTag;           // the entity tag as it came; "" when absent
  std::int64_t mLength = -1;  // Content-Length; -1 when absent or not a number
  std::string mEncoding;      // Content-Encoding as it came; "" when absent
  std::size_t mHeadBytes = 0;  // bytes of status and header lines so far, interim answers too
  long mRetryAfter = -1;      // Retry-After in seconds; -1 when absent or a date

  // Takes header data as libcurl hands it over: one line a call, as a rule,
  // but the lines that arrived while the transfer was paused come together
  // in one call. A status line starts a new answer (an interim one may come
  // before the real one) and forgets the headers of the one before.
  void Take(std::string_view data);
  // Content-Range "bytes FIRST-LAST/TOTAL"; a TOTAL of "*" or that is no
  // number past LAST gives -1. False when there is no such header.
  bool Range(std::int64_t& first, std::int64_t& last, std::int64_t& total) const;

 private:
  void TakeLine(std::string_view line);
};

#endif
