#include "appcore/transfers/amTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "appcore/transfers/amITransferProgressListener.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsICancelable.h"
#include "tests/transfers/transfer_manager_fixture.h"

namespace {

using namespace transfers_test;
using Info = amITransferInfo;

// Start and stop reports carry the request flag too, as they would for a single request.
constexpr PRUint32 kStartFlags = nsIWebProgressListener::STATE_START |
                                 nsIWebProgressListener::STATE_IS_REQUEST;
constexpr PRUint32 kStopFlags = nsIWebProgressListener::STATE_STOP |
                                nsIWebProgressListener::STATE_IS_REQUEST;

// A request that counts how it was suspended and resumed.
class FakeRequest final : public nsIRequest {
 public:
  NS_DECL_ISUPPORTS
  nsresult GetName(nsACString& name) override {
    name = "fake";
    return NS_OK;
  }
  nsresult IsPending(bool* pending) override {
    *pending = true;
    return NS_OK;
  }
  nsresult GetStatus(nsresult* status) override {
    *status = NS_OK;
    return NS_OK;
  }
  nsresult Cancel(nsresult) override { return NS_OK; }
  nsresult Suspend() override {
    // Counting, rather than setting a flag, lets a test see a repeated pause that reaches the
    // request twice.
    ++mSuspends;
    return NS_OK;
  }
  nsresult Resume() override {
    ++mResumes;
    return NS_OK;
  }
  nsresult GetLoadGroup(nsISupports** group) override {
    *group = nullptr;
    return NS_OK;
  }
  nsresult SetLoadGroup(nsISupports*) override { return NS_OK; }
  nsresult GetLoadFlags(std::uint32_t* flags) override {
    *flags = 0;
    return NS_OK;
  }
  nsresult SetLoadFlags(std::uint32_t) override { return NS_OK; }
  int mSuspends = 0;
  int mResumes = 0;

 private:
  ~FakeRequest() override = default;
};
NS_IMPL_ISUPPORTS(FakeRequest, nsIRequest)

// The user interface's listener: notes each call, its transfer, and
// whether it came inside a call of the test.
class RecordingListener final : public amITransferProgressListener {
 public:
  NS_DECL_ISUPPORTS
  struct Call {
    // The transfer is kept as a bare pointer for identity checks only; no reference is taken.
    std::string mWhat;
    amITransfer* mTransfer;
    PRInt64 mCurTotal = 0;
    bool mInside;
  };
  nsresult OnStateChange(nsIWebProgress*, nsIRequest*, PRUint32 flags, nsresult,
                         amITransfer* transfer) override {
    // Any state change without the start flag is noted as a stop. The inside flag is read at the
    // moment of the call, which is what tells a direct call from a posted one.
    mCalls.push_back({flags & nsIWebProgressListener::STATE_START ? "start" : "stop", transfer, 0,
                      *mInside});
    return NS_OK;
  }
  nsresult OnProgressChange(nsIWebProgress*, nsIRequest*, PRInt64, PRInt64, PRInt64 curTotal,
                            PRInt64, amITransfer* transfer) override {
    mCalls.push_back({"progress", transfer, curTotal, *mInside});
    return NS_OK;
  }
  nsresult OnStatusChange(nsIWebProgress*, nsIRequest*, nsresult, const char16_t*,
                          amITransfer* transfer) override {
    mCalls.push_back({"status", transfer, 0, *mInside});
    return NS_OK;
  }
  nsresult OnLocationChange(nsIWebProgress*, nsIRequest*, nsIURI*,
                            amITransfer* transfer) override {
    mCalls.push_back({"location", transfer, 0, *mInside});
    return NS_OK;
  }
  nsresult OnSecurityChange(nsIWebProgress*, nsIRequest*, PRUint32,
                            amITransfer* transfer) override {
    mCalls.push_back({"security", transfer, 0, *mInside});
    return NS_OK;
  }
  // Keeps the address of the test's flag, not its value, so the flag has to outlive every call to
  // this listener.
  explicit RecordingListener(const bool* inside) : mInside(inside) {}
  std::vector<Call> mCalls;

 private:
  ~RecordingListener() override = default;
  const bool* mInside;
};
NS_IMPL_ISUPPORTS(RecordingListener, amITransferProgressListener)

class TransferTest : public TransferManagerTest {
 protected:
  // A download added and looked up: status 2, its servant found.
  Added StartedDownload(const std::string& name) {
    // Goes from new to resolving after 200 ms, then lets the locator answer to reach started. No
    // start report is sent, so the watchdog is still armed when this returns.
    Added added = AddDownload(name);
    Advance(200);
    EXPECT_EQ(added.mLive->Status(), Info::STATUS_RESOLVING);
    EXPECT_EQ(mLocator->Answer(), NS_OK);
    EXPECT_EQ(added.mLive->Status(), Info::STATUS_STARTED);
    return added;
  }
  // Moves a started download's data: status 3.
  void Moving(const Added& added, PRInt64 current, PRInt64 total) {
    // The same figures serve as the request's own and as the overall progress. The report also
    // hands the transfer the request that pausing and resuming later act on.
    added.mLive->OnProgressChange64(nullptr, mRequest, current, total, current, total);
  }

