#ifndef AM_I_STUB_META_INFO_ENTRY_H
#define AM_I_STUB_META_INFO_ENTRY_H

#include <prtime.h>
#include <prtypes.h>

#include "appcore/metainf/amIMetaInfoEntry.h"

class nsIURI;

// {a5cd3c8a-f76d-40d8-a1a6-59f33326faf4}
#define AM_ISTUBMETAINFOENTRY_IID \
  { 0xa5cd3c8a, 0xf76d, 0x40d8, { 0xa1, 0xa6, 0x59, 0xf3, 0x33, 0x26, 0xfa, 0xf4 } }

// One member of a stub: the attribute pairs after GetURI/SetURI, slot order
// fixed. A new entry has empty texts, no URL and zero numbers. Getters with
// a null out pointer and SetFileURL with a null URL answer
// NS_ERROR_NULL_POINTER; everything else NS_OK. One thread at a time.
class amIStubMetaInfoEntry : public amIMetaInfoEntry {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_ISTUBMETAINFOENTRY_IID)

  // Where the member's data is fetched from; GetFileURL hands out a new
  // reference (null when none is set).
  virtual nsresult GetFileURL(nsIURI** fileURL) = 0;
  virtual nsresult SetFileURL(nsIURI* fileURL) = 0;
  virtual nsresult GetFilename(nsAString& fileName) = 0;
  virtual nsresult SetFilename(const nsAString& fileName) = 0;
  virtual nsresult GetFilesize(PRInt32* fileSize) = 0;
  virtual nsresult SetFilesize(PRInt32 fileSize) = 0;
  virtual nsresult GetModified(PRTime* modified) = 0;
  virtual nsresult SetModified(PRTime modified) = 0;
  virtual nsresult GetExpires(PRTime* expires) = 0;
  virtual nsresult SetExpires(PRTime expires) = 0;
  // UTF-8.
  virtual nsresult GetFingerprint(nsACString& fingerprint) = 0;
  virtual nsresult SetFingerprint(const nsACString& fingerprint) = 0;
  virtual nsresult GetFilecount(PRInt32* fileCount) = 0;
  virtual nsresult SetFilecount(PRInt32 fileCount) = 0;
};

#endif
