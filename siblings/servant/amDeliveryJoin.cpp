/*
 * Tracks which bytes of a file have reached a recipient and turns that into started, progress,
 * complete and interrupted events. Admit finds, resumes or makes the delivery and hands out a
 * ticket; Sent and Ended look the ticket up and pass its byte range to Credit, which calls
 * Complete once the whole size is covered. Closed parks a delivery that has lost its last
 * connection, and a later Admit takes it back. The maps refer to one another by id, key and
 * ticket, so code that removes an entry must clear its references too.
 */
#include "siblings/servant/amDeliveryJoin.h"

#include <algorithm>

// Replaces the runs the new range overlaps or touches with one. With runs [0,100) and [200,300),
// adding [100,200) takes in both: mCovered drops by 200, then grows by 300, and one run [0,300) is
// left.
void amByteIntervals::Add(std::uint64_t start, std::uint64_t end) {
  if (end <= start) return;
  // The first run that ends at or after `start` may touch the new one;
  // every run from there that starts at or before `end` is merged in.
  auto it = mRuns.upper_bound(start);
  if (it != mRuns.begin()) {
    auto before = std::prev(it);
    if (before->second >= start) it = before;
  }
  std::uint64_t mergedStart = start;
  std::uint64_t mergedEnd = end;
  auto first = it;
  std::size_t merged = 0;
  // Comparing with `end` rather than mergedEnd is enough: runs never touch, so when one reaches
  // past `end`, the next starts later still.
  while (it != mRuns.end() && it->first <= end) {
    mergedStart = std::min(mergedStart, it->first);
    mergedEnd = std::max(mergedEnd, it->second);
    ++it;
    ++merged;
  }
  // A merge puts one run in the place of one or more, so it is let through even at the cap.
  if (merged == 0 && mRuns.size() >= kMaxRuns) return;
  for (auto drop = first; drop != it; ++drop) mCovered -= drop->second - drop->first;
  mRuns.erase(first, it);
  mRuns.emplace(mergedStart, mergedEnd);
  mCovered += mergedEnd - mergedStart;
}

amDeliveryJoin::Event amDeliveryJoin::EventOf(Kind kind, const Delivery& delivery,
                                              Clock::time_point now) const {
  Event event;
  event.mKind = kind;
  event.mId = delivery.mId;
  event.mRecipient = delivery.mKey.first;
  event.mFile = delivery.mKey.second;
  event.mShared = delivery.mShared;
  event.mSize = delivery.mSize;
  event.mDelivered = std::min(delivery.mSent.Covered(), delivery.mSize);
  event.mBegan = delivery.mBegan;
  // mFirst survives parking, so the time spent parked counts as elapsed.
  event.mElapsed = now - delivery.mFirst;
  return event;
}

// Park appends with the current time, so the front is the oldest and the first entry still fresh
// ends the search.
void amDeliveryJoin::DropStaleParked(Clock::time_point now) {
  while (!mParkedOrder.empty()) {
    auto found = mParked.find(mParkedOrder.front());
    if (found != mParked.end() && now - found->second.mParkedAt < mLimits.mParkedFor) break;
    if (found != mParked.end()) mParked.erase(found);
    mParkedOrder.pop_front();
  }
}

std::uint64_t amDeliveryJoin::Admit(std::uint64_t connection, const std::string& recipient,
                                    const std::string& file, amISharedFile* shared,
                                    std::uint64_t size, std::uint64_t start, std::uint64_t length,
                                    Clock::time_point now, PRTime wallNow,
                                    std::vector<Event>& events) {
  DropStaleParked(now);
  const Key key(recipient, file);
  Connection& served = mConnections[connection];
  if (served.mCompleted.count(key)) return 0;
  std::uint64_t id = 0;
  if (auto live = mLiveByKey.find(key); live != mLiveByKey.end()) {
    id = live->second;
  } else {
    if (mLive.size() >= mLimits.mLive) {
      // The lookup above may have just created this entry; an empty one is not left behind for a
      // request that is not followed.
      if (served.mServing.empty() && served.mCompleted.empty()) mConnections.erase(connection);
      return 0;
    }
    Delivery delivery;
    // A resumed delivery keeps its id, first request time and sent bytes, so its started event can
    // already report bytes delivered.
    if (auto parked = mParked.find(key); parked != mParked.end()) {
      delivery = std::move(parked->second);
      mParked.erase(parked);
      mParkedOrder.remove(key);
    } else {
      delivery.mId = mNextId++;
      delivery.mKey = key;
      delivery.mShared = shared;
      delivery.mSize = size;
      delivery.mFirst = now;
      delivery.mBegan = wallNow;
    }
    delivery.mShared = shared;
    // A file that changed size since is another file: its bytes do not add up.
    if (delivery.mSize != size) {
      delivery.mSize = size;
      delivery.mSent = amByteIntervals();
    }
    delivery.mLastProgress = now;
    id = delivery.mId;
    mLiveByKey[key] = id;
    auto placed = mLive.emplace(id, std::move(delivery)).first;
    events.push_back(EventOf(Kind::kStarted, placed->second, now));
  }
  Delivery& delivery = mLive[id];
  delivery.mConnections.insert(connection);
  served.mServing.insert(id);
  // Tickets count from 1, so 0 matches no request, and Sent and Ended ignore it.
  const std::uint64_t ticket = mNextTicket++;
  mRequests[ticket] = Request{id, connection, start, length};
  return ticket;
}

