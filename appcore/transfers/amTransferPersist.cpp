/*
 * Saves one remote resource into one local file by acting as the stream listener of a network
 * channel. SaveURI, SaveChannel and StartTransfer all pass through StartSaving, which admits one
 * save per object, and end in SaveChannelInto, which opens the channel and records an Output for
 * it. The channel then calls OnStartRequest, OnDataAvailable and OnStopRequest, which find that
 * Output by channel, write its file and pass the state on to the progress listener and the write
 * observer. Cancelling, write errors and normal completion all meet in EndSave, which fixes the
 * result and drops the outputs.
 */
#include "appcore/transfers/amTransferPersist.h"

#include <prio.h>

#include <algorithm>
#include <new>
#include <string_view>

#include "appcore/module/amComponentTable.h"
#include "appcore/module/amConstructors.h"
#include "appcore/module/amModuleConstants.h"
#include "appcore/transfers/amTransfer.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsIAuthPrompt.h"
#include "platform/net/nsIEncodedChannel.h"
#include "platform/net/nsIFileOutputStream.h"
#include "platform/net/nsIFileURL.h"
#include "platform/net/nsIIOService.h"
#include "platform/net/nsIInputStream.h"
#include "platform/net/nsIPrompt.h"
#include "platform/net/nsISeekableStream.h"
#include "platform/net/nsNetUtil.h"
#include "platform/threads/nsThreadUtils.h"
#include "siblings/pickup/amIPickupURL.h"

namespace {

// Creates the file if needed and empties an existing one, so OpenStream must not use these flags
// when earlier bytes are to be kept.
constexpr PRInt32 kNewFileFlags = PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE;
constexpr PRInt32 kFilePermissions = 0664;
constexpr PRUint32 kStartFlags =
    nsIWebProgressListener::STATE_START | nsIWebProgressListener::STATE_IS_REQUEST;
constexpr PRUint32 kStopFlags =
    nsIWebProgressListener::STATE_STOP | nsIWebProgressListener::STATE_IS_REQUEST;

// The index of the scheme in the table of transfer schemes ("pickup" 0,
// "torrent" 1), or -1.
int TransferScheme(nsIURI* uri) {
  nsCString scheme;
  if (!uri || NS_FAILED(uri->GetScheme(scheme))) return -1;
  for (int i = 0; i < 2; ++i) {
    if (scheme == kTransferURLSchemes[i]) return i;
  }
  return -1;
}
// Must match the position of "torrent" in the scheme table, since TransferScheme returns that
// index.
constexpr int kTorrent = 1;

// The local file a file URL names, or null.
nsCOMPtr<nsIFile> FileOf(nsIURI* fileURI) {
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(fileURI);
  nsCOMPtr<nsIFile> file;
  if (!fileURL || NS_FAILED(fileURL->GetFile(getter_AddRefs(file)))) return nullptr;
  // The query serves only as a test: a file that is not an nsILocalFile counts as no file, while
  // the caller still gets the plain nsIFile. A null URI ends in null too, so callers need no check
  // of their own.
  nsCOMPtr<nsILocalFile> local = do_QueryInterface(file);
  return local ? file : nullptr;
}

}  // namespace

NS_IMPL_ISUPPORTS(amTransferPersist, nsIWebBrowserPersist, nsICancelable, nsIInterfaceRequestor,
                  nsIStreamListener, nsIRequestObserver, nsIProgressEventSink,
                  nsISupportsWeakReference, amIPersistWriteTap)

amTransferPersist::amTransferPersist() = default;

amTransferPersist::~amTransferPersist() {
  // Weak holders are cut off first, so none can reach the object while ClearOutputs closes streams
  // and cancels channels.
  ClearWeakReferences();
  ClearOutputs();
}

// --- nsIWebBrowserPersist -------------------------------------------------------

nsresult amTransferPersist::Cancel(nsresult reason) {
  // Set before EndSave, which cancels the channels: the OnStopRequest that follows finds no
  // outputs left and would otherwise take the save for completed. A success code as the reason
  // leaves the result untouched and removes no files.
  mCancelled = true;
  EndSave(reason);
  return NS_OK;
}

