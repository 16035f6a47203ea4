#ifndef NS_LOCAL_FILE_H
#define NS_LOCAL_FILE_H

#include <string>

#include "platform/fs/nsFileErrors.h"
#include "platform/io/nsIFile.h"
#include "platform/xpcom/nsISupportsImpl.h"

// The local file of this platform: a UTF-8 path, absolute, without a
// trailing separator (except for "/" itself). A new object names nothing;
// every operation but the Init ones then answers NS_ERROR_NOT_INITIALIZED.
// An object is used by one thread at a time (it is not locked).
//
// Choices beyond nsIFile's contract:
//  - CopyToNative and MoveToNative never replace an existing target
//    (NS_ERROR_FILE_ALREADY_EXISTS); a missing target folder is created;
//    copying or moving a folder into itself gives NS_ERROR_INVALID_ARG.
//  - Create makes missing parent folders with the permissions asked for,
//    plus the search bits wherever there is a read bit, plus full rights for
//    the owner, so the new entry can be made inside them.
//  - SetLastModifiedTime(0) sets the current time.
//  - Exists, IsDirectory and IsFile follow symbolic links; Remove and
//    IsSymlink do not.
class nsLocalFile final : public nsILocalFile {
 public:
  NS_DECL_ISUPPORTS

  nsLocalFile() = default;
  explicit nsLocalFile(std::string path) : mPath(std::move(path)) {}

  // nsIFile
  nsresult Append(const nsAString& node) override;
  nsresult AppendNative(const nsACString& node) override;
  nsresult AppendRelativeNativePath(const nsACString& relative) override;
  nsresult Normalize() override;
  nsresult Create(std::uint32_t type, std::uint32_t permissions) override;
  nsresult GetLeafName(nsAString& name) override;
  nsresult SetLeafName(const nsAString& name) override;
  nsresult GetNativeLeafName(nsACString& name) override;
  nsresult SetNativeLeafName(const nsACString& name) override;
  nsresult CopyToNative(nsIFile* newParent, const nsACString& newName) override;
  nsresult MoveToNative(nsIFile* newParent, const nsACString& newName) override;
  nsresult Remove(bool recursive) override;
  nsresult GetPermissions(std::uint32_t* permissions) override;
  nsresult SetPermissions(std::uint32_t permissions) override;
  nsresult GetLastModifiedTime(std::int64_t* time) override;
  nsresult SetLastModifiedTime(std::int64_t time) override;
  nsresult GetFileSize(std::int64_t* size) override;
  nsresult SetFileSize(std::int64_t size) override;
  nsresult GetPath(nsAString& path) override;
  nsresult GetNativePath(nsACString& path) override;
  nsresult Exists(bool* result) override;
  nsresult IsWritable(bool* result) override;
  nsresult IsReadable(bool* result) override;
  nsresult IsDirectory(bool* result) override;
  nsresult IsFile(bool* result) override;
  nsresult IsSymlink(bool* result) override;
  nsresult CreateUnique(std::uint32_t type, std::uint32_t permissions) override;
  nsresult Clone(nsIFile** result) override;
  nsresult Equals(nsIFile* other, bool* result) override;
  nsresult Contains(nsIFile* other, bool recursive, bool* result) override;
  nsresult GetParent(nsIFile** result) override;
  nsresult GetDirectoryEntries(nsISimpleEnumerator** result) override;

  // nsILocalFile
  nsresult InitWithPath(const nsAString& path) override;
  nsresult InitWithNativePath(const nsACString& path) override;
  nsresult InitWithFile(nsILocalFile* file) override;
  nsresult GetPersistentDescriptor(nsACString& descriptor) override;
  nsresult SetPersistentDescriptor(const nsACString& descriptor) override;
  nsresult AppendRelativePath(const nsAString& relative) override;

  // The path, or "" when the object names nothing.
  const std::string& NativePath() const { return mPath; }

 private:
  ~nsLocalFile() override = default;

  std::string mPath;  // absolute UTF-8 path, or empty before Init
};

// The class's constructor, as the component manager calls it.
nsresult nsLocalFileConstructor(nsISupports* outer, const nsIID& iid, void** result);

#endif
