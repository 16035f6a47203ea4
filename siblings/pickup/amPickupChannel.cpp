#include "siblings/pickup/amPickupChannel.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/net/nsIInputStream.h"
#include "platform/net/nsNetUtil.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/locator/amServantId.h"
#include "siblings/locator/amServantLog.h"
#include "siblings/pickup/amPickupFailures.h"
#include "siblings/locator/amServantReach.h"

// Lends one buffer of the ring to the listener for one OnDataAvailable; the
// channel keeps one and points it at each buffer in turn, so handing data
// out allocates nothing.
class amPickupBufferStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS

  void Lend(const char* data, std::size_t size) {
    // Nothing is copied: the memory stays the channel's and goes back to the free buffers right
    // after OnDataAvailable, so a listener has to read what it wants during that call.
    mData = data;
    mSize = size;
    mRead = 0;
    mClosed = false;
  }

  nsresult Close() override {
    mClosed = true;
    return NS_OK;
  }
  nsresult Available(PRUint32* available) override {
    if (!available) return NS_ERROR_NULL_POINTER;
    if (mClosed) return NS_BASE_STREAM_CLOSED;
    *available = static_cast<PRUint32>(mSize - mRead);
    return NS_OK;
  }
  nsresult Read(char* buf, PRUint32 count, PRUint32* read) override {
    if (!buf || !read) return NS_ERROR_NULL_POINTER;
    if (mClosed) return NS_BASE_STREAM_CLOSED;
    std::size_t n = std::min<std::size_t>(count, mSize - mRead);
    if (n) std::memcpy(buf, mData + mRead, n);
    mRead += n;
    *read = static_cast<PRUint32>(n);
    return NS_OK;
  }
  // The listener writes the received bytes out of the buffer itself.
  nsresult ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count,
                        PRUint32* read) override {
    if (!read || !writer) return NS_ERROR_NULL_POINTER;
    *read = 0;
    if (mClosed) return NS_BASE_STREAM_CLOSED;
    std::size_t left = std::min<std::size_t>(count, mSize - mRead);
    while (left > 0) {
      PRUint32 taken = 0;
      if (NS_FAILED(writer(this, closure, mData + mRead, *read, static_cast<PRUint32>(left),
                           &taken)) ||
          taken == 0) {
        break;
      }
      taken = static_cast<PRUint32>(std::min<std::size_t>(taken, left));
      mRead += taken;
      *read += taken;
      left -= taken;
    }
    return NS_OK;
  }
  nsresult IsNonBlocking(bool* nonBlocking) override {
    if (!nonBlocking) return NS_ERROR_NULL_POINTER;
    *nonBlocking = false;
    return NS_OK;
  }

 private:
  ~amPickupBufferStream() override = default;

  const char* mData = nullptr;  // the lent buffer
  std::size_t mSize = 0;        // its bytes
  std::size_t mRead = 0;        // bytes read so far
  bool mClosed = false;
};

NS_IMPL_ISUPPORTS(amPickupBufferStream, nsIInputStream)

namespace {

constexpr long kCurlBufferSize = 512 * 1024;
// A servant's answer head is a few hundred bytes; one far beyond that is
// given up before it costs memory.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Unreserved characters stay, everything else is %XX: a segment that may
// hold blanks, non-ASCII letters or reserved characters reaches the servant
// as one segment, whatever it holds.
std::string EscapeSegment(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would make c >> 4 an index below the start of kHex.
  // A blank (0x20) becomes "%20", and a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Looks at names that are already unescaped, so "%2F" or "%2E%2E" in the URL is refused just like
// the plain characters. Bytes from 0x80 up pass, which lets UTF-8 names through.
bool SafeSegment(const std::string& segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (unsigned char c : segment) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Whether a failed transfer never got a TCP connection, and nothing
// refused one either: no route, or no answer before the connect timeout.
bool NeverConnected(CURL* easy, CURLcode code) {
  if (code != CURLE_COULDNT_CONNECT && code != CURLE_OPERATION_TIMEDOUT) return false;
  curl_off_t connected = 0;
  if (curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK || connected > 0) {
    return false;
  }
  long error = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &error);
  return error != ECONNREFUSED;
}

// `text` is libcurl's own account of the failure, which tells apart what
// one code covers.
nsresult StatusOfCurl(CURLcode code, const char* text, bool headersChecked) {
  switch (code) {
    case CURLE_OK:
      return NS_OK;
    case CURLE_COULDNT_CONNECT:
      return NS_ERROR_CONNECTION_REFUSED;
    case CURLE_OPERATION_TIMEDOUT:
      return NS_ERROR_NET_TIMEOUT;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return NS_ERROR_NET_RESET;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return AM_ERROR_SERVANT_KEY_MISMATCH;
    case CURLE_SSL_CONNECT_ERROR:
      // A servant that closes the connection during the handshake (one
      // over its limits, say) is no stranger: only a peer that sent
      // something other than TLS is.
      if (std::strstr(text, "terminated") || std::strstr(text, "pull function") ||
          std::strstr(text, "push function") || std::strstr(text, "reset by peer")) {
        return NS_ERROR_NET_RESET;
      }
      return AM_PICKUP_ERROR_NOT_TLS;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      return AM_PICKUP_ERROR_NOT_HTTP;
    case CURLE_OUT_OF_MEMORY:
      // libcurl refuses a header line beyond its own limit (100 KB) this
      // way, without a word; a head is all it reads before the body.
      return headersChecked ? NS_ERROR_OUT_OF_MEMORY : AM_PICKUP_ERROR_HUGE_HEADER;
    default:
      return NS_ERROR_FAILURE;
  }
}

}  // namespace

NS_IMPL_ADDREF(amPickupChannel)
NS_IMPL_RELEASE(amPickupChannel)
NS_IMPL_QUERY_INTERFACE(amPickupChannel, nsIChannel, nsIRequest)

amPickupChannel::amPickupChannel(amIPickupURL* url, const amPickupSettings& settings)
    : mURL(url), mOriginalURI(url), mSettings(settings) {}

amPickupChannel::~amPickupChannel() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopWanted = true;
    WakeAll();
  }
  for (const std::unique_ptr<Stream>& stream : mStreams) {
    // A stream whose thread was never started, or was already joined by StreamEnded, has nothing
    // to wait for, and joining it would throw.
    if (!stream->mThread.joinable()) continue;
    if (stream->mThread.get_id() == std::this_thread::get_id()) {
      // This worker let go of the last reference: it is returning anyway.
      stream->mThread.detach();
    } else {
      // Every other worker let go of its reference already and is returning.
      stream->mThread.join();
    }
  }
}

