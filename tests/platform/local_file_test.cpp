/*
 * Tests the local file class against a real folder: path parsing and editing, creation, size and
 * time, removal, copying, moving, unique names and listing. Each test gets a fresh folder and a
 * fixed umask, and File builds objects below that folder without creating anything on disk.
 * Results are checked from outside the class, through the standard file system library or plain
 * reads, wherever the effect on disk matters. Many cases also check that a refused call leaves the
 * path or the disk as it was.
 */
#include "platform/io/nsLocalFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so comparing with non-empty content also
// catches a missing file.
std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
  }
  return bytes;
}

// Replaces earlier content but doesn't create folders, so the parent must exist. A failed write
// isn't reported here and shows only in later checks.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh folder per test, removed afterwards.
class LocalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "local-file-XXXXXX").string();
    // Replaces the trailing X characters in the string's own buffer, which is why the buffer must
    // be writable and why the pattern holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    mRoot = pattern;
    // The mask belongs to the whole process. Fixing it makes the permission checks independent of
    // the caller's environment, and the old value is kept for TearDown.
    mOldMask = ::umask(022);
  }
  void TearDown() override {
    ::umask(mOldMask);
    // The overloads that take an error code don't throw for file system errors, so trouble while
    // cleaning up can't end the test run. Owner rights are added to the folder before its content
    // is removed.
    std::error_code ec;
    fs::permissions(mRoot, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(mRoot, ec);
  }

  // Without an argument the result is the test folder itself. Otherwise the relative path may have
  // several segments, as "x/y/z" does, and none of them needs to exist.
  nsCOMPtr<nsILocalFile> File(const std::string& relative = "") {
    nsCOMPtr<nsILocalFile> file;
    EXPECT_EQ(NS_NewNativeLocalFile(mRoot, getter_AddRefs(file)), NS_OK);
    if (!relative.empty()) {
      EXPECT_EQ(file->AppendRelativeNativePath(relative), NS_OK);
    }
    return file;
  }

  static std::string PathOf(nsIFile* file) {
    nsCString path;
    EXPECT_EQ(file->GetNativePath(path), NS_OK);
    return path;
  }

  // Has no trailing slash, so the tests add "/" before each name.
  std::string mRoot;
  // Has a starting value because TearDown also runs when SetUp stops at the folder check, before
  // the real mask is stored.
  mode_t mOldMask = 022;
};

