/*
 * A test opens a load by asking FakePickupHandler for a URI and then a channel, which files a
 * ChannelRecord when made and fills in its range and flags as it is used. AsyncOpen cuts the
 * requested range out of the scripted body, and from then on Post queues one Step at a time, each
 * making at most one move and queuing the next. Handler and channels share one ChannelScript and
 * one list of records through shared pointers. The script is consulted at each step, so a test can
 * change how a running load ends, but the body is copied at AsyncOpen.
 */
#ifndef TESTS_TRANSFERS_PICKUP_FAKES_H
#define TESTS_TRANSFERS_PICKUP_FAKES_H

// A stand-in for the "pickup" scheme: the pickup URL (a standard URL with a
// byte range) and a protocol handler whose channels serve a scripted body
// in the platform's usual order: start, data in pieces with progress, stop.
// Each step is its own event on the main loop, so a test pumps the loop to
// move the download on, and may suspend, cancel or stall it in between.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsIChannel.h"
#include "platform/net/nsIInterfaceRequestor.h"
#include "platform/net/nsIProgressEventSink.h"
#include "platform/net/nsIProtocolHandler.h"
#include "platform/net/nsIStreamListener.h"
#include "platform/net/nsMemoryInputStream.h"
#include "platform/net/nsNetCID.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/pickup/amIPickupURL.h"

namespace transfers_test {

// A pickup URL: a standard URL inside, the byte range beside it.
class FakePickupURL final : public amIPickupURL {
 public:
  NS_DECL_ISUPPORTS
  FakePickupURL() : mURL(do_CreateInstance(NS_STANDARDURL_CONTRACTID)) {}

  nsresult GetOffset(PRUint32* offset) override {
    *offset = mOffset;
    return NS_OK;
  }
  nsresult SetOffset(PRUint32 offset) override {
    mOffset = offset;
    return NS_OK;
  }
  nsresult GetLength(PRUint32* length) override {
    *length = mLength;
    return NS_OK;
  }
  nsresult SetLength(PRUint32 length) override {
    mLength = length;
    return NS_OK;
  }