nsresult amPickupChannel::ServantURL(nsIURL* url, std::string& https, std::string& pin) {
  if (!url) return NS_ERROR_NULL_POINTER;
  nsCString host, directory, query;
  nsresult rv = url->GetHost(host);
  if (NS_FAILED(rv)) return rv;
  std::optional<amServantEndpoint> servant = amDecodeServantId(NS_UnescapeURL(host));
  if (!servant) return NS_ERROR_UNKNOWN_HOST;
  if (NS_FAILED(url->GetDirectory(directory)) || NS_FAILED(url->GetQuery(query))) {
    return NS_ERROR_MALFORMED_URI;
  }
  // The directory is "/FOLDER/", one segment.
  if (directory.size() < 3 || directory.front() != '/' || directory.back() != '/') {
    return NS_ERROR_MALFORMED_URI;
  }
  std::string rawFolder = directory.substr(1, directory.size() - 2);
  // Tested before unescaping, to refuse a real second segment; a slash that was escaped shows up
  // only afterwards and is caught by SafeSegment.
  if (rawFolder.find('/') != std::string::npos) return NS_ERROR_MALFORMED_URI;
  std::string folder = NS_UnescapeURL(rawFolder);
  // The parcel manager writes the query as "parc=" and the file name, which
  // may itself hold a "&"; so the name runs to the end of the query.
  std::string file;
  bool found = false;
  // The name must stand at the start or right after "&", so "xparc=" does not match. For
  // "a=1&parc=x&y" the search finds 3, the next line moves on to 4 + 5 = 9, and the name is "x&y".
  std::size_t at = query.rfind("parc=", 0) == 0 ? 0 : query.find("&parc=");
  if (at != std::string::npos) {
    at = query.find("parc=", at) + 5;
    file = NS_UnescapeURL(std::string_view(query).substr(at));
    found = true;
  }
  if (!found || !SafeSegment(folder) || !SafeSegment(file)) return NS_ERROR_MALFORMED_URI;
  std::string address = amServantAddressText(*servant);
  // Without brackets the colons of an IPv6 address would run into the one before the port.
  if (servant->mFamily == 6) address = "[" + address + "]";
  https = "https://" + address + ":" + std::to_string(servant->mPort) + "/" +
          EscapeSegment(folder) + "/" + EscapeSegment(file);
  pin = amServantKeyPin(servant->mKeyDigest);
  return NS_OK;
}

// nsIRequest

nsresult amPickupChannel::GetName(nsACString& name) { return mURL->GetSpec(name); }

// True from a successful AsyncOpen until Stop. Stop changes the phase before it calls
// OnStopRequest, so the listener already sees false there.
nsresult amPickupChannel::IsPending(bool* pending) {
  if (!pending) return NS_ERROR_NULL_POINTER;
  *pending = mPhase == Phase::kOpen;
  return NS_OK;
}

nsresult amPickupChannel::GetStatus(nsresult* status) {
  if (!status) return NS_ERROR_NULL_POINTER;
  *status = mStatus;
  return NS_OK;
}

// The first failure status wins; later calls, and calls while the channel is not open, answer
// NS_OK and change nothing. mStatus is set at once, so DeliverData hands out nothing more even
// before the posted Stop runs. That Stop does not look at mSuspends, so a suspended channel can be
// canceled too.
nsresult amPickupChannel::Cancel(nsresult status) {
  if (!NS_FAILED(status)) return NS_ERROR_INVALID_ARG;
  if (mPhase != Phase::kOpen || NS_FAILED(mStatus)) return NS_OK;
  mStatus = status;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopWanted = true;
    WakeAll();
  }
  // The stop is heard later, never inside Cancel.
  nsCOMPtr<amPickupChannel> self = this;
  NS_DispatchToMainThread(NS_NewRunnableFunction([self, status] { self->Stop(status); }));
  return NS_OK;
}

// Works on both sides: mSuspends holds back deliveries on the main thread, and mPauseWanted makes
// the workers pause receiving. Buffers already filled stay queued.
nsresult amPickupChannel::Suspend() {
  ++mSuspends;
  std::lock_guard<std::mutex> lock(mMutex);
  mPauseWanted = true;
  WakeAll();
  return NS_OK;
}

nsresult amPickupChannel::Resume() {
  if (mSuspends == 0) return NS_ERROR_UNEXPECTED;
  // Holds nest: after two calls of Suspend the first Resume only lowers the count from 2 to 1, and
  // nothing moves until the second.
  if (--mSuspends > 0) return NS_OK;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mPauseWanted = false;
    WakeAll();
  }
  if (mPhase == Phase::kOpen) {
    // What arrived meanwhile, and a stop that waited for it.
    nsCOMPtr<amPickupChannel> self = this;
    NS_DispatchToMainThread(NS_NewRunnableFunction([self] { self->DeliverData(); }));
  }
  return NS_OK;
}

nsresult amPickupChannel::GetLoadGroup(nsISupports** loadGroup) {
  if (!loadGroup) return NS_ERROR_NULL_POINTER;
  // The temporary takes a reference of its own and forget passes it to the caller, who has to
  // release it. The other getters of interface pointers work the same way.
  nsCOMPtr<nsISupports>(mLoadGroup).forget(loadGroup);
  return NS_OK;
}

nsresult amPickupChannel::SetLoadGroup(nsISupports* loadGroup) {
  mLoadGroup = loadGroup;
  return NS_OK;
}

nsresult amPickupChannel::GetLoadFlags(std::uint32_t* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  *flags = mLoadFlags;
  return NS_OK;
}

nsresult amPickupChannel::SetLoadFlags(std::uint32_t flags) {
  mLoadFlags = flags;  // there is no cache to bypass or read from
  return NS_OK;
}

// nsIChannel

nsresult amPickupChannel::GetOriginalURI(nsIURI** uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIURI>(mOriginalURI).forget(uri);
  return NS_OK;
}

