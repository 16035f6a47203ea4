#ifndef AM_I_PARCEL_PACKAGE_H
#define AM_I_PARCEL_PACKAGE_H

#include <prtypes.h>

#include "platform/net/nsIRequest.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"

class nsIFile;
class nsISimpleEnumerator;

// {5230362c-c2db-4ac3-b067-d94523843333}
#define AM_IPARCELPACKAGE_IID \
  { 0x5230362c, 0xc2db, 0x4ac3, { 0xb0, 0x67, 0xd9, 0x45, 0x23, 0x84, 0x33, 0x33 } }

// One packed parcel: the archive NAME.parc that the packer wrote in a new
// package folder directly under the archive folder. The package object also
// answers nsIRequest: its name (unique per packing run) is the key by which
// the parcel manager remembers the parcel's stub, and Cancel stops a
// packing run that is still under way. The parcel manager calls the first
// four methods, in this slot order. Main thread; reference counts atomic.
// NS_ERROR_NULL_POINTER for a null out pointer; NS_ERROR_NOT_AVAILABLE from
// every getter until the packing run has finished successfully.
class amIParcelPackage : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPARCELPACKAGE_IID)

  // The parcel name (UTF-8): the stub, slip and archive are this name plus
  // ".stub", ".slip" and ".parc".
  virtual nsresult GetParcelName(nsACString& name) = 0;
  // A new reference to the archive file.
  virtual nsresult GetArchiveFile(nsIFile** archive) = 0;
  // The number of regular files packed (folders are not counted).
  virtual nsresult GetFileCount(PRUint32* count) = 0;
  // The size of the archive file in bytes.
  virtual nsresult GetTotalSize(PRInt64* size) = 0;
  // The archive's SHA-256, computed while it was written: "sha256:" and 64
  // lower-case hex digits.
  virtual nsresult GetArchiveDigest(nsACString& digest) = 0;
  // The devices, FIFOs and sockets found among the files and left out of
  // the archive (nsIFile each, in the order found).
  virtual nsresult GetSkippedFiles(nsISimpleEnumerator** files) = 0;
  // Unlike the getters above, these two answer once a run has failed: the
  // file that made it fail (null when no single file did, and while the run
  // is under way or after it succeeded), and a one-line message naming it
  // and saying what went wrong (empty until a run failed).
  virtual nsresult GetFailedFile(nsIFile** file) = 0;
  virtual nsresult GetFailureText(nsACString& text) = 0;
};

// {0b9c7a44-3e55-4f0e-9d3c-7c1a8f2e6b51}
#define AM_IPARCELPACKAGEFOLDER_IID \
  { 0x0b9c7a44, 0x3e55, 0x4f0e, { 0x9d, 0x3c, 0x7c, 0x1a, 0x8f, 0x2e, 0x6b, 0x51 } }

// Where a packing run makes its package folder, known from the moment the
// listener hears OnPackFolderNamed, before the run starts: whoever must
// clean up after a run that a crash cut short can note it first. The
// packer's packages answer it through QueryInterface. Main thread.
class amIParcelPackageFolder : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPARCELPACKAGEFOLDER_IID)

  // A new reference to the package folder (it may not exist yet, or any
  // more after a failed run).
  virtual nsresult GetPackageFolder(nsIFile** folder) = 0;
};

#endif
