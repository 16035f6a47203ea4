#include "appcore/transfers/amTransferPersist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/transfers/amTransfer.h"
#include "platform/net/nsIPrompt.h"
#include "tests/transfers/transfer_manager_fixture.h"

namespace {

using namespace transfers_test;
using Info = amITransferInfo;

constexpr PRUint32 kStart = nsIWebProgressListener::STATE_START;
constexpr PRUint32 kStop = nsIWebProgressListener::STATE_STOP;
constexpr PRUint32 kIsRequest = nsIWebProgressListener::STATE_IS_REQUEST;
constexpr PRUint32 kIsNetwork = nsIWebProgressListener::STATE_IS_NETWORK;

// What the persist tells its listener.
struct Report {
  std::string mWhat;  // "state", "progress", "progress32", "status"
  PRUint32 mFlags = 0;
  nsresult mStatus = NS_OK;
  PRInt64 mSelf = 0, mSelfMax = 0, mTotal = 0, mTotalMax = 0;
};

class PlainListener : public nsIWebProgressListener {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnStateChange(nsIWebProgress*, nsIRequest*, PRUint32 flags, nsresult status) override {
    mReports.push_back({"state", flags, status});
    return NS_OK;
  }
  nsresult OnProgressChange(nsIWebProgress*, nsIRequest*, PRInt32 self, PRInt32 selfMax,
                            PRInt32 total, PRInt32 totalMax) override {
    mReports.push_back({"progress32", 0, NS_OK, self, selfMax, total, totalMax});
    return NS_OK;
  }
  nsresult OnLocationChange(nsIWebProgress*, nsIRequest*, nsIURI*) override { return NS_OK; }
  nsresult OnStatusChange(nsIWebProgress*, nsIRequest*, nsresult status,
                          const char16_t*) override {
    mReports.push_back({"status", 0, status});
    return NS_OK;
  }
  nsresult OnSecurityChange(nsIWebProgress*, nsIRequest*, PRUint32) override { return NS_OK; }

  std::vector<Report> mReports;

 protected:
  virtual ~PlainListener() = default;
};
NS_IMPL_ISUPPORTS(PlainListener, nsIWebProgressListener)

// A listener with 64-bit counts and a progress sink of its own, which also
// hands out a prompt.
class FullListener final : public nsIWebProgressListener2,
                           public nsIProgressEventSink,
                           public nsIPrompt {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnStateChange(nsIWebProgress*, nsIRequest*, PRUint32 flags, nsresult status) override {
    mReports.push_back({"state", flags, status});
    return NS_OK;
  }
  nsresult OnProgressChange(nsIWebProgress*, nsIRequest*, PRInt32, PRInt32, PRInt32,
                            PRInt32) override {
    mReports.push_back({"progress32"});
    return NS_OK;
  }
  nsresult OnProgressChange64(nsIWebProgress*, nsIRequest*, PRInt64 self, PRInt64 selfMax,
                              PRInt64 total, PRInt64 totalMax) override {
    mReports.push_back({"progress", 0, NS_OK, self, selfMax, total, totalMax});
    return NS_OK;
  }
  nsresult OnLocationChange(nsIWebProgress*, nsIRequest*, nsIURI*) override { return NS_OK; }
  nsresult OnStatusChange(nsIWebProgress*, nsIRequest*, nsresult status,
                          const char16_t* text) override {
    mReports.push_back({"status", 0, status});
    if (text) mStatusText = text;
    return NS_OK;
  }
  nsresult OnSecurityChange(nsIWebProgress*, nsIRequest*, PRUint32) override { return NS_OK; }
  nsresult OnProgress(nsIRequest*, nsISupports*, PRUint64, PRUint64) override {
    ++mSinkProgress;
    return NS_OK;
  }
  nsresult OnStatus(nsIRequest*, nsISupports*, nsresult, const char16_t*) override {
    ++mSinkStatus;
    return NS_OK;
  }

  std::vector<Report> mReports;
  std::u16string mStatusText;
  int mSinkProgress = 0;
  int mSinkStatus = 0;

 private:
  ~FullListener() override = default;
};
NS_IMPL_ISUPPORTS(FullListener, nsIWebProgressListener2, nsIWebProgressListener,
                  nsIProgressEventSink, nsIPrompt)

// What a write observer sees of a save.
class RecordingWriteObserver final : public amIPersistWriteObserver {
 public:
  NS_DECL_ISUPPORTS
  struct Write {
    PRUint64 mOffset;
    PRUint32 mCount;
  };
  nsresult OnSaveStart(nsIFile* file, PRUint64 offset) override {
    nsCString path;
    if (file) file->GetNativePath(path);
    mStarts.push_back({path, offset});
    mWritesBeforeStart = mWrites.size();
    return NS_OK;
  }
  nsresult OnWrite(nsIFile* file, PRUint64 offset, const char* data, PRUint32 count) override {
    EXPECT_TRUE(file);
    mWrites.push_back({offset, count});
    mBytes.append(data, count);
    return NS_OK;
  }
  std::vector<std::pair<std::string, PRUint64>> mStarts;
  std::size_t mWritesBeforeStart = 0;
  std::vector<Write> mWrites;
  std::string mBytes;