  nsCOMPtr<FakeRequest> mRequest = new FakeRequest();
};

TEST_F(TransferTest, ALookupThatNeverAnswersEndsNotFound) {
  // The watchdog runs twice: after 200 ms it turns new into resolving, and after another 90,000 ms
  // it gives up on the lookup. Both limits are tested one millisecond short and then exactly.
  Added added = AddDownload("lost.zip");
  Pump();
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_NEW);
  Advance(199);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_NEW);
  Advance(1);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_RESOLVING);
  EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_RESOLVING);
  Advance(89999);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_RESOLVING);
  Advance(1);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_NOTFOUND);
  // The delay starts at 10,000 ms and is tripled by the first back-off, giving 30,000.
  EXPECT_EQ(added.mLive->RetryDelay(), 30000u);
  EXPECT_EQ(added.mLive->RetryTime(), NS_Now() + 30 * kSecond);
  // Giving up also cancels the pending lookup, exactly once.
  EXPECT_EQ(mLocator->mCalls.back().mLookup->mCancels, 1);
  EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_NOTFOUND);
  EXPECT_FALSE(Manager()->IsRunning(added.mURI));
  EXPECT_EQ(Words(added.mURI), (std::vector<std::string>{"resolving", "notfound"}));
}

TEST_F(TransferTest, AFoundServantWithoutDataFailsAfterNinetySeconds) {
  Added added = StartedDownload("quiet.zip");
  // A found servant ends the lookup, so it is cancelled already at this point and not when the
  // transfer fails.
  EXPECT_EQ(mLocator->mCalls.back().mLookup->mCancels, 1);
  EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_STARTED);
  Advance(89999);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_STARTED);
  Advance(1);
  // Silence after the servant was found counts as failed, while silence during the lookup counts
  // as not found. The first retry delay is the same for both.
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_FAILED);
  EXPECT_EQ(added.mLive->RetryDelay(), 30000u);
  EXPECT_EQ(Words(added.mURI), (std::vector<std::string>{"resolving", "started", "failed"}));
}

TEST_F(TransferTest, AnAnswerWithoutAHandleOnlyStopsTheWatchdog) {
  Added added = AddDownload("nohandle.zip");
  Advance(200);
  ASSERT_EQ(mLocator->Answer(false), NS_OK);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_RESOLVING);
  // The lookup stays open, since an answer without a handle doesn't settle it.
  EXPECT_EQ(mLocator->mCalls.back().mLookup->mCancels, 0);
  // Not re-armed in status 1: no "notfound" comes.
  Advance(90000);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_RESOLVING);
  EXPECT_EQ(added.mLive->OnServantLookup(nullptr, nullptr, 0, NS_OK), NS_ERROR_NULL_POINTER);
}

TEST_F(TransferTest, AStartBeforeTheFirstWatchdogSkipsResolving) {
  Added added = AddDownload("quick.zip");
  // No time has passed yet, so this start arrives before the 200 ms watchdog could fire and the
  // resolving state is never entered.
  added.mLive->OnStateChange(nullptr, mRequest, kStartFlags, NS_OK);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_STARTED);
  PRTime started = 0;
  added.mLive->GetStarted(&started);
  EXPECT_EQ(started, kNow);
  // The lookup ended and the watchdog was cancelled.
  EXPECT_EQ(mLocator->mCalls.back().mLookup->mCancels, 1);
  // Both watchdog periods go by without effect, which shows that the start report left no timer
  // behind.
  Advance(200);
  Advance(90000);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_STARTED);
  EXPECT_EQ(Words(added.mURI), std::vector<std::string>{"started"});
}

TEST_F(TransferTest, AWatchdogThatFiresWhileDataMovesFailsTheTransfer) {
  Added added = StartedDownload("stalled.zip");
  // Only data is reported here, with no start. Progress doesn't cancel the watchdog armed earlier,
  // so it still fires after its 90 seconds.
  Moving(added, 10, 100);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_DOWNLOADING);
  Advance(90000);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_FAILED);
  EXPECT_FALSE(Manager()->IsRunning(added.mURI));
}