nsresult amTransferPersist::CancelSave() { return Cancel(NS_BINDING_ABORTED); }

nsresult amTransferPersist::SetWriteObserver(amIPersistWriteObserver* observer) {
  mWriteObserver = observer;
  return NS_OK;
}

nsresult amTransferPersist::GetPersistFlags(PRUint32* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  *flags = mPersistFlags;
  return NS_OK;
}

nsresult amTransferPersist::SetPersistFlags(PRUint32 flags) {
  mPersistFlags = flags;
  return NS_OK;
}

// Finished is tested first because mStarted is not reset when a save ends. A normal save therefore
// goes from ready to saving to finished.
nsresult amTransferPersist::GetCurrentState(PRUint32* state) {
  if (!state) return NS_ERROR_NULL_POINTER;
  *state = mFinished ? PERSIST_STATE_FINISHED
                     : (mStarted ? PERSIST_STATE_SAVING : PERSIST_STATE_READY);
  return NS_OK;
}

nsresult amTransferPersist::GetResult(nsresult* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = mResult;
  return NS_OK;
}

nsresult amTransferPersist::GetProgressListener(nsIWebProgressListener** listener) {
  if (!listener) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIWebProgressListener>(mListener).forget(listener);
  return NS_OK;
}

// Keeps the one listener under up to three interfaces, so that each later call needs no query. All
// three are replaced together, and a null listener clears them all.
nsresult amTransferPersist::SetProgressListener(nsIWebProgressListener* listener) {
  mListener = listener;
  mListener2 = do_QueryInterface(listener);
  mEventSink = do_QueryInterface(listener);
  // A listener that is no event sink itself may still name one through GetInterface. If it does
  // not, mEventSink stays null and only the listener calls are made.
  if (listener && !mEventSink) {
    nsCOMPtr<nsIInterfaceRequestor> requestor = do_QueryInterface(listener);
    if (requestor) {
      nsCOMPtr<nsIProgressEventSink> sink;
      if (NS_SUCCEEDED(requestor->GetInterface(NS_GET_IID(nsIProgressEventSink),
                                               getter_AddRefs(sink)))) {
        mEventSink = sink;
      }
    }
  }
  return NS_OK;
}

// A one-way latch: a second save on the same object fails, even after the first has finished or
// was refused further on.
nsresult amTransferPersist::StartSaving() {
  if (mStarted) return NS_ERROR_FAILURE;
  mOutputs.reserve(16);
  mStarted = true;
  return NS_OK;
}

// Takes either an nsIFile, which is turned into a file URL, or an object that is already a URI.
// The answer is null unless the result names a local file, so callers have a single check to make.
nsCOMPtr<nsIURI> amTransferPersist::LocalFileURI(nsISupports* file) {
  nsCOMPtr<nsIURI> uri;
  if (nsCOMPtr<nsIFile> asFile = do_QueryInterface(file)) {
    if (NS_FAILED(NS_NewFileURI(getter_AddRefs(uri), asFile))) return nullptr;
  } else {
    uri = do_QueryInterface(file);
  }
  return FileOf(uri) ? uri : nullptr;
}

nsresult amTransferPersist::SaveURI(nsIURI* uri, nsISupports* /*cacheKey*/, nsIURI* /*referrer*/,
                                    nsIInputStream* /*postData*/, const char* /*extraHeaders*/,
                                    nsISupports* file) {
  if (!uri || !file) return NS_ERROR_NULL_POINTER;
  if (mStarted) return NS_ERROR_FAILURE;
  // An unsupported scheme is refused before StartSaving, so the object can still be used for
  // another save. A bad target file is noticed only after it, and the object then counts as
  // started.
  if (TransferScheme(uri) < 0) return NS_ERROR_INVALID_ARG;
  nsresult rv = StartSaving();
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURI> fileURI = LocalFileURI(file);
  if (!fileURI) return NS_ERROR_INVALID_ARG;
  return SaveURIInto(uri, fileURI);
}

