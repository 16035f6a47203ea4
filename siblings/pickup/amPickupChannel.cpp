#include "siblings/pickup/amPickupChannel.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "platform/net/nsIInputStream.h"
#include "platform/net/nsNetUtil.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/locator/amServantId.h"
#include "siblings/locator/amServantLog.h"

// Lends one buffer of the ring to the listener for one OnDataAvailable; the
// channel keeps one and points it at each buffer in turn, so handing data
// out allocates nothing.
class amPickupBufferStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS

  void Lend(const char* data, std::size_t size) {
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

// Unreserved characters stay, everything else is %XX: a segment that may
// hold blanks, non-ASCII letters or reserved characters reaches the servant
// as one segment, whatever it holds.
std::string EscapeSegment(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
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

bool SafeSegment(const std::string& segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (unsigned char c : segment) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

nsresult StatusOfCurl(CURLcode code) {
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
    default:
      return NS_ERROR_FAILURE;
  }
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
bool ParseContentRange(const std::string& text, std::int64_t& first, std::int64_t& last) {
  long long a = 0, b = 0;
  char tail[32] = {};
  if (std::sscanf(text.c_str(), " bytes %lld-%lld/%31s", &a, &b, tail) != 3) return false;
  if (a < 0 || b < a) return false;
  first = a;
  last = b;
  return true;
}

}  // namespace

NS_IMPL_ADDREF(amPickupChannel)
NS_IMPL_RELEASE(amPickupChannel)
NS_IMPL_QUERY_INTERFACE(amPickupChannel, nsIChannel, nsIRequest)

amPickupChannel::amPickupChannel(amIPickupURL* url, const amPickupSettings& settings)
    : mURL(url), mOriginalURI(url), mSettings(settings) {}

amPickupChannel::~amPickupChannel() {
  if (!mWorker.joinable()) return;
  if (mWorker.get_id() == std::this_thread::get_id()) {
    // The worker let go of the last reference: it is returning anyway.
    mWorker.detach();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopWanted = true;
    if (mMulti) curl_multi_wakeup(static_cast<CURLM*>(mMulti));
  }
  mWorker.join();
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
  if (rawFolder.find('/') != std::string::npos) return NS_ERROR_MALFORMED_URI;
  std::string folder = NS_UnescapeURL(rawFolder);
  // The parcel manager writes the query as "parc=" and the file name, which
  // may itself hold a "&"; so the name runs to the end of the query.
  std::string file;
  bool found = false;
  std::size_t at = query.rfind("parc=", 0) == 0 ? 0 : query.find("&parc=");
  if (at != std::string::npos) {
    at = query.find("parc=", at) + 5;
    file = NS_UnescapeURL(std::string_view(query).substr(at));
    found = true;
  }
  if (!found || !SafeSegment(folder) || !SafeSegment(file)) return NS_ERROR_MALFORMED_URI;
  std::string address = amServantAddressText(*servant);
  if (servant->mFamily == 6) address = "[" + address + "]";
  https = "https://" + address + ":" + std::to_string(servant->mPort) + "/" +
          EscapeSegment(folder) + "/" + EscapeSegment(file);
  pin = amServantKeyPin(servant->mKeyDigest);
  return NS_OK;
}

// nsIRequest

nsresult amPickupChannel::GetName(nsACString& name) { return mURL->GetSpec(name); }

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

nsresult amPickupChannel::Cancel(nsresult status) {
  if (!NS_FAILED(status)) return NS_ERROR_INVALID_ARG;
  if (mPhase != Phase::kOpen || NS_FAILED(mStatus)) return NS_OK;
  mStatus = status;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopWanted = true;
    if (mMulti) curl_multi_wakeup(static_cast<CURLM*>(mMulti));
  }
  // The stop is heard later, never inside Cancel.
  nsCOMPtr<amPickupChannel> self = this;
  NS_DispatchToMainThread(NS_NewRunnableFunction([self, status] { self->Stop(status); }));
  return NS_OK;
}

nsresult amPickupChannel::Suspend() {
  ++mSuspends;
  std::lock_guard<std::mutex> lock(mMutex);
  mPauseWanted = true;
  if (mMulti) curl_multi_wakeup(static_cast<CURLM*>(mMulti));
  return NS_OK;
}

nsresult amPickupChannel::Resume() {
  if (mSuspends == 0) return NS_ERROR_UNEXPECTED;
  if (--mSuspends > 0) return NS_OK;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mPauseWanted = false;
    if (mMulti) curl_multi_wakeup(static_cast<CURLM*>(mMulti));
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

nsresult amPickupChannel::SetContentType(const nsACString& /*contentType*/) { return NS_OK; }

nsresult amPickupChannel::GetContentCharset(nsACString& charset) {
  charset.clear();
  return NS_OK;
}

nsresult amPickupChannel::SetContentCharset(const nsACString& /*charset*/) { return NS_OK; }

nsresult amPickupChannel::GetContentLength(PRInt64* length) {
  if (!length) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(mMutex);
  *length = mContentLength;
  return NS_OK;
}

nsresult amPickupChannel::SetContentLength(PRInt64 length) {
  std::lock_guard<std::mutex> lock(mMutex);
  mContentLength = length;
  return NS_OK;
}

nsresult amPickupChannel::Open(nsIInputStream** stream) {
  if (!stream) return NS_ERROR_NULL_POINTER;
  *stream = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}

nsresult amPickupChannel::AsyncOpen(nsIStreamListener* listener, nsISupports* context) {
  if (!listener) return NS_ERROR_NULL_POINTER;
  if (mPhase != Phase::kReady) return NS_ERROR_IN_PROGRESS;
  std::string url, pin;
  nsresult rv = ServantURL(mURL, url, pin);
  if (NS_FAILED(rv)) return rv;
  mURL->GetOffset(&mOffset);
  mURL->GetLength(&mLength);
  std::string range;
  if (mOffset || mLength) {
    range = std::to_string(mOffset) + "-";
    if (mLength) range += std::to_string(std::uint64_t{mOffset} + mLength - 1);
  }

  mStream = new (std::nothrow) amPickupBufferStream();
  if (!mStream) return NS_ERROR_OUT_OF_MEMORY;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (unsigned i = 0; i < std::max(2u, mSettings.mBuffers); ++i) {
      Buffer buffer;
      buffer.mData.reset(new (std::nothrow) char[mSettings.mBufferSize]);
      if (!buffer.mData) return NS_ERROR_OUT_OF_MEMORY;
      mFree.push_back(std::move(buffer));
    }
  }
  if (mCallbacks) {
    mCallbacks->GetInterface(NS_GET_IID(nsIProgressEventSink), getter_AddRefs(mSink));
  }
  mListener = listener;
  mContext = context;
  mPhase = Phase::kOpen;
  nsCOMPtr<amPickupChannel> self = this;
  try {
    mWorker = std::thread([self, url, pin, range]() mutable {
      self->RunTransfer(std::move(url), std::move(pin), std::move(range));
    });
  } catch (const std::system_error&) {
    mPhase = Phase::kReady;
    mListener = nullptr;
    mContext = nullptr;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  PR_LOG(amServantLog(), PR_LOG_DEBUG,
         ("pickup: GET %s range %s", url.c_str(), range.empty() ? "(whole)" : range.c_str()));
  return NS_OK;
}

// The worker thread.

std::size_t amPickupChannel::OnHeader(char* data, std::size_t size, std::size_t count,
                                      void* channel) {
  auto* self = static_cast<amPickupChannel*>(channel);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (none is followed, but an interim one may come first).
    self->mContentRange.clear();
    self->mHeaderLength = -1;
    std::size_t blank = line.find(' ');
    self->mHttpStatus = blank == std::string::npos ? 0 : std::atol(line.c_str() + blank + 1);
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  std::string name = line.substr(0, colon);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  if (name == "content-range") {
    self->mContentRange = value;
  } else if (name == "content-length") {
    char* end = nullptr;
    long long length = std::strtoll(value.c_str(), &end, 10);
    self->mHeaderLength = (end && *end == '\0' && length >= 0) ? length : -1;
  }
  return size * count;
}

bool amPickupChannel::CheckHeaders() {
  const std::int64_t offset = mOffset;
  const std::int64_t length = mLength;
  std::int64_t expected = -1;
  if (mHttpStatus == 404) {
    mWorkerFailure = NS_ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (mHttpStatus == 206) {
    std::int64_t first = 0, last = 0;
    if (!ParseContentRange(mContentRange, first, last) || first != offset ||
        (length && last != offset + length - 1)) {
      PR_LOG(amServantLog(), PR_LOG_WARNING,
             ("pickup: the servant answered another range (%s)", mContentRange.c_str()));
      mWorkerFailure = NS_ERROR_FAILURE;
      return false;
    }
    expected = last - first + 1;
    if (mHeaderLength >= 0 && mHeaderLength != expected) {
      mWorkerFailure = NS_ERROR_FAILURE;
      return false;
    }
  } else if (mHttpStatus == 200) {
    // The whole file: the bytes before the range are skipped, so a resumed
    // file stays byte for byte what the servant holds.
    if (mHeaderLength < 0 || mHeaderLength < offset + length ||
        (length == 0 && offset > 0 && mHeaderLength <= offset)) {
      mWorkerFailure = NS_ERROR_FAILURE;
      return false;
    }
    mSkip = offset;
    expected = length ? length : mHeaderLength - offset;
  } else {
    PR_LOG(amServantLog(), PR_LOG_WARNING, ("pickup: the servant answered %ld", mHttpStatus));
    mWorkerFailure = NS_ERROR_FAILURE;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mExpected = expected;
    mContentLength = expected;
  }
  mHeadersChecked = true;
  nsCOMPtr<amPickupChannel> self = this;
  NS_DispatchToMainThread(NS_NewRunnableFunction([self] { self->DeliverStart(); }));
  return true;
}

std::size_t amPickupChannel::OnBody(char* data, std::size_t size, std::size_t count,
                                    void* channel) {
  return static_cast<amPickupChannel*>(channel)->TakeBody(data, size * count);
}

std::size_t amPickupChannel::TakeBody(const char* data, std::size_t size) {
  if (!mHeadersChecked && !CheckHeaders()) return 0;
  std::size_t skipped = static_cast<std::size_t>(std::min<std::int64_t>(mSkip, size));
  std::size_t take = size - skipped;
  std::unique_lock<std::mutex> lock(mMutex);
  if (mStopWanted) return 0;
  if (mReceived + static_cast<std::int64_t>(take) > mExpected) {
    // More than the range: a servant that does not keep to what it said
    // (or the rest of a whole file past the range, which is not wanted).
    std::int64_t fits = mExpected - mReceived;
    if (mSkip == static_cast<std::int64_t>(skipped) && mHttpStatus == 200 && fits >= 0) {
      take = static_cast<std::size_t>(fits);
      mRangeComplete = true;
    } else {
      mWorkerFailure = NS_ERROR_FAILURE;
      return 0;
    }
  }
  std::size_t room = (mFilling.mData ? mSettings.mBufferSize - mFilling.mUsed : 0) +
                     mFree.size() * mSettings.mBufferSize;
  if (room < take) {
    mRingStalled = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  mSkip -= static_cast<std::int64_t>(skipped);
  const char* from = data + skipped;
  std::size_t left = take;
  while (left > 0) {
    if (!mFilling.mData) {
      mFilling = std::move(mFree.back());
      mFree.pop_back();
      mFilling.mUsed = 0;
    }
    std::size_t n = std::min(left, mSettings.mBufferSize - mFilling.mUsed);
    std::memcpy(mFilling.mData.get() + mFilling.mUsed, from, n);
    mFilling.mUsed += n;
    from += n;
    left -= n;
    if (mFilling.mUsed == mSettings.mBufferSize) {
      mFilled.push_back(std::move(mFilling));
      mFilling = Buffer{};
    }
  }
  mReceived += static_cast<std::int64_t>(take);
  PostFilled(lock);
  if (mRangeComplete) return 0;  // ends the transfer: the range is complete
  return size;
}

void amPickupChannel::PostFilled(std::unique_lock<std::mutex>& /*lock*/) {
  if (mFilled.empty() || mPostPending) return;
  mPostPending = true;
  nsCOMPtr<amPickupChannel> self = this;
  NS_DispatchToMainThread(NS_NewRunnableFunction([self] { self->DeliverData(); }));
}

void amPickupChannel::RunTransfer(std::string url, std::string pin, std::string range) {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  nsresult status = NS_ERROR_FAILURE;
  if (easy && multi) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The servant's key is pinned; no certificate authority vouches for it.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
    if (!range.empty()) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, mSettings.mConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, mSettings.mLowSpeedLimit);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, mSettings.mLowSpeedTimeS);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kCurlBufferSize);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "dovrane");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(multi, easy);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mMulti = multi;
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool userPaused = false;
    int running = 1;
    while (!finished) {
      bool stop = false, wantPause = false, unstall = false;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        stop = mStopWanted;
        wantPause = mPauseWanted;
        if (mRingStalled && !mFree.empty()) {
          mRingStalled = false;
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
      {
        std::unique_lock<std::mutex> lock(mMutex);
        // A main thread that waits gets what there is; a busy one gets
        // full buffers.
        if (!mPostPending && mFilled.empty() && mFilling.mUsed >= mSettings.mBufferSize / 4) {
          mFilled.push_back(std::move(mFilling));
          mFilling = Buffer{};
          PostFilled(lock);
        }
      }
      int events = 0;
      bool partial = false;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        partial = mFilling.mUsed > 0 && !mPostPending;
      }
      curl_multi_poll(multi, nullptr, 0, partial ? 5 : 1000, &events);
      if (partial && events == 0) {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mFilling.mUsed > 0 && !mPostPending && mFilled.empty()) {
          mFilled.push_back(std::move(mFilling));
          mFilling = Buffer{};
          PostFilled(lock);
        }
      }
    }
    if (mHttpStatus == 0) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &mHttpStatus);
    if (finished && result == CURLE_OK && !mHeadersChecked) CheckHeaders();
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mMulti = nullptr;
      if (mFilling.mUsed > 0) {
        mFilled.push_back(std::move(mFilling));
        mFilling = Buffer{};
      }
      if (!finished) {
        status = NS_BINDING_ABORTED;
      } else if (mRangeComplete && mReceived == mExpected) {
        status = NS_OK;
      } else if (NS_FAILED(mWorkerFailure)) {
        status = mWorkerFailure;
      } else if (result != CURLE_OK) {
        status = StatusOfCurl(result);
        PR_LOG(amServantLog(), PR_LOG_DEBUG,
               ("pickup: %s: %s", url.c_str(), curl_easy_strerror(result)));
      } else {
        status = mReceived == mExpected ? NS_OK : NS_ERROR_NET_RESET;
      }
    }
    curl_multi_remove_handle(multi, easy);
  }
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
  nsCOMPtr<amPickupChannel> self = this;
  NS_DispatchToMainThread(NS_NewRunnableFunction([self, status] { self->Finish(status); }));
}