 private:
  ~RecordingWriteObserver() override = default;
};
NS_IMPL_ISUPPORTS(RecordingWriteObserver, amIPersistWriteObserver)

std::string Body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('A' + (i * 31) % 53);
  return body;
}

class TransferPersistTest : public TransferManagerTest {
 protected:
  void SetUp() override {
    TransferManagerTest::SetUp();
    mHandler->mScript->mBody = Body(5000);
    mHandler->mScript->mPieceSize = 1000;
    mPersist = new amTransferPersist();
    mListener = new FullListener();
    ASSERT_EQ(mPersist->SetProgressListener(mListener), NS_OK);
  }
  void TearDown() override {
    mPersist = nullptr;
    mListener = nullptr;
    TransferManagerTest::TearDown();
  }

  // A transfer record as the manager hands it to the persist.
  nsCOMPtr<amTransfer> Transfer(const std::string& name, PRUint32 transferred,
                                PRUint32 fileSize, const std::string& remote = {}) {
    nsCOMPtr<amTransfer> transfer = new amTransfer();
    transfer->SetURI(LocalSpec(name));
    transfer->SetLocalURL(URL(LocalSpec(name)));
    transfer->SetRemoteURL(URL(remote.empty() ? RemoteSpec(name) : remote));
    transfer->SetTransferType(Info::TYPE_DOWNLOAD);
    transfer->SetTransferred(transferred);
    transfer->SetFileSize(fileSize);
    return transfer;
  }
  PRUint32 State() {
    PRUint32 state = 0;
    mPersist->GetCurrentState(&state);
    return state;
  }
  nsresult Result() {
    nsresult result = NS_OK;
    mPersist->GetResult(&result);
    return result;
  }
  std::vector<PRUint32> StateFlags() {
    std::vector<PRUint32> flags;
    for (const Report& report : mListener->mReports) {
      if (report.mWhat == "state") flags.push_back(report.mFlags);
    }
    return flags;
  }

  nsCOMPtr<amTransferPersist> mPersist;
  nsCOMPtr<FullListener> mListener;
};