  // From here down the calls go straight to the inner URL. The byte range is not part of the spec,
  // so SetSpec leaves it alone and GetSpec does not show it.
  nsresult GetSpec(nsACString& v) override { return mURL->GetSpec(v); }
  nsresult SetSpec(const nsACString& v) override { return mURL->SetSpec(v); }
  nsresult GetPrePath(nsACString& v) override { return mURL->GetPrePath(v); }
  nsresult GetScheme(nsACString& v) override { return mURL->GetScheme(v); }
  nsresult SetScheme(const nsACString& v) override { return mURL->SetScheme(v); }
  nsresult GetUserPass(nsACString& v) override { return mURL->GetUserPass(v); }
  nsresult SetUserPass(const nsACString& v) override { return mURL->SetUserPass(v); }
  nsresult GetUsername(nsACString& v) override { return mURL->GetUsername(v); }
  nsresult SetUsername(const nsACString& v) override { return mURL->SetUsername(v); }
  nsresult GetPassword(nsACString& v) override { return mURL->GetPassword(v); }
  nsresult SetPassword(const nsACString& v) override { return mURL->SetPassword(v); }
  nsresult GetHostPort(nsACString& v) override { return mURL->GetHostPort(v); }
  nsresult SetHostPort(const nsACString& v) override { return mURL->SetHostPort(v); }
  nsresult GetHost(nsACString& v) override { return mURL->GetHost(v); }
  nsresult SetHost(const nsACString& v) override { return mURL->SetHost(v); }
  nsresult GetPort(std::int32_t* v) override { return mURL->GetPort(v); }
  nsresult SetPort(std::int32_t v) override { return mURL->SetPort(v); }
  nsresult GetPath(nsACString& v) override { return mURL->GetPath(v); }
  nsresult SetPath(const nsACString& v) override { return mURL->SetPath(v); }
  nsresult Equals(nsIURI* other, bool* result) override { return mURL->Equals(other, result); }
  nsresult SchemeIs(const char* scheme, bool* result) override {
    return mURL->SchemeIs(scheme, result);
  }
  nsresult Clone(nsIURI** result) override { return mURL->Clone(result); }
  nsresult Resolve(const nsACString& relative, nsACString& result) override {
    return mURL->Resolve(relative, result);
  }
  nsresult GetAsciiSpec(nsACString& v) override { return mURL->GetAsciiSpec(v); }
  nsresult GetAsciiHost(nsACString& v) override { return mURL->GetAsciiHost(v); }
  nsresult GetOriginCharset(nsACString& v) override { return mURL->GetOriginCharset(v); }
  nsresult GetFilePath(nsACString& v) override { return mURL->GetFilePath(v); }
  nsresult SetFilePath(const nsACString& v) override { return mURL->SetFilePath(v); }
  nsresult GetParam(nsACString& v) override { return mURL->GetParam(v); }
  nsresult SetParam(const nsACString& v) override { return mURL->SetParam(v); }
  nsresult GetQuery(nsACString& v) override { return mURL->GetQuery(v); }
  nsresult SetQuery(const nsACString& v) override { return mURL->SetQuery(v); }
  nsresult GetRef(nsACString& v) override { return mURL->GetRef(v); }
  nsresult SetRef(const nsACString& v) override { return mURL->SetRef(v); }
  nsresult GetDirectory(nsACString& v) override { return mURL->GetDirectory(v); }
  nsresult SetDirectory(const nsACString& v) override { return mURL->SetDirectory(v); }
  nsresult GetFileName(nsACString& v) override { return mURL->GetFileName(v); }
  nsresult SetFileName(const nsACString& v) override { return mURL->SetFileName(v); }
  nsresult GetFileBaseName(nsACString& v) override { return mURL->GetFileBaseName(v); }
  nsresult SetFileBaseName(const nsACString& v) override { return mURL->SetFileBaseName(v); }
  nsresult GetFileExtension(nsACString& v) override { return mURL->GetFileExtension(v); }
  nsresult SetFileExtension(const nsACString& v) override { return mURL->SetFileExtension(v); }
  nsresult GetCommonBaseSpec(nsIURI* other, nsACString& result) override {
    return mURL->GetCommonBaseSpec(other, result);
  }
  nsresult GetRelativeSpec(nsIURI* other, nsACString& result) override {
    return mURL->GetRelativeSpec(other, result);
  }

  // Has the shape of a factory function, so the URL can be registered under a contract ID. The
  // local pointer holds the object during QueryInterface: on success the caller's reference keeps
  // it alive, and if the interface is refused the object goes away here.
  static nsresult Create(nsISupports* outer, const nsIID& iid, void** result) {
    if (outer) return NS_ERROR_NO_AGGREGATION;
    nsCOMPtr<FakePickupURL> url = new FakePickupURL();
    return url->QueryInterface(iid, result);
  }

 private:
  ~FakePickupURL() override = default;
  nsCOMPtr<nsIURL> mURL;
  PRUint32 mOffset = 0;
  // Zero means up to the end of the body, so a URL whose range was never set asks for the whole
  // file.
  PRUint32 mLength = 0;
};
// The channel finds the range by querying its nsIURI for amIPickupURL, so that interface has to
// stay in this list.
NS_IMPL_ISUPPORTS(FakePickupURL, amIPickupURL, nsIURL, nsIURI)

// What the channels of the fake servant do.
struct ChannelScript {
  std::string mBody;                       // the whole file the servant has
  // Must be above zero: an empty piece would never bring the load nearer its end.
  PRUint32 mPieceSize = 16;                // bytes per OnDataAvailable
  nsresult mOpenResult = NS_OK;            // AsyncOpen's answer
  // Counts bytes delivered by this channel, not a position in the file. Zero fails straight after
  // the start; a value equal to the range's size still fails, since this is tested before the
  // normal end; a larger one is never reached and the load succeeds.
  std::optional<PRUint32> mFailAfter;      // stop with mFailStatus after this many bytes
  nsresult mFailStatus = NS_ERROR_NET_RESET;
  bool mStallAfterStart = false;           // start, then deliver nothing until Continue
  bool mReportStatusFailure = false;       // OnStatus(failure) instead of a failing stop
};

// What the fake servant saw of each channel.
struct ChannelRecord {
  std::string mSpec;
  PRUint32 mOffset = 0;
  PRUint32 mLength = 0;
  bool mOpened = false;
  bool mHadCallbacks = false;
  PRUint32 mLoadFlags = 0;
};

// The load is a small state machine: mOpened, mStartSent and mStopped only ever go from false to
// true, so a channel serves one load. mStatus keeps the first failure, whether it came from
// Cancel, from the listener or from the script, and that is what the listener gets in
// OnStopRequest.
class FakePickupChannel final : public nsIChannel {
 public:
  NS_DECL_ISUPPORTS