TEST_F(TransferTest, TheStopDecidesBetweenCompleteAndFailed) {
  struct Case {
    const char* mName;
    int mMoveTo;           // 0: stay new; 2: servant found; 1: its data flow started; 3: data moving
    PRUint32 mFileSize;    // set before the stop
    PRUint32 mTransferred;
    nsresult mStatus;
    PRInt32 mStatusAfter;
    // The notification word is listed apart from the status because the two can differ: in the
    // started-ok case the word is failed while the transfer stays started and running.
    const char* mWord;
    bool mStillRunning;
  };
  const std::vector<Case> cases = {
      {"new-ok.zip", 0, 0, 0, NS_OK, Info::STATUS_COMPLETE, "complete", false},
      {"moving-ok.zip", 3, 100, 100, NS_OK, Info::STATUS_COMPLETE, "complete", false},
      {"moving-fail.zip", 3, 100, 40, NS_ERROR_NET_RESET, Info::STATUS_FAILED, "failed", false},
      {"started-ok.zip", 2, 100, 0, NS_OK, Info::STATUS_STARTED, "failed", true},
      {"started-whole.zip", 2, 100, 100, NS_OK, Info::STATUS_COMPLETE, "complete", false},
      // A flow that starts, then fails before any data (the servant refuses
      // the connection): nothing else would end it, its start cancelled
      // the watchdog.
      {"started-fail.zip", 2, 100, 0, NS_ERROR_CONNECTION_REFUSED, Info::STATUS_FAILED, "failed",
       false},
      {"flowing-fail.zip", 1, 100, 0, NS_ERROR_CONNECTION_REFUSED, Info::STATUS_FAILED, "failed",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    Added added = c.mMoveTo == 0 ? AddDownload(c.mName) : StartedDownload(c.mName);
    // Data moves only in case 3. In case 1 a start report is sent instead, which leaves the status
    // at started but cancels the watchdog.
    if (c.mMoveTo == 3) Moving(added, c.mTransferred, c.mFileSize);
    if (c.mMoveTo == 1) {
      added.mLive->OnStateChange(nullptr, mRequest, kStartFlags, NS_OK);
      ASSERT_EQ(added.mLive->Status(), Info::STATUS_STARTED);
    }
    // Set directly because most cases never report progress. In the started state these two
    // numbers decide a clean stop: 100 of 100 completes, 0 of 100 does not.
    added.mLive->SetFileSize(c.mFileSize);
    added.mLive->SetTransferred(c.mTransferred);
    Pump();
    // Throws away the words heard during preparation, so that the stop has to account for the
    // single word expected below.
    Words();
    added.mLive->OnStateChange(nullptr, mRequest, kStopFlags, c.mStatus);
    EXPECT_EQ(added.mLive->Status(), c.mStatusAfter);
    EXPECT_EQ(Manager()->IsRunning(added.mURI), c.mStillRunning);
    Pump();
    EXPECT_EQ(Words(added.mURI), std::vector<std::string>{c.mWord});
    if (c.mStatusAfter == Info::STATUS_COMPLETE) {
      // Completion reads as 100 percent even for new-ok.zip, whose size and transferred count are
      // both zero and which would otherwise have no percentage.
      PRInt32 percent = 0;
      added.mLive->GetPercentComplete(&percent);
      EXPECT_EQ(percent, 100);
      EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_COMPLETE);
      nsCOMPtr<amITransfer> found;
      // The manager forgets a completed transfer, but the test's own reference keeps the object
      // usable.
      EXPECT_EQ(Manager()->GetTransfer(added.mURI, getter_AddRefs(found)), NS_ERROR_FAILURE);
    }
    if (c.mStatusAfter == Info::STATUS_FAILED) {
      EXPECT_EQ(added.mLive->RetryDelay(), 30000u);
    }
  }
}

TEST_F(TransferTest, ACancelledTransferStaysCancelled) {
  Added added = StartedDownload("cancelled.zip");
  Moving(added, 10, 100);
  // Cancelling happens while data is moving, so the data mover can still send reports afterwards,
  // as the test then does.
  ASSERT_EQ(Manager()->CancelTransfer(added.mURI), NS_OK);
  Pump();
  Words();
  // The data mover's last reports: a late start changes nothing, the stop
  // is reported as failed.
  added.mLive->OnStateChange(nullptr, mRequest, kStartFlags, NS_OK);
  added.mLive->OnStateChange(nullptr, mRequest, kStopFlags, NS_BINDING_ABORTED);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_CANCELED);
  Pump();
  // Observers hear failed for the aborted stop, yet neither the live nor the stored status leaves
  // cancelled.
  EXPECT_EQ(Words(added.mURI), std::vector<std::string>{"failed"});
  EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_CANCELED);
}