// Changes only what GetOriginalURI answers; the request is built from mURL.
nsresult amPickupChannel::SetOriginalURI(nsIURI* uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  mOriginalURI = uri;
  return NS_OK;
}

nsresult amPickupChannel::GetURI(nsIURI** uri) {
  if (!uri) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIURI>(static_cast<nsIURI*>(mURL.get())).forget(uri);
  return NS_OK;
}

nsresult amPickupChannel::GetOwner(nsISupports** owner) {
  if (!owner) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports>(mOwner).forget(owner);
  return NS_OK;
}

nsresult amPickupChannel::SetOwner(nsISupports* owner) {
  mOwner = owner;
  return NS_OK;
}

nsresult amPickupChannel::GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) {
  if (!callbacks) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIInterfaceRequestor>(mCallbacks).forget(callbacks);
  return NS_OK;
}

nsresult amPickupChannel::SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) {
  mCallbacks = callbacks;
  return NS_OK;
}

nsresult amPickupChannel::GetSecurityInfo(nsISupports** securityInfo) {
  if (!securityInfo) return NS_ERROR_NULL_POINTER;
  *securityInfo = nullptr;
  return NS_OK;
}

nsresult amPickupChannel::GetContentType(nsACString& contentType) {
  contentType = "application/octet-stream";
  return NS_OK;
}

// Accepted and dropped: GetContentType keeps its fixed answer.
nsresult amPickupChannel::SetContentType(const nsACString& /*contentType*/) { return NS_OK; }

nsresult amPickupChannel::GetContentCharset(nsACString& charset) {
  charset.clear();
  return NS_OK;
}

nsresult amPickupChannel::SetContentCharset(const nsACString& /*charset*/) { return NS_OK; }

nsresult amPickupChannel::GetContentLength(PRInt64* length) {
  if (!length) return NS_ERROR_NULL_POINTER;
  // CheckHeaders sets the value on a worker thread. It is the length of the requested range, not
  // of the whole file.
  std::lock_guard<std::mutex> lock(mMutex);
  *length = mContentLength;
  return NS_OK;
}

nsresult amPickupChannel::SetContentLength(PRInt64 length) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Holds only until the first segment's headers pass CheckHeaders, which puts the real length
  // here.
  mContentLength = length;
  return NS_OK;
}

// The channel can be read only through AsyncOpen; the result is nulled so the caller never holds a
// stale pointer.
nsresult amPickupChannel::Open(nsIInputStream** stream) {
  if (!stream) return NS_ERROR_NULL_POINTER;
  *stream = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}

