#ifndef AM_I_PERSIST_WRITE_OBSERVER_H
#define AM_I_PERSIST_WRITE_OBSERVER_H

#include <prtypes.h>

#include "platform/xpcom/nsISupports.h"

class nsIFile;

// {2d1e70eb-2b8e-40ed-a4d2-73bc23dcdbbe}
#define AM_IPERSISTWRITEOBSERVER_IID \
  { 0x2d1e70eb, 0x2b8e, 0x40ed, { 0xa4, 0xd2, 0x73, 0xbc, 0x23, 0xdc, 0xdb, 0xbe } }

// Sees every byte a transfer persist puts into its file, as it puts it
// there, so that what is computed over a download (its digest) needs no
// second read of the file. Called synchronously on the main thread, inside
// the persist's own calls; the answers are not looked at, and an observer
// must not call back into the persist.
class amIPersistWriteObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPERSISTWRITEOBSERVER_IID)

  // A run of a save into `file` got under way, as its channel connects; it
  // writes from byte `offset` on, and keeps the `offset` bytes the file
  // holds before it (a resumed download). A run from byte 0 replaces the
  // file. Every run of a download starts with this call.
  virtual nsresult OnSaveStart(nsIFile* file, PRUint64 offset) = 0;
  // `count` bytes at byte `offset` of `file` were written: `data` holds
  // them, and only during the call.
  virtual nsresult OnWrite(nsIFile* file, PRUint64 offset, const char* data, PRUint32 count) = 0;
};

#endif