TEST_F(TransferTest, ThePercentageRoundsAndIsMinusOneWithoutATotal) {
  struct Case {
    PRInt64 mCurrent;
    PRInt64 mTotal;
    PRInt32 mPercent;
  };
  // 2 of 3 is 66.7 and must give 67, which cutting off the fraction would not. A total of zero or
  // less means unknown and gives -1, while 0 of 10 is a real zero. The first report also fixes the
  // file size at 200, so 33 for 1 of 3 shows that the percentage uses the reported total and not
  // the kept size.
  const std::vector<Case> cases = {{50, 200, 25}, {1, 3, 33},    {2, 3, 67}, {0, 0, -1},
                                   {5, -1, -1},   {200, 200, 100}, {0, 10, 0}};
  Added added = StartedDownload("percent.zip");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mCurrent) + "/" + std::to_string(c.mTotal));
    Moving(added, c.mCurrent, c.mTotal);
    // An arbitrary value outside the possible results, so a getter that writes nothing fails the
    // check.
    PRInt32 percent = 12345;
    added.mLive->GetPercentComplete(&percent);
    EXPECT_EQ(percent, c.mPercent);
  }
}

TEST_F(TransferTest, ProgressTakesTheLowBitsAndSetsAnUnknownSize) {
  Added added = StartedDownload("big.zip");
  // Both values lie above 32 bits. Their low halves are 7 and 100, and those are what the 32-bit
  // fields keep.
  const PRInt64 current = (PRInt64{1} << 32) + 7;
  const PRInt64 total = (PRInt64{1} << 32) + 100;
  Moving(added, current, total);
  PRUint32 transferred = 0;
  PRUint32 size = 0;
  added.mLive->GetTransferred(&transferred);
  added.mLive->GetFileSize(&size);
  EXPECT_EQ(transferred, 7u);
  EXPECT_EQ(size, 100u);
  PRInt64 totalSize = 0;
  added.mLive->GetTotalSize(&totalSize);
  // The total size is 64 bits wide in the interface but comes from the 32-bit file size, so the
  // upper half is gone here too.
  EXPECT_EQ(totalSize, 100);
  // A known size is kept.
  added.mLive->SetFileSize(5000);
  Moving(added, 10, 20);
  added.mLive->GetFileSize(&size);
  EXPECT_EQ(size, 5000u);
  // The first report of a run moves the store on.
  EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_DOWNLOADING);
  Pump();
  const std::vector<std::string> words = Words(added.mURI);
  // There were two progress reports, but the change to downloading is announced once.
  EXPECT_EQ(std::count(words.begin(), words.end(), "transferring"), 1);
}