nsresult amPickupChannel::AsyncOpen(nsIStreamListener* listener, nsISupports* context) {
  if (!listener) return NS_ERROR_NULL_POINTER;
  if (mPhase != Phase::kReady) return NS_ERROR_IN_PROGRESS;
  nsresult rv = ServantURL(mURL, mHttpsURL, mPin);
  if (NS_FAILED(rv)) return rv;
  nsCString host;
  mURL->GetHost(host);
  // The first connection goes where the servant lookup reached the servant
  // (an id's endpoint or one of the directory's record); an id of several
  // endpoints is raced when no lookup is under way.
  mRace = amDecodeServantIdContents(NS_UnescapeURL(host));
  mURL->GetOffset(&mOffset);
  mURL->GetLength(&mLength);

  const std::size_t bufferSize = std::max<std::size_t>(mSettings.mBufferSize, 1);
  const std::size_t segmentSize = mSettings.mSegmentSize;
  std::size_t segments = 1;
  std::size_t streams = 1;
  if (mSettings.mStreams > 1 && segmentSize > 0 && mLength / segmentSize >= 2) {
    segments = (std::size_t{mLength} + segmentSize - 1) / segmentSize;
    streams = std::min<std::size_t>(mSettings.mStreams, segments);
  }
  mStream = new (std::nothrow) amPickupBufferStream();
  if (!mStream) return NS_ERROR_OUT_OF_MEMORY;
  for (std::size_t i = 0; i < streams; ++i) {
    auto stream = std::make_unique<Stream>();
    stream->mIndex = i;
    mStreams.push_back(std::move(stream));
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mSegments = segments;
    mSlots.resize(streams);
    const std::size_t ring = std::max(2u, mSettings.mBuffers);
    // Each connection but the one in front holds at most its segment: with
    // that many buffers the front one never waits for the others.
    mBufferCap = segments == 1 ? ring : streams * ((segmentSize + bufferSize - 1) / bufferSize) + 1;
    // The ring of one connection is made at once; buffers beyond it when
    // a connection first needs them, and all are reused.
    for (std::size_t i = 0; i < std::min(ring, mBufferCap); ++i) {
      Buffer buffer;
      buffer.mData.reset(new (std::nothrow) char[bufferSize]);
      if (!buffer.mData) return NS_ERROR_OUT_OF_MEMORY;
      mFree.push_back(std::move(buffer));
      ++mBuffersMade;
    }
  }
  if (mCallbacks) {
    mCallbacks->GetInterface(NS_GET_IID(nsIProgressEventSink), getter_AddRefs(mSink));
  }
  mListener = listener;
  mContext = context;
  mPhase = Phase::kOpen;
  // Logged before the first connection may put the reached endpoint in.
  PR_LOG(amServantLog(), PR_LOG_DEBUG,
         ("pickup: GET %s from %u, %u bytes (0: to the end), in %zu segments%s", mHttpsURL.c_str(),
          mOffset, mLength, segments, mRace && mRace->mEndpoints.size() > 1 ? ", from whichever endpoint answers first" : ""));
  if (!StartStream(0)) {
    mPhase = Phase::kReady;
    mListener = nullptr;
    mContext = nullptr;
    mSink = nullptr;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// The worker threads.

std::int64_t amPickupChannel::SegmentStart(std::size_t segment) const {
  // Computed in 64 bits, since a 32-bit offset plus the earlier segments can pass 4 GiB. Offset
  // 1000 and 4 MiB segments put segment 2 at 1000 + 8388608 = 8389608.
  return std::int64_t{mOffset} +
         static_cast<std::int64_t>(segment) * static_cast<std::int64_t>(mSettings.mSegmentSize);
}

std::int64_t amPickupChannel::SegmentLength(std::size_t segment) const {
  // The caller holds mMutex, because CheckHeaders may lower mSegments. A single segment without a
  // given length answers -1, for "to the end". Otherwise the last segment takes the rest: 10 MiB
  // in 4 MiB segments leaves 2 MiB for segment 2.
  if (mSegments == 1) return mLength ? std::int64_t{mLength} : -1;
  std::int64_t end = std::int64_t{mOffset} + mLength;
  return std::min<std::int64_t>(static_cast<std::int64_t>(mSettings.mSegmentSize),
                                end - SegmentStart(segment));
}

// The caller holds mMutex: mMulti is set and cleared under it, so a handle woken here cannot be
// cleaned up meanwhile. A worker sleeps either in curl_multi_poll or in Claim, hence the two kinds
// of wake-up.
void amPickupChannel::WakeAll() {
  for (const std::unique_ptr<Stream>& stream : mStreams) {
    if (stream->mMulti) curl_multi_wakeup(static_cast<CURLM*>(stream->mMulti));
  }
  mWindowMoved.notify_all();
}

void amPickupChannel::Post() {
  // One waiting event is enough, since DeliverData empties whatever is queued when it runs. The
  // caller holds mMutex.
  if (mPostPending) return;
  mPostPending = true;
  nsCOMPtr<amPickupChannel> self = this;
  NS_DispatchToMainThread(NS_NewRunnableFunction([self] { self->DeliverData(); }));
}

// Called with mMutex held and only after TakeBody has found room under mBufferCap; the cap is not
// tested here. False means that memory ran out.
bool amPickupChannel::TakeBuffer(Buffer& buffer) {
  if (!mFree.empty()) {
    buffer = std::move(mFree.back());
    mFree.pop_back();
  } else {
    buffer.mData.reset(new (std::nothrow) char[std::max<std::size_t>(mSettings.mBufferSize, 1)]);
    if (!buffer.mData) return false;
    ++mBuffersMade;
  }
  buffer.mUsed = 0;
  return true;
}

void amPickupChannel::FlushPartial(Stream& stream, std::size_t least) {
  // Only the segment in front can be handed out, and only a main thread
  // that waits is given a buffer before it is full. The buffer being
  // filled is this worker's own; the lock is taken only to hand it over.
  Segment& slot = SlotOf(stream.mSegment);
  if (stream.mSegment != mHead.load() || mPostPending.load() || !slot.mFilling.mData ||
      slot.mFilling.mUsed == 0 || slot.mFilling.mUsed < least) {
    return;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // mFilled is shared with the main thread, so it is looked at only under the lock. If a full
  // buffer is queued or a delivery is already on its way, the partial buffer simply goes on
  // filling.
  if (!slot.mFilled.empty() || mPostPending.load()) return;
  slot.mFilled.push_back(std::move(slot.mFilling));
  // Moving takes the memory but may leave the old mUsed behind; a fresh Buffer makes the next
  // TakeBody fetch another one and count from 0.
  slot.mFilling = Buffer{};
  Post();
}

bool amPickupChannel::Claim(Stream& stream) {
  std::unique_lock<std::mutex> lock(mMutex);
  // A segment may be claimed once the one a window's width before it was
  // handed out: its slot is free then.
  mWindowMoved.wait(lock, [&] {
    return mStopWanted || !mReturned.empty() || mNext >= mSegments || mNext >= mFailedAt ||
           mNext < mHead + mSlots.size();
  });
  if (mStopWanted) {
    Leave(stream);
    return false;
  }
  std::size_t index = 0;
  if (!mReturned.empty()) {
    // A segment turned away keeps its slot, so it comes before new ones.
    index = *mReturned.begin();
    mReturned.erase(mReturned.begin());
  } else if (mNext >= mSegments || mNext >= mFailedAt) {
    // Checked under the same lock as GiveBack's count: a segment given
    // back later finds its own connection still counted.
    Leave(stream);
    return false;
  } else {
    index = mNext++;
  }
  Segment& slot = SlotOf(index);
  slot.mIndex = index;
  slot.mLength = SegmentLength(index);
  slot.mReceived = 0;
  slot.mDone = false;
  slot.mStatus = NS_OK;
  stream.mSegment = index;
  if (mSegments == 1) {
    stream.mRange.clear();
    if (mOffset || mLength) {
      stream.mRange = std::to_string(mOffset) + "-";
      if (mLength) stream.mRange += std::to_string(std::uint64_t{mOffset} + mLength - 1);
    }
  } else {
    std::int64_t start = SegmentStart(index);
    stream.mRange = std::to_string(start) + "-" + std::to_string(start + slot.mLength - 1);
  }
  return true;
}

void amPickupChannel::Leave(Stream& stream) {
  if (!stream.mActive) return;
  stream.mActive = false;
  --mActive;
}

bool amPickupChannel::GiveBack(Stream& stream) {
  std::lock_guard<std::mutex> lock(mMutex);
  Segment& slot = SlotOf(stream.mSegment);
  // Only while another connection goes on, and only a segment of which
  // nothing was taken (a 503 brings no data).
  if (mActive < 2 || mStopWanted || slot.mReceived != 0 || !slot.mFilled.empty() ||
      slot.mFilling.mUsed != 0) {
    return false;
  }
  if (slot.mFilling.mData) mFree.push_back(std::move(slot.mFilling));
  slot.mFilling = Buffer{};
  slot.mLength = SegmentLength(stream.mSegment);
  mReturned.insert(stream.mSegment);
  Leave(stream);
  mWindowMoved.notify_all();
  PR_LOG(amServantLog(), PR_LOG_DEBUG,
         ("pickup: the servant is busy; segment %zu is left to %zu other connections",
          stream.mSegment, mActive));
  return true;
}

bool amPickupChannel::WaitWhileBusy(Stream& stream, long& waitedMs) {
  const long retryAfterMs =
      stream.mAnswer.mRetryAfter > 0 ? stream.mAnswer.mRetryAfter * 1000 : 1000;
  const long waitMs = std::min({retryAfterMs, std::max(mSettings.mBusyWaitMaxMs, 1L),
                                mSettings.mBusyPatienceMs - waitedMs});
  if (waitMs <= 0) return false;
  PR_LOG(amServantLog(), PR_LOG_DEBUG,
         ("pickup: the servant is busy; asking again in %ld ms", waitMs));
  std::unique_lock<std::mutex> lock(mMutex);
  if (mWindowMoved.wait_for(lock, std::chrono::milliseconds(waitMs),
                            [&] { return mStopWanted.load(); })) {
    return false;
  }
  waitedMs += waitMs;
  Segment& slot = SlotOf(stream.mSegment);
  slot.mReceived = 0;
  slot.mLength = SegmentLength(stream.mSegment);
  return true;
}

std::size_t amPickupChannel::OnHeader(char* data, std::size_t size, std::size_t count,
                                      void* target) {
  auto* stream = static_cast<Stream*>(target);
  stream->mAnswer.Take(std::string_view(data, size * count));
  if (stream->mAnswer.mHeadBytes > kMaxHeadBytes) {
    stream->mFailure = AM_PICKUP_ERROR_HUGE_HEADER;
    return 0;
  }
  return size * count;
}

bool amPickupChannel::CheckHeaders(Stream& stream) {
  const std::size_t index = stream.mSegment;
  const std::int64_t start = SegmentStart(index);
  std::int64_t length = 0;  // of what the answer must bring; 0: to the end
  bool several = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    several = mSegments > 1;
    std::int64_t segment = SegmentLength(index);
    length = segment > 0 ? segment : 0;
    // A whole file for the first of several segments: one stream reads the
    // whole range out of it, and the further connections never start.
    if (several && index == 0 && stream.mAnswer.mStatus == 200) {
      mSegments = 1;
      several = false;
      length = mLength;
      mBufferCap = std::max<std::size_t>(mBuffersMade, std::max(2u, mSettings.mBuffers));
    }
  }
  std::int64_t expected = -1;
  std::int64_t fileSize = -1;  // as the answer tells it, if it does
  if (stream.mAnswer.mStatus == 404) {
    stream.mFailure = NS_ERROR_FILE_NOT_FOUND;
    return false;
  }
  if ((stream.mAnswer.mStatus == 200 || stream.mAnswer.mStatus == 206) &&
      !stream.mAnswer.mEncoding.empty() && stream.mAnswer.mEncoding != "identity") {
    // Not the file's own bytes: nothing was asked to be encoded.
    stream.mFailure = AM_PICKUP_ERROR_ENCODED;
    return false;
  }
  if (stream.mAnswer.mStatus == 503) {
    stream.mFailure = NS_ERROR_SERVANT_BUSY;
    return false;
  }
  if (stream.mAnswer.mStatus == 206) {
    std::int64_t first = 0, last = 0;
    if (!stream.mAnswer.Range(first, last, fileSize) || first != start ||
        (length && last != start + length - 1)) {
      PR_LOG(amServantLog(), PR_LOG_WARNING,
             ("pickup: the servant answered another range (%s)",
              stream.mAnswer.mContentRange.c_str()));
      stream.mFailure = AM_PICKUP_ERROR_OTHER_RANGE;
      return false;
    }
    expected = last - first + 1;
    if (stream.mAnswer.mLength >= 0 && stream.mAnswer.mLength != expected) {
      stream.mFailure = AM_PICKUP_ERROR_OTHER_RANGE;
      return false;
    }
  } else if (stream.mAnswer.mStatus == 200) {
    // The whole file: the bytes before the range are skipped, so a resumed
    // file stays byte for byte what the servant holds.
    if (stream.mAnswer.mLength < 0) {
      stream.mFailure = AM_PICKUP_ERROR_NO_LENGTH;
      return false;
    }
    if (stream.mAnswer.mLength < start + length ||
        (length == 0 && start > 0 && stream.mAnswer.mLength <= start)) {
      stream.mFailure = AM_PICKUP_ERROR_SHORT_FILE;
      return false;
    }
    fileSize = stream.mAnswer.mLength;
    stream.mSkip = start;
    expected = length ? length : stream.mAnswer.mLength - start;
  } else {
    PR_LOG(amServantLog(), PR_LOG_WARNING,
           ("pickup: the servant answered %ld", stream.mAnswer.mStatus));
    stream.mFailure = amPickupHttpFailure(stream.mAnswer.mStatus);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (several && index == 0) {
      // The answers to the other segments must come from this same file.
      if (fileSize >= 0 && fileSize < std::int64_t{mOffset} + mLength) {
        stream.mFailure = AM_PICKUP_ERROR_SHORT_FILE;
        return false;
      }
      mFileTag = stream.mAnswer.mTag;
      mFileSize = fileSize;
      mSeveral = true;
    } else if (several && ((!mFileTag.empty() && stream.mAnswer.mTag != mFileTag) ||
                           (mFileSize >= 0 && fileSize >= 0 && fileSize != mFileSize))) {
      PR_LOG(amServantLog(), PR_LOG_WARNING,
             ("pickup: another version of the file answered segment %zu", index));
      stream.mFailure = AM_PICKUP_ERROR_FILE_CHANGED;
      return false;
    }
    SlotOf(index).mLength = expected;
    if (index == 0) {
      mTotal = several ? std::int64_t{mLength} : expected;
      mContentLength = mTotal;
    }
  }
  stream.mHeadersChecked = true;
  if (index == 0) {
    nsCOMPtr<amPickupChannel> self = this;
    NS_DispatchToMainThread(NS_NewRunnableFunction([self] { self->DeliverStart(); }));
  }
  return true;
}

std::size_t amPickupChannel::OnBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* stream = static_cast<Stream*>(target);
  return stream->mChannel->TakeBody(*stream, data, size * count);
}

std::size_t amPickupChannel::TakeBody(Stream& stream, const char* data, std::size_t size) {
  if (!stream.mHeadersChecked && !CheckHeaders(stream)) return 0;
  if (mStopWanted.load() || mFailedAt.load() < stream.mSegment) return 0;
  std::size_t skipped = static_cast<std::size_t>(std::min<std::int64_t>(stream.mSkip, size));
  std::size_t take = size - skipped;
  Segment& slot = SlotOf(stream.mSegment);
  if (slot.mReceived + static_cast<std::int64_t>(take) > slot.mLength) {
    // More than the range: a servant that does not keep to what it said
    // (or the rest of a whole file past the range, which is not wanted).
    std::int64_t fits = slot.mLength - slot.mReceived;
    if (stream.mSkip == static_cast<std::int64_t>(skipped) && stream.mAnswer.mStatus == 200 &&
        fits >= 0) {
      take = static_cast<std::size_t>(fits);
      stream.mRangeComplete = true;
    } else {
      stream.mFailure = AM_PICKUP_ERROR_TOO_MUCH;
      return 0;
    }
  }
  const std::size_t bufferSize = std::max<std::size_t>(mSettings.mBufferSize, 1);
  const char* from = data + skipped;
  if (slot.mFilling.mData && take <= bufferSize - slot.mFilling.mUsed) {
    // Most pieces fit the buffer being filled, which is this worker's own:
    // no lock until the buffer is full.
    stream.mSkip -= static_cast<std::int64_t>(skipped);
    if (take) std::memcpy(slot.mFilling.mData.get() + slot.mFilling.mUsed, from, take);
    slot.mFilling.mUsed += take;
    slot.mReceived += static_cast<std::int64_t>(take);
    if (slot.mFilling.mUsed == bufferSize) {
      std::lock_guard<std::mutex> lock(mMutex);
      slot.mFilled.push_back(std::move(slot.mFilling));
      slot.mFilling = Buffer{};
      if (stream.mSegment == mHead.load()) Post();
    }
    return stream.mRangeComplete ? 0 : size;  // 0 ends the transfer: the range is complete
  }
  std::unique_lock<std::mutex> lock(mMutex);
  std::size_t room =
      (slot.mFilling.mData ? bufferSize - slot.mFilling.mUsed : 0) +
      (mFree.size() + (mBufferCap - std::min(mBufferCap, mBuffersMade))) * bufferSize;
  if (room < take) {
    stream.mStalled = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  stream.mSkip -= static_cast<std::int64_t>(skipped);
  std::size_t left = take;
  while (left > 0) {
    if (!slot.mFilling.mData && !TakeBuffer(slot.mFilling)) {
      stream.mFailure = NS_ERROR_OUT_OF_MEMORY;
      return 0;
    }
    std::size_t n = std::min(left, bufferSize - slot.mFilling.mUsed);
    std::memcpy(slot.mFilling.mData.get() + slot.mFilling.mUsed, from, n);
    slot.mFilling.mUsed += n;
    from += n;
    left -= n;
    if (slot.mFilling.mUsed == bufferSize) {
      slot.mFilled.push_back(std::move(slot.mFilling));
      slot.mFilling = Buffer{};
    }
  }
  slot.mReceived += static_cast<std::int64_t>(take);
  if (stream.mSegment == mHead.load() && !slot.mFilled.empty()) Post();
  if (stream.mRangeComplete) return 0;  // ends the transfer: the range is complete
  return size;
}

nsresult amPickupChannel::Fetch(Stream& stream, void* easyHandle, void* multiHandle) {
  auto* easy = static_cast<CURL*>(easyHandle);
  auto* multi = static_cast<CURLM*>(multiHandle);
  stream.mAnswer = amResponseHead{};
  stream.mSkip = 0;
  stream.mHeadersChecked = false;
  stream.mRangeComplete = false;
  stream.mFailure = NS_OK;
  stream.mError[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_RANGE, stream.mRange.empty() ? nullptr : stream.mRange.c_str());
  curl_multi_add_handle(multi, easy);
  CURLcode result = CURLE_OK;
  bool finished = false;
  bool userPaused = false;
  int running = 1;
  while (!finished) {
    // A segment after one that failed will never be handed out.
    bool stop = mStopWanted.load() || mFailedAt.load() < stream.mSegment;
    bool wantPause = mPauseWanted.load();
    bool unstall = false;
    if (stream.mStalled) {
      std::lock_guard<std::mutex> lock(mMutex);
      if (!mFree.empty() || mBuffersMade < mBufferCap) {
        stream.mStalled = false;
        unstall = true;
      }
    }
    if (stop) break;
    if (wantPause && !userPaused) {
      curl_easy_pause(easy, CURLPAUSE_RECV);
      userPaused = true;
    } else if (!wantPause && (userPaused || unstall)) {
      userPaused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    // A main thread that waits gets what there is; a busy one gets full
    // buffers.
    FlushPartial(stream, std::max<std::size_t>(mSettings.mBufferSize / 4, 1));
    const bool partial = stream.mSegment == mHead.load() && !mPostPending.load() &&
                         SlotOf(stream.mSegment).mFilling.mUsed > 0;
    int events = 0;
    curl_multi_poll(multi, nullptr, 0, partial ? 5 : 1000, &events);
    if (partial && events == 0) FlushPartial(stream, 1);
  }
  if (stream.mAnswer.mStatus == 0)
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &stream.mAnswer.mStatus);
  if (finished && result == CURLE_OK && !stream.mHeadersChecked) CheckHeaders(stream);
  curl_multi_remove_handle(multi, easy);
  // A later fetch may reuse the connection, whose connect time reads 0.
  const bool firstFetch = !stream.mFetched;
  stream.mFetched = true;

  std::lock_guard<std::mutex> lock(mMutex);
  const Segment& slot = SlotOf(stream.mSegment);
  if (!finished) return NS_BINDING_ABORTED;
  if (stream.mRangeComplete && slot.mReceived == slot.mLength) return NS_OK;
  if (NS_FAILED(stream.mFailure)) return stream.mFailure;
  if (result != CURLE_OK) {
    PR_LOG(amServantLog(), PR_LOG_DEBUG,
           ("pickup: %s (%s): %s (%s)", mHttpsURL.c_str(), stream.mRange.c_str(),
            curl_easy_strerror(result), stream.mError));
    if (firstFetch && NeverConnected(easy, result)) return AM_PICKUP_ERROR_UNREACHABLE;
    return StatusOfCurl(result, stream.mError, stream.mHeadersChecked);
  }
  return slot.mReceived == slot.mLength ? NS_OK : NS_ERROR_NET_RESET;
}

void amPickupChannel::EndSegment(Stream& stream, nsresult status) {
  std::lock_guard<std::mutex> lock(mMutex);
  Segment& slot = SlotOf(stream.mSegment);
  // The last buffer is queued even when the segment failed, so bytes that arrived in front of the
  // failure still reach the listener before the stop.
  if (slot.mFilling.mUsed > 0) {
    slot.mFilled.push_back(std::move(slot.mFilling));
  } else if (slot.mFilling.mData) {
    mFree.push_back(std::move(slot.mFilling));
  }
  slot.mFilling = Buffer{};
  slot.mDone = true;
  slot.mStatus = status;
  // Keeps the lowest failed index: if segment 5 fails and then 3, the value goes to 3, and a later
  // failure of 4 leaves it there.
  if (NS_FAILED(status) && stream.mSegment < mFailedAt) {
    mFailedAt = stream.mSegment;
    WakeAll();  // the connections after it stop
  }
  // Needed even when no bytes were queued, because DeliverData has to see mDone to move mHead on.
  Post();
}

nsresult amPickupChannel::ReachServant() {
  const auto stopWanted = [this] { return mStopWanted.load(); };
  std::optional<amReachOutcome> reached;
  if (mRace->mEndpoints.size() > 1) {
    reached = amReachServant(*mRace, stopWanted);
  } else {
    // One endpoint is connected to straight away, as it always was, unless
    // a lookup is racing it with the directory's record.
    reached = amAwaitSharedReach(*mRace, stopWanted);
    if (!reached) return NS_OK;
  }
  const amReachOutcome& outcome = *reached;
  // A race in which nothing answered in time (or only some refused) found
  // no way to the servant from here.
  if (outcome.mStatus == NS_ERROR_NET_TIMEOUT) return AM_PICKUP_ERROR_UNREACHABLE;
  if (NS_FAILED(outcome.mStatus)) return outcome.mStatus;
  std::string address = amServantAddressText(outcome.mWinner);
  if (outcome.mWinner.mFamily == 6) address = "[" + address + "]";
  std::lock_guard<std::mutex> lock(mMutex);
  const std::size_t path = mHttpsURL.find('/', sizeof "https://" - 1);
  mHttpsURL = "https://" + address + ":" + std::to_string(outcome.mWinner.mPort) +
              mHttpsURL.substr(path == std::string::npos ? mHttpsURL.size() : path);
  return NS_OK;
}

void amPickupChannel::RunStream(Stream& stream) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    stream.mActive = true;
    ++mActive;
  }
  // The other connections start once the first one was answered, so they
  // find the reached endpoint in mHttpsURL.
  const nsresult reached = stream.mIndex == 0 && mRace ? ReachServant() : NS_OK;
  CURL* easy = NS_SUCCEEDED(reached) ? curl_easy_init() : nullptr;
  CURLM* multi = NS_SUCCEEDED(reached) ? curl_multi_init() : nullptr;
  if (easy && multi) {
    curl_easy_setopt(easy, CURLOPT_URL, mHttpsURL.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The servant's key is pinned; no certificate authority vouches for it,
    // so the system's authorities are not even read (every connection
    // would parse them anew).
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, mPin.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, mSettings.mConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, mSettings.mLowSpeedLimit);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, mSettings.mLowSpeedTimeS);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kCurlBufferSize);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "dovrane");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &stream);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, stream.mError);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      stream.mMulti = multi;
    }
    // One connection fetches segment after segment (libcurl keeps it open
    // between them) until none is left, the load ends or one fails.
    long busyWaitedMs = 0;  // for the whole load on this connection
    bool gaveBack = false;
    bool answered = false;  // the servant has answered on this stream
    // A servant over its limits closes a connection from an address that
    // holds too many before it says a word (recipients behind one router
    // share it): as busy as a 503, until the servant has answered once.
    const auto turnedAway = [&](nsresult status) {
      if (stream.mAnswer.mStatus != 0) answered = true;
      return status == NS_ERROR_SERVANT_BUSY || (status == NS_ERROR_NET_RESET && !answered);
    };
    while (!gaveBack && Claim(stream)) {
      nsresult status = Fetch(stream, easy, multi);
      while (turnedAway(status)) {
        if (GiveBack(stream)) {
          gaveBack = true;
          break;
        }
        if (!WaitWhileBusy(stream, busyWaitedMs)) break;
        status = Fetch(stream, easy, multi);
      }
      if (gaveBack) break;
      EndSegment(stream, status);
      if (NS_FAILED(status)) {
        // The endpoint that won a moment ago is raced afresh next time,
        // also when another key or no TLS at all answers there now (the
        // address was given to another machine, or someone sits on it):
        // else the retries go back to it while the remembered winner lasts.
        if (mRace && (status == NS_ERROR_CONNECTION_REFUSED || status == NS_ERROR_NET_TIMEOUT ||
                      status == AM_PICKUP_ERROR_UNREACHABLE ||
                      status == AM_ERROR_SERVANT_KEY_MISMATCH ||
                      status == AM_PICKUP_ERROR_NOT_TLS)) {
          amForgetReachedServant(*mRace);
        }
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      stream.mMulti = nullptr;
    }
  } else if (stream.mIndex == 0 && Claim(stream)) {
    // Without the first connection nothing arrives; without a further one
    // the others take its segments.
    EndSegment(stream, NS_FAILED(reached) ? reached : NS_ERROR_FAILURE);
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    Leave(stream);
  }
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
  nsCOMPtr<amPickupChannel> self = this;
  const std::size_t index = stream.mIndex;
  NS_DispatchToMainThread(NS_NewRunnableFunction([self, index] { self->StreamEnded(index); }));
}

