#ifndef AM_PICKUP_CHANNEL_H
#define AM_PICKUP_CHANNEL_H

#include <prtypes.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/nsIChannel.h"
#include "platform/net/nsIInterfaceRequestor.h"
#include "platform/net/nsIProgressEventSink.h"
#include "platform/net/nsIStreamListener.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/locator/amServantId.h"
#include "siblings/pickup/amIPickupURL.h"
#include "siblings/pickup/amResponseHead.h"

class amPickupBufferStream;

// How a pickup channel talks to a servant.
struct amPickupSettings {
  long mConnectTimeoutMs = 20000;     // TCP and TLS set-up
  long mLowSpeedLimit = 1024;         // bytes per second below which ...
  long mLowSpeedTimeS = 60;           // ... for this long the transfer is given up
  std::size_t mBufferSize = 1 << 20;  // bytes of one buffer handed to the listener
  unsigned mBuffers = 4;              // buffers one connection fills ahead of the listener
  // A range of at least two segments is fetched over this many connections
  // at once, a segment per request (1: one request for the whole range).
  // One connection's encryption keeps a processor busy; several spread it.
  unsigned mStreams = 4;
  std::size_t mSegmentSize = 8 << 20;  // bytes of one such request
  // How long in all a load waits on a busy servant (503) before it gives
  // up, and at most at a time whatever Retry-After says: well within the
  // transfer's 90 s for the start of the data.
  long mBusyPatienceMs = 30000;
  long mBusyWaitMaxMs = 10000;
};

// The preferences that set amPickupSettings (absent: the defaults above).
inline constexpr char kPickupConnectTimeoutPref[] = "dovrane.pickup.connect.timeout";  // ms
inline constexpr char kPickupLowSpeedLimitPref[] = "dovrane.pickup.lowspeed.limit";    // B/s
inline constexpr char kPickupLowSpeedTimePref[] = "dovrane.pickup.lowspeed.time";      // s
inline constexpr char kPickupStreamsPref[] = "dovrane.pickup.streams";  // connections per range

// The channel of a "pickup://ID/FOLDER/NAME.stub?parc=FILE" URL with its
// range (amIPickupURL offset O and length L): it fetches
// https://ADDRESS:PORT/FOLDER/FILE from the servant the id names, with
// "Range: bytes=O-" or "bytes=O-(O+L-1)" (no Range for the whole file),
// over TLS pinned to the key digest in the id (no certificate authority).
//
// A range of known length L that holds at least two segments
// (amPickupSettings) is asked for a segment at a time instead, first
// "bytes=O-(O+S-1)"; once the servant has answered that with the segment,
// further connections fetch the following segments alongside, each
// segment checked as a range of its own and against the first answer's
// total size and entity tag. The listener still hears the bytes strictly
// in order: what arrives for a later segment waits in memory (at most one
// segment per connection) until everything before it was handed out, so
// the bytes handed out are always the range's prefix, and a load that
// fails or is cancelled leaves a prefix a resume can continue. A servant
// that answers the first segment with the whole file (200) is read as one
// stream, as below.
//
// A servant over its connection limits answers 503 with Retry-After. On a
// further connection that is no failure: the connection ends and leaves
// its segment to the others, so the load goes on over fewer connections.
// The last connection left waits as long as Retry-After says (at least 1 s,
// at most mBusyWaitMaxMs) and asks again, for mBusyPatienceMs in all; then
// the load fails with NS_ERROR_SERVANT_BUSY.
//
// libcurl runs on worker threads of the channel, which fill buffers and
// post them to the main thread; there the listener hears OnStartRequest,
// then OnDataAvailable with each buffer (the offset counted from the
// range's start, cut to 32 bits) followed by the progress sink's
// OnProgress (bytes of this load, of the range's length), then
// OnStopRequest; a load cancelled before it started is heard only to stop,
// with no OnStartRequest. The status is NS_OK only when exactly the range arrived:
// a 206 whose Content-Range starts at O, or a 200 whose first O bytes are
// skipped, and neither a byte more nor less than asked. When several
// connections fetch, the stop carries the failure of the first segment
// that failed, after every byte before that failure. Failures:
//   NS_ERROR_UNKNOWN_HOST        the host is not a servant id (from AsyncOpen)
//   NS_ERROR_MALFORMED_URI       not FOLDER/NAME with a "parc=" file (from AsyncOpen)
//   NS_ERROR_CONNECTION_REFUSED  nothing listens there
//   AM_PICKUP_ERROR_UNREACHABLE  no endpoint answered: no route, or no TCP
//                                connection (or, of several endpoints, no
//                                handshake) within the connect timeout
//   NS_ERROR_NET_TIMEOUT         a handshake or a transfer that stalled
//   NS_ERROR_NET_RESET           the connection broke, or too few bytes came
//   NS_ERROR_FILE_NOT_FOUND      the servant answered 404
//   AM_ERROR_SERVANT_KEY_MISMATCH the servant presented another key than the
//                                id's (amIServantLocator.h)
//   AM_PICKUP_ERROR_...          what the peer did wrong, named (no TLS, no
//                                HTTP, another range, too many bytes, another
//                                HTTP status, ...): see amPickupFailures.h
//   NS_ERROR_SERVANT_BUSY        the servant stayed busy (503) too long
//   NS_ERROR_FAILURE             anything else libcurl reports
// A buffer that the listener has not been handed stays in memory while the
// channel is suspended, and libcurl is paused; a connection whose buffers
// are all full waits for the listener the same way.
class amPickupChannel final : public nsIChannel {
 public:
  NS_DECL_ISUPPORTS

