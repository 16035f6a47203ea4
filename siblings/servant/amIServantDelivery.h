#ifndef AM_I_SERVANT_DELIVERY_H
#define AM_I_SERVANT_DELIVERY_H

#include <prtime.h>
#include <prtypes.h>

#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

class amISharedFile;

// {aec47f69-ecce-45c1-b5a1-773f28edf328}
#define AM_ISERVANTDELIVERY_IID \
  { 0xaec47f69, 0xecce, 0x45c1, { 0xb5, 0xa1, 0x77, 0x3f, 0x28, 0xed, 0xf3, 0x28 } }

// What the servant announces, on the main thread, as a recipient's
// download of a shared file goes on: the subject is an amIServantDelivery
// (a snapshot), the data null.
inline constexpr char kServantDeliveryTopic[] = "urn:network:servant:delivery";

// One recipient's download of one shared file, as the servant saw it when
// the notification was sent: every range that recipient's address asked
// for, on all its connections, joined. Values only; any thread.
// NS_ERROR_NULL_POINTER for a null out pointer.
class amIServantDelivery : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ISERVANTDELIVERY_IID)

  // The first request of it (or of it again, after an interruption).
  static constexpr PRUint32 STATE_STARTED = 1;
  // More of the file went out (at most twice a second per delivery).
  static constexpr PRUint32 STATE_PROGRESS = 2;
  // Every byte of the file has gone out to the recipient.
  static constexpr PRUint32 STATE_COMPLETE = 3;
  // The recipient closed its last connection before that; the same address
  // asking again carries on with what it had, under the same id.
  static constexpr PRUint32 STATE_INTERRUPTED = 4;

  virtual nsresult GetState(PRUint32* state) = 0;
  // The same in every notification of one delivery, and unique in the run.
  virtual nsresult GetId(PRUint64* id) = 0;
  // The recipient's address, printable ("198.18.0.7", "2001:db8::7").
  virtual nsresult GetRecipient(nsACString& address) = 0;
  // The file, as the file service shares it (a new reference).
  virtual nsresult GetSharedFile(amISharedFile** shared) = 0;
  // The file's size, and how many of its bytes have gone out.
  virtual nsresult GetSize(PRInt64* size) = 0;
  virtual nsresult GetDelivered(PRInt64* bytes) = 0;
  // When its first request came, and the time since, in microseconds.
  virtual nsresult GetBegan(PRTime* began) = 0;
  virtual nsresult GetElapsed(PRInt64* microseconds) = 0;
};

#endif
