#ifndef NS_FILE_OUTPUT_STREAM_H
#define NS_FILE_OUTPUT_STREAM_H

#include "platform/net/nsIFileOutputStream.h"
#include "platform/net/nsISeekableStream.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The file output stream of "@mozilla.org/network/file-output-stream;1":
// one plain file descriptor, opened by Init and closed by Close or the
// destructor. Every Write goes to the descriptor as it is given (no buffer
// of our own, so a large write stays one system call); a Write that the
// system cuts short is continued until all is taken or the system fails.
// A failure after some bytes were taken answers success with the count
// taken; the next Write meets the failure again and answers it.
//
// One thread at a time (the object is not locked).
class nsFileOutputStream final : public nsIFileOutputStream, public nsISeekableStream {
 public:
  NS_DECL_ISUPPORTS

  nsFileOutputStream() = default;

  // nsIOutputStream
  nsresult Close() override;
  nsresult Flush() override;
  nsresult Write(const char* buf, PRUint32 count, PRUint32* written) override;
  nsresult IsNonBlocking(bool* nonBlocking) override;

  // nsIFileOutputStream
  nsresult Init(nsIFile* file, PRInt32 ioFlags, PRInt32 perm, PRInt32 behaviorFlags) override;

  // nsISeekableStream
  nsresult Seek(PRInt32 whence, PRInt64 offset) override;
  nsresult Tell(PRInt64* result) override;
  nsresult SetEOF() override;

 private:
  ~nsFileOutputStream() override;

  int mFd = -1;          // the open file, -1 before Init and after Close
  bool mOpened = false;  // Init succeeded once (a closed stream stays closed)
};

// The class's constructor, as the component manager calls it.
nsresult nsFileOutputStreamConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