nsresult amTransferPersist::SaveChannel(nsIChannel* channel, nsISupports* file) {
  if (!channel || !file) return NS_ERROR_NULL_POINTER;
  nsresult rv = StartSaving();
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIURI> fileURI = LocalFileURI(file);
  if (!fileURI) return NS_ERROR_INVALID_ARG;
  return SaveChannelInto(channel, fileURI);
}

nsresult amTransferPersist::SaveDocument(nsISupports*, nsISupports*, nsISupports*, const char*,
                                         PRUint32, PRUint32) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// Builds the pickup URL for what is still to be fetched of a stored download and saves it like any
// other URI. For 300 bytes transferred out of 1000, the offset becomes 300 and the length 700.
// With a size of 0 no length is set.
nsresult amTransferPersist::StartTransfer(amTransfer* transfer) {
  if (!transfer) return NS_ERROR_NULL_POINTER;
  if (mStarted) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIURL> remote;
  transfer->GetRemoteURL(getter_AddRefs(remote));
  if (!remote) return NS_ERROR_FAILURE;
  const int scheme = TransferScheme(remote);
  if (scheme < 0) return NS_ERROR_FAILURE;
  nsresult rv = StartSaving();
  if (NS_FAILED(rv)) return rv;
  if (scheme == kTorrent) return NS_ERROR_NOT_IMPLEMENTED;

  PRInt32 type = 0;
  transfer->GetTransferType(&type);
  if (type != amITransferInfo::TYPE_DOWNLOAD) return NS_ERROR_FAILURE;
  // The data goes into the transfer's own local file and nowhere else.
  nsCOMPtr<nsIURL> local;
  transfer->GetLocalURL(getter_AddRefs(local));
  // A transfer without a local URL fails here too, because FileOf answers null for null.
  if (!FileOf(local)) return NS_ERROR_INVALID_ARG;

  nsCOMPtr<amIPickupURL> url = do_CreateInstance(AM_PICKUPURL_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!url) return NS_ERROR_FAILURE;
  PRUint32 transferred = 0;
  PRUint32 fileSize = 0;
  transfer->GetTransferred(&transferred);
  transfer->GetFileSize(&fileSize);
  rv = url->SetOffset(transferred);
  if (NS_FAILED(rv)) return rv;
  // Only a remainder there is: a count at or past the size would wrap.
  if (fileSize > transferred) {
    rv = url->SetLength(fileSize - transferred);
    if (NS_FAILED(rv)) return rv;
  }
  nsCString spec;
  rv = remote->GetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  rv = url->SetSpec(spec);
  if (NS_FAILED(rv)) return rv;
  return SaveURIInto(url, local);
}

nsresult amTransferPersist::SaveURIInto(nsIURI* uri, nsIURI* fileURI) {
  mURI = uri;
  // When both cache flags are set, bypassing the cache wins.
  PRUint32 loadFlags = nsIRequest::LOAD_NORMAL;
  if (mPersistFlags & PERSIST_FLAGS_BYPASS_CACHE) {
    loadFlags = nsIRequest::LOAD_BYPASS_CACHE;
  } else if (mPersistFlags & PERSIST_FLAGS_FROM_CACHE) {
    loadFlags = nsIRequest::LOAD_FROM_CACHE;
  }
  nsCOMPtr<nsIIOService> io;
  nsCOMPtr<nsIChannel> channel;
  nsresult rv = NS_GetIOService(getter_AddRefs(io));
  if (NS_SUCCEEDED(rv) && io) rv = io->NewChannelFromURI(uri, getter_AddRefs(channel));
  // Makes this object the channel's source of interfaces: progress and status arrive through
  // OnProgress and OnStatus, and prompts are looked up through GetInterface.
  if (NS_SUCCEEDED(rv) && channel) rv = channel->SetNotificationCallbacks(this);
  if (NS_SUCCEEDED(rv) && channel && loadFlags != nsIRequest::LOAD_NORMAL) {
    rv = channel->SetLoadFlags(loadFlags);
  }
  if (NS_FAILED(rv) || !channel) {
    // Takes back the reference set above, so that a channel that will not be opened does not keep
    // this object alive.
    if (channel) channel->SetNotificationCallbacks(nullptr);
    EndSave(NS_ERROR_FAILURE);
    return NS_ERROR_FAILURE;
  }
  if (mPersistFlags & PERSIST_FLAGS_NO_CONVERSION) {
    nsCOMPtr<nsIEncodedChannel> encoded = do_QueryInterface(channel);
    if (encoded) encoded->SetApplyConversion(false);
  }
  return SaveChannelInto(channel, fileURI);
}

