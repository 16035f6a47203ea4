#ifndef AM_DELIVERY_JOIN_H
#define AM_DELIVERY_JOIN_H

#include <prtime.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/xpcom/nsCOMPtr.h"
#include "siblings/files/amIFileService.h"

// The bytes of one file that went out, as disjoint sorted runs. At most
// kMaxRuns runs are kept: a range that would open one more is not counted,
// so that the count never says more went out than did (a recipient that
// asks for thousands of scattered bytes is never taken as having it all).
class amByteIntervals {
 public:
  static constexpr std::size_t kMaxRuns = 256;

  // Counts [start, end) as sent.
  void Add(std::uint64_t start, std::uint64_t end);
  // Bytes counted, overlaps once.
  std::uint64_t Covered() const { return mCovered; }
  std::size_t Runs() const { return mRuns.size(); }

 private:
  std::map<std::uint64_t, std::uint64_t> mRuns;  // start -> end, disjoint, not touching
  std::uint64_t mCovered = 0;                    // bytes in mRuns
};

// Joins the responses the servant sends into deliveries: one delivery per
// recipient address and file, over every range it asked for on every
// connection it opened. A delivery is complete once every byte of the file
// went out to that address; it is interrupted when the last connection
// that served it closes before that. An interrupted delivery is parked: the
// same address asking for the same file again (a pickup that resumes)
// carries on with what it had. Not thread-safe: the servant calls it under
// its lock. Each call adds what it made happen to `events`.
class amDeliveryJoin {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t mLive = 256;     // deliveries under way at once; more are not followed
    std::size_t mParked = 256;   // interrupted ones kept for a resume; the oldest goes
    Clock::duration mParkedFor = std::chrono::hours(1);  // how long one is kept
    Clock::duration mProgressEvery = std::chrono::milliseconds(500);  // per delivery
  };

  enum class Kind { kStarted, kProgress, kComplete, kInterrupted };

  struct Event {
    Kind mKind = Kind::kStarted;
    std::uint64_t mId = 0;          // the delivery's, the same in all its events
    std::string mRecipient;         // printable address
    std::string mFile;              // the file's key, as admitted
    nsCOMPtr<amISharedFile> mShared;
    std::uint64_t mSize = 0;        // the file's size
    std::uint64_t mDelivered = 0;   // bytes of it that went out, joined
    PRTime mBegan = 0;              // wall time of the delivery's first request
    Clock::duration mElapsed{};     // since its first request
  };

  amDeliveryJoin() = default;
  explicit amDeliveryJoin(const Limits& limits) : mLimits(limits) {}

  // A response on `connection` that sends [start, start + length) of
  // `file` (`size` bytes) to `recipient`. Answers the request's ticket for
  // Sent and Ended, 0 when it is not followed: too many deliveries under
  // way, or a request on a connection whose delivery of that file is
  // complete already (the tail of one pickup is no second one).
  std::uint64_t Admit(std::uint64_t connection, const std::string& recipient,
                      const std::string& file, amISharedFile* shared, std::uint64_t size,
                      std::uint64_t start, std::uint64_t length, Clock::time_point now,
                      PRTime wallNow, std::vector<Event>& events);
  // The first `sent` bytes of the request's body have gone out.
  void Sent(std::uint64_t ticket, std::uint64_t sent, Clock::time_point now,
            std::vector<Event>& events);
  // The request ended; `whole`: its body went out entirely.
  void Ended(std::uint64_t ticket, bool whole, Clock::time_point now, std::vector<Event>& events);
  // The connection closed.
  void Closed(std::uint64_t connection, Clock::time_point now, std::vector<Event>& events);

  std::size_t LiveCount() const { return mLive.size(); }
  std::size_t ParkedCount() const { return mParked.size(); }

 private:
  using Key = std::pair<std::string, std::string>;  // recipient, file

  struct Delivery {
    std::uint64_t mId = 0;
    Key mKey;
    nsCOMPtr<amISharedFile> mShared;
    std::uint64_t mSize = 0;
    amByteIntervals mSent;
    std::set<std::uint64_t> mConnections;  // open ones that served it
    Clock::time_point mFirst;              // its first request
    PRTime mBegan = 0;
    Clock::time_point mLastProgress;       // when a progress event last went
    Clock::time_point mParkedAt;           // while parked
  };
  struct Request {
    std::uint64_t mDelivery = 0;
    std::uint64_t mConnection = 0;
    std::uint64_t mStart = 0;
    std::uint64_t mLength = 0;
  };
  struct Connection {
    std::set<std::uint64_t> mServing;  // live deliveries it served
    std::set<Key> mCompleted;          // deliveries it served that are complete
  };

  Event EventOf(Kind kind, const Delivery& delivery, Clock::time_point now) const;
  void Credit(Delivery& delivery, std::uint64_t start, std::uint64_t end, bool ended,
              Clock::time_point now, std::vector<Event>& events);
  void Complete(Delivery& delivery, Clock::time_point now, std::vector<Event>& events);
  void Park(Delivery&& delivery, Clock::time_point now);
  void DropStaleParked(Clock::time_point now);

  Limits mLimits;
  std::uint64_t mNextId = 1;
  std::uint64_t mNextTicket = 1;
  std::map<std::uint64_t, Delivery> mLive;   // by id
  std::map<Key, std::uint64_t> mLiveByKey;   // id of the live delivery
  std::map<Key, Delivery> mParked;
  std::list<Key> mParkedOrder;               // oldest first
  std::map<std::uint64_t, Request> mRequests;  // by ticket
  std::map<std::uint64_t, Connection> mConnections;  // by the servant's id
};

#endif