void amDeliveryJoin::Credit(Delivery& delivery, std::uint64_t start, std::uint64_t end,
                            bool ended, Clock::time_point now, std::vector<Event>& events) {
  const std::uint64_t before = delivery.mSent.Covered();
  // Sent reports a running total, so the same bytes come in again and again; the intervals count
  // them once. A range that starts past the file's size becomes empty here and is ignored.
  delivery.mSent.Add(start, std::min(end, delivery.mSize));
  // An empty file has gone out whole once one answer for it ended whole.
  const bool whole = delivery.mSize == 0 ? ended : delivery.mSent.Covered() >= delivery.mSize;
  // Complete destroys `delivery`, so nothing may touch it afterwards.
  if (whole) return Complete(delivery, now, events);
  if (delivery.mSent.Covered() != before && now - delivery.mLastProgress >= mLimits.mProgressEvery) {
    delivery.mLastProgress = now;
    events.push_back(EventOf(Kind::kProgress, delivery, now));
  }
}

void amDeliveryJoin::Sent(std::uint64_t ticket, std::uint64_t sent, Clock::time_point now,
                          std::vector<Event>& events) {
  auto request = mRequests.find(ticket);
  if (request == mRequests.end()) return;
  auto delivery = mLive.find(request->second.mDelivery);
  if (delivery == mLive.end()) return;
  const std::uint64_t start = request->second.mStart;
  const std::uint64_t end = start + std::min(sent, request->second.mLength);
  Credit(delivery->second, start, end, false, now, events);
}

void amDeliveryJoin::Ended(std::uint64_t ticket, bool whole, Clock::time_point now,
                           std::vector<Event>& events) {
  auto request = mRequests.find(ticket);
  if (request == mRequests.end()) return;
  // Copied because the erase below destroys the request. An answer cut short adds nothing here,
  // but what Sent credited earlier stays.
  const Request ended = request->second;
  mRequests.erase(request);
  auto delivery = mLive.find(ended.mDelivery);
  if (delivery == mLive.end() || !whole) return;
  Credit(delivery->second, ended.mStart, ended.mStart + ended.mLength, true, now, events);
}

void amDeliveryJoin::Complete(Delivery& delivery, Clock::time_point now,
                              std::vector<Event>& events) {
  events.push_back(EventOf(Kind::kComplete, delivery, now));
  // Id and key are copied because they are still needed to clear the other maps, while `delivery`
  // itself lives in mLive.
  const std::uint64_t id = delivery.mId;
  const Key key = delivery.mKey;
  for (std::uint64_t connection : delivery.mConnections) {
    auto served = mConnections.find(connection);
    if (served == mConnections.end()) continue;
    served->second.mServing.erase(id);
    served->second.mCompleted.insert(key);
  }
  // Other requests for this delivery may still be running; with their tickets gone, their later
  // Sent and Ended calls do nothing.
  for (auto it = mRequests.begin(); it != mRequests.end();) {
    it = it->second.mDelivery == id ? mRequests.erase(it) : std::next(it);
  }
  mLiveByKey.erase(key);
  mLive.erase(id);  // `delivery` goes with it
}

void amDeliveryJoin::Park(Delivery&& delivery, Clock::time_point now) {
  delivery.mConnections.clear();
  delivery.mParkedAt = now;
  const Key key = delivery.mKey;
  // Makes room by dropping the oldest entry, whose progress is lost: that recipient's next request
  // starts a new delivery under a new id.
  if (mParked.size() >= mLimits.mParked && !mParkedOrder.empty()) {
    mParked.erase(mParkedOrder.front());
    mParkedOrder.pop_front();
  }
  if (mLimits.mParked == 0) return;
  mParked[key] = std::move(delivery);
  mParkedOrder.push_back(key);
}

void amDeliveryJoin::Closed(std::uint64_t connection, Clock::time_point now,
                            std::vector<Event>& events) {
  auto served = mConnections.find(connection);
  if (served == mConnections.end()) return;
  // Taken out first, because erasing the connection destroys its set.
  const std::set<std::uint64_t> serving = std::move(served->second.mServing);
  mConnections.erase(served);
  for (auto it = mRequests.begin(); it != mRequests.end();) {
    it = it->second.mConnection == connection ? mRequests.erase(it) : std::next(it);
  }
  for (std::uint64_t id : serving) {
    auto delivery = mLive.find(id);
    if (delivery == mLive.end()) continue;
    delivery->second.mConnections.erase(connection);
    if (!delivery->second.mConnections.empty()) continue;
    // The recipient has no connection left for it: it went away before
    // the whole file had gone out.
    events.push_back(EventOf(Kind::kInterrupted, delivery->second, now));
    // The key must be used before the move below empties the delivery.
    mLiveByKey.erase(delivery->second.mKey);
    Delivery parked = std::move(delivery->second);
    mLive.erase(delivery);
    Park(std::move(parked), now);
  }
}