nsresult amTransferPersist::SaveChannelInto(nsIChannel* channel, nsIURI* fileURI) {
  // AsyncOpen makes its listener calls later, from the event loop, so the Output recorded below is
  // in place when OnStartRequest looks for it.
  nsresult rv = channel->AsyncOpen(this, nullptr);
  if (rv == NS_ERROR_NO_CONTENT) return NS_OK;
  if (NS_FAILED(rv)) {
    // With this flag the caller learns of the failure from the return value and the listener is
    // not called. Without it the call succeeds and the listener is told instead.
    if (mPersistFlags & PERSIST_FLAGS_FAIL_ON_BROKEN_LINKS) {
      EndSave(NS_ERROR_FAILURE);
      return NS_ERROR_FAILURE;
    }
    // The one load of this save cannot even start (an address it cannot
    // fetch): no channel will ever report, so the save ends here and its
    // listener hears so, later on the main loop, as if the load had
    // stopped with that failure. Otherwise a download would wait for good.
    if (mOutputs.empty()) {
      EndSave(rv);
      // Keeps the object alive until the posted call has run, even if the caller lets go of it
      // meanwhile.
      nsCOMPtr<amTransferPersist> self(this);
      NS_DispatchToMainThread(NS_NewRunnableFunction([self, rv] {
        // The listener is read when the call runs, not when it is posted, and the members are
        // cleared before it is called, so this is the last thing it hears from this save.
        nsCOMPtr<nsIWebProgressListener> listener = std::move(self->mListener);
        self->mListener2 = nullptr;
        self->mEventSink = nullptr;
        if (listener) {
          listener->OnStateChange(nullptr, nullptr,
                                  kStopFlags | nsIWebProgressListener::STATE_IS_NETWORK, rv);
        }
      }));
    }
    return NS_OK;
  }
  Output output;
  output.mChannel = channel;
  output.mSavedURI = mURI;
  output.mFile = fileURI;
  nsCOMPtr<nsIURI> channelURI;
  channel->GetURI(getter_AddRefs(channelURI));
  if (TransferScheme(channelURI) != kTorrent) {
    // Anything but a torrent has to be a pickup URL, whose offset says where in the file the data
    // belongs. This is how the offset set in StartTransfer comes back through the channel.
    nsCOMPtr<amIPickupURL> pickup = do_QueryInterface(channelURI);
    if (!pickup) return NS_ERROR_FAILURE;
    PRUint32 offset = 0;
    pickup->GetOffset(&offset);
    // Kept apart from the output because OnProgress still needs it for the totals once the output
    // has been removed.
    mResumeOffset = offset;
    output.mOffset = offset;
  }
  output.mLocalFile = FileOf(fileURI);
  // The offset and the file are copied out first, because the output is moved into the list before
  // the observer is told.
  const PRUint64 from = output.mOffset == kNoOffset ? 0 : output.mOffset;
  nsCOMPtr<nsIFile> file = output.mLocalFile;
  mOutputs.push_back(std::move(output));
  // Told while the channel connects, so that whatever the observer does
  // with the bytes the file keeps is done before the first new one comes.
  if (nsCOMPtr<amIPersistWriteObserver> observer = mWriteObserver; observer && file) {
    observer->OnSaveStart(file, from);
  }
  return NS_OK;
}

