#ifndef AM_PICKUP_CHANNEL_H
#define AM_PICKUP_CHANNEL_H

#include <prtypes.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/nsIChannel.h"
#include "platform/net/nsIInterfaceRequestor.h"
#include "platform/net/nsIProgressEventSink.h"
#include "platform/net/nsIStreamListener.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/pickup/amIPickupURL.h"

class amPickupBufferStream;

// How a pickup channel talks to a servant.
struct amPickupSettings {
  long mConnectTimeoutMs = 20000;     // TCP and TLS set-up
  long mLowSpeedLimit = 1024;         // bytes per second below which ...
  long mLowSpeedTimeS = 60;           // ... for this long the transfer is given up
  std::size_t mBufferSize = 1 << 20;  // bytes of one buffer handed to the listener
  unsigned mBuffers = 4;              // buffers in the ring
};

// The preferences that set amPickupSettings (absent: the defaults above).
inline constexpr char kPickupConnectTimeoutPref[] = "dovrane.pickup.connect.timeout";  // ms
inline constexpr char kPickupLowSpeedLimitPref[] = "dovrane.pickup.lowspeed.limit";    // B/s
inline constexpr char kPickupLowSpeedTimePref[] = "dovrane.pickup.lowspeed.time";      // s

// The channel of a "pickup://ID/FOLDER/NAME.stub?parc=FILE" URL with its
// range (amIPickupURL offset O and length L): it fetches
// https://ADDRESS:PORT/FOLDER/FILE from the servant the id names, with
// "Range: bytes=O-" or "bytes=O-(O+L-1)" (no Range for the whole file),
// over TLS pinned to the key digest in the id (no certificate authority).
//
// libcurl runs on a worker thread of the channel, which fills a small ring
// of large buffers and posts them to the main thread; there the listener
// hears OnStartRequest, then OnDataAvailable with each buffer (the offset
// counted from the range's start, cut to 32 bits) followed by the progress
// sink's OnProgress (bytes of this load, of the range's length), then
// OnStopRequest. The status is NS_OK only when exactly the range arrived:
// a 206 whose Content-Range starts at O, or a 200 whose first O bytes are
// skipped, and neither a byte more nor less than asked. Failures:
//   NS_ERROR_UNKNOWN_HOST        the host is not a servant id (from AsyncOpen)
//   NS_ERROR_MALFORMED_URI       not FOLDER/NAME with a "parc=" file (from AsyncOpen)
//   NS_ERROR_CONNECTION_REFUSED  nothing listens there
//   NS_ERROR_NET_TIMEOUT         no connection in time, or a stalled transfer
//   NS_ERROR_NET_RESET           the connection broke, or too few bytes came
//   NS_ERROR_FILE_NOT_FOUND      the servant answered 404
//   NS_ERROR_FAILURE             another key, another answer, too many bytes
// A buffer that the listener has not been handed stays in the ring while
// the channel is suspended; when the ring is full, libcurl is paused.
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

 private:
  ~amPickupChannel() override;

  struct Buffer {
    std::unique_ptr<char[]> mData;
    std::size_t mUsed = 0;
  };
  enum class Phase { kReady, kOpen, kStopped };

  // Worker thread.
  void RunTransfer(std::string url, std::string pin, std::string range);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t TakeBody(const char* data, std::size_t size);
  bool CheckHeaders();
  void PostFilled(std::unique_lock<std::mutex>& lock);

  // Main thread.
  void DeliverStart();
  void DeliverData();
  void Finish(nsresult status);
  void Stop(nsresult status);

  const nsCOMPtr<amIPickupURL> mURL;  // the URI, with its range
  nsCOMPtr<nsIURI> mOriginalURI;
  nsCOMPtr<nsISupports> mOwner;
  nsCOMPtr<nsISupports> mLoadGroup;
  nsCOMPtr<nsIInterfaceRequestor> mCallbacks;  // until stopped
  nsCOMPtr<nsIStreamListener> mListener;       // until stopped
  nsCOMPtr<nsIProgressEventSink> mSink;        // until stopped
  nsCOMPtr<nsISupports> mContext;              // the opener's, until stopped
  nsCOMPtr<amPickupBufferStream> mStream;      // lends each buffer to the listener
  const amPickupSettings mSettings;
  std::uint32_t mLoadFlags = 0;
  Phase mPhase = Phase::kReady;
  nsresult mStatus = NS_OK;        // the status the stop reports
  bool mStarted = false;           // OnStartRequest was called
  unsigned mSuspends = 0;          // Suspend calls not yet resumed
  PRUint64 mDelivered = 0;         // bytes handed to the listener
  PRUint32 mOffset = 0;            // the range's first byte
  PRUint32 mLength = 0;            // the range's length; 0: to the end
  bool mFinishPending = false;     // the worker ended; stop once its data is out
  nsresult mFinishStatus = NS_OK;  // the worker's verdict
  std::thread mWorker;

  // Shared with the worker, under mMutex.
  std::mutex mMutex;
  std::vector<Buffer> mFree;    // empty buffers
  std::deque<Buffer> mFilled;   // buffers waiting for the listener
  Buffer mFilling;              // the buffer the worker writes into
  bool mPostPending = false;    // a delivery event is on its way to main
  bool mStopWanted = false;     // the main thread asks the worker to end
  bool mPauseWanted = false;    // Suspend asks libcurl to pause
  bool mRingStalled = false;    // libcurl waits for a free buffer
  void* mMulti = nullptr;       // the worker's curl multi handle, for wake-ups
  std::int64_t mExpected = -1;  // bytes the body must bring, once known
  PRInt64 mContentLength = -1;  // what GetContentLength answers

  // Worker only.
  long mHttpStatus = 0;
  std::string mContentRange;
  std::int64_t mHeaderLength = -1;
  std::int64_t mSkip = 0;      // bytes of a 200 body before the range
  std::int64_t mReceived = 0;  // bytes of the range taken from libcurl
  bool mHeadersChecked = false;
  bool mRangeComplete = false;      // a whole-file answer has brought the range
  nsresult mWorkerFailure = NS_OK;  // what the worker found wrong itself
};

#endif