  FakePickupChannel(nsIURI* uri, std::shared_ptr<ChannelScript> script,
                    std::shared_ptr<std::vector<ChannelRecord>> records)
      : mURI(uri), mOriginalURI(uri), mScript(std::move(script)), mRecords(std::move(records)) {
    mInput = new nsMemoryInputStream();
    nsCString spec;
    uri->GetSpec(spec);
    // The record is made with the channel, not with the load, so a channel that is never opened
    // still shows up, with mOpened false.
    mRecords->push_back({spec});
    // An index is kept instead of a pointer because later channels push to the same vector, which
    // may move its elements.
    mIndex = mRecords->size() - 1;
  }

  // nsIRequest
  nsresult GetName(nsACString& name) override { return mURI->GetSpec(name); }
  // True from a successful AsyncOpen until Stop, and so also while the load is suspended, stalled
  // or cancelled but not yet stopped.
  nsresult IsPending(bool* pending) override {
    *pending = mOpened && !mStopped;
    return NS_OK;
  }
  nsresult GetStatus(nsresult* status) override {
    *status = mStatus;
    return NS_OK;
  }
  // Only marks the load as failed; the listener hears of it from a later event, never from inside
  // this call. A success code is refused because it could not mark a failure. Cancelling before
  // AsyncOpen is remembered: the later load sends its start and then stops with this status.
  nsresult Cancel(nsresult status) override {
    if (NS_SUCCEEDED(status)) return NS_ERROR_INVALID_ARG;
    // The first failure stands, so a repeated or late cancel succeeds without changing the status
    // or the count.
    if (mStopped || NS_FAILED(mStatus)) return NS_OK;
    mStatus = status;
    ++mCancels;
    // The stop still comes, later; a stalled or suspended load wakes for it.
    mSuspends = 0;
    // If an event is already queued, Post adds nothing and that event finds the failed status.
    if (mOpened) Post();
    return NS_OK;
  }
  // Suspends nest and are only counted here; an event already queued still runs, and Step holds
  // the data back. OnStartRequest is not held back, as Step sends it before looking at the count.
  nsresult Suspend() override {
    ++mSuspends;
    ++mSuspendCalls;
    return NS_OK;
  }
  nsresult Resume() override {
    // Cancel sets the count to zero, so a Resume that was owed from before the cancel ends up
    // here.
    if (mSuspends == 0) return NS_ERROR_UNEXPECTED;
    // Only the Resume that matches the first Suspend restarts the load: after two Suspends, the
    // first Resume leaves the count at 1 and posts nothing.
    if (--mSuspends == 0) Post();
    return NS_OK;
  }
  nsresult GetLoadGroup(nsISupports** group) override {
    *group = nullptr;
    return NS_OK;
  }
  // Load group, owner, content type, charset and length can be set without error, but the values
  // are dropped and the getters keep their fixed or computed answers.
  nsresult SetLoadGroup(nsISupports*) override { return NS_OK; }
  nsresult GetLoadFlags(std::uint32_t* flags) override {
    *flags = mLoadFlags;
    return NS_OK;
  }
  nsresult SetLoadFlags(std::uint32_t flags) override {
    mLoadFlags = flags;
    (*mRecords)[mIndex].mLoadFlags = flags;
    return NS_OK;
  }
  // nsIChannel
  nsresult GetOriginalURI(nsIURI** uri) override {
    *uri = nsCOMPtr<nsIURI>(mOriginalURI).forget();
    return NS_OK;
  }
  nsresult SetOriginalURI(nsIURI* uri) override {
    if (!uri) return NS_ERROR_NULL_POINTER;
    mOriginalURI = uri;
    return NS_OK;
  }
  nsresult GetURI(nsIURI** uri) override {
    *uri = nsCOMPtr<nsIURI>(mURI).forget();
    return NS_OK;
  }
  nsresult GetOwner(nsISupports** owner) override {
    *owner = nullptr;
    return NS_OK;
  }
  nsresult SetOwner(nsISupports*) override { return NS_OK; }
  nsresult GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) override {
    *callbacks = nsCOMPtr<nsIInterfaceRequestor>(mCallbacks).forget();
    return NS_OK;
  }
  nsresult SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) override {
    // The record follows the latest call, so setting null turns mHadCallbacks back to false. Stop
    // drops mCallbacks directly and leaves the record as it was.
    mCallbacks = callbacks;
    (*mRecords)[mIndex].mHadCallbacks = callbacks != nullptr;
    return NS_OK;
  }
  nsresult GetSecurityInfo(nsISupports** info) override {
    *info = nullptr;
    return NS_OK;
  }
  nsresult GetContentType(nsACString& type) override {
    type = "application/octet-stream";
    return NS_OK;
  }
  nsresult SetContentType(const nsACString&) override { return NS_OK; }
  nsresult GetContentCharset(nsACString& charset) override {
    charset.clear();
    return NS_OK;
  }
  nsresult SetContentCharset(const nsACString&) override { return NS_OK; }
  // The size of the requested range, not of the whole body; it is 0 until AsyncOpen has filled
  // mData.
  nsresult GetContentLength(PRInt64* length) override {
    *length = static_cast<PRInt64>(mData.size());
    return NS_OK;
  }
  nsresult SetContentLength(PRInt64) override { return NS_OK; }
  nsresult Open(nsIInputStream**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult AsyncOpen(nsIStreamListener* listener, nsISupports* context) override {
    if (!listener) return NS_ERROR_NULL_POINTER;
    if (mOpened) return NS_ERROR_IN_PROGRESS;
    // A scripted refusal changes nothing: the listener is not kept, no event is posted and the
    // record stays unopened.
    if (NS_FAILED(mScript->mOpenResult)) return mScript->mOpenResult;
    mOpened = true;
    mListener = listener;
    mContext = context;
    PRUint32 offset = 0;
    PRUint32 length = 0;
    // A URI without the pickup interface leaves both values at 0 and gets the whole body.
    if (nsCOMPtr<amIPickupURL> pickup = do_QueryInterface(mURI)) {
      pickup->GetOffset(&offset);
      pickup->GetLength(&length);
    }
    ChannelRecord& record = (*mRecords)[mIndex];
    record.mOpened = true;
    record.mOffset = offset;
    record.mLength = length;
    // std::string::substr throws when the start lies past the end, so such a range gives an empty
    // load instead. With a body of 100 bytes, offset 40 and length 0 give the last 60 bytes,
    // length 10 gives bytes 40 to 49, and length 500 is clipped to 60.
    if (offset <= mScript->mBody.size()) {
      mData = mScript->mBody.substr(offset, length ? length : std::string::npos);
    }
    Post();
    return NS_OK;
  }

  // Lets a stalled load go on.
  void Continue() {
    // Call this after the start has been delivered, because the start step sets mStalled afresh
    // from the script. A load that is also suspended still waits for its Resume.
    mStalled = false;
    Post();
  }

  // Counts only a cancel that took effect, so it never passes 1.
  int mCancels = 0;
  // Every Suspend adds one and nothing takes it back, unlike mSuspends, which is the current
  // depth.
  int mSuspendCalls = 0;

 private:
  ~FakePickupChannel() override = default;

  // Queues the next step unless one is waiting. Without mPosted, a Resume or Cancel made from a
  // listener call would add a second chain of steps and the load would move twice per round.
  void Post() {
    if (mPosted || mStopped) return;
    mPosted = true;
    // The event holds a reference, so the channel lives until its step has run even if everyone
    // else lets go.
    nsCOMPtr<FakePickupChannel> self(this);
    NS_DispatchToMainThread(NS_NewRunnableFunction([self] {
      // Cleared before Step, which would otherwise be unable to queue its successor.
      self->mPosted = false;
      self->Step();
    }));
  }

  // Asked for afresh at each report, so callbacks that are replaced during the load take effect at
  // once. The answer is null when there are no callbacks or they offer no sink.
  nsCOMPtr<nsIProgressEventSink> Sink() {
    nsCOMPtr<nsIProgressEventSink> sink;
    if (mCallbacks) {
      mCallbacks->GetInterface(NS_GET_IID(nsIProgressEventSink), getter_AddRefs(sink));
    }
    return sink;
  }

  void Stop(nsresult status) {
    // An earlier failure wins over the status passed in.
    if (NS_SUCCEEDED(mStatus)) mStatus = status;
    // Set before the listener is called, so that a Cancel from inside OnStopRequest is ignored and
    // no further step is queued.
    mStopped = true;
    nsCOMPtr<nsIStreamListener> listener = std::move(mListener);
    listener->OnStopRequest(this, mContext, mStatus);
    // Drops the channel's reference to its callbacks, which may themselves hold the channel.
    mCallbacks = nullptr;
  }

  // Makes one move, with the order of the tests deciding which: start first, then a failed status,
  // then suspend or stall, then the scripted failure, then the normal end, then a piece of data.
  // Failure comes before the suspend test so that a cancelled load always gets its stop, and start
  // comes before everything so that a stop never arrives without one.
  void Step() {
    if (mStopped) return;
    // Keeps the channel alive while listener code runs, as that code may drop the last outside
    // reference.
    nsCOMPtr<FakePickupChannel> self(this);
    if (!mStartSent) {
      mStartSent = true;
      nsresult rv = mListener->OnStartRequest(this, mContext);
      if (NS_FAILED(rv) && NS_SUCCEEDED(mStatus)) mStatus = rv;
      mStalled = mScript->mStallAfterStart;
      // A stalled load queues nothing and waits for Continue or Cancel. If the start already
      // failed, the stop must still be queued.
      if (!mStalled || NS_FAILED(mStatus)) Post();
      return;
    }
    if (NS_FAILED(mStatus)) {
      Stop(mStatus);
      return;
    }
    if (mSuspends > 0 || mStalled) return;
    if (mScript->mFailAfter && mDelivered >= *mScript->mFailAfter) {
      if (mScript->mReportStatusFailure) {
        // The sink hears the failure first, and the failing stop still follows in the same step.
        if (nsCOMPtr<nsIProgressEventSink> sink = Sink()) {
          sink->OnStatus(this, mContext, mScript->mFailStatus, u"connection reset");
        }
      }
      Stop(mScript->mFailStatus);
      return;
    }
    if (mDelivered >= mData.size()) {
      Stop(NS_OK);
      return;
    }
    PRUint32 piece = static_cast<PRUint32>(
        std::min<std::size_t>(mScript->mPieceSize, mData.size() - mDelivered));
    // Shortens the last piece so the failure falls on the exact byte. With 40 bytes, pieces of 16
    // and mFailAfter 20, the pieces are 16 and 4, and the next step fails. The subtraction cannot
    // wrap, because the test above has already ended any load that reached the limit.
    if (mScript->mFailAfter) {
      piece = std::min<PRUint32>(piece, *mScript->mFailAfter - mDelivered);
    }
    mInput->Borrow(mData.data() + mDelivered, piece);
    // The offset counts from the start of the range, so a load resumed at byte 40 of the file also
    // begins with 0 here. mDelivered moves on only afterwards, since it has to name the first byte
    // of this piece.
    nsresult rv = mListener->OnDataAvailable(this, mContext, mInput, mDelivered, piece);
    // The stream only borrows mData for the length of the call, so the listener has to read the
    // bytes before it returns.
    mInput->Forget();
    // A listener's refusal ends the load at the next step; this piece still counts and is still
    // reported as progress.
    if (NS_FAILED(rv) && NS_SUCCEEDED(mStatus)) mStatus = rv;
    mDelivered += piece;
    if (nsCOMPtr<nsIProgressEventSink> sink = Sink()) {
      sink->OnProgress(this, mContext, mDelivered, mData.size());
    }
    Post();
  }

  nsCOMPtr<nsIURI> mURI;
  nsCOMPtr<nsIURI> mOriginalURI;
  std::shared_ptr<ChannelScript> mScript;
  std::shared_ptr<std::vector<ChannelRecord>> mRecords;
  std::size_t mIndex = 0;
  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsISupports> mContext;
  nsCOMPtr<nsIInterfaceRequestor> mCallbacks;
  nsCOMPtr<nsMemoryInputStream> mInput;
  std::string mData;
  std::size_t mDelivered = 0;
  nsresult mStatus = NS_OK;
  std::uint32_t mLoadFlags = 0;
  int mSuspends = 0;
  bool mOpened = false;
  bool mStartSent = false;
  bool mStopped = false;
  bool mStalled = false;
  bool mPosted = false;
};
NS_IMPL_ISUPPORTS(FakePickupChannel, nsIChannel, nsIRequest)

