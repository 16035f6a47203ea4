#ifndef AM_I_PARCEL_PACKER_H
#define AM_I_PARCEL_PACKER_H

#include <prtypes.h>

#include "appcore/module/amVendor.h"
#include "platform/xpcom/nsID.h"
#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsStringTypes.h"
#include "siblings/packer/amIParcelPackage.h"

class nsIFile;

// {98804324-a88c-452d-bca0-102c5e80446c}
#define AM_IPARCELPACKLISTENER_IID \
  { 0x98804324, 0xa88c, 0x452d, { 0xbc, 0xa0, 0x10, 0x2c, 0x5e, 0x80, 0x44, 0x6c } }
// {f6aff644-6d1a-4492-ac39-8912d220ebe3}
#define AM_IPARCELPACKER_IID \
  { 0xf6aff644, 0x6d1a, 0x4492, { 0xac, 0x39, 0x89, 0x12, 0xd2, 0x20, 0xeb, 0xe3 } }

// {db3fde38-bb5a-40c8-b043-6a1bf4b3e1b2}
inline constexpr nsCID AM_PARCELPACKER_CID = {
    0xdb3fde38, 0xbb5a, 0x40c8, {0xb0, 0x43, 0x6a, 0x1b, 0xf4, 0xb3, 0xe1, 0xb2}};
#define AM_PARCELPACKER_CONTRACTID AM_CONTRACTID("/parcel/packer;1")

// Hears how a packing run goes. Called on the main thread for a run started
// with Pack, on the caller's thread for PackNow. Results are not looked at.
class amIParcelPackListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPARCELPACKLISTENER_IID)

  // `done` of `total` bytes of file data are packed. At most a few times a
  // second, and once with done == total before a successful stop.
  virtual nsresult OnPackProgress(amIParcelPackage* package, PRInt64 done, PRInt64 total) = 0;
  // The run has ended, once: NS_OK when the archive is complete (the
  // package's getters answer from now on); otherwise what ended it (the
  // failure, or the status given to Cancel), and the package folder is gone.
  virtual nsresult OnPackStop(amIParcelPackage* package, nsresult status) = 0;
  // The package folder is named (amIParcelPackageFolder on the package says
  // where) and nothing of the run is on disk yet: called once, on the
  // caller's thread from within Pack or PackNow, before the run starts, so
  // that whoever cleans up after a crash can note the folder first. Not
  // called when the arguments are refused. Hearing it is optional.
  virtual nsresult OnPackFolderNamed(amIParcelPackage* /*package*/) { return NS_OK; }
};

// Packs files and folders into one parcel archive: a pax tar NAME.parc,
// uncompressed, in a new package folder directly under the archive folder.
//
// The members are the sources under their own leaf names, a folder with
// its whole tree below it. Symbolic links are stored as links, never
// followed; devices, FIFOs and sockets are left out (the package lists
// them); a file that cannot be read, or that changes or vanishes while it
// is packed, fails the run, and the package says which. The package folder
// is named after the parcel and holds at least 80 random bits, so nobody
// can guess it; it is never an existing folder. A failed or cancelled run
// leaves nothing behind.
//
// Parcel names are used for the folder and the archive as they would come
// back from a pickup address: "?", "#", "%", "\", "/" and control
// characters become "_"; blanks and letters beyond ASCII stay.
//
// Both operations take the same arguments, checked before anything starts:
//   parcelName        UTF-8; after the mapping above it must not be empty,
//                     "." or "..", and the folder name made from it must fit
//                     a file name (NS_ERROR_INVALID_ARG,
//                     NS_ERROR_FILE_NAME_TOO_LONG)
//   archiveDirectory  the folder to make the package folder in
//   count, sources    the files and folders to pack, at least one, no null
//                     (NS_ERROR_INVALID_ARG, NS_ERROR_NULL_POINTER)
//   sizeLimit         the most bytes the archive may take, or NO_SIZE_LIMIT;
//                     files that add up to more are refused before anything
//                     is written, an archive that comes out larger is
//                     removed (NS_ERROR_FILE_TOO_BIG either way)
//   listener          may be null
// What the run meets on disk (missing or unreadable sources, two sources of
// one leaf name, a full disk, the limit) ends the run with the matching
// file code and a failure text on the package.
//
// Main thread; reference counts atomic.
class amIParcelPacker : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPARCELPACKER_IID)

  static constexpr PRInt64 NO_SIZE_LIMIT = 0;

  // Starts a run on a worker thread and answers its package at once (a new
  // reference; pending until the listener hears the stop). Progress and the
  // stop are posted to the main loop, which must be pumped. Cancel on the
  // package stops the run; so does releasing the packer at shut-down.
  virtual nsresult Pack(const nsACString& parcelName, nsIFile* archiveDirectory, PRUint32 count,
                        nsIFile* const* sources, PRInt64 sizeLimit,
                        amIParcelPackListener* listener, amIParcelPackage** package) = 0;
  // Runs the same on the calling thread and returns when it has ended, with
  // the run's status. *package is set whenever the run started, also when it
  // failed, so the failure can be read off it.
  virtual nsresult PackNow(const nsACString& parcelName, nsIFile* archiveDirectory,
                           PRUint32 count, nsIFile* const* sources, PRInt64 sizeLimit,
                           amIParcelPackListener* listener, amIParcelPackage** package) = 0;
};

#endif
