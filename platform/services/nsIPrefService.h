#ifndef NS_IPREF_SERVICE_H
#define NS_IPREF_SERVICE_H

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"

class nsIFile;
class nsIPrefBranch;

#define NS_PREFSERVICE_CONTRACTID "@mozilla.org/preferences-service;1"
// {459bfcac-47e4-4f83-9bb5-227afba8ec25}
#define NS_PREFSERVICE_CID \
  { 0x459bfcac, 0x47e4, 0x4f83, { 0x9b, 0xb5, 0x22, 0x7a, 0xfb, 0xa8, 0xec, 0x25 } }

// The preference store. Created on the main thread, it reads the user values
// from prefs.js in the profile folder; it writes them back (whole, to a
// temporary file renamed into place) on SavePrefFile, and at
// "xpcom-shutdown" and when the service is released if something changed
// since the last save. A new file is the owner's alone (0600); an existing
// one keeps its mode, and a symbolic link at its name stays a link whose
// target is rewritten.
//
// A prefs.js that cannot be parsed is reported on stderr with its name and
// line, and so is one larger than 4 MiB (which is not even read); it is
// then left byte for byte as it is: nothing of it is used, and this run
// never writes it (changes stay in memory only and SavePrefFile of the
// profile file answers NS_ERROR_FILE_CORRUPTED). Defaults still answer.
class nsIPrefService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPREFSERVICE_IID)
  // Replaces every user value with those of `file` (null: the profile's
  // prefs.js), which then becomes the file that saves go to. A missing file
  // gives an empty store and NS_OK. A malformed one: NS_ERROR_FILE_CORRUPTED,
  // a too large one NS_ERROR_FILE_TOO_BIG; either way user values emptied,
  // the file protected as described above.
  virtual nsresult ReadUserPrefs(nsIFile* file) = 0;
  // Writes every user value to `file` (null: the file user values were read
  // from). NS_ERROR_FILE_CORRUPTED when that file is a protected malformed
  // one; a file-system failure gives its code and the old file stays whole.
  virtual nsresult SavePrefFile(nsIFile* file) = 0;
  // Forgets every preference, defaults included.
  virtual nsresult ResetPrefs() = 0;
  // Forgets every user value (defaults stay).
  virtual nsresult ResetUserPrefs() = 0;
  // A branch whose root is `root` ("" or null: the root branch, every
  // preference). *result gets a new reference.
  virtual nsresult GetBranch(const char* root, nsIPrefBranch** result) = 0;
  // The same view, but its reads and writes act on the default values, which
  // are never saved.
  virtual nsresult GetDefaultBranch(const char* root, nsIPrefBranch** result) = 0;
};

#endif