TEST_F(TransferPersistTest, AResumeAsksForTheRestAndWritesFromTheStoredOffset) {
  const std::string body = mHandler->mScript->mBody;
  // The first 1000 bytes arrived in an earlier run.
  WriteFile(mRoot / "resume.zip", body.substr(0, 1000));
  EXPECT_EQ(State(), nsIWebBrowserPersist::PERSIST_STATE_READY);
  ASSERT_EQ(mPersist->StartTransfer(Transfer("resume.zip", 1000, 5000)), NS_OK);
  EXPECT_EQ(State(), nsIWebBrowserPersist::PERSIST_STATE_SAVING);
  ASSERT_EQ(mHandler->mRecords->size(), 1u);
  const ChannelRecord& record = (*mHandler->mRecords)[0];
  EXPECT_EQ(record.mSpec, RemoteSpec("resume.zip"));
  EXPECT_EQ(record.mOffset, 1000u);
  EXPECT_EQ(record.mLength, 4000u);
  EXPECT_TRUE(record.mHadCallbacks);
  EXPECT_EQ(record.mLoadFlags, nsIRequest::LOAD_BYPASS_CACHE);
  Pump();
  EXPECT_EQ(ReadFile(mRoot / "resume.zip"), body);
  EXPECT_EQ(State(), nsIWebBrowserPersist::PERSIST_STATE_FINISHED);
  EXPECT_EQ(Result(), NS_OK);
  EXPECT_EQ(StateFlags(), (std::vector<PRUint32>{kStart | kIsRequest | kIsNetwork,
                                                 kStop | kIsRequest | kIsNetwork}));
  // Progress counts from the start of the file.
  std::vector<PRInt64> totals;
  for (const Report& report : mListener->mReports) {
    if (report.mWhat != "progress") continue;
    totals.push_back(report.mTotal);
    EXPECT_EQ(report.mTotalMax, 5000);
    EXPECT_EQ(report.mSelfMax, 4000);
    EXPECT_EQ(report.mTotal, 1000 + report.mSelf);
  }
  EXPECT_EQ(totals, (std::vector<PRInt64>{2000, 3000, 4000, 5000}));
  EXPECT_EQ(mListener->mSinkProgress, 4);
  // Done: the listener is let go.
  nsCOMPtr<nsIWebProgressListener> listener;
  mPersist->GetProgressListener(getter_AddRefs(listener));
  EXPECT_FALSE(listener);
}

TEST_F(TransferPersistTest, AFirstDownloadReplacesWhatALongerFileHeld) {
  WriteFile(mRoot / "fresh.zip", std::string(9000, 'x'));
  ASSERT_EQ(mPersist->StartTransfer(Transfer("fresh.zip", 0, 5000)), NS_OK);
  EXPECT_EQ((*mHandler->mRecords)[0].mOffset, 0u);
  EXPECT_EQ((*mHandler->mRecords)[0].mLength, 5000u);
  Pump();
  EXPECT_EQ(ReadFile(mRoot / "fresh.zip"), mHandler->mScript->mBody);
}

TEST_F(TransferPersistTest, AResumedDownloadEndsWhereItsDataEnds) {
  const std::string body = mHandler->mScript->mBody;
  // An older, longer file: its bytes past the parcel's end are not the parcel's.
  WriteFile(mRoot / "longer.zip", body.substr(0, 3000) + std::string(6000, 'x'));
  ASSERT_EQ(mPersist->StartTransfer(Transfer("longer.zip", 3000, 5000)), NS_OK);
  Pump();
  EXPECT_EQ(ReadFile(mRoot / "longer.zip"), body);
}

TEST_F(TransferPersistTest, ADownloadOfUnknownSizeAsksForEverythingAfterTheOffset) {
  ASSERT_EQ(mPersist->StartTransfer(Transfer("unknown.zip", 0, 0)), NS_OK);
  EXPECT_EQ((*mHandler->mRecords)[0].mLength, 0u);
  Pump();
  EXPECT_EQ(ReadFile(mRoot / "unknown.zip"), mHandler->mScript->mBody);
  // A count already at the size asks for no negative remainder.
  nsCOMPtr<amTransferPersist> second = new amTransferPersist();
  ASSERT_EQ(second->StartTransfer(Transfer("unknown.zip", 5000, 5000)), NS_OK);
  EXPECT_EQ((*mHandler->mRecords)[1].mOffset, 5000u);
  EXPECT_EQ((*mHandler->mRecords)[1].mLength, 0u);
}

