#ifndef AM_TRANSFER_PERSIST_H
#define AM_TRANSFER_PERSIST_H

#include <prtypes.h>

#include <memory>
#include <vector>

#include "appcore/transfers/amIPersistWriteObserver.h"
#include "appcore/transfers/amIPersistWriteTap.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIChannel.h"
#include "platform/net/nsIInterfaceRequestor.h"
#include "platform/net/nsIOutputStream.h"
#include "platform/net/nsIProgressEventSink.h"
#include "platform/net/nsIStreamListener.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsIWebBrowserPersist.h"
#include "platform/net/nsIWebProgressListener2.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsWeakReference.h"

class amTransfer;

// Moves the data of one download (component /runtime/transfer-persist;1):
// opens the channel of a "pickup" URL, streams what arrives into the local
// file from the byte where the last run stopped, and reports start,
// progress, status and stop to its progress listener (the live transfer).
// Only the system's own schemes ("pickup", "torrent") are saved. One save
// per object: a second start is refused.
//
// The data goes only into the file the save was given (for a transfer, the
// local file of its record); nothing the remote side sends names a path.
// A save from byte 0 replaces what the file held; a save that ends well
// leaves the file ending where its data ends.
//
// What arrives is written straight out of the channel's buffer where the
// stream lends it (ReadSegments), in one write per piece the channel hands
// over; a write observer (amIPersistWriteTap) sees each piece as written.
//
// The channel calls back on the thread that opened it, the main thread.
class amTransferPersist final : public nsIWebBrowserPersist,
                                public nsIInterfaceRequestor,
                                public nsIStreamListener,
                                public nsIProgressEventSink,
                                public nsSupportsWeakReference,
                                public amIPersistWriteTap {
 public:
  NS_DECL_ISUPPORTS

  // Streams that lend no buffer are copied through one buffer of this size.
  static constexpr PRUint32 kPieceSize = 65536;
  // The persist flags a new object has: bypass the cache, no conversion,
  // replace existing files.
  static constexpr PRUint32 kDefaultFlags = PERSIST_FLAGS_BYPASS_CACHE |
                                            PERSIST_FLAGS_NO_CONVERSION |
                                            PERSIST_FLAGS_REPLACE_EXISTING_FILES;

  amTransferPersist();

  // nsICancelable
  nsresult Cancel(nsresult reason) override;
  // nsIWebBrowserPersist
  nsresult GetPersistFlags(PRUint32* flags) override;
  nsresult SetPersistFlags(PRUint32 flags) override;
  nsresult GetCurrentState(PRUint32* state) override;
  nsresult GetResult(nsresult* result) override;
  nsresult GetProgressListener(nsIWebProgressListener** listener) override;
  nsresult SetProgressListener(nsIWebProgressListener* listener) override;
  nsresult SaveURI(nsIURI* uri, nsISupports* cacheKey, nsIURI* referrer, nsIInputStream* postData,
                   const char* extraHeaders, nsISupports* file) override;
  nsresult SaveChannel(nsIChannel* channel, nsISupports* file) override;
  nsresult SaveDocument(nsISupports* document, nsISupports* file, nsISupports* dataPath,
                        const char* outputContentType, PRUint32 encodingFlags,
                        PRUint32 wrapColumn) override;
  nsresult CancelSave() override;
  // amIPersistWriteTap
  nsresult SetWriteObserver(amIPersistWriteObserver* observer) override;
  // nsIInterfaceRequestor
  nsresult GetInterface(const nsIID& iid, void** result) override;
  // nsIRequestObserver, nsIStreamListener
  nsresult OnStartRequest(nsIRequest* request, nsISupports* context) override;
  nsresult OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  nsresult OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* input,
                           PRUint32 offset, PRUint32 count) override;
  // nsIProgressEventSink
  nsresult OnProgress(nsIRequest* request, nsISupports* context, PRUint64 progress,
                      PRUint64 progressMax) override;
  nsresult OnStatus(nsIRequest* request, nsISupports* context, nsresult status,
                    const char16_t* statusArg) override;

  // Starts (or resumes) the download of a live transfer: its remote URL,
  // from its Transferred count, into its local file.
  //   NS_ERROR_NULL_POINTER      no transfer
  //   NS_ERROR_FAILURE           started already, no remote URL, a scheme
  //                              other than "pickup" and "torrent", an
  //                              upload, or a channel that cannot be made
  //   NS_ERROR_NOT_IMPLEMENTED   a "torrent" URL (the persist stays started)
  //   NS_ERROR_INVALID_ARG       a local URL that names no local file
  nsresult StartTransfer(amTransfer* transfer);

 private:
  ~amTransferPersist() override;

  // One channel being saved.
  struct Output {
    nsCOMPtr<nsIChannel> mChannel;        // the key
    nsCOMPtr<nsIURI> mSavedURI;           // the URI being saved
    nsCOMPtr<nsIURI> mFile;               // the local file, as a file URL
    nsCOMPtr<nsIOutputStream> mStream;    // made on the first data
    nsCOMPtr<nsIFile> mLocalFile;         // the file mFile names
    PRUint32 mOffset = kNoOffset;         // where the data goes in the file
    PRInt64 mProgress = 0;                // this load's bytes so far
    PRInt64 mProgressMax = 0;             // and expected (-1: unknown)
    PRUint64 mWritten = 0;                // bytes this load put into the file
  };
  static constexpr PRUint32 kNoOffset = 0xFFFFFFFF;
  // What WriteSegment writes for, and how that went.
  struct SegmentWriting {
    amTransferPersist* mPersist;
    Output* mOutput;
    nsresult mResult;
  };

  nsresult StartSaving();
  nsresult SaveURIInto(nsIURI* uri, nsIURI* fileURI);
  nsresult SaveChannelInto(nsIChannel* channel, nsIURI* fileURI);
  // The file URI of a file argument (an nsIFile or a file URL); null when
  // it names no local file.
  static nsCOMPtr<nsIURI> LocalFileURI(nsISupports* file);
  Output* Find(nsIRequest* request);
  void Remove(nsIRequest* request);
  nsresult OpenStream(Output& output);
  void EndSave(nsresult reason);
  void ClearOutputs();
  void SendErrorStatus(nsIRequest* request, nsresult status, Output* output);
  // Writes all of `count` bytes at `data` to the output's file, then lets
  // the write observer see them.
  nsresult WritePiece(Output& output, const char* data, PRUint32 count);
  static nsresult WriteSegment(nsIInputStream* stream, void* closure, const char* from,
                               PRUint32 toOffset, PRUint32 count, PRUint32* written);

  nsCOMPtr<nsIURI> mURI;                           // the URI being saved
  nsCOMPtr<nsIWebProgressListener> mListener;      // hears the save
  nsCOMPtr<nsIWebProgressListener2> mListener2;    // the same, with 64-bit counts, or null
  nsCOMPtr<nsIProgressEventSink> mEventSink;       // the listener's progress sink, or null
  nsCOMPtr<amIPersistWriteObserver> mWriteObserver;  // sees every write, or null
  std::vector<Output> mOutputs;                    // the channels being saved
  std::vector<nsCOMPtr<nsIFile>> mCleanUp;         // files to delete when the save fails
  std::unique_ptr<char[]> mBuffer;                 // the one copy buffer, made on first data
  bool mStarted = false;                           // a save was started
  bool mCancelled = false;                         // Cancel or CancelSave was called
  bool mJustStarted = true;                        // until the first OnStartRequest
  bool mFinished = false;                          // the save ended
  PRUint32 mPersistFlags = kDefaultFlags;
  nsresult mResult = NS_OK;                        // the first failure
  PRUint32 mResumeOffset = 0;                      // from the pickup URL
  PRInt64 mTotalProgress = 0;                      // resume offset + every output's progress
  PRInt64 mTotalProgressMax = 0;                   // the same for the maxima (-1: unknown)
};

#endif
