#ifndef AM_I_TRANSFER_INFO_H
#define AM_I_TRANSFER_INFO_H

#include <prtime.h>
#include <prtypes.h>

#include "appcore/metainf/amIMetaInfoEntry.h"

class nsIURL;

// {1a1090bd-7bf5-47ab-93ac-bdbf58e5d751}
#define AM_ITRANSFERINFO_IID \
  { 0x1a1090bd, 0x7bf5, 0x47ab, { 0x93, 0xac, 0xbd, 0xbf, 0x58, 0xe5, 0xd7, 0x51 } }

// The record of one transfer, as transfers.rdf keeps it; its URI (from
// amIMetaInfoEntry) is the transfer URI, the spec of the target given when
// it was added. Slot order fixed. Getters with a null out pointer and the
// URL setters with a null URL answer NS_ERROR_NULL_POINTER; everything else
// NS_OK. Setters store what they are given, unchecked. Reference counts are
// atomic; the attributes are for one thread at a time.
class amITransferInfo : public amIMetaInfoEntry {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ITRANSFERINFO_IID)

  // Transfer types.
  static constexpr PRInt32 TYPE_DOWNLOAD = 256;
  static constexpr PRInt32 TYPE_UPLOAD = 512;

  // Status numbers, as transfers.rdf stores them. 5 and 7 are final.
  static constexpr PRInt32 STATUS_NEW = 0;
  static constexpr PRInt32 STATUS_RESOLVING = 1;
  static constexpr PRInt32 STATUS_STARTED = 2;
  static constexpr PRInt32 STATUS_DOWNLOADING = 3;
  static constexpr PRInt32 STATUS_UPLOADING = 4;
  static constexpr PRInt32 STATUS_COMPLETE = 5;
  static constexpr PRInt32 STATUS_FAILED = 6;
  static constexpr PRInt32 STATUS_CANCELED = 7;
  static constexpr PRInt32 STATUS_PAUSED = 8;
  static constexpr PRInt32 STATUS_NOTFOUND = 9;
  static constexpr PRInt32 STATUS_RESTART_PENDING = 10;
  static constexpr PRInt32 STATUS_RESTARTING = 11;
  static constexpr PRInt32 STATUS_RESTARTED = 12;
  static constexpr PRInt32 STATUS_INTERRUPTED = 13;

  // URL getters hand out a new reference, null when none is set.
  virtual nsresult GetLocalURL(nsIURL** url) = 0;
  virtual nsresult SetLocalURL(nsIURL* url) = 0;
  virtual nsresult GetRemoteURL(nsIURL** url) = 0;
  virtual nsresult SetRemoteURL(nsIURL* url) = 0;
  virtual nsresult GetIconURL(nsIURL** url) = 0;
  virtual nsresult SetIconURL(nsIURL* url) = 0;
  // The URI of the parcel the transfer belongs to (UTF-8).
  virtual nsresult GetMetaInfoName(nsACString& name) = 0;
  virtual nsresult SetMetaInfoName(const nsACString& name) = 0;
  // The display name.
  virtual nsresult GetFileName(nsAString& name) = 0;
  virtual nsresult SetFileName(const nsAString& name) = 0;
  virtual nsresult GetFileSize(PRUint32* size) = 0;
  virtual nsresult SetFileSize(PRUint32 size) = 0;
  virtual nsresult GetTransferred(PRUint32* bytes) = 0;
  virtual nsresult SetTransferred(PRUint32 bytes) = 0;
  virtual nsresult GetTransferType(PRInt32* type) = 0;
  virtual nsresult SetTransferType(PRInt32 type) = 0;
  virtual nsresult GetStatus(PRInt32* status) = 0;
  virtual nsresult SetStatus(PRInt32 status) = 0;
  virtual nsresult GetStarted(PRTime* started) = 0;
  virtual nsresult SetStarted(PRTime started) = 0;
  virtual nsresult GetCompleted(PRTime* completed) = 0;
  virtual nsresult SetCompleted(PRTime completed) = 0;
};

#endif