TEST_F(TransferPersistTest, StartTransferRefusals) {
  struct Case {
    const char* mWhat;
    std::string mRemote;
    PRInt32 mType;
    std::string mLocal;  // empty: the transfer's own file
    nsresult mResult;
    PRUint32 mStateAfter;
  };
  const std::vector<Case> cases = {
      {"http", "http://servant.example/f00d/x", Info::TYPE_DOWNLOAD, "", NS_ERROR_FAILURE,
       nsIWebBrowserPersist::PERSIST_STATE_READY},
      {"torrent", "torrent://tracker.example/x", Info::TYPE_DOWNLOAD, "",
       NS_ERROR_NOT_IMPLEMENTED, nsIWebBrowserPersist::PERSIST_STATE_SAVING},
      {"upload", RemoteSpec("x.zip"), Info::TYPE_UPLOAD, "", NS_ERROR_FAILURE,
       nsIWebBrowserPersist::PERSIST_STATE_SAVING},
      // The data goes only into a local file, and one that names itself.
      {"not a file", RemoteSpec("x.zip"), Info::TYPE_DOWNLOAD, "pickup://elsewhere/f/x.zip",
       NS_ERROR_INVALID_ARG, nsIWebBrowserPersist::PERSIST_STATE_SAVING},
      {"escaped separators", RemoteSpec("x.zip"), Info::TYPE_DOWNLOAD,
       LocalSpec("sub") + "/..%2F..%2Fx.zip", NS_ERROR_INVALID_ARG,
       nsIWebBrowserPersist::PERSIST_STATE_SAVING},
      {"escaped dots", RemoteSpec("x.zip"), Info::TYPE_DOWNLOAD,
       LocalSpec("sub") + "/%2E%2E/x.zip", NS_ERROR_INVALID_ARG,
       nsIWebBrowserPersist::PERSIST_STATE_SAVING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
    nsCOMPtr<amTransfer> transfer = Transfer("x.zip", 0, 100, c.mRemote);
    transfer->SetTransferType(c.mType);
    if (!c.mLocal.empty()) transfer->SetLocalURL(URL(c.mLocal));
    EXPECT_EQ(persist->StartTransfer(transfer), c.mResult);
    PRUint32 state = 0;
    persist->GetCurrentState(&state);
    EXPECT_EQ(state, c.mStateAfter);
  }
  EXPECT_TRUE(mHandler->mRecords->empty());
  EXPECT_FALSE(fs::exists(mRoot / "x.zip"));
  EXPECT_EQ(mPersist->StartTransfer(nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<amTransfer> noRemote = new amTransfer();
  EXPECT_EQ(mPersist->StartTransfer(noRemote), NS_ERROR_FAILURE);
  // Once started, never again.
  ASSERT_EQ(mPersist->StartTransfer(Transfer("once.zip", 0, 5000)), NS_OK);
  EXPECT_EQ(mPersist->StartTransfer(Transfer("once.zip", 0, 5000)), NS_ERROR_FAILURE);
}

TEST_F(TransferPersistTest, SaveURITakesOnlyTheTransferSchemesAndLocalFiles) {
  nsCOMPtr<nsIFile> file = File(mRoot / "saved.zip");
  EXPECT_EQ(mPersist->SaveURI(nullptr, nullptr, nullptr, nullptr, nullptr, file),
            NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mPersist->SaveURI(URL(RemoteSpec("saved.zip")), nullptr, nullptr, nullptr, nullptr,
                              nullptr),
            NS_ERROR_NULL_POINTER);
  for (const char* spec : {"http://servant.example/x", "file:///etc/passwd", "ftp://x/y"}) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(mPersist->SaveURI(URL(spec), nullptr, nullptr, nullptr, nullptr, file),
              NS_ERROR_INVALID_ARG);
  }
  EXPECT_EQ(State(), nsIWebBrowserPersist::PERSIST_STATE_READY);

  // A pickup URL with its range, into an nsIFile.
  nsCOMPtr<FakePickupURL> url = new FakePickupURL();
  url->SetSpec(RemoteSpec("saved.zip"));
  url->SetOffset(0);
  ASSERT_EQ(mPersist->SaveURI(url, nullptr, nullptr, nullptr, nullptr, file), NS_OK);
  EXPECT_EQ(mPersist->SaveURI(url, nullptr, nullptr, nullptr, nullptr, file), NS_ERROR_FAILURE);
  Pump();
  EXPECT_EQ(ReadFile(mRoot / "saved.zip"), mHandler->mScript->mBody);

  // A file argument that names no local file.
  nsCOMPtr<amTransferPersist> other = new amTransferPersist();
  EXPECT_EQ(other->SaveURI(url, nullptr, nullptr, nullptr, nullptr, URL(RemoteSpec("y"))),
            NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mPersist->SaveDocument(nullptr, nullptr, nullptr, nullptr, 0, 0),
            NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(TransferPersistTest, AChannelWithNothingToLoadSavesNothing) {
  struct Case {
    nsresult mOpen;
    PRUint32 mFlags;
    nsresult mResult;
    PRUint32 mState;
  };
  const std::vector<Case> cases = {
      {NS_ERROR_NO_CONTENT, amTransferPersist::kDefaultFlags, NS_OK,
       nsIWebBrowserPersist::PERSIST_STATE_SAVING},
      // The save's only load cannot start: nothing is left to wait for.
      {NS_ERROR_CONNECTION_REFUSED, amTransferPersist::kDefaultFlags, NS_OK,
       nsIWebBrowserPersist::PERSIST_STATE_FINISHED},
      {NS_ERROR_CONNECTION_REFUSED,
       amTransferPersist::kDefaultFlags | nsIWebBrowserPersist::PERSIST_FLAGS_FAIL_ON_BROKEN_LINKS,
       NS_ERROR_FAILURE, nsIWebBrowserPersist::PERSIST_STATE_FINISHED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mOpen);
    mHandler->mScript->mOpenResult = c.mOpen;
    nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
    ASSERT_EQ(persist->SetPersistFlags(c.mFlags), NS_OK);
    EXPECT_EQ(persist->StartTransfer(Transfer("none.zip", 0, 5000)), c.mResult);
    PRUint32 state = 0;
    persist->GetCurrentState(&state);
    EXPECT_EQ(state, c.mState);
    Pump();
    EXPECT_FALSE(fs::exists(mRoot / "none.zip"));
  }
  // Its listener hears the failure as the stop of the save, after the
  // call, as a download's transfer hears a load that failed.
  mHandler->mScript->mOpenResult = NS_ERROR_MALFORMED_URI;
  {
    nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
    nsCOMPtr<FullListener> listener = new FullListener();
    ASSERT_EQ(persist->SetProgressListener(listener), NS_OK);
    EXPECT_EQ(persist->StartTransfer(Transfer("none.zip", 0, 5000)), NS_OK);
    EXPECT_TRUE(listener->mReports.empty());
    Pump();
    ASSERT_EQ(listener->mReports.size(), 1u);
    EXPECT_EQ(listener->mReports[0].mWhat, "state");
    EXPECT_EQ(listener->mReports[0].mFlags, kStop | kIsRequest | kIsNetwork);
    EXPECT_EQ(listener->mReports[0].mStatus, NS_ERROR_MALFORMED_URI);
    nsresult result = NS_OK;
    persist->GetResult(&result);
    EXPECT_EQ(result, NS_ERROR_MALFORMED_URI);
  }
  mHandler->mScript->mOpenResult = NS_OK;
  // No channel at all ends the save.
  mHandler->mNewChannelResult = NS_ERROR_UNKNOWN_PROTOCOL;
  EXPECT_EQ(mPersist->StartTransfer(Transfer("none.zip", 0, 5000)), NS_ERROR_FAILURE);
  EXPECT_EQ(State(), nsIWebBrowserPersist::PERSIST_STATE_FINISHED);
  EXPECT_EQ(Result(), NS_ERROR_FAILURE);
}

TEST_F(TransferPersistTest, CancelSaveStopsTheDownloadAndKeepsItsPart) {
  ASSERT_EQ(mPersist->StartTransfer(Transfer("part.zip", 0, 5000)), NS_OK);
  // Start and two pieces.
  for (int step = 0; step < 3; ++step) NS_ProcessPendingEvents();
  ASSERT_EQ(mPersist->CancelSave(), NS_OK);
  EXPECT_EQ(Result(), NS_BINDING_ABORTED);
  EXPECT_EQ(State(), nsIWebBrowserPersist::PERSIST_STATE_FINISHED);
  Pump();
  ASSERT_FALSE(mHandler->mChannels.empty());
  EXPECT_EQ(mHandler->mChannels[0]->mCancels, 1);
  // The stop report carries the channel's status.
  ASSERT_FALSE(mListener->mReports.empty());
  const Report& last = mListener->mReports.back();
  EXPECT_EQ(last.mWhat, "state");
  EXPECT_EQ(last.mFlags, kStop | kIsRequest);
  EXPECT_EQ(last.mStatus, NS_BINDING_ABORTED);
  // A failed download keeps its partial file for the next run.
  EXPECT_EQ(ReadFile(mRoot / "part.zip"), mHandler->mScript->mBody.substr(0, 2000));
}

TEST_F(TransferPersistTest, WithCleanUpOnFailureAFailedSaveDeletesItsFile) {
  ASSERT_EQ(mPersist->SetPersistFlags(amTransferPersist::kDefaultFlags |
                                      nsIWebBrowserPersist::PERSIST_FLAGS_CLEANUP_ON_FAILURE),
            NS_OK);
  ASSERT_EQ(mPersist->StartTransfer(Transfer("clean.zip", 0, 5000)), NS_OK);
  for (int step = 0; step < 3; ++step) NS_ProcessPendingEvents();
  ASSERT_TRUE(fs::exists(mRoot / "clean.zip"));
  ASSERT_EQ(mPersist->Cancel(NS_ERROR_NET_RESET), NS_OK);
  EXPECT_EQ(Result(), NS_ERROR_NET_RESET);
  EXPECT_FALSE(fs::exists(mRoot / "clean.zip"));
  Pump();
  EXPECT_FALSE(fs::exists(mRoot / "clean.zip"));
}

TEST_F(TransferPersistTest, AFileThatCannotBeWrittenAbortsTheSave) {
  // The folder of the local file does not exist.
  ASSERT_EQ(mPersist->StartTransfer(Transfer("missing/folder.zip", 0, 5000)), NS_OK);
  Pump();
  EXPECT_EQ(Result(), NS_BINDING_ABORTED);
  EXPECT_EQ(mHandler->mChannels[0]->mCancels, 1);
  // The listener has no interface requestor: no error status, but the stop
  // says what happened.
  const Report& last = mListener->mReports.back();
  EXPECT_EQ(last.mStatus, NS_BINDING_ABORTED);
  EXPECT_FALSE(fs::exists(mRoot / "missing"));
}

TEST_F(TransferPersistTest, AFailingLoadReachesTheListenerAsTheStopStatus) {
  mHandler->mScript->mFailAfter = 2500;
  mHandler->mScript->mReportStatusFailure = true;
  ASSERT_EQ(mPersist->StartTransfer(Transfer("broken.zip", 0, 5000)), NS_OK);
  Pump();
  std::vector<nsresult> statuses;
  for (const Report& report : mListener->mReports) {
    if (report.mWhat == "status") statuses.push_back(report.mStatus);
  }
  EXPECT_EQ(statuses, std::vector<nsresult>{NS_ERROR_NET_RESET});
  EXPECT_EQ(mListener->mSinkStatus, 1);
  EXPECT_EQ(mListener->mReports.back().mStatus, NS_ERROR_NET_RESET);
  EXPECT_EQ(ReadFile(mRoot / "broken.zip"), mHandler->mScript->mBody.substr(0, 2500));
}

TEST_F(TransferPersistTest, AListenerWithoutSixtyFourBitCountsGetsThirtyTwoBitOnes) {
  nsCOMPtr<PlainListener> plain = new PlainListener();
  ASSERT_EQ(mPersist->SetProgressListener(plain), NS_OK);
  ASSERT_EQ(mPersist->StartTransfer(Transfer("plain.zip", 1000, 5000)), NS_OK);
  Pump();
  std::vector<PRInt64> totals;
  for (const Report& report : plain->mReports) {
    if (report.mWhat == "progress32") totals.push_back(report.mTotal);
  }
  EXPECT_EQ(totals, (std::vector<PRInt64>{2000, 3000, 4000, 5000}));
}

TEST_F(TransferPersistTest, GetInterfaceAnswersItselfThenTheListenersPrompts) {
  nsCOMPtr<nsIProgressEventSink> sink;
  ASSERT_EQ(mPersist->GetInterface(NS_GET_IID(nsIProgressEventSink), getter_AddRefs(sink)),
            NS_OK);
  EXPECT_EQ(sink.get(), static_cast<nsIProgressEventSink*>(mPersist.get()));
  nsCOMPtr<nsIPrompt> prompt;
  ASSERT_EQ(mPersist->GetInterface(NS_GET_IID(nsIPrompt), getter_AddRefs(prompt)), NS_OK);
  EXPECT_EQ(prompt.get(), static_cast<nsIPrompt*>(mListener.get()));
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(mPersist->GetInterface(NS_GET_IID(nsIFile), &none), NS_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  PRUint32 flags = 0;
  mPersist->GetPersistFlags(&flags);
  EXPECT_EQ(flags, 50u);
}

TEST_F(TransferPersistTest, AWriteObserverSeesTheRunStartAndEachPieceAsOneWriteWhereItLands) {
  struct Case {
    const char* label;
    std::size_t size;
    PRUint32 transferred;  // what an earlier run left
    PRUint32 piece;        // what the channel lends at once
  };
  // A piece beyond the old 64 KiB copy buffer still goes out in one write.
  const Case cases[] = {
      {"a resumed run", 5000, 1000, 1000},
      {"pieces larger than 64 KiB", 300000, 0, 150000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string("tapped-") + std::to_string(c.size) + ".zip";
    const std::string body = Body(c.size);
    mHandler->mScript->mBody = body;
    mHandler->mScript->mPieceSize = c.piece;
    WriteFile(mRoot / name, body.substr(0, c.transferred));
    nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
    nsCOMPtr<RecordingWriteObserver> observer = new RecordingWriteObserver();
    nsCOMPtr<amIPersistWriteTap> tap = do_QueryInterface(static_cast<nsIWebBrowserPersist*>(persist));
    ASSERT_TRUE(tap);
    ASSERT_EQ(tap->SetWriteObserver(observer), NS_OK);
    ASSERT_EQ(persist->StartTransfer(Transfer(name, c.transferred, c.size)), NS_OK);
    // Told as the channel opens, before any byte.
    ASSERT_EQ(observer->mStarts.size(), 1u);
    EXPECT_EQ(observer->mStarts[0].first, (mRoot / name).string());
    EXPECT_EQ(observer->mStarts[0].second, c.transferred);
    EXPECT_EQ(observer->mWritesBeforeStart, 0u);
    Pump();
    EXPECT_EQ(ReadFile(mRoot / name), body);
    EXPECT_EQ(observer->mBytes, body.substr(c.transferred));
    ASSERT_EQ(observer->mWrites.size(), (c.size - c.transferred + c.piece - 1) / c.piece);
    PRUint64 at = c.transferred;
    for (const RecordingWriteObserver::Write& write : observer->mWrites) {
      EXPECT_EQ(write.mOffset, at);
      at += write.mCount;
    }
  }
}

TEST_F(TransferPersistTest, AStoredTorrentDownloadCannotBeStarted) {
  Added added = AddDownload("seed.zip");
  added.mLive->SetRemoteURL(URL("torrent://tracker.example/seed"));
  Advance(200);
  Advance(90000);
  ASSERT_FALSE(Manager()->IsRunning(added.mURI));
  EXPECT_EQ(Manager()->RetryTransfer(added.mURI), NS_ERROR_NOT_IMPLEMENTED);
}

}  // namespace