TEST_F(TransferTest, BackOffGrowsThreefoldUpToItsCap) {
  Added added = AddDownload("backoff.zip");
  struct Case {
    PRUint32 mCap;
    std::vector<PRUint32> mDelays;
  };
  // From 10,000 ms each step multiplies by three until the cap replaces the product: 810,000 times
  // three is 2,430,000, which exceeds the failure cap of 1,200,000 but not the not-found cap,
  // where the next product, 7,290,000, becomes 3,600,000. The repeated last entry checks that the
  // delay stays at the cap.
  const std::vector<Case> cases = {
      {amTransfer::kFailureDelayCap, {30000, 90000, 270000, 810000, 1200000, 1200000}},
      {amTransfer::kNotFoundDelayCap, {30000, 90000, 270000, 810000, 2430000, 3600000, 3600000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mCap);
    // Both caps are tried on one transfer, so the delay left by the previous case has to be reset
    // first.
    added.mLive->ResetRetry();
    EXPECT_EQ(added.mLive->RetryDelay(), 10000u);
    EXPECT_EQ(added.mLive->RetryTime(), NS_Now() + 10 * kSecond);
    for (PRUint32 delay : c.mDelays) {
      added.mLive->BackOff(amTransfer::kBackOffFactor, c.mCap);
      EXPECT_EQ(added.mLive->RetryDelay(), delay);
      // Delays are in milliseconds but retry times are in microseconds, counted from the moment of
      // the back-off.
      EXPECT_EQ(added.mLive->RetryTime(), NS_Now() + delay * PR_USEC_PER_MSEC);
    }
  }
}

TEST_F(TransferTest, ThreeFailuresWithoutAStartLeaveTwoHundredSeventySeconds) {
  Added added = AddDownload("thrice.zip");
  for (int failure = 0; failure < 3; ++failure) {
    SCOPED_TRACE(failure);
    // An error reported as a status is enough to fail the transfer; no stop report is needed.
    // Nothing resets the delay between rounds, so it grows from 10,000 to 30,000, 90,000 and
    // 270,000.
    added.mLive->OnStatusChange(nullptr, mRequest, NS_ERROR_CONNECTION_REFUSED, u"refused");
    EXPECT_EQ(added.mLive->Status(), Info::STATUS_FAILED);
    // The watchdog the failed run had armed does not back off again.
    Advance(90000);
  }
  EXPECT_EQ(added.mLive->RetryDelay(), 270000u);
  Pump();
  std::vector<std::string> failures;
  for (const Heard& heard : mRecorder->mHeard) {
    if (heard.mWord == "failed") {
      failures.push_back(heard.mWord);
      // The text of the status report reaches the observers as the data of the notification.
      EXPECT_EQ(heard.mData, u"refused");
    }
  }
  EXPECT_EQ(failures.size(), 3u);
  // A success status is not a failure.
  Added fine = AddDownload("fine.zip");
  fine.mLive->OnStatusChange(nullptr, mRequest, NS_OK, u"connecting");
  EXPECT_EQ(fine.mLive->Status(), Info::STATUS_NEW);
}

TEST_F(TransferTest, ARestartedTransferMovesThroughItsOwnRows) {
  // A restart as the manager makes it: status 10, a new lookup and
  // watchdog. The steps then are those of the locator, the watchdog and the
  // data flow, in the order each row names.
  struct Case {
    const char* mName;
    std::function<void(const Added&)> mSteps;
    PRInt32 mStatusAfter;
    std::vector<std::string> mWords;
    bool mStillRunning;
    PRUint32 mRetryDelay;  // checked when not 0
  };
  const std::vector<Case> cases = {
      {"10-watchdog-11.zip", [this](const Added&) { Advance(200); },
       Info::STATUS_RESTARTING, {"restarting"}, true, 0},
      {"11-found-12.zip",
       [this](const Added&) {
         Advance(200);
         ASSERT_EQ(mLocator->Answer(), NS_OK);
       },
       Info::STATUS_RESTARTED, {"restarting", "restarted"}, true, 0},
      // Found, then no data within the phase's 90 s.
      {"12-quiet-6.zip",
       [this](const Added&) {
         Advance(200);
         ASSERT_EQ(mLocator->Answer(), NS_OK);
         Advance(90000);
       },
       Info::STATUS_FAILED, {"restarting", "restarted", "failed"}, false, 30000},
      {"11-start-12.zip",
       [this](const Added& added) {
         Advance(200);
         added.mLive->OnStateChange(nullptr, mRequest, kStartFlags, NS_OK);
         // The start ended the lookup and the watchdog: 90 s later nothing.
         Advance(90000);
       },
       Info::STATUS_RESTARTED, {"restarting", "restarted"}, true, 0},
      {"11-watchdog-9.zip",
       [this](const Added&) {
         Advance(200);
         Advance(90000);
       },
       Info::STATUS_NOTFOUND, {"restarting", "notfound"}, false, 30000},
      // The locator answers before the first watchdog, which stops it; then
      // the load reports that it could not even be opened: no start, only a
      // failed stop. Nothing else would ever end this run.
      {"10-unopened-6.zip",
       [this](const Added& added) {
         ASSERT_EQ(mLocator->Answer(), NS_OK);
         added.mLive->OnStateChange(nullptr, nullptr, kStopFlags, NS_ERROR_MALFORMED_URI);
         Advance(200);
         Advance(90000);
       },
       Info::STATUS_FAILED, {"failed"}, false, 30000},
      // A locator slower than the first watchdog: the same load's failed
      // stop comes while the lookup is under way.
      {"11-unopened-6.zip",
       [this](const Added& added) {
         Advance(200);
         added.mLive->OnStateChange(nullptr, nullptr, kStopFlags, NS_ERROR_MALFORMED_URI);
         Advance(90000);
       },
       Info::STATUS_FAILED, {"restarting", "failed"}, false, 30000},
      // The file was whole already: the range at its end is refused (416)
      // after the flow's start.
      {"whole-416-5.zip",
       [this](const Added& added) {
         added.mLive->SetFileSize(100);
         added.mLive->SetTransferred(100);
         added.mLive->OnStateChange(nullptr, mRequest, kStartFlags, NS_OK);
         added.mLive->OnStateChange(nullptr, mRequest, kStopFlags, NS_ERROR_NET_RESET);
       },
       Info::STATUS_COMPLETE, {"started", "complete"}, false, 0},
      // Not whole: the same refusal is a failure.
      {"short-416-6.zip",
       [this](const Added& added) {
         added.mLive->SetFileSize(100);
         added.mLive->SetTransferred(99);
         added.mLive->OnStateChange(nullptr, mRequest, kStartFlags, NS_OK);
         added.mLive->OnStateChange(nullptr, mRequest, kStopFlags, NS_ERROR_NET_RESET);
       },
       Info::STATUS_FAILED, {"started", "failed"}, false, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    Added added = AddDownload(c.mName);
    added.mLive->SetStatusNumber(Info::STATUS_RESTART_PENDING);
    ASSERT_EQ(added.mLive->Start(), NS_OK);
    Pump();
    Words();
    c.mSteps(added);
    Pump();
    EXPECT_EQ(added.mLive->Status(), c.mStatusAfter);
    EXPECT_EQ(StoredStatus(added.mURI), c.mStatusAfter);
    EXPECT_EQ(Words(added.mURI), c.mWords);
    EXPECT_EQ(Manager()->IsRunning(added.mURI), c.mStillRunning);
    if (c.mRetryDelay != 0) {
      EXPECT_EQ(added.mLive->RetryDelay(), c.mRetryDelay);
    }
  }
}

TEST_F(TransferTest, FailedRunsThatStartedBackOffAndOnlyDataResetsTheDelay) {
  // A servant that refuses every connection, in the real channel's order:
  // each run's flow starts, then stops with the failure. The scan restarts
  // the transfer whenever its retry time has come.
  mHandler->mScript->mFailAfter = 0;
  mHandler->mScript->mFailStatus = NS_ERROR_CONNECTION_REFUSED;
  Network(true);
  nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
  Added added = AddDownload("refused.zip", {}, persist);
  ASSERT_EQ(persist->StartTransfer(added.mLive), NS_OK);
  Pump();
  const std::vector<PRUint32> delays = {30000, 90000, 270000, 810000, 1200000, 1200000};
  for (std::size_t run = 0; run < delays.size(); ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(added.mLive->Status(), Info::STATUS_FAILED);
    EXPECT_EQ(added.mLive->RetryDelay(), delays[run]);
    EXPECT_EQ(added.mLive->RetryTime(), NS_Now() + delays[run] * PR_USEC_PER_MSEC);
    const std::size_t opened = mHandler->mRecords->size();
    Advance(delays[run] - 1000);
    EXPECT_EQ(mHandler->mRecords->size(), opened) << "retried before its time";
    Advance(1000);
    ASSERT_EQ(mHandler->mRecords->size(), opened + 1) << "not retried when its time came";
  }
  // A run that receives data before it fails backs off from the start again.
  mHandler->mScript->mBody = std::string(100, 'd');
  mHandler->mScript->mFailAfter = 40;
  mHandler->mScript->mFailStatus = NS_ERROR_NET_RESET;
  const std::size_t opened = mHandler->mRecords->size();
  Advance(1200000);
  ASSERT_EQ(mHandler->mRecords->size(), opened + 1);
  ASSERT_EQ(added.mLive->Status(), Info::STATUS_FAILED);
  EXPECT_EQ(added.mLive->RetryDelay(), 30000u);
}

TEST_F(TransferTest, ProgressReachesTheListenerAndTheObserversAtTheirRates) {
  bool inside = false;
  nsCOMPtr<RecordingListener> listener = new RecordingListener(&inside);
  ASSERT_EQ(Manager()->SetListener(listener), NS_OK);
  Added added = StartedDownload("rates.zip");
  Pump();
  Words();
  struct Case {
    PRTime mAfter;  // ms since the previous report
    bool mListener;
    bool mNotification;
  };
  // The listener is served at most every 500 ms and the observers every 2000 ms, each counted from
  // its own last delivery. The reports fall at 0, 300, 499, 500, 999, 1000, 2000, 3999 and 4000
  // ms. At 3999 the observers are one millisecond early, and at 4000 they are due while the
  // listener was served just before.
  const std::vector<Case> cases = {
      {0, true, true},    {300, false, false}, {199, false, false}, {1, true, false},
      {499, false, false}, {1, true, false},   {1000, true, true},  {1999, true, false},
      {1, false, true},
  };
  PRInt64 current = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mAfter);
    // Moves the clock without pumping, so nothing else runs between the time change and the
    // report.
    NS_AdvanceClock(c.mAfter * PR_USEC_PER_MSEC);
    listener->mCalls.clear();
    inside = true;
    // The byte count rises with each report, so the value the listener gets identifies the report
    // it belongs to.
    Moving(added, ++current, 1000);
    inside = false;
    // Nothing is called inside the report: the proxy posts it.
    EXPECT_TRUE(listener->mCalls.empty());
    Pump();
    const std::vector<std::string> words = Words(added.mURI);
    const long progress = std::count(words.begin(), words.end(), "progresschange");
    EXPECT_EQ(progress, c.mNotification ? 1 : 0);
    // Fatal on a mismatch, because the checks below read the first call and would run past the end
    // of an empty list.
    ASSERT_EQ(listener->mCalls.size(), c.mListener ? 1u : 0u);
    if (c.mListener) {
      EXPECT_EQ(listener->mCalls[0].mWhat, "progress");
      EXPECT_EQ(listener->mCalls[0].mCurTotal, current);
      EXPECT_EQ(listener->mCalls[0].mTransfer, added.mTransfer.get());
      EXPECT_FALSE(listener->mCalls[0].mInside);
    }
  }
}