// --- The channel's calls --------------------------------------------------------------

amTransferPersist::Output* amTransferPersist::Find(nsIRequest* request) {
  // The returned pointer points into mOutputs and is good only until an output is added or
  // removed, so it must not be used after Remove or EndSave.
  nsCOMPtr<nsIChannel> channel = do_QueryInterface(request);
  if (!channel) return nullptr;
  for (Output& output : mOutputs) {
    if (output.mChannel == channel) return &output;
  }
  return nullptr;
}

void amTransferPersist::Remove(nsIRequest* request) {
  nsCOMPtr<nsIChannel> channel = do_QueryInterface(request);
  std::erase_if(mOutputs, [&](const Output& output) { return output.mChannel == channel; });
}

nsresult amTransferPersist::OnStartRequest(nsIRequest* request, nsISupports* /*context*/) {
  // The listener may drop the last outside reference during its call, so the object holds itself
  // until the method returns. The other channel calls that do this have the same reason.
  nsCOMPtr<amTransferPersist> self(this);
  if (nsCOMPtr<nsIWebProgressListener> listener = mListener) {
    // Only the first start of the save carries STATE_IS_NETWORK, which marks the beginning of the
    // whole operation and not just of one request.
    const PRUint32 flags =
        kStartFlags | (mJustStarted ? nsIWebProgressListener::STATE_IS_NETWORK : 0);
    listener->OnStateChange(nullptr, request, flags, NS_OK);
  }
  mJustStarted = false;
  // Looked up after the listener call, since the listener may have cancelled the save and so
  // emptied the list. The failure code then tells the channel to stop.
  Output* output = Find(request);
  if (!output) return NS_ERROR_FAILURE;
  bool same = false;
  if (output->mFile && output->mSavedURI &&
      NS_SUCCEEDED(output->mFile->Equals(output->mSavedURI, &same)) && same) {
    // A save onto itself would destroy what it reads.
    Remove(request);
    request->Cancel(NS_BINDING_ABORTED);
  }
  return NS_OK;
}

// Runs at the first data and not when the channel opens, so a load that fails before bringing any
// bytes neither creates the file nor empties an existing one.
nsresult amTransferPersist::OpenStream(Output& output) {
  nsCOMPtr<nsIFile> file = FileOf(output.mFile);
  if (!file) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIFileOutputStream> stream = do_CreateInstance(NS_LOCALFILEOUTPUTSTREAM_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!stream) return NS_ERROR_FAILURE;
  bool exists = false;
  file->Exists(&exists);
  // A save from the start replaces the file; a resumed one keeps the bytes
  // it resumes after.
  const bool resumes = output.mOffset != kNoOffset && output.mOffset != 0;
  // With offset 300 and an existing file, the file is opened for writing only, bytes 0 to 299 stay
  // and the seek below moves to 300. With offset 0 the file is emptied and written from its start.
  const PRInt32 flags = exists && resumes ? PR_WRONLY : kNewFileFlags;
  rv = stream->Init(file, flags, kFilePermissions, 0);
  if (NS_FAILED(rv)) return rv;
  // Listed only once it has been opened, so a failed save does not delete a file it could not
  // open.
  if (mPersistFlags & PERSIST_FLAGS_CLEANUP_ON_FAILURE) mCleanUp.push_back(file);
  if (output.mOffset != kNoOffset) {
    nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(stream, &rv);
    if (!seekable) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    rv = seekable->Seek(nsISeekableStream::NS_SEEK_SET, output.mOffset);
    if (NS_FAILED(rv)) return rv;
  }
  // Set last: if the seek fails, mStream stays null and nothing can be written at the wrong
  // position.
  output.mStream = static_cast<nsIOutputStream*>(stream.get());
  return NS_OK;
}

