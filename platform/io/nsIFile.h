#ifndef NS_IFILE_H
#define NS_IFILE_H

#include <cstdint>

#include "platform/xpcom/nsISupports.h"
#include "platform/xpcom/nsPlatformIIDs.h"
#include "platform/xpcom/nsStringTypes.h"

class nsISimpleEnumerator;

#define NS_LOCAL_FILE_CONTRACTID "@mozilla.org/file/local;1"
// {838cb916-cf44-4142-ada6-8a470eb325e2}
#define NS_LOCAL_FILE_CID \
  { 0x838cb916, 0xcf44, 0x4142, { 0xad, 0xa6, 0x8a, 0x47, 0x0e, 0xb3, 0x25, 0xe2 } }

// A path in the local file system. Native paths are UTF-8; the wide forms
// are the same path in UTF-16. Operations that touch the disk answer
// NS_ERROR_FILE_NOT_FOUND for a missing file, NS_ERROR_FILE_ACCESS_DENIED
// when the system refuses, NS_ERROR_FILE_ALREADY_EXISTS from Create on an
// existing path, and NS_ERROR_FILE_UNRECOGNIZED_PATH for a relative or empty
// path where an absolute one is needed.
class nsIFile : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFILE_IID)

  static constexpr std::uint32_t NORMAL_FILE_TYPE = 0;
  static constexpr std::uint32_t DIRECTORY_TYPE = 1;

  // Adds one path component; a component holding a separator or ".." is
  // refused with NS_ERROR_FILE_UNRECOGNIZED_PATH.
  virtual nsresult Append(const nsAString& node) = 0;
  virtual nsresult AppendNative(const nsACString& node) = 0;
  // Adds a relative path of several components (no "..", not absolute).
  virtual nsresult AppendRelativeNativePath(const nsACString& relative) = 0;
  virtual nsresult Normalize() = 0;
  // Creates the file or folder, with any missing parent folders.
  virtual nsresult Create(std::uint32_t type, std::uint32_t permissions) = 0;
  virtual nsresult GetLeafName(nsAString& name) = 0;
  virtual nsresult SetLeafName(const nsAString& name) = 0;
  virtual nsresult GetNativeLeafName(nsACString& name) = 0;
  virtual nsresult SetNativeLeafName(const nsACString& name) = 0;
  // Copies into `newParent` (null: the same folder) under `newName` (empty:
  // the same name).
  virtual nsresult CopyToNative(nsIFile* newParent, const nsACString& newName) = 0;
  // Moves (renames) the same way; this object then names the new place.
  virtual nsresult MoveToNative(nsIFile* newParent, const nsACString& newName) = 0;
  // Deletes; a folder with content needs `recursive`.
  virtual nsresult Remove(bool recursive) = 0;
  virtual nsresult GetPermissions(std::uint32_t* permissions) = 0;
  virtual nsresult SetPermissions(std::uint32_t permissions) = 0;
  // Milliseconds since 1970-01-01 UTC.
  virtual nsresult GetLastModifiedTime(std::int64_t* time) = 0;
  virtual nsresult SetLastModifiedTime(std::int64_t time) = 0;
  virtual nsresult GetFileSize(std::int64_t* size) = 0;
  // Truncates or extends the file.
  virtual nsresult SetFileSize(std::int64_t size) = 0;
  virtual nsresult GetPath(nsAString& path) = 0;
  virtual nsresult GetNativePath(nsACString& path) = 0;
  virtual nsresult Exists(bool* result) = 0;
  virtual nsresult IsWritable(bool* result) = 0;
  virtual nsresult IsReadable(bool* result) = 0;
  virtual nsresult IsDirectory(bool* result) = 0;
  virtual nsresult IsFile(bool* result) = 0;
  virtual nsresult IsSymlink(bool* result) = 0;
  // Creates the file or folder; when the name is taken, tries the leaf
  // with "-1", "-2", ... added (before the extension of a file, at the end
  // of a folder's name) and points this object at the one it created.
  virtual nsresult CreateUnique(std::uint32_t type, std::uint32_t permissions) = 0;
  virtual nsresult Clone(nsIFile** result) = 0;
  virtual nsresult Equals(nsIFile* other, bool* result) = 0;
  // Whether `other` lies inside this folder (at any depth with `recursive`).
  virtual nsresult Contains(nsIFile* other, bool recursive, bool* result) = 0;
  // Null (and NS_OK) for the root.
  virtual nsresult GetParent(nsIFile** result) = 0;
  // nsIFile objects for the folder's entries, in name order.
  virtual nsresult GetDirectoryEntries(nsISimpleEnumerator** result) = 0;
};

// A file that can be pointed at a path.
class nsILocalFile : public nsIFile {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ILOCALFILE_IID)
  // The path must be absolute (NS_ERROR_FILE_UNRECOGNIZED_PATH otherwise).
  virtual nsresult InitWithPath(const nsAString& path) = 0;
  virtual nsresult InitWithNativePath(const nsACString& path) = 0;
  virtual nsresult InitWithFile(nsILocalFile* file) = 0;
  // A text from which the same file can be made again (the native path).
  virtual nsresult GetPersistentDescriptor(nsACString& descriptor) = 0;
  virtual nsresult SetPersistentDescriptor(const nsACString& descriptor) = 0;
  virtual nsresult AppendRelativePath(const nsAString& relative) = 0;
};

// Contract "@mozilla.org/file/local;1". Creates a local file object that is
// not yet pointed at anything; or, with a path, one pointed at it.
nsresult NS_NewLocalFile(const nsAString& path, nsILocalFile** result);
nsresult NS_NewNativeLocalFile(const nsACString& path, nsILocalFile** result);

#endif