// The "pickup" protocol handler: every channel it makes follows the one
// script; the channels made are kept for the test to look at and drive.
class FakePickupHandler final : public nsIProtocolHandler {
 public:
  NS_DECL_ISUPPORTS
  FakePickupHandler()
      : mScript(std::make_shared<ChannelScript>()),
        mRecords(std::make_shared<std::vector<ChannelRecord>>()) {}

  nsresult GetScheme(nsACString& scheme) override {
    scheme = "pickup";
    return NS_OK;
  }
  nsresult GetDefaultPort(std::int32_t* port) override {
    *port = -1;
    return NS_OK;
  }
  nsresult GetProtocolFlags(std::uint32_t* flags) override {
    *flags = URI_STD;
    return NS_OK;
  }
  // The charset and the base URI are ignored, so a relative spec is not resolved. On failure the
  // result is left untouched.
  nsresult NewURI(const nsACString& spec, const char*, nsIURI*, nsIURI** result) override {
    nsCOMPtr<FakePickupURL> url = new FakePickupURL();
    nsresult rv = url->SetSpec(spec);
    if (NS_FAILED(rv)) return rv;
    *result = nsCOMPtr<nsIURI>(url.get()).forget();
    return NS_OK;
  }
  nsresult NewChannel(nsIURI* uri, nsIChannel** result) override {
    // Tested first, so a scripted refusal leaves no channel and no record behind.
    if (NS_FAILED(mNewChannelResult)) return mNewChannelResult;
    nsCOMPtr<FakePickupChannel> channel = new FakePickupChannel(uri, mScript, mRecords);
    mChannels.push_back(channel);
    *result = nsCOMPtr<nsIChannel>(channel.get()).forget();
    return NS_OK;
  }
  nsresult AllowPort(std::int32_t, const char*, bool* result) override {
    *result = true;
    return NS_OK;
  }

  std::shared_ptr<ChannelScript> mScript;
  std::shared_ptr<std::vector<ChannelRecord>> mRecords;
  // Holding references keeps finished channels alive, so their counters can still be read. Entries
  // line up with mRecords as long as channels are made only through NewChannel.
  std::vector<nsCOMPtr<FakePickupChannel>> mChannels;
  nsresult mNewChannelResult = NS_OK;

 private:
  ~FakePickupHandler() override = default;
};
NS_IMPL_ISUPPORTS(FakePickupHandler, nsIProtocolHandler)

}  // namespace transfers_test

#endif