nsresult amTransferPersist::OnDataAvailable(nsIRequest* request, nsISupports* /*context*/,
                                            nsIInputStream* input, PRUint32 /*offset*/,
                                            PRUint32 count) {
  nsCOMPtr<amTransferPersist> self(this);
  // Data already on its way when the save was cancelled is dropped here.
  if (mCancelled) {
    EndSave(NS_BINDING_ABORTED);
    return NS_OK;
  }
  nsCOMPtr<nsIChannel> channel = do_QueryInterface(request);
  if (!channel) return NS_ERROR_FAILURE;
  Output* output = Find(request);
  nsresult rv = output && input ? NS_OK : NS_ERROR_FAILURE;
  if (NS_SUCCEEDED(rv) && !output->mStream) rv = OpenStream(*output);
  PRUint32 left = count;
  // True while the input lends its own buffer. If opening the stream failed, both loops below are
  // skipped and only the error handling runs.
  bool lent = NS_SUCCEEDED(rv);
  while (lent && NS_SUCCEEDED(rv) && left > 0) {
    // Straight from the channel's buffer: one write for each piece it lends.
    SegmentWriting writing{this, output, NS_OK};
    PRUint32 read = 0;
    const nsresult lend = input->ReadSegments(&WriteSegment, &writing, left, &read);
    // This stream cannot lend its buffer. The remaining count is still in left, so the copying
    // loop below takes over from there.
    if (lend == NS_ERROR_NOT_IMPLEMENTED) {
      lent = false;
      break;
    }
    // An input stream may swallow the writer's error and report success, so the result noted by
    // WriteSegment is checked as well. Without it a full disk could pass unnoticed.
    rv = NS_FAILED(lend) ? lend : writing.mResult;
    if (NS_FAILED(rv) || read == 0) break;
    left -= read;
  }
  if (NS_SUCCEEDED(rv) && !lent && !mBuffer) {
    // Allocated only when an input cannot lend its buffer, then kept for later calls.
    mBuffer.reset(new (std::nothrow) char[kPieceSize]);
    if (!mBuffer) rv = NS_ERROR_OUT_OF_MEMORY;
  }
  while (!lent && NS_SUCCEEDED(rv) && left > 0) {
    PRUint32 read = 0;
    rv = input->Read(mBuffer.get(), std::min(left, kPieceSize), &read);
    // Nothing read means the input ended before the announced count, which ends the loop without
    // an error.
    if (NS_FAILED(rv) || read == 0) break;
    left -= read;
    rv = WritePiece(*output, mBuffer.get(), read);
  }
  if (NS_FAILED(rv)) {
    // Must come before EndSave, which destroys the output whose path the message names. The
    // listener gets the real error here, while the save's own result becomes NS_BINDING_ABORTED.
    SendErrorStatus(request, rv, output);
    EndSave(NS_BINDING_ABORTED);
  }
  return NS_OK;
}

// Passes one lent piece to WritePiece. It is all or nothing: the piece is reported as consumed
// only when every byte was written.
nsresult amTransferPersist::WriteSegment(nsIInputStream* /*stream*/, void* closure,
                                         const char* from, PRUint32 /*toOffset*/, PRUint32 count,
                                         PRUint32* written) {
  auto* writing = static_cast<SegmentWriting*>(closure);
  *written = 0;
  writing->mResult = writing->mPersist->WritePiece(*writing->mOutput, from, count);
  if (NS_FAILED(writing->mResult)) return writing->mResult;
  *written = count;
  return NS_OK;
}

nsresult amTransferPersist::WritePiece(Output& output, const char* data, PRUint32 count) {
  PRUint32 done = 0;
  while (done < count) {
    PRUint32 written = 0;
    nsresult rv = output.mStream->Write(data + done, count - done, &written);
    if (NS_FAILED(rv)) return rv;
    // A stream that accepts nothing without failing would otherwise keep this loop running
    // forever.
    if (written == 0) return NS_ERROR_FAILURE;
    done += written;
  }
  // The piece's position in the file, taken before the count grows: a save resumed at 300 that has
  // written 4096 bytes reports its next piece at 4396. The observer sees only pieces that were
  // written whole.
  const PRUint64 at = (output.mOffset == kNoOffset ? 0 : output.mOffset) + output.mWritten;
  output.mWritten += count;
  if (nsCOMPtr<amIPersistWriteObserver> observer = mWriteObserver) {
    observer->OnWrite(output.mLocalFile, at, data, count);
  }
  return NS_OK;
}

