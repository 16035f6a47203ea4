#ifndef NS_IWEBBROWSERPERSIST_H
#define NS_IWEBBROWSERPERSIST_H

#include <prtypes.h>

#include "platform/net/nsICancelable.h"

class nsIChannel;
class nsIInputStream;
class nsIURI;
class nsIWebProgressListener;

// Saves what a URI or a channel loads into a local file and reports the
// save to a progress listener (start, progress, status, stop). One object
// serves one save. Main thread: the channel calls back on the thread that
// opened it. Slot order fixed.
//
// The save itself runs after SaveURI or SaveChannel have returned; its
// outcome reaches the listener as the status of the last STATE_STOP and is
// kept in GetResult.
class nsIWebBrowserPersist : public nsICancelable {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWEBBROWSERPERSIST_IID)

  // Persist flags.
  static constexpr PRUint32 PERSIST_FLAGS_NONE = 0;
  // Take the data from a cache when there is one ...
  static constexpr PRUint32 PERSIST_FLAGS_FROM_CACHE = 1;
  // ... or never (this wins over FROM_CACHE).
  static constexpr PRUint32 PERSIST_FLAGS_BYPASS_CACHE = 2;
  static constexpr PRUint32 PERSIST_FLAGS_IGNORE_REDIRECTED_DATA = 4;
  static constexpr PRUint32 PERSIST_FLAGS_IGNORE_IFRAMES = 8;
  // Save the bytes as they travelled, without undoing a content encoding.
  static constexpr PRUint32 PERSIST_FLAGS_NO_CONVERSION = 16;
  static constexpr PRUint32 PERSIST_FLAGS_REPLACE_EXISTING_FILES = 32;
  static constexpr PRUint32 PERSIST_FLAGS_NO_BASE_TAG_MODIFICATIONS = 64;
  static constexpr PRUint32 PERSIST_FLAGS_FIXUP_ORIGINAL_DOM = 128;
  static constexpr PRUint32 PERSIST_FLAGS_FIXUP_LINKS_TO_DESTINATION = 256;
  static constexpr PRUint32 PERSIST_FLAGS_DONT_FIXUP_LINKS = 512;
  static constexpr PRUint32 PERSIST_FLAGS_SERIALIZE_OUTPUT = 1024;
  static constexpr PRUint32 PERSIST_FLAGS_DONT_CHANGE_FILENAMES = 2048;
  // A channel that cannot be opened fails the save (else it is skipped).
  static constexpr PRUint32 PERSIST_FLAGS_FAIL_ON_BROKEN_LINKS = 4096;
  // Delete the files a failed save has written.
  static constexpr PRUint32 PERSIST_FLAGS_CLEANUP_ON_FAILURE = 8192;
  static constexpr PRUint32 PERSIST_FLAGS_AUTODETECT_APPLY_CONVERSION = 16384;

  // States of GetCurrentState.
  static constexpr PRUint32 PERSIST_STATE_READY = 1;
  static constexpr PRUint32 PERSIST_STATE_SAVING = 2;
  static constexpr PRUint32 PERSIST_STATE_FINISHED = 3;

  // The flags above; set them before the save starts.
  virtual nsresult GetPersistFlags(PRUint32* flags) = 0;
  virtual nsresult SetPersistFlags(PRUint32 flags) = 0;
  // One of the PERSIST_STATE_ values.
  virtual nsresult GetCurrentState(PRUint32* state) = 0;
  // NS_OK, or the first failure of the save.
  virtual nsresult GetResult(nsresult* result) = 0;
  // Who hears the save (may be null). The persist holds it strongly until
  // the save has ended; it also asks it for nsIWebProgressListener2 and
  // nsIProgressEventSink.
  virtual nsresult GetProgressListener(nsIWebProgressListener** listener) = 0;
  virtual nsresult SetProgressListener(nsIWebProgressListener* listener) = 0;

  // Saves what `uri` loads into `file` (an nsIFile, or a file URL as
  // nsIURI). `cacheKey`, `referrer`, `postData` and `extraHeaders` are for
  // HTTP-like channels and may be null.
  //   NS_ERROR_NULL_POINTER  null uri or file
  //   NS_ERROR_FAILURE       a save was started already, or the channel
  //                          could not be made
  //   NS_ERROR_INVALID_ARG   a URI the persist does not save, or a file
  //                          argument that names no local file
  virtual nsresult SaveURI(nsIURI* uri, nsISupports* cacheKey, nsIURI* referrer,
                           nsIInputStream* postData, const char* extraHeaders,
                           nsISupports* file) = 0;
  // Saves what an unopened `channel` loads into `file`; codes as SaveURI.
  virtual nsresult SaveChannel(nsIChannel* channel, nsISupports* file) = 0;
  // Saves a document with the files it refers to. Implementations without
  // documents answer NS_ERROR_NOT_IMPLEMENTED.
  virtual nsresult SaveDocument(nsISupports* document, nsISupports* file, nsISupports* dataPath,
                                const char* outputContentType, PRUint32 encodingFlags,
                                PRUint32 wrapColumn) = 0;
  // Stops the save as Cancel(NS_BINDING_ABORTED) does.
  virtual nsresult CancelSave() = 0;
};

#endif