  amPickupChannel(amIPickupURL* url, const amPickupSettings& settings);

  // nsIRequest
  nsresult GetName(nsACString& name) override;
  nsresult IsPending(bool* pending) override;
  nsresult GetStatus(nsresult* status) override;
  nsresult Cancel(nsresult status) override;
  nsresult Suspend() override;
  nsresult Resume() override;
  nsresult GetLoadGroup(nsISupports** loadGroup) override;
  nsresult SetLoadGroup(nsISupports* loadGroup) override;
  nsresult GetLoadFlags(std::uint32_t* flags) override;
  nsresult SetLoadFlags(std::uint32_t flags) override;
  // nsIChannel
  nsresult GetOriginalURI(nsIURI** uri) override;
  nsresult SetOriginalURI(nsIURI* uri) override;
  nsresult GetURI(nsIURI** uri) override;
  nsresult GetOwner(nsISupports** owner) override;
  nsresult SetOwner(nsISupports* owner) override;
  nsresult GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) override;
  nsresult SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) override;
  nsresult GetSecurityInfo(nsISupports** securityInfo) override;
  nsresult GetContentType(nsACString& contentType) override;
  nsresult SetContentType(const nsACString& contentType) override;
  nsresult GetContentCharset(nsACString& charset) override;
  nsresult SetContentCharset(const nsACString& charset) override;
  nsresult GetContentLength(PRInt64* length) override;
  nsresult SetContentLength(PRInt64 length) override;
  nsresult Open(nsIInputStream** stream) override;
  nsresult AsyncOpen(nsIStreamListener* listener, nsISupports* context) override;

  // The https URL a pickup URL names (escaped anew, IPv6 in brackets) and
  // the key pin of its servant. NS_ERROR_UNKNOWN_HOST, NS_ERROR_MALFORMED_URI.
  static nsresult ServantURL(nsIURL* url, std::string& https, std::string& pin);
  // Points mHttpsURL where the servant lookup's race of mRace reached the
  // servant (waited for while it runs), or races an id of several endpoints
  // itself when no lookup is under way; the race's failure when none
  // presents the key (AM_PICKUP_ERROR_UNREACHABLE when none answered in
  // time). An id of one endpoint with no race stays as it is. The first
  // worker, before it connects.
  nsresult ReachServant();

 private:
  ~amPickupChannel() override;

  struct Buffer {
    std::unique_ptr<char[]> mData;
    std::size_t mUsed = 0;
  };
  // A segment while it is in the window of segments being fetched or
  // waiting to be handed out; segment i lives in slot i % mStreams.size().
  struct Segment {
    // The worker that fetches it has these to itself (it sets them up
    // under mMutex when it claims the segment).
    std::size_t mIndex = 0;      // which segment of the range
    std::int64_t mLength = -1;   // bytes it must bring; -1 until the headers tell
    std::int64_t mReceived = 0;  // bytes taken for it so far
    Buffer mFilling;             // the buffer being written into
    // Under mMutex.
    std::deque<Buffer> mFilled;  // buffers waiting for the listener, in order
    bool mDone = false;          // its request ended, with mStatus
    nsresult mStatus = NS_OK;
  };
  // One connection with its thread, and what it knows of its current
  // request.
  struct Stream {
    amPickupChannel* mChannel = nullptr;
    std::size_t mIndex = 0;  // in mStreams
    std::thread mThread;     // started and joined on the main thread
    // Shared, under mMutex (its own thread may read them without).
    void* mMulti = nullptr;  // its curl multi handle, for wake-ups
    bool mStalled = false;   // libcurl is paused until a buffer is free
    // Its own thread only.
    std::size_t mSegment = 0;  // the segment it fetches
    std::string mRange;        // the Range it asks for ("" for none)
    amResponseHead mAnswer;    // the head of the answer to its request
    std::int64_t mSkip = 0;    // bytes of a 200 body before the segment
    bool mHeadersChecked = false;
    bool mRangeComplete = false;  // a whole-file answer has brought the segment
    bool mFetched = false;        // it fetched a segment before (over a kept connection)
    nsresult mFailure = NS_OK;    // what it found wrong itself
    char mError[256] = {};        // libcurl's text for the failure (CURL_ERROR_SIZE)
    bool mActive = false;         // under mMutex: counted in mActive
  };
  enum class Phase { kReady, kOpen, kStopped };

  // Worker threads.
  void RunStream(Stream& stream);
  bool Claim(Stream& stream);
  // Leaves a segment the busy servant turned away to the other connections
  // and takes this one out of the count; false when it is the last one.
  bool GiveBack(Stream& stream);
  // Waits as the busy answer asked, within the settings' bounds (adding to
  // *waitedMs); false when the patience is spent or the load stops.
  bool WaitWhileBusy(Stream& stream, long& waitedMs);
  void Leave(Stream& stream);  // under mMutex
  nsresult Fetch(Stream& stream, void* easy, void* multi);
  void EndSegment(Stream& stream, nsresult status);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* stream);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* stream);
  std::size_t TakeBody(Stream& stream, const char* data, std::size_t size);
  bool CheckHeaders(Stream& stream);
  bool TakeBuffer(Buffer& buffer);                       // under mMutex
  void FlushPartial(Stream& stream, std::size_t least);  // under mMutex
  void Post();                                           // under mMutex
  void WakeAll();                                        // under mMutex
  Segment& SlotOf(std::size_t segment) { return mSlots[segment % mSlots.size()]; }
  std::int64_t SegmentStart(std::size_t segment) const;
  std::int64_t SegmentLength(std::size_t segment) const;  // -1: unknown

  // Main thread.
  bool StartStream(std::size_t index);
  void StreamEnded(std::size_t index);
  void DeliverStart();
  void DeliverData();
  nsresult Outcome();  // under mMutex
  void Stop(nsresult status);
  void ReleaseBuffers();

  const nsCOMPtr<amIPickupURL> mURL;  // the URI, with its range
  nsCOMPtr<nsIURI> mOriginalURI;
  nsCOMPtr<nsISupports> mOwner;
  nsCOMPtr<nsISupports> mLoadGroup;
  nsCOMPtr<nsIInterfaceRequestor> mCallbacks;  // until stopped
  nsCOMPtr<nsIStreamListener> mListener;       // until stopped
  nsCOMPtr<nsISupports> mContext;              // the opener's, until stopped
  nsCOMPtr<nsIProgressEventSink> mSink;        // until stopped
  nsCOMPtr<amPickupBufferStream> mStream;      // lends each buffer to the listener
  const amPickupSettings mSettings;
  std::uint32_t mLoadFlags = 0;
  Phase mPhase = Phase::kReady;
  nsresult mStatus = NS_OK;                       // the status the stop reports
  bool mStarted = false;                          // OnStartRequest was called
  unsigned mSuspends = 0;                         // Suspend calls not yet resumed
  PRUint64 mDelivered = 0;                        // bytes handed to the listener
  PRUint32 mOffset = 0;                           // the range's first byte
  PRUint32 mLength = 0;                           // the range's length; 0: to the end
  std::string mHttpsURL, mPin;                    // what the workers fetch, and its key pin
  std::optional<amServantIdContents> mRace;       // the servant id, reached first
  std::size_t mRunning = 0;                       // worker threads started and not yet ended
  bool mSeveralStarted = false;                   // the further connections were started
  bool mFinishPending = false;                    // every worker ended; stop once the data is out
  nsresult mFinishStatus = NS_OK;                 // the workers' verdict
  std::vector<std::unique_ptr<Stream>> mStreams;  // as many as may run at once

  // Shared with the workers, under mMutex. The atomic ones are changed
  // under it too, and read without it where a worker only looks.
  std::mutex mMutex;
  std::condition_variable mWindowMoved;          // a segment may be claimed, or stop
  std::vector<Segment> mSlots;                   // the window of segments, one slot per stream
  std::size_t mSegments = 1;                     // segments of the range (1: one request for all)
  std::size_t mNext = 0;                         // the next segment to claim
  std::atomic<std::size_t> mHead{0};             // the first segment not yet handed out whole
  std::atomic<std::size_t> mFailedAt{SIZE_MAX};  // the first segment that failed
  bool mSeveral = false;                         // the first answer allows more connections
  std::size_t mActive = 0;                       // workers fetching or about to claim
  std::set<std::size_t> mReturned;               // segments a busy servant turned away
  std::vector<Buffer> mFree;                     // empty buffers
  std::size_t mBuffersMade = 0;                  // buffers that exist
  std::size_t mBufferCap = 0;                    // buffers that may exist
  std::atomic<bool> mPostPending{false};         // a delivery event is on its way to main
  std::atomic<bool> mStopWanted{false};          // the main thread asks the workers to end
  std::atomic<bool> mPauseWanted{false};         // Suspend asks libcurl to pause
  std::int64_t mTotal = -1;                      // bytes the range must bring, once known
  PRInt64 mContentLength = -1;                   // what GetContentLength answers
  std::string mFileTag;                          // entity tag of the first answer
  std::int64_t mFileSize = -1;                   // the file's size in the first 206, if it told
};

#endif