// The main thread.

void amPickupChannel::DeliverStart() {
  if (mPhase != Phase::kOpen || mStarted || NS_FAILED(mStatus)) return;
  mStarted = true;
  nsresult rv = mListener->OnStartRequest(this, mContext);
  if (NS_FAILED(rv)) Cancel(rv);
}

void amPickupChannel::DeliverData() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mPostPending = false;
  }
  if (!mStarted) DeliverStart();
  for (;;) {
    if (mPhase != Phase::kOpen || NS_FAILED(mStatus) || mSuspends > 0) return;
    Buffer buffer;
    PRUint64 total = 0;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mFilled.empty()) break;
      buffer = std::move(mFilled.front());
      mFilled.pop_front();
      total = mExpected >= 0 ? static_cast<PRUint64>(mExpected) : UINT64_MAX;
    }
    mStream->Lend(buffer.mData.get(), buffer.mUsed);
    nsresult rv =
        mListener->OnDataAvailable(this, mContext, mStream, static_cast<PRUint32>(mDelivered),
                                   static_cast<PRUint32>(buffer.mUsed));
    mDelivered += buffer.mUsed;
    if (NS_SUCCEEDED(rv) && mSink && mPhase == Phase::kOpen && NS_SUCCEEDED(mStatus)) {
      mSink->OnProgress(this, mContext, mDelivered, total);
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      buffer.mUsed = 0;
      mFree.push_back(std::move(buffer));
      if (mRingStalled && mMulti) curl_multi_wakeup(static_cast<CURLM*>(mMulti));
    }
    if (NS_FAILED(rv)) {
      Cancel(rv);
      return;
    }
  }
  if (mFinishPending) {
    mFinishPending = false;
    Stop(mFinishStatus);
  }
}

void amPickupChannel::Finish(nsresult status) {
  if (mWorker.joinable()) mWorker.join();
  if (mPhase != Phase::kOpen) return;
  mFinishPending = true;
  mFinishStatus = status;
  DeliverData();  // the last buffers, then the stop (later, when suspended)
}

void amPickupChannel::Stop(nsresult status) {
  if (mPhase != Phase::kOpen) return;
  if (!mStarted) {
    mStarted = true;
    mListener->OnStartRequest(this, mContext);
  }
  mPhase = Phase::kStopped;
  if (NS_SUCCEEDED(mStatus)) mStatus = status;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopWanted = true;
    if (mMulti) curl_multi_wakeup(static_cast<CURLM*>(mMulti));
  }
  nsCOMPtr<nsIStreamListener> listener = std::move(mListener);
  nsCOMPtr<nsISupports> context = std::move(mContext);
  mSink = nullptr;
  listener->OnStopRequest(this, context, mStatus);
  mCallbacks = nullptr;
}