// The main thread.

bool amPickupChannel::StartStream(std::size_t index) {
  Stream* stream = mStreams[index].get();
  stream->mChannel = this;
  // The thread holds this reference while it runs, so the channel outlives the work even if its
  // opener lets go.
  nsCOMPtr<amPickupChannel> self = this;
  try {
    stream->mThread = std::thread([self, stream] { self->RunStream(*stream); });
  } catch (const std::system_error&) {
    return false;
  }
  // Raising the count after the start is early enough: StreamEnded, which lowers it, runs on this
  // same thread and so only later.
  ++mRunning;
  return true;
}

void amPickupChannel::StreamEnded(std::size_t index) {
  Stream& stream = *mStreams[index];
  // Short, as dispatching this event was about the last thing the worker did.
  if (stream.mThread.joinable()) stream.mThread.join();
  if (--mRunning > 0) return;
  // The load was stopped earlier, while workers still ran; Stop left the buffers to the last of
  // them.
  if (mPhase != Phase::kOpen) {
    ReleaseBuffers();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mFinishStatus = Outcome();
  }
  mFinishPending = true;
  DeliverData();  // the last buffers, then the stop (later, when suspended)
}

// The caller holds mMutex. If of 4 segments number 2 timed out and 3 arrived whole, the answer is
// the timeout; a segment never claimed or not finished counts as aborted.
nsresult amPickupChannel::Outcome() {
  // The first segment that did not arrive whole decides, since everything
  // after it is dropped.
  for (std::size_t i = mHead; i < mSegments; ++i) {
    if (i >= mNext) return NS_BINDING_ABORTED;
    const Segment& slot = SlotOf(i);
    if (!slot.mDone) return NS_BINDING_ABORTED;
    if (NS_FAILED(slot.mStatus)) return slot.mStatus;
  }
  return NS_OK;
}