nsresult amTransferPersist::OnStopRequest(nsIRequest* request, nsISupports* /*context*/,
                                          nsresult status) {
  nsCOMPtr<amTransferPersist> self(this);
  nsCOMPtr<nsIChannel> channel = do_QueryInterface(request);
  if (!channel) return NS_ERROR_FAILURE;
  // There is no output when EndSave has already dropped it, for instance after a write error. Its
  // stream is closed by then and only the listener remains to be told.
  if (Output* output = Find(request)) {
    if (nsCOMPtr<nsIOutputStream> stream = std::move(output->mStream)) {
      // The file ends where this save's data ends: bytes of an older, longer
      // file beyond it are not part of the download.
      nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(stream);
      // Must happen before the close, while the stream still stands at the end of the data. A load
      // that stopped with a failure leaves the file's length as it is.
      if (NS_SUCCEEDED(status) && !mCancelled && seekable) seekable->SetEOF();
      stream->Close();
    }
    Remove(request);
  }
  // Says that no output is left, not that the load succeeded: a failed load ends here too, and its
  // code reaches the listener as the status.
  const bool completed = mOutputs.empty() && !mCancelled;
  // Comes before the listener call, so a listener that asks for the state already sees it as
  // finished. Success does not overwrite a failure recorded earlier.
  if (completed) EndSave(NS_OK);
  if (nsCOMPtr<nsIWebProgressListener> listener = mListener) {
    const PRUint32 flags = kStopFlags | (completed ? nsIWebProgressListener::STATE_IS_NETWORK : 0);
    listener->OnStateChange(nullptr, request, flags, status);
  }
  if (completed) {
    // The save is over, so the listener is released. If it holds this object in turn, the two
    // would otherwise keep each other alive.
    mListener = nullptr;
    mListener2 = nullptr;
    mEventSink = nullptr;
  }
  return NS_OK;
}

nsresult amTransferPersist::OnProgress(nsIRequest* request, nsISupports* context,
                                       PRUint64 progress, PRUint64 progressMax) {
  nsCOMPtr<nsIWebProgressListener> listener = mListener;
  if (!listener) return NS_OK;
  nsCOMPtr<nsIChannel> channel = do_QueryInterface(request);
  if (!channel) return NS_ERROR_FAILURE;
  Output* output = Find(request);
  if (output) {
    // The signed copy turns a maximum with all bits set into -1, which the sum below takes as
    // unknown.
    output->mProgress = static_cast<PRInt64>(progress);
    output->mProgressMax = static_cast<PRInt64>(progressMax);
  }
  // The totals count from the start of the file; one unknown maximum makes
  // the whole unknown.
  mTotalProgress = mResumeOffset;
  mTotalProgressMax = mResumeOffset;
  // For a save resumed at 300 that has received 200 of 700 bytes, the totals are 500 of 1000. Once
  // the maximum is -1 it stays so, whatever later outputs add.
  for (const Output& each : mOutputs) {
    mTotalProgress += each.mProgress;
    if (mTotalProgressMax >= 0) {
      mTotalProgressMax = each.mProgressMax < 0 ? -1 : mTotalProgressMax + each.mProgressMax;
    }
  }
  const PRInt64 self = output ? output->mProgress : 0;
  const PRInt64 selfMax = output ? output->mProgressMax : 0;
  // The 64-bit interface is preferred because the other one carries only 32-bit counts.
  if (nsCOMPtr<nsIWebProgressListener2> listener2 = mListener2) {
    listener2->OnProgressChange64(nullptr, request, self, selfMax, mTotalProgress,
                                  mTotalProgressMax);
  } else {
    listener->OnProgressChange(nullptr, request, static_cast<PRInt32>(self),
                               static_cast<PRInt32>(selfMax), static_cast<PRInt32>(mTotalProgress),
                               static_cast<PRInt32>(mTotalProgressMax));
  }
  if (nsCOMPtr<nsIProgressEventSink> sink = mEventSink) {
    sink->OnProgress(request, context, progress, progressMax);
  }
  return NS_OK;
}

