/*
 * Exercises amByteIntervals, which joins byte ranges, and amDeliveryJoin, which gathers the ranges
 * sent to a recipient over several connections into one delivery. The fixture keeps the order the
 * join expects: Admit yields a ticket, Sent and Ended report on that ticket, and Closed reports on
 * the connection. Events are appended to a vector that lasts for the whole test, so the counts are
 * running totals. Time is handed in as a value, so no test has to sleep.
 */
#include "siblings/servant/amDeliveryJoin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = amDeliveryJoin::Kind;
using Event = amDeliveryJoin::Event;
using Clock = amDeliveryJoin::Clock;

TEST(ByteIntervalsTest, JoinsOverlapsOnce) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::uint64_t covered;
    std::size_t runs;
  };
  // Ranges are half open, so {0, 10} is ten bytes and touches {10, 20}. In "bridging", 5..25
  // closes the gap between 0..10 and 20..30 and leaves one run of 30. A reversed range such as {7,
  // 3} must add nothing; subtracting its ends unsigned would give a huge length.
  const Case cases[] = {
      {"disjoint", {{0, 10}, {20, 30}}, 20, 2},
      {"overlapping", {{0, 10}, {5, 15}}, 15, 1},
      {"touching", {{0, 10}, {10, 20}}, 20, 1},
      {"contained", {{0, 100}, {10, 20}}, 100, 1},
      {"containing", {{10, 20}, {30, 40}, {0, 100}}, 100, 1},
      {"bridging", {{0, 10}, {20, 30}, {5, 25}}, 30, 1},
      {"in any order", {{20, 30}, {0, 10}, {10, 20}}, 30, 1},
      {"again", {{0, 10}, {0, 10}}, 10, 1},
      {"empty", {{5, 5}, {7, 3}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    amByteIntervals sent;
    for (const auto& [start, end] : c.ranges) sent.Add(start, end);
    EXPECT_EQ(sent.Covered(), c.covered);
    EXPECT_EQ(sent.Runs(), c.runs);
  }
}

TEST(ByteIntervalsTest, ScatteredBytesBeyondTheBoundAreNotCounted) {
  amByteIntervals sent;
  // The ranges are 0..1, 2..3, 4..5 and so on: one byte each with a gap of one, so none can join
  // another and each needs a run of its own. The last ten find no room.
  for (std::uint64_t i = 0; i < amByteIntervals::kMaxRuns + 10; ++i) sent.Add(2 * i, 2 * i + 1);
  EXPECT_EQ(sent.Runs(), amByteIntervals::kMaxRuns);
  EXPECT_EQ(sent.Covered(), amByteIntervals::kMaxRuns);
  // What joins runs already kept still counts.
  sent.Add(0, 2 * amByteIntervals::kMaxRuns);
  // The range swallows the kept runs and fills the gaps between them, so kMaxRuns single bytes
  // become one run of twice that many.
  EXPECT_EQ(sent.Runs(), 1u);
  EXPECT_EQ(sent.Covered(), 2 * amByteIntervals::kMaxRuns);
}

// The join as the servant drives it, on a clock the test moves.
class DeliveryJoinTest : public ::testing::Test {
 protected:
  // Deliveries admitted through the fixture have this size, so a test is complete once its ranges
  // cover 0..999.
  static constexpr std::uint64_t kSize = 1000;

  // Returns the ticket, or 0 when the join refuses the range. The 1234 comes back as mBegan in the
  // events.
  std::uint64_t Admit(std::uint64_t connection, const std::string& recipient,
                      std::uint64_t start, std::uint64_t length,
                      const std::string& file = "folder/parcel.parc") {
    return mJoin.Admit(connection, recipient, file, nullptr, kSize, start, length, mNow, 1234,
                       mEvents);
  }
  // A whole range answered on a connection: admitted, handed over, ended.
  void Serve(std::uint64_t connection, const std::string& recipient, std::uint64_t start,
             std::uint64_t length) {
    const std::uint64_t ticket = Admit(connection, recipient, start, length);
    ASSERT_NE(ticket, 0u);
    // Only half the length is reported here. The rest counts because Ended is told that the range
    // succeeded.
    mJoin.Sent(ticket, length / 2, Tick(), mEvents);
    mJoin.Ended(ticket, true, Tick(), mEvents);
  }
  Clock::time_point Tick() { return mNow += std::chrono::milliseconds(100); }
  std::vector<Kind> Kinds() const {
    std::vector<Kind> kinds;
    for (const Event& event : mEvents) kinds.push_back(event.mKind);
    return kinds;
  }
  std::size_t Count(Kind kind) const {
    std::size_t count = 0;
    for (const Event& event : mEvents) count += event.mKind == kind;
    return count;
  }
  // The pointer leads into mEvents, so a later call that appends an event may leave it dangling.
  // Copy the event if it is needed after that.
  const Event* Last(Kind kind) const {
    for (auto it = mEvents.rbegin(); it != mEvents.rend(); ++it) {
      if (it->mKind == kind) return &*it;
    }
    return nullptr;
  }

  amDeliveryJoin mJoin;
  Clock::time_point mNow = Clock::now();
  std::vector<Event> mEvents;
};

TEST_F(DeliveryJoinTest, OverlappingRangesOverSeveralStreamsCompleteOnceWhenAllIsOut) {
  // Four connections of one recipient, ranges out of order and overlapping
  // (a retried segment), and a second recipient meanwhile.
  Serve(1, "198.18.0.7", 0, 300);
  Serve(2, "198.18.0.7", 500, 300);
  Serve(9, "198.18.0.8", 0, 400);
  // Bytes 250..299 and 500..549 go out a second time here. Covered bytes count, not lengths: the
  // recipient now has 0..799, and the last 200 make 1000, though the four lengths add up to 1100.
  Serve(3, "198.18.0.7", 250, 300);
  EXPECT_EQ(Count(Kind::kComplete), 0u) << "800..999 has not gone out";
  Serve(4, "198.18.0.7", 800, 200);
  ASSERT_EQ(Count(Kind::kComplete), 1u);
  const Event* done = Last(Kind::kComplete);
  EXPECT_EQ(done->mRecipient, "198.18.0.7");
  EXPECT_EQ(done->mDelivered, kSize);
  EXPECT_EQ(done->mSize, kSize);
  EXPECT_EQ(done->mBegan, 1234);
  EXPECT_GT(done->mElapsed.count(), 0);
  EXPECT_EQ(Count(Kind::kStarted), 2u) << "one per recipient";
  EXPECT_EQ(mEvents.front().mKind, Kind::kStarted);
  EXPECT_EQ(mJoin.LiveCount(), 1u) << "the finished one left; the other goes on";

  // Closing the finished one's connections afterwards interrupts nothing.
  for (std::uint64_t connection : {1, 2, 3, 4}) mJoin.Closed(connection, Tick(), mEvents);
  EXPECT_EQ(Count(Kind::kInterrupted), 0u);
}

TEST_F(DeliveryJoinTest, ARecipientThatStopsEarlyIsInterruptedAndCarriesOnWhenItComesBack) {
  const std::uint64_t first = Admit(1, "2001:db8::7", 0, 600);
  const std::uint64_t second = Admit(2, "2001:db8::7", 600, 400);
  mJoin.Sent(first, 450, Tick(), mEvents);
  // The second range counts in full, 400 bytes, without any Sent report, since it ended well.
  mJoin.Ended(second, true, Tick(), mEvents);
  // The first connection breaks off: only what was handed over counts.
  mJoin.Ended(first, false, Tick(), mEvents);
  mJoin.Closed(1, Tick(), mEvents);
  EXPECT_EQ(Count(Kind::kInterrupted), 0u) << "a connection of it is still open";
  mJoin.Closed(2, Tick(), mEvents);
  ASSERT_EQ(Count(Kind::kInterrupted), 1u);
  EXPECT_EQ(Count(Kind::kComplete), 0u);
  // A copy, because the Serve below appends to mEvents.
  const Event stopped = *Last(Kind::kInterrupted);
  // 450 bytes reported by Sent on the broken range plus the 400 of the finished one.
  EXPECT_EQ(stopped.mDelivered, 850u);
  EXPECT_EQ(mJoin.LiveCount(), 0u);
  EXPECT_EQ(mJoin.ParkedCount(), 1u);

  // The pickup resumes from where its file ends: the same delivery goes on.
  Serve(5, "2001:db8::7", 450, 150);
  // The 150 bytes from 450 on fill the hole before 600, and with the 850 kept from before they
  // make 1000.
  ASSERT_EQ(Count(Kind::kComplete), 1u);
  EXPECT_EQ(Last(Kind::kComplete)->mId, stopped.mId);
  EXPECT_EQ(Last(Kind::kStarted)->mId, stopped.mId);
  EXPECT_EQ(mJoin.ParkedCount(), 0u);
}

TEST_F(DeliveryJoinTest, ATailOnAFinishedConnectionIsNoNewPickupButANewConnectionIs) {
  Serve(1, "127.0.0.1", 0, kSize);
  ASSERT_EQ(Count(Kind::kComplete), 1u);
  EXPECT_EQ(Admit(1, "127.0.0.1", 500, 500), 0u) << "the rest of the same pickup";
  // Another pickup from the same machine opens connections of its own.
  Serve(2, "127.0.0.1", 0, kSize);
  EXPECT_EQ(Count(Kind::kComplete), 2u);
  EXPECT_EQ(Count(Kind::kStarted), 2u);
  // The front event is the start of the first delivery and the back one belongs to the second, so
  // the two have separate ids.
  EXPECT_NE(mEvents.front().mId, mEvents.back().mId);
}

TEST_F(DeliveryJoinTest, ProgressIsReportedAtABoundedRate) {
  const std::uint64_t ticket = Admit(1, "10.0.0.1", 0, kSize);
  for (std::uint64_t sent = 1; sent < 100; ++sent) mJoin.Sent(ticket, sent, mNow, mEvents);
  EXPECT_EQ(Count(Kind::kProgress), 0u) << "all within one moment";
  // Sent takes the running total of its range, not an increment: after the reports of 1 to 99, a
  // report of 200 means 200 bytes delivered.
  mJoin.Sent(ticket, 200, mNow + std::chrono::seconds(1), mEvents);
  EXPECT_EQ(Count(Kind::kProgress), 1u);
  EXPECT_EQ(Last(Kind::kProgress)->mDelivered, 200u);
}

TEST_F(DeliveryJoinTest, DeliveriesKeptAreBounded) {
  amDeliveryJoin::Limits limits;
  limits.mLive = 3;
  limits.mParked = 2;
  // A join of its own, as the fixture's one runs with the default limits.
  amDeliveryJoin join(limits);
  std::vector<Event> events;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    EXPECT_NE(join.Admit(i, "10.0.0." + std::to_string(i), "f", nullptr, 10, 0, 10, mNow, 0,
                         events),
              0u);
  }
  EXPECT_EQ(join.Admit(4, "10.0.0.4", "f", nullptr, 10, 0, 10, mNow, 0, events), 0u)
      << "no room for a fourth recipient at once";
  // Nothing was sent or ended, yet closing still parks each delivery: three go into room for two.
  for (std::uint64_t i = 1; i <= 3; ++i) join.Closed(i, mNow, events);
  EXPECT_EQ(join.LiveCount(), 0u);
  EXPECT_EQ(join.ParkedCount(), 2u) << "the oldest interrupted one went";
  // A parked one is forgotten after a while.
  join.Admit(5, "10.0.0.5", "f", nullptr, 10, 0, 10, mNow + std::chrono::hours(2), 0, events);
  // ParkedCount takes no time, so the forgetting happened inside Admit, which was told a moment
  // two hours later.
  EXPECT_EQ(join.ParkedCount(), 0u);
}

}  // namespace