TEST_F(TransferTest, TheListenerHearsStatesLocationsAndSecurityButNoStatus) {
  bool inside = false;
  nsCOMPtr<RecordingListener> listener = new RecordingListener(&inside);
  ASSERT_EQ(Manager()->SetListener(listener), NS_OK);
  nsCOMPtr<amITransferProgressListener> held;
  ASSERT_EQ(Manager()->GetListener(getter_AddRefs(held)), NS_OK);
  // The manager gives back its own wrapper and not the listener that was set. The wrapper is what
  // delays the calls until the loop is pumped.
  EXPECT_NE(held.get(), static_cast<amITransferProgressListener*>(listener.get()));
  Added added = AddDownload("calls.zip");
  inside = true;
  added.mLive->OnStateChange(nullptr, mRequest, kStartFlags, NS_OK);
  added.mLive->OnLocationChange(nullptr, mRequest, URL("pickup://elsewhere/x"));
  added.mLive->OnSecurityChange(nullptr, mRequest, 4);
  added.mLive->OnStatusChange(nullptr, mRequest, NS_OK, u"fine");
  added.mLive->OnStateChange(nullptr, mRequest, kStopFlags, NS_OK);
  inside = false;
  // All five reports were made with the flag set, so a call made directly would already be in the
  // list.
  EXPECT_TRUE(listener->mCalls.empty());
  Pump();
  std::vector<std::string> what;
  for (const auto& call : listener->mCalls) {
    what.push_back(call.mWhat);
    EXPECT_EQ(call.mTransfer, added.mTransfer.get());
    EXPECT_FALSE(call.mInside);
  }
  // The posted calls keep the order of the reports, and the status report between security and
  // stop is left out.
  EXPECT_EQ(what, (std::vector<std::string>{"start", "location", "security", "stop"}));
  // Cleared, it hears nothing more.
  ASSERT_EQ(Manager()->SetListener(nullptr), NS_OK);
  // Emptied after the listener is removed, so anything found at the end must have come from the
  // second transfer.
  listener->mCalls.clear();
  Added other = AddDownload("quiet.zip");
  other.mLive->OnStateChange(nullptr, mRequest, kStartFlags, NS_OK);
  Pump();
  EXPECT_TRUE(listener->mCalls.empty());
}