// Reached from the event of CheckHeaders and from DeliverData, possibly more than once; mStarted
// and mSeveralStarted let each step happen a single time.
void amPickupChannel::DeliverStart() {
  if (mPhase != Phase::kOpen || NS_FAILED(mStatus)) return;
  if (!mStarted) {
    // Set before the listener is called, so a delivery that runs during the call does not announce
    // the start again.
    mStarted = true;
    nsresult rv = mListener->OnStartRequest(this, mContext);
    if (NS_FAILED(rv)) {
      Cancel(rv);
      return;
    }
    // The listener may have canceled during the call; no further connections are started then.
    if (mPhase != Phase::kOpen || NS_FAILED(mStatus)) return;
  }
  bool several = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    several = mSeveral;
  }
  if (several && !mSeveralStarted) {
    mSeveralStarted = true;
    // A connection that cannot be started leaves its share to the others.
    for (std::size_t i = 1; i < mStreams.size(); ++i) StartStream(i);
  }
}

void amPickupChannel::DeliverData() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Cleared before the queue is looked at: a buffer queued from now on brings a new event.
    // Clearing it afterwards could leave that buffer lying without one.
    mPostPending = false;
  }
  if (!mStarted) DeliverStart();
  for (;;) {
    // Tested for each buffer, since the listener may cancel or suspend inside OnDataAvailable. On
    // a suspended return mFinishPending stays set, and the event posted by Resume takes up the
    // rest.
    if (mPhase != Phase::kOpen || NS_FAILED(mStatus) || mSuspends > 0) return;
    Buffer buffer;
    bool got = false;
    PRUint64 total = 0;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      while (mHead < mSegments && mHead < mNext) {
        Segment& slot = SlotOf(mHead);
        if (!slot.mFilled.empty()) {
          buffer = std::move(slot.mFilled.front());
          slot.mFilled.pop_front();
          got = true;
          break;
        }
        // A failed segment keeps its place in front once its buffers are out, so nothing behind
        // the gap is ever delivered.
        if (!slot.mDone || NS_FAILED(slot.mStatus)) break;
        // Handed out whole: its slot takes a further segment.
        ++mHead;
        mWindowMoved.notify_all();
      }
      // An unknown total is reported to the progress sink as the largest value.
      total = mTotal >= 0 ? static_cast<PRUint64>(mTotal) : UINT64_MAX;
    }
    if (!got) break;
    mStream->Lend(buffer.mData.get(), buffer.mUsed);
    // Called without mMutex, because the listener may call Cancel or Suspend, which lock it.
    nsresult rv =
        mListener->OnDataAvailable(this, mContext, mStream, static_cast<PRUint32>(mDelivered),
                                   static_cast<PRUint32>(buffer.mUsed));
    // The whole buffer counts as delivered; bytes the listener left unread are not offered again.
    mDelivered += buffer.mUsed;
    if (NS_SUCCEEDED(rv) && mSink && mPhase == Phase::kOpen && NS_SUCCEEDED(mStatus)) {
      mSink->OnProgress(this, mContext, mDelivered, total);
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      buffer.mUsed = 0;
      mFree.push_back(std::move(buffer));
      // A worker paused for want of a buffer may be sleeping in its poll for up to a second; the
      // wake-up makes it look for room now.
      for (const std::unique_ptr<Stream>& stream : mStreams) {
        if (stream->mStalled && stream->mMulti) {
          curl_multi_wakeup(static_cast<CURLM*>(stream->mMulti));
        }
      }
    }
    if (NS_FAILED(rv)) {
      // The listener's failure becomes the channel's status, unless it already canceled with
      // another one.
      Cancel(rv);
      return;
    }
  }
  // Reached only with nothing left to hand out and no hold or cancel in force, so the stop follows
  // the last byte.
  if (mFinishPending) {
    mFinishPending = false;
    Stop(mFinishStatus);
  }
}