nsresult amTransferPersist::OnStatus(nsIRequest* request, nsISupports* context, nsresult status,
                                     const char16_t* statusArg) {
  if (nsCOMPtr<nsIWebProgressListener> listener = mListener) {
    listener->OnStatusChange(nullptr, request, status, statusArg);
  }
  if (nsCOMPtr<nsIProgressEventSink> sink = mEventSink) {
    sink->OnStatus(request, context, status, statusArg);
  }
  return NS_OK;
}

void amTransferPersist::SendErrorStatus(nsIRequest* request, nsresult status, Output* output) {
  // Needs both the listener and the event sink; with either one missing, no message is sent.
  if (!mListener || !mEventSink) return;
  nsString text;
  // The message names the local file when there is one, else the address being loaded.
  nsCOMPtr<nsIFile> file = output ? FileOf(output->mFile) : nullptr;
  if (file) {
    file->GetPath(text);
  } else if (mURI) {
    nsCString spec;
    mURI->GetSpec(spec);
    text = NS_ConvertUTF8toUTF16(spec);
  }
  OnStatus(request, nullptr, status, text.c_str());
}

nsresult amTransferPersist::GetInterface(const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // This object's own interfaces come first, so the channel gets its progress sink here and not
  // from the listener.
  if (NS_SUCCEEDED(QueryInterface(iid, result))) return NS_OK;
  if (mListener) {
    // The two prompts are asked of the listener object itself, and its answer is final. Other
    // interfaces go through its GetInterface, if it has one.
    if (iid.Equals(NS_GET_IID(nsIAuthPrompt)) || iid.Equals(NS_GET_IID(nsIPrompt))) {
      return mListener->QueryInterface(iid, result);
    }
    nsCOMPtr<nsIInterfaceRequestor> requestor = do_QueryInterface(mListener);
    if (requestor) return requestor->GetInterface(iid, result);
  }
  return NS_NOINTERFACE;
}

// --- Ending ----------------------------------------------------------------------------

void amTransferPersist::EndSave(nsresult reason) {
  // The first failure wins: after a cancel with NS_BINDING_ABORTED, neither a later success nor
  // another error changes the result.
  if (NS_SUCCEEDED(mResult)) {
    if (NS_FAILED(reason)) mResult = reason;
  }
  if (NS_FAILED(reason) && (mPersistFlags & PERSIST_FLAGS_CLEANUP_ON_FAILURE)) {
    // The streams go first: a file still open would be written again.
    for (Output& output : mOutputs) {
      if (output.mStream) output.mStream->Close();
    }
    // Has to run before ClearOutputs, which empties this list. A resumed file is removed as well,
    // including the bytes it held before this save.
    for (const nsCOMPtr<nsIFile>& file : mCleanUp) {
      bool exists = false;
      if (NS_SUCCEEDED(file->Exists(&exists)) && exists) file->Remove(true);
    }
  }
  mFinished = true;
  ClearOutputs();
}

void amTransferPersist::ClearOutputs() {
  std::vector<Output> outputs;
  // The list is emptied before any channel is cancelled, so a call that comes back into this
  // object meanwhile finds no outputs and cannot disturb the loop below.
  outputs.swap(mOutputs);
  mCleanUp.clear();
  for (Output& output : outputs) {
    if (output.mStream) output.mStream->Close();
    if (output.mChannel) output.mChannel->Cancel(NS_BINDING_ABORTED);
  }
}

nsresult amTransferPersistConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  return amPlainConstructor<amTransferPersist>(outer, iid, result);
}