TEST_F(TransferTest, PauseAndResumeGoThroughTheRequest) {
  Added added = StartedDownload("pause.zip");
  // Needed before pausing, since this report gives the transfer a request to suspend.
  Moving(added, 10, 100);
  ASSERT_EQ(Manager()->PauseTransfer(added.mURI), NS_OK);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_PAUSED);
  EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_PAUSED);
  ASSERT_EQ(Manager()->PauseTransfer(added.mURI), NS_OK);
  // The second pause succeeds but does not reach the request. Suspends and resumes have to
  // balance, so a doubled one would leave the request stopped after a single resume.
  EXPECT_EQ(mRequest->mSuspends, 1);
  ASSERT_EQ(Manager()->ResumeTransfer(added.mURI), NS_OK);
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_DOWNLOADING);
  EXPECT_EQ(StoredStatus(added.mURI), Info::STATUS_DOWNLOADING);
  ASSERT_EQ(Manager()->ResumeTransfer(added.mURI), NS_OK);
  EXPECT_EQ(mRequest->mResumes, 1);
}

TEST_F(TransferTest, ItReadsAsADownload) {
  // Any object will do as MIME information here, because the test only checks that the same
  // pointer comes back.
  nsCOMPtr<nsISupports> mime = new FakeRequest();
  nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
  Added added;
  added.mURI = LocalSpec("read.zip");
  // Added directly and not through AddDownload, because this test needs its own MIME object,
  // persist and display name.
  ASSERT_EQ(Manager()->AddTransfer(URL(RemoteSpec("read.zip")), URL(added.mURI),
                                   Info::TYPE_DOWNLOAD, "", u"Read me", mime, persist,
                                   getter_AddRefs(added.mTransfer)),
            NS_OK);
  added.mLive = static_cast<amTransfer*>(added.mTransfer.get());
  amITransfer* t = added.mTransfer;
  nsCOMPtr<nsILocalFile> file;
  ASSERT_EQ(t->GetTargetFile(getter_AddRefs(file)), NS_OK);
  nsCString path;
  file->GetNativePath(path);
  // The target address is a file URL, and the file made from it has to carry the matching native
  // path.
  EXPECT_EQ(path, (mRoot / "read.zip").string());
  nsCOMPtr<nsIURI> uri;
  t->GetSource(getter_AddRefs(uri));
  EXPECT_EQ(Spec(uri), RemoteSpec("read.zip"));
  t->GetTarget(getter_AddRefs(uri));
  EXPECT_EQ(Spec(uri), added.mURI);
  nsString name;
  t->GetDisplayName(name);
  EXPECT_EQ(name, u"Read me");
  PRInt64 time = 0;
  t->GetStartTime(&time);
  EXPECT_EQ(time, kNow);
  nsCOMPtr<nsISupports> mimeBack;
  t->GetMIMEInfo(getter_AddRefs(mimeBack));
  EXPECT_EQ(mimeBack.get(), mime.get());
  nsCOMPtr<nsICancelable> cancelable;
  ASSERT_EQ(t->GetCancelable(getter_AddRefs(cancelable)), NS_OK);
  EXPECT_EQ(cancelable.get(), static_cast<nsICancelable*>(persist.get()));
  nsCOMPtr<nsIWebBrowserPersist> persistBack;
  t->GetPersist(getter_AddRefs(persistBack));
  EXPECT_EQ(persistBack.get(), static_cast<nsIWebBrowserPersist*>(persist.get()));
  // The persist reports to the transfer.
  nsCOMPtr<nsIWebProgressListener> heard;
  persist->GetProgressListener(getter_AddRefs(heard));
  // Adding the transfer also made it the persist's progress listener, with no further call by the
  // test.
  EXPECT_EQ(heard.get(), static_cast<nsIWebProgressListener*>(t));
  PRInt16 type = 0;
  t->GetTransferType(&type);
  EXPECT_EQ(type, Info::TYPE_DOWNLOAD);
  // The values go in through 32-bit setters and are read back below through the 64-bit getters of
  // the transfer interface.
  added.mLive->SetFileSize(5000);
  added.mLive->SetTransferred(1234);
  PRInt64 amount = 0;
  t->GetAmountTransferred(&amount);
  EXPECT_EQ(amount, 1234);
  t->GetSize(&amount);
  EXPECT_EQ(amount, 5000);
  // A live transfer gets its addresses from the manager when it is added. Initialising through
  // this interface is something the proxy supports and the transfer itself refuses.
  EXPECT_EQ(t->Init(nullptr, nullptr, u"", nullptr, 0, nullptr, nullptr),
            NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(t->InitTransfer(nullptr, nullptr, "", u"", nullptr, nullptr),
            NS_ERROR_NOT_IMPLEMENTED);
  for (nsresult rv : {t->GetPercentComplete(nullptr), t->GetAmountTransferred(nullptr),
                      t->GetSize(nullptr), t->GetSource(nullptr), t->GetTarget(nullptr),
                      t->GetCancelable(nullptr), t->GetStartTime(nullptr),
                      t->GetMIMEInfo(nullptr), t->GetStatus(static_cast<PRInt16*>(nullptr)),
                      t->GetResumeOffset(nullptr), t->GetTotalSize(nullptr),
                      t->GetRetryTime(nullptr), t->GetPersist(nullptr)}) {
    EXPECT_EQ(rv, NS_ERROR_NULL_POINTER);
  }
  // Without a persist there is nothing to cancel.
  Added bare = AddDownload("bare.zip");
  EXPECT_EQ(bare.mTransfer->GetCancelable(getter_AddRefs(cancelable)), NS_ERROR_FAILURE);
}

TEST_F(TransferTest, StartFailuresLeaveTheTransferUntouched) {
  // No remote URL: no lookup, no watchdog.
  nsCOMPtr<amTransfer> detached = new amTransfer();
  // This transfer was never added to the manager and has no addresses, so starting it fails before
  // any lookup is made.
  EXPECT_EQ(detached->Start(), NS_ERROR_FAILURE);
  // A locator that refuses: the transfer is still added, and waits.
  mLocator->mFailWith = NS_ERROR_UNEXPECTED;
  Added added = AddDownload("refused.zip");
  // The refused lookup does not undo the addition, so the manager still counts the transfer as
  // running.
  EXPECT_TRUE(Manager()->IsRunning(added.mURI));
  Advance(200);
  Advance(90000);
  // Both watchdog periods have passed and the status is still new, so the failed start armed no
  // timer.
  EXPECT_EQ(added.mLive->Status(), Info::STATUS_NEW);
  // The timer callback insists on being given its timer.
  EXPECT_EQ(added.mLive->Notify(nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
