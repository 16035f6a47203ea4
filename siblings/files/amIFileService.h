#ifndef AM_I_FILE_SERVICE_H
#define AM_I_FILE_SERVICE_H

#include <prtime.h>
#include <prtypes.h>

#include "appcore/module/amVendor.h"
#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

class nsIFile;
class nsISimpleEnumerator;

// {8405bb81-e112-41c7-96db-4161fb56f634}
#define AM_ISHAREDFILE_IID \
  { 0x8405bb81, 0xe112, 0x41c7, { 0x96, 0xdb, 0x41, 0x61, 0xfb, 0x56, 0xf6, 0x34 } }
// {f76a03a1-40b4-40f9-8e75-8d3baf7e2868}
#define AM_IFILESERVICE_IID \
  { 0xf76a03a1, 0x40b4, 0x40f9, { 0x8e, 0x75, 0x8d, 0x3b, 0xaf, 0x7e, 0x28, 0x68 } }

// {ab81af59-6680-4854-9b17-4cec51e0e307}
inline constexpr nsCID AM_FILESERVICE_CID = {
    0xab81af59, 0x6680, 0x4854, {0x9b, 0x17, 0x4c, 0xec, 0x51, 0xe0, 0xe3, 0x07}};
#define AM_FILESERVICE_CONTRACTID AM_CONTRACTID("/network/file-service;1")

// One parcel file that the servant may serve: an archive in its package
// folder directly under the archive folder, reached as /FOLDER/FILE. Slot
// order fixed: the application library calls the tenth method. Any thread
// (the servant's threads read it); NS_ERROR_NULL_POINTER for a null out
// pointer.
class amISharedFile : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ISHAREDFILE_IID)

  // The file URL of the archive (the key of the file service's table).
  virtual nsresult GetFileURL(nsACString& fileURL) = 0;
  // A new reference to the archive file.
  virtual nsresult GetFile(nsIFile** file) = 0;
  // The package folder's leaf name and the archive's leaf name (UTF-8): the
  // two segments of the path it is served under.
  virtual nsresult GetFolderName(nsACString& folder) = 0;
  virtual nsresult GetFileName(nsACString& name) = 0;
  // The archive's size when it was shared.
  virtual nsresult GetSize(PRInt64* size) = 0;
  virtual nsresult GetSharedSince(PRTime* since) = 0;
  // Requests answered for it and bytes sent, counted by the servant.
  virtual nsresult GetRequestCount(PRUint32* count) = 0;
  virtual nsresult GetBytesServed(PRInt64* bytes) = 0;
  // False once StopSharing ran.
  virtual nsresult GetShared(bool* shared) = 0;
  // Stops serving the file: the file service forgets it, and requests for it
  // from now on answer 404 (a response already under way may finish).
  // Stopping twice does nothing. NS_OK.
  virtual nsresult StopSharing() = 0;
  // The servant's counters: one request answered for the file, and `bytes`
  // more of its body sent. Negative bytes are refused
  // (NS_ERROR_INVALID_ARG).
  virtual nsresult AddRequest() = 0;
  virtual nsresult AddBytesServed(PRInt64 bytes) = 0;
};

// The table of shared parcel files, in memory; whoever starts the servant
// shares the parcels that should be served. Slot order fixed: the
// application library calls the third method. Any thread.
class amIFileService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IFILESERVICE_IID)

  // Shares an archive file; sharing a file already shared answers the object
  // kept for it.
  //   NS_ERROR_FILE_NOT_FOUND       no such regular file
  //   NS_ERROR_FILE_ALREADY_EXISTS  another file is shared under the same
  //                                 /folder/name
  virtual nsresult ShareFile(nsIFile* file, amISharedFile** shared) = 0;
  // Every shared file (amISharedFile objects), in no particular order.
  virtual nsresult GetSharedFiles(nsISimpleEnumerator** files) = 0;
  // The object kept for the archive with that file URL; null with NS_OK when
  // the file is not shared.
  virtual nsresult GetSharedFile(const nsACString& fileURL, amISharedFile** shared) = 0;
  // The object served under /folder/name (both UTF-8, unescaped); null with
  // NS_OK when there is none.
  virtual nsresult FindSharedFile(const nsACString& folder, const nsACString& name,
                                  amISharedFile** shared) = 0;
};

#endif