TEST_F(LocalFileTest, InitTakesAbsolutePathsOnlyAndTidiesThem) {
  struct Case {
    const char* input;
    nsresult rv;
    const char* path;
  };
  // "~" isn't expanded, so "~/Documents" counts as relative. Repeated and trailing slashes go,
  // turning "/tmp//a b///" into "/tmp/a b", but the single slash of the root has to stay.
  const Case cases[] = {
      {"", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"relative/name", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"~/Documents", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"/", NS_OK, "/"},
      {"/tmp//a b///", NS_OK, "/tmp/a b"},
      {"/srv/Ünïcødé 名前", NS_OK, "/srv/Ünïcødé 名前"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    nsCOMPtr<nsLocalFile> file = new nsLocalFile();
    EXPECT_EQ(file->InitWithNativePath(c.input), c.rv);
    if (c.path) {
      EXPECT_EQ(PathOf(file), c.path);
    }
  }
  nsCOMPtr<nsILocalFile> wide;
  // The same name given as UTF-16 must yield the same UTF-8 path and come back unchanged as
  // UTF-16.
  ASSERT_EQ(NS_NewLocalFile(u"/srv/Ünïcødé 名前", getter_AddRefs(wide)), NS_OK);
  EXPECT_EQ(PathOf(wide), "/srv/Ünïcødé 名前");
  nsString widePath;
  ASSERT_EQ(wide->GetPath(widePath), NS_OK);
  EXPECT_EQ(widePath, u"/srv/Ünïcødé 名前");
}

TEST_F(LocalFileTest, AnUninitialisedFileAnswersNotInitialized) {
  nsCOMPtr<nsILocalFile> file;
  // Creation with an empty path succeeds and leaves the object without a path, whereas
  // InitWithNativePath refuses the empty string.
  ASSERT_EQ(NS_NewNativeLocalFile("", getter_AddRefs(file)), NS_OK);
  // Starts true, so the later false shows that Exists writes its result even when it fails.
  bool flag = true;
  nsCString text;
  EXPECT_EQ(file->Exists(&flag), NS_ERROR_NOT_INITIALIZED);
  EXPECT_FALSE(flag);
  EXPECT_EQ(file->GetNativePath(text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(file->AppendNative("x"), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(file->Create(nsIFile::NORMAL_FILE_TYPE, 0644), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(file->Remove(true), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(LocalFileTest, AppendRefusesSeparatorsAndParentSteps) {
  const char* refused[] = {"a/b", "..", "", "/", ".", "x/../y"};
  nsCOMPtr<nsILocalFile> file = File();
  for (const char* node : refused) {
    SCOPED_TRACE(node);
    EXPECT_EQ(file->AppendNative(node), NS_ERROR_FILE_UNRECOGNIZED_PATH);
    // One object serves all the refused names, so even a partly applied append would show here.
    EXPECT_EQ(PathOf(file), mRoot);
  }
  EXPECT_EQ(file->Append(u"../x"), NS_ERROR_FILE_UNRECOGNIZED_PATH);
  // The first segment is fine by itself, but the ".." refuses the whole string and "a" must not
  // stay appended.
  EXPECT_EQ(file->AppendRelativeNativePath("a/../b"), NS_ERROR_FILE_UNRECOGNIZED_PATH);
  EXPECT_EQ(file->AppendRelativeNativePath("/etc"), NS_ERROR_FILE_UNRECOGNIZED_PATH);
  EXPECT_EQ(PathOf(file), mRoot);

  EXPECT_EQ(file->Append(u"Shared Parcels"), NS_OK);
  // Unlike AppendNative, which refuses "." and the empty name, the relative form skips them:
  // "a//b/./Ünï" adds "a/b/Ünï".
  EXPECT_EQ(file->AppendRelativeNativePath("a//b/./Ünï"), NS_OK);
  EXPECT_EQ(PathOf(file), mRoot + "/Shared Parcels/a/b/Ünï");
}

TEST_F(LocalFileTest, LeafNameAndParent) {
  // Nothing is created on disk, so leaf name and parent come from the text of the path alone.
  nsCOMPtr<nsILocalFile> file = File("folder/report 1.txt");
  nsCString leaf;
  ASSERT_EQ(file->GetNativeLeafName(leaf), NS_OK);
  EXPECT_EQ(leaf, "report 1.txt");
  nsCOMPtr<nsIFile> parent;
  ASSERT_EQ(file->GetParent(getter_AddRefs(parent)), NS_OK);
  ASSERT_TRUE(parent);
  EXPECT_EQ(PathOf(parent), mRoot + "/folder");

  // Changes the path this object holds and keeps the folder part; no file is renamed here.
  EXPECT_EQ(file->SetLeafName(u"brief ü.txt"), NS_OK);
  EXPECT_EQ(PathOf(file), mRoot + "/folder/brief ü.txt");
  EXPECT_EQ(file->SetNativeLeafName("a/b"), NS_ERROR_FILE_UNRECOGNIZED_PATH);

  nsCOMPtr<nsILocalFile> root;
  ASSERT_EQ(NS_NewNativeLocalFile("/", getter_AddRefs(root)), NS_OK);
  nsCOMPtr<nsIFile> none;
  // Having no parent isn't an error for the root: the call succeeds and hands back null.
  EXPECT_EQ(root->GetParent(getter_AddRefs(none)), NS_OK);
  EXPECT_FALSE(none);
}

TEST_F(LocalFileTest, CreateMakesParentsWithThePermissionsAsked) {
  nsCOMPtr<nsILocalFile> file = File("Shared Parcels/Ünïcødé 名前/file.txt");
  bool flag = true;
  ASSERT_EQ(file->Exists(&flag), NS_OK);
  EXPECT_FALSE(flag);
  // A missing file is a plain "no" for Exists but an error for IsDirectory.
  EXPECT_EQ(file->IsDirectory(&flag), NS_ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(file->Create(nsIFile::NORMAL_FILE_TYPE, 0640), NS_OK);
  ASSERT_EQ(file->IsFile(&flag), NS_OK);
  EXPECT_TRUE(flag);
  std::uint32_t permissions = 0;
  ASSERT_EQ(file->GetPermissions(&permissions), NS_OK);
  EXPECT_EQ(permissions, 0640u);
  struct stat info {};
  ASSERT_EQ(::stat((mRoot + "/Shared Parcels").c_str(), &info), 0);
  // Parent folders get the requested mode plus the execute bit wherever there is a read bit, so
  // that they can be entered: 0640 becomes 0750. The mask 0777 removes the file type bits from
  // st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  EXPECT_EQ(file->Create(nsIFile::NORMAL_FILE_TYPE, 0640), NS_ERROR_FILE_ALREADY_EXISTS);

  nsCOMPtr<nsILocalFile> folder = File("new/deep/folder");
  // The umask clears the write bit for group and others, so 0775 without 022 leaves 0755.
  ASSERT_EQ(folder->Create(nsIFile::DIRECTORY_TYPE, 0775), NS_OK);
  ASSERT_EQ(folder->IsDirectory(&flag), NS_OK);
  EXPECT_TRUE(flag);
  ASSERT_EQ(folder->GetPermissions(&permissions), NS_OK);
  EXPECT_EQ(permissions, 0755u);  // the umask of 022 applies
  // The folder already exists, yet the answer is "invalid argument", so the type is judged before
  // existence.
  EXPECT_EQ(folder->Create(7, 0775), NS_ERROR_INVALID_ARG);

  // A plain file in the way of a parent folder.
  nsCOMPtr<nsILocalFile> blocked = File("Shared Parcels/Ünïcødé 名前/file.txt/below");
  EXPECT_EQ(blocked->Create(nsIFile::NORMAL_FILE_TYPE, 0644), NS_ERROR_FILE_NOT_DIRECTORY);
}

TEST_F(LocalFileTest, SizeAndModificationTime) {
  nsCOMPtr<nsILocalFile> file = File("data.bin");
  std::int64_t size = -1;
  EXPECT_EQ(file->GetFileSize(&size), NS_ERROR_FILE_NOT_FOUND);
  WriteAll(PathOf(file), std::string(1234, 'x'));
  ASSERT_EQ(file->GetFileSize(&size), NS_OK);
  EXPECT_EQ(size, 1234);
  // Cuts the file from 1234 bytes to 10. A negative size is refused below.
  ASSERT_EQ(file->SetFileSize(10), NS_OK);
  ASSERT_EQ(file->GetFileSize(&size), NS_OK);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(file->SetFileSize(-1), NS_ERROR_INVALID_ARG);

  // The last three digits aren't zero, so a time stored or read in whole seconds would fail the
  // comparison.
  const std::int64_t when = 1700000000123;  // milliseconds
  ASSERT_EQ(file->SetLastModifiedTime(when), NS_OK);
  std::int64_t read = 0;
  ASSERT_EQ(file->GetLastModifiedTime(&read), NS_OK);
  EXPECT_EQ(read, when);
}

TEST_F(LocalFileTest, RemoveNeedsRecursiveForContentAndKeepsLinkTargets) {
  fs::create_directories(mRoot + "/tree/sub");
  WriteAll(mRoot + "/tree/sub/a.txt", "a");
  WriteAll(mRoot + "/outside.txt", "keep me");
  // The link lies inside the tree and its target outside. A removal that followed links would
  // destroy the target, which the read after the removal would show.
  fs::create_symlink(mRoot + "/outside.txt", mRoot + "/tree/link");

  nsCOMPtr<nsILocalFile> tree = File("tree");
  // Without the recursive flag a folder with content is refused, and the next check makes sure
  // that nothing inside was deleted first.
  EXPECT_EQ(tree->Remove(false), NS_ERROR_FILE_DIR_NOT_EMPTY);
  EXPECT_TRUE(fs::exists(mRoot + "/tree/sub/a.txt"));
  ASSERT_EQ(tree->Remove(true), NS_OK);
  EXPECT_FALSE(fs::exists(mRoot + "/tree"));
  EXPECT_EQ(ReadAll(mRoot + "/outside.txt"), "keep me");
  EXPECT_EQ(tree->Remove(true), NS_ERROR_FILE_NOT_FOUND);

  nsCOMPtr<nsILocalFile> single = File("outside.txt");
  // A plain file needs no recursive flag.
  ASSERT_EQ(single->Remove(false), NS_OK);
  EXPECT_FALSE(fs::exists(mRoot + "/outside.txt"));
}

TEST_F(LocalFileTest, CopyNeverReplacesAndCopiesFoldersWhole) {
  WriteAll(mRoot + "/source.txt", "payload");
  WriteAll(mRoot + "/taken.txt", "other");
  nsCOMPtr<nsILocalFile> source = File("source.txt");
  nsCOMPtr<nsILocalFile> destination = File("new folder ü");

  // The destination folder doesn't exist yet, so the copy has to create it.
  ASSERT_EQ(source->CopyToNative(destination, "copy 1.txt"), NS_OK);
  EXPECT_EQ(ReadAll(mRoot + "/new folder ü/copy 1.txt"), "payload");
  // Copying leaves the object on its old path, whereas a move takes the object along.
  EXPECT_EQ(PathOf(source), mRoot + "/source.txt");
  // A null destination means the folder the source is in, so this name meets the existing
  // "taken.txt" and must not overwrite it.
  EXPECT_EQ(source->CopyToNative(nullptr, "taken.txt"), NS_ERROR_FILE_ALREADY_EXISTS);
  EXPECT_EQ(ReadAll(mRoot + "/taken.txt"), "other");
  EXPECT_EQ(source->CopyToNative(nullptr, "../escape.txt"), NS_ERROR_FILE_UNRECOGNIZED_PATH);

  nsCOMPtr<nsILocalFile> folder = File("new folder ü");
  ASSERT_EQ(folder->CopyToNative(nullptr, "second"), NS_OK);
  EXPECT_EQ(ReadAll(mRoot + "/second/copy 1.txt"), "payload");
  // A folder copied into itself would keep finding its own copy as new content. The call is
  // refused before "inside" is created.
  EXPECT_EQ(folder->CopyToNative(folder, "inside"), NS_ERROR_INVALID_ARG);
  EXPECT_FALSE(fs::exists(mRoot + "/new folder ü/inside"));

  nsCOMPtr<nsILocalFile> missing = File("missing");
  EXPECT_EQ(missing->CopyToNative(nullptr, "x"), NS_ERROR_FILE_NOT_FOUND);
}

TEST_F(LocalFileTest, MoveFollowsTheFileAndNeverReplaces) {
  WriteAll(mRoot + "/a.txt", "A");
  WriteAll(mRoot + "/b.txt", "B");
  nsCOMPtr<nsILocalFile> file = File("a.txt");
  // The source must survive the refusal too, because the same object is moved successfully further
  // down.
  EXPECT_EQ(file->MoveToNative(nullptr, "b.txt"), NS_ERROR_FILE_ALREADY_EXISTS);
  EXPECT_EQ(ReadAll(mRoot + "/b.txt"), "B");

  nsCOMPtr<nsILocalFile> target = File("moved here");
  ASSERT_EQ(file->MoveToNative(target, "ä.txt"), NS_OK);
  // After the move the object names the new place, so later calls on it reach the moved file.
  EXPECT_EQ(PathOf(file), mRoot + "/moved here/ä.txt");
  EXPECT_EQ(ReadAll(mRoot + "/moved here/ä.txt"), "A");
  EXPECT_FALSE(fs::exists(mRoot + "/a.txt"));

  nsCOMPtr<nsILocalFile> folder = File("moved here");
  // A folder can't become its own child; the check after it confirms that the content is still in
  // place.
  EXPECT_EQ(folder->MoveToNative(folder, "sub"), NS_ERROR_INVALID_ARG);
  EXPECT_TRUE(fs::exists(mRoot + "/moved here/ä.txt"));
}

TEST_F(LocalFileTest, CreateUniqueCountsBeforeTheExtension) {
  struct Case {
    const char* leaf;
    std::uint32_t type;
    const char* first;
    const char* second;
  };
  // The number goes before the extension, so "parcel.zip" becomes "parcel-1.zip". The leading dot
  // of ".hidden" doesn't start an extension, and a folder name has none, so "2026 Parcel.v2"
  // simply gets "-1" at its end.
  const Case cases[] = {
      {"parcel.zip", nsIFile::NORMAL_FILE_TYPE, "parcel-1.zip", "parcel-2.zip"},
      {".hidden", nsIFile::NORMAL_FILE_TYPE, ".hidden-1", ".hidden-2"},
      {"2026 Parcel.v2", nsIFile::DIRECTORY_TYPE, "2026 Parcel.v2-1", "2026 Parcel.v2-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    nsCOMPtr<nsILocalFile> file = File();
    ASSERT_EQ(file->AppendNative(c.leaf), NS_OK);
    ASSERT_EQ(file->CreateUnique(c.type, 0700), NS_OK);
    // The first call finds the name free and uses it unchanged; counting starts with the second.
    EXPECT_EQ(PathOf(file), mRoot + "/" + c.leaf);
    for (const char* expected : {c.first, c.second}) {
      nsCOMPtr<nsILocalFile> again = File();
      ASSERT_EQ(again->AppendNative(c.leaf), NS_OK);
      // Each round starts from the original name again, and the number grows because the files
      // made before are still there.
      ASSERT_EQ(again->CreateUnique(c.type, 0700), NS_OK);
      EXPECT_EQ(PathOf(again), mRoot + "/" + expected);
      EXPECT_TRUE(fs::exists(PathOf(again)));
    }
  }
}

TEST_F(LocalFileTest, DirectoryEntriesComeInNameOrder) {
  // Written out of order on purpose, so a listing in order of creation would fail.
  for (const char* name : {"b file", "a", "Ünï", "c"}) WriteAll(mRoot + "/" + name, name);
  nsCOMPtr<nsISimpleEnumerator> entries;
  ASSERT_EQ(File()->GetDirectoryEntries(getter_AddRefs(entries)), NS_OK);
  std::vector<std::string> seen;
  bool more = false;
  // Stops when the call fails as well as when no entries are left, so an error can't make the loop
  // endless.
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    ASSERT_EQ(entries->GetNext(getter_AddRefs(next)), NS_OK);
    nsCOMPtr<nsIFile> file = do_QueryInterface(next);
    ASSERT_TRUE(file);
    nsCString leaf;
    file->GetNativeLeafName(leaf);
    seen.push_back(leaf);
  }
  // The order is that of the bytes: "Ünï" comes last because its first UTF-8 byte is higher than
  // any ASCII letter.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b file", "c", "Ünï"}));

  EXPECT_EQ(File("a")->GetDirectoryEntries(getter_AddRefs(entries)), NS_ERROR_FILE_NOT_DIRECTORY);
  EXPECT_EQ(File("none")->GetDirectoryEntries(getter_AddRefs(entries)), NS_ERROR_FILE_NOT_FOUND);
}

TEST_F(LocalFileTest, EqualityCloneAndContainment) {
  nsCOMPtr<nsILocalFile> folder = File("x");
  nsCOMPtr<nsILocalFile> deep = File("x/y/z");
  nsCOMPtr<nsIFile> clone;
  ASSERT_EQ(folder->Clone(getter_AddRefs(clone)), NS_OK);
  bool result = false;
  ASSERT_EQ(folder->Equals(clone, &result), NS_OK);
  EXPECT_TRUE(result);
  // The clone now names "x/y", which makes it the direct child needed for the containment checks
  // below.
  ASSERT_EQ(clone->AppendNative("y"), NS_OK);  // the clone is independent
  ASSERT_EQ(folder->Equals(clone, &result), NS_OK);
  EXPECT_FALSE(result);
  EXPECT_EQ(PathOf(folder), mRoot + "/x");

  ASSERT_EQ(folder->Contains(clone, false, &result), NS_OK);
  EXPECT_TRUE(result);
  // "x/y/z" lies two levels down, so it counts as contained only when the recursive argument is
  // true.
  ASSERT_EQ(folder->Contains(deep, false, &result), NS_OK);
  EXPECT_FALSE(result);
  ASSERT_EQ(folder->Contains(deep, true, &result), NS_OK);
  EXPECT_TRUE(result);
  nsCOMPtr<nsILocalFile> sibling = File("xy");
  // "xy" begins with the same letters as "x" but isn't below it, so a bare prefix comparison would
  // give the wrong answer.
  ASSERT_EQ(folder->Contains(sibling, true, &result), NS_OK);
  EXPECT_FALSE(result);
  // A folder doesn't contain itself, even when the search is recursive.
  ASSERT_EQ(folder->Contains(folder, true, &result), NS_OK);
  EXPECT_FALSE(result);
}

TEST_F(LocalFileTest, ConstructorRefusesAggregationAndAnswersBothInterfaces) {
  nsCOMPtr<nsILocalFile> outer = File();
  // A non-null dummy value that is never dereferenced; it lets the test see that a refused call
  // sets the result to null.
  void* result = reinterpret_cast<void*>(1);
  EXPECT_EQ(nsLocalFileConstructor(outer, NS_GET_IID(nsIFile), &result), NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(result, nullptr);
  ASSERT_EQ(nsLocalFileConstructor(nullptr, NS_GET_IID(nsIFile), &result), NS_OK);
  nsCOMPtr<nsIFile> file;
  // Takes over the reference that the constructor handed out without adding another, so it is
  // released once. The cast must name the interface that was asked for, because the void pointer
  // holds exactly that one.
  file.adopt(static_cast<nsIFile*>(result));
  nsCOMPtr<nsILocalFile> local = do_QueryInterface(file);
  EXPECT_TRUE(local);
  EXPECT_EQ(nsLocalFileConstructor(nullptr, NS_GET_IID(nsISimpleEnumerator), &result),
            NS_NOINTERFACE);
}

}  // namespace