void amPickupChannel::Stop(nsresult status) {
  if (mPhase != Phase::kOpen) return;
  // A load its opener cancelled is only heard to stop: a start reported then
  // would read as a load that got under way after all.
  if (!mStarted && NS_SUCCEEDED(mStatus)) {
    mStarted = true;
    mListener->OnStartRequest(this, mContext);
  }
  mPhase = Phase::kStopped;
  if (NS_SUCCEEDED(mStatus)) mStatus = status;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopWanted = true;
    WakeAll();
  }
  nsCOMPtr<nsIStreamListener> listener = std::move(mListener);
  nsCOMPtr<nsISupports> context = std::move(mContext);
  mSink = nullptr;
  listener->OnStopRequest(this, context, mStatus);
  mCallbacks = nullptr;
  if (mRunning == 0) ReleaseBuffers();
}

// Both callers make sure that mRunning is 0 first. The lock alone would not do, since a worker
// writes into the buffer it is filling without it.
void amPickupChannel::ReleaseBuffers() {
  // Nothing is handed out any more, and no worker writes: the memory goes
  // now rather than with the channel, which its opener may keep.
  std::lock_guard<std::mutex> lock(mMutex);
  mFree.clear();
  for (Segment& slot : mSlots) {
    slot.mFilled.clear();
    slot.mFilling = Buffer{};
  }
}
