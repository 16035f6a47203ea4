/*
 * Tests the table of files offered for download: sharing a file, finding it by URL or by folder
 * and name, counting what was served, and stopping. Most tests run in a fixture with a temporary
 * folder, a frozen clock and a service of their own, and go through small helpers that fail the
 * test on an error code but treat an empty result as an answer. Objects are compared by address,
 * since a shared file is expected to be one object however it is found. The last test reaches the
 * service through the component manager and expects both ways of asking to give one instance.
 */
#include "siblings/files/amFileService.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsNetUtil.h"
#include "platform/threads/nsClock.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;

// PRTime counts microseconds, so this is 1767225600 seconds times a million.
constexpr PRTime kNow = 1767225600000000LL;  // 2026-01-01 00:00 UTC

// Creates the object as nsILocalFile and returns it as the base interface, with a reference of its
// own for the caller.
nsCOMPtr<nsIFile> File(const fs::path& path) {
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(path.string(), getter_AddRefs(file)), NS_OK);
  return nsCOMPtr<nsIFile>(file.get());
}

std::string URLOf(const fs::path& path) {
  nsCString spec;
  EXPECT_EQ(NS_GetURLSpecFromFile(File(path), spec), NS_OK);
  return spec;
}

nsCOMPtr<amIFileService> NewService() {
  nsCOMPtr<amIFileService> service;
  EXPECT_EQ(amFileService_Create(nullptr, NS_GET_IID(amIFileService), getter_AddRefs(service)),
            NS_OK);
  return service;
}

// Archives laid out as the packer leaves them: ARCHIVE/FOLDER/NAME.parc.
class FileServiceTest : public TempFolderTest {
 protected:
  // The clock is frozen before anything is shared, so the recorded start times can be compared
  // exactly.
  void SetUp() override {
    TempFolderTest::SetUp();
    NS_FreezeClock(kNow);
    mService = NewService();
    ASSERT_TRUE(mService);
  }
  // Drops the service before the folder with its files goes. The frozen clock belongs to the
  // process, so it must be reset or later tests would run with it.
  void TearDown() override {
    mService = nullptr;
    NS_ResetClock();
    TempFolderTest::TearDown();
  }

  // Puts `size` bytes into a file under the temporary archive and makes the folders on the way. It
  // does not share the file.
  fs::path Archive(const std::string& folder, const std::string& name, std::size_t size) {
    fs::path path = mRoot / "archive" / folder / name;
    fs::create_directories(path.parent_path());
    WriteFile(path, std::string(size, 'x'));
    return path;
  }
  // Gives an empty pointer when sharing failed, so tests that use the result further check it
  // first.
  nsCOMPtr<amISharedFile> Share(const fs::path& path) {
    nsCOMPtr<amISharedFile> shared;
    EXPECT_EQ(mService->ShareFile(File(path), getter_AddRefs(shared)), NS_OK) << path;
    return shared;
  }
  // A miss is not an error: the call must return NS_OK and leave the result empty, so callers
  // compare the pointer.
  nsCOMPtr<amISharedFile> ByURL(const std::string& url) {
    nsCOMPtr<amISharedFile> shared;
    EXPECT_EQ(mService->GetSharedFile(url, getter_AddRefs(shared)), NS_OK) << url;
    return shared;
  }
  nsCOMPtr<amISharedFile> ByPath(const std::string& folder, const std::string& name) {
    nsCOMPtr<amISharedFile> shared;
    EXPECT_EQ(mService->FindSharedFile(folder, name, getter_AddRefs(shared)), NS_OK);
    return shared;
  }
  // Collects bare addresses for comparison and holds no references. They are meaningful while the
  // service or the test keeps the objects alive.
  std::set<amISharedFile*> Listed() {
    std::set<amISharedFile*> listed;
    nsCOMPtr<nsISimpleEnumerator> files;
    EXPECT_EQ(mService->GetSharedFiles(getter_AddRefs(files)), NS_OK);
    bool more = false;
    // Both the success code and the flag are checked, so a failing enumerator ends the loop.
    while (files && NS_SUCCEEDED(files->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      EXPECT_EQ(files->GetNext(getter_AddRefs(next)), NS_OK);
      nsCOMPtr<amISharedFile> file = do_QueryInterface(next);
      EXPECT_TRUE(file);
      listed.insert(file.get());
    }
    return listed;
  }

  nsCOMPtr<amIFileService> mService;
};

TEST_F(FileServiceTest, SharedFileTellsWhatItServes) {
  const fs::path path = Archive("Holiday photos-abcdefghijklmnop", "Holiday photos.parc", 1234);
  nsCOMPtr<amISharedFile> shared = Share(path);
  ASSERT_TRUE(shared);

  nsCString text;
  EXPECT_EQ(shared->GetFileURL(text), NS_OK);
  // The URL must be spelled exactly as the platform spells it for the same file, since look-ups
  // start from such URLs.
  EXPECT_EQ(text, URLOf(path));
  EXPECT_EQ(shared->GetFolderName(text), NS_OK);
  EXPECT_EQ(text, "Holiday photos-abcdefghijklmnop");
  EXPECT_EQ(shared->GetFileName(text), NS_OK);
  EXPECT_EQ(text, "Holiday photos.parc");
  PRInt64 size = 0;
  EXPECT_EQ(shared->GetSize(&size), NS_OK);
  EXPECT_EQ(size, 1234);
  PRTime since = 0;
  EXPECT_EQ(shared->GetSharedSince(&since), NS_OK);
  EXPECT_EQ(since, kNow);
  bool isShared = false;
  EXPECT_EQ(shared->GetShared(&isShared), NS_OK);
  EXPECT_TRUE(isShared);

  nsCOMPtr<nsIFile> file;
  ASSERT_EQ(shared->GetFile(getter_AddRefs(file)), NS_OK);
  nsCString filePath;
  EXPECT_EQ(file->GetNativePath(filePath), NS_OK);
  EXPECT_EQ(filePath, path.string());
  // Each caller gets its own object, so no thread moves another's file.
  nsCOMPtr<nsIFile> second;
  ASSERT_EQ(shared->GetFile(getter_AddRefs(second)), NS_OK);
  EXPECT_NE(file.get(), second.get());
}

TEST_F(FileServiceTest, SharingAgainAnswersTheObjectKept) {
  const fs::path path = Archive("p-1", "a.parc", 10);
  nsCOMPtr<amISharedFile> first = Share(path);
  // One request is counted before the second share, and the clock then moves on by a second. A
  // count of 1 and the old start time prove that the object was kept and not rebuilt.
  ASSERT_EQ(first->AddRequest(), NS_OK);
  NS_AdvanceClock(1000000);
  // Spelled another way, it is still the same file.
  nsCOMPtr<amISharedFile> again = Share(mRoot / "archive" / "." / "p-1" / ".." / "p-1" / "a.parc");
  EXPECT_EQ(first.get(), again.get());
  PRUint32 count = 0;
  EXPECT_EQ(again->GetRequestCount(&count), NS_OK);
  EXPECT_EQ(count, 1u);
  PRTime since = 0;
  EXPECT_EQ(again->GetSharedSince(&since), NS_OK);
  EXPECT_EQ(since, kNow);
  EXPECT_EQ(Listed().size(), 1u);
}

TEST_F(FileServiceTest, OnlyRegularFilesAreShared) {
  fs::create_directories(mRoot / "archive" / "folder-1");
  const fs::path target = Archive("p-2", "real.parc", 3);
  // The link points to a regular file and is accepted, although its target has not been shared.
  fs::create_symlink(target, mRoot / "archive" / "p-2" / "link.parc");
  // Opening a FIFO for reading normally blocks until a writer appears, so it must be refused and
  // not waited on.
  ASSERT_EQ(::mkfifo((mRoot / "archive" / "p-2" / "fifo.parc").c_str(), 0600), 0);

  struct Case {
    const char* what;
    fs::path path;
    nsresult expected;
  };
  const std::vector<Case> cases = {
      {"missing file", mRoot / "archive" / "p-2" / "missing.parc", NS_ERROR_FILE_NOT_FOUND},
      {"folder", mRoot / "archive" / "folder-1", NS_ERROR_FILE_NOT_FOUND},
      {"FIFO", mRoot / "archive" / "p-2" / "fifo.parc", NS_ERROR_FILE_NOT_FOUND},
      {"root", fs::path("/"), NS_ERROR_FILE_NOT_FOUND},
      {"link to a file", mRoot / "archive" / "p-2" / "link.parc", NS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsCOMPtr<amISharedFile> shared;
    EXPECT_EQ(mService->ShareFile(File(c.path), getter_AddRefs(shared)), c.expected);
    // The result must be set exactly when the call succeeds, so callers may test either one.
    EXPECT_EQ(static_cast<bool>(shared), c.expected == NS_OK);
  }
  // A link is served under its own name, not its target's.
  EXPECT_TRUE(ByPath("p-2", "link.parc"));
  EXPECT_FALSE(ByPath("p-2", "real.parc"));
  // Of the five paths tried, the link alone was kept.
  EXPECT_EQ(Listed().size(), 1u);
}

TEST_F(FileServiceTest, NullArgumentsAreRefused) {
  nsCOMPtr<amISharedFile> shared;
  EXPECT_EQ(mService->ShareFile(nullptr, getter_AddRefs(shared)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mService->ShareFile(File(Archive("p", "a.parc", 1)), nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mService->GetSharedFiles(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mService->GetSharedFile("file:///x", nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mService->FindSharedFile("p", "a.parc", nullptr), NS_ERROR_NULL_POINTER);
  // The null-result call above used the same path and was refused; here the share has to succeed.
  nsCOMPtr<amISharedFile> file = Share(Archive("p", "a.parc", 1));
  EXPECT_EQ(file->GetSize(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(file->GetSharedSince(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(file->GetRequestCount(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(file->GetBytesServed(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(file->GetShared(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(file->GetFile(nullptr), NS_ERROR_NULL_POINTER);
  // A negative amount would make the total run backwards.
  EXPECT_EQ(file->AddBytesServed(-1), NS_ERROR_INVALID_ARG);
}

TEST_F(FileServiceTest, LookUpsFindOnlyWhatIsShared) {
  const fs::path a = Archive("Photos-aaaa", "Photos.parc", 5);
  const fs::path b = Archive("Notes-bbbb", "Notes.parc", 7);
  nsCOMPtr<amISharedFile> sharedA = Share(a);
  nsCOMPtr<amISharedFile> sharedB = Share(b);

  struct Case {
    const char* what;
    std::string url;
    amISharedFile* expected;
  };
  const std::string root = URLOf(mRoot);
  // The matching rows spell a shared file in several ways: dot segments, a doubled slash, and %50,
  // which is an escaped "P". The others must miss quietly, including text that is no URL.
  const std::vector<Case> byURL = {
      {"exact", URLOf(a), sharedA},
      {"other file", URLOf(b), sharedB},
      {"dot segments", root + "/archive/./Photos-aaaa/../Photos-aaaa/Photos.parc", sharedA},
      {"doubled slash", root + "/archive//Notes-bbbb/Notes.parc", sharedB},
      {"escaped letter", root + "/archive/Photos-aaaa/%50hotos.parc", sharedA},
      {"unshared neighbour", root + "/archive/Photos-aaaa/Photos.stub", nullptr},
      {"the folder", root + "/archive/Photos-aaaa", nullptr},
      {"not a file URL", "http://example.org/archive/Photos-aaaa/Photos.parc", nullptr},
      {"no URL at all", "Photos.parc", nullptr},
      {"empty", "", nullptr},
  };
  for (const Case& c : byURL) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ByURL(c.url).get(), c.expected);
  }

  struct PathCase {
    const char* what;
    std::string folder;
    std::string name;
    amISharedFile* expected;
  };
  // Folder and name must each match as a whole and with the same letter case. The two
  // moved-separator rows join to part of the real path, so a look-up that compared the joined text
  // against the path's end would wrongly find them.
  const std::vector<PathCase> byPath = {
      {"exact", "Photos-aaaa", "Photos.parc", sharedA},
      {"other", "Notes-bbbb", "Notes.parc", sharedB},
      {"crossed pair", "Photos-aaaa", "Notes.parc", nullptr},
      {"other case", "photos-aaaa", "Photos.parc", nullptr},
      {"empty folder", "", "Photos.parc", nullptr},
      {"empty name", "Photos-aaaa", "", nullptr},
      {"separator moved into the folder", "archive/Photos-aaaa", "Photos.parc", nullptr},
      {"separator moved into the name", "archive", "Photos-aaaa/Photos.parc", nullptr},
      {"parent step", "..", "Photos.parc", nullptr},
  };
  for (const PathCase& c : byPath) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ByPath(c.folder, c.name).get(), c.expected);
  }
}

TEST_F(FileServiceTest, StopSharingForgetsTheFileOnce) {
  const fs::path a = Archive("Photos-aaaa", "Photos.parc", 5);
  const fs::path b = Archive("Notes-bbbb", "Notes.parc", 7);
  nsCOMPtr<amISharedFile> sharedA = Share(a);
  nsCOMPtr<amISharedFile> sharedB = Share(b);
  // Counted before the stop, so the later check shows that the object keeps its numbers.
  ASSERT_EQ(sharedA->AddBytesServed(5), NS_OK);

  EXPECT_EQ(sharedA->StopSharing(), NS_OK);
  // Starts as true, so the false below must come from the call.
  bool isShared = true;
  EXPECT_EQ(sharedA->GetShared(&isShared), NS_OK);
  EXPECT_FALSE(isShared);
  EXPECT_FALSE(ByURL(URLOf(a)));
  EXPECT_FALSE(ByPath("Photos-aaaa", "Photos.parc"));
  EXPECT_EQ(Listed(), std::set<amISharedFile*>{sharedB.get()});
  // The object still answers what it was.
  PRInt64 served = 0;
  EXPECT_EQ(sharedA->GetBytesServed(&served), NS_OK);
  EXPECT_EQ(served, 5);
  // Stopping twice succeeds and leaves the other file's entry alone.
  EXPECT_EQ(sharedA->StopSharing(), NS_OK);
  EXPECT_EQ(Listed(), std::set<amISharedFile*>{sharedB.get()});

  // Shared again, the file is a new object with fresh counters.
  nsCOMPtr<amISharedFile> again = Share(a);
  ASSERT_TRUE(again);
  // The test still holds the old object, so its address cannot have been reused and the comparison
  // is reliable.
  EXPECT_NE(again.get(), sharedA.get());
  EXPECT_EQ(again->GetBytesServed(&served), NS_OK);
  EXPECT_EQ(served, 0);
  EXPECT_EQ(ByPath("Photos-aaaa", "Photos.parc").get(), again.get());
  // The old object's second stop must not take the new one down with it.
  EXPECT_EQ(sharedA->StopSharing(), NS_OK);
  EXPECT_EQ(ByURL(URLOf(a)).get(), again.get());
}

TEST_F(FileServiceTest, TwoFilesCannotShareOneServedPath) {
  const fs::path first = Archive("Photos-aaaa", "Photos.parc", 5);
  fs::create_directories(mRoot / "elsewhere" / "Photos-aaaa");
  // Same folder and file name as the first under another parent. A look-up by folder and name
  // could not tell the two apart, so the second share is refused.
  const fs::path second = mRoot / "elsewhere" / "Photos-aaaa" / "Photos.parc";
  WriteFile(second, "other");
  nsCOMPtr<amISharedFile> kept = Share(first);
  nsCOMPtr<amISharedFile> refused;
  EXPECT_EQ(mService->ShareFile(File(second), getter_AddRefs(refused)),
            NS_ERROR_FILE_ALREADY_EXISTS);
  EXPECT_FALSE(refused);
  EXPECT_EQ(ByPath("Photos-aaaa", "Photos.parc").get(), kept.get());
  // Once the first stops, the path is free for the second.
  ASSERT_EQ(kept->StopSharing(), NS_OK);
  nsCOMPtr<amISharedFile> now = Share(second);
  ASSERT_TRUE(now);
  EXPECT_EQ(ByPath("Photos-aaaa", "Photos.parc").get(), now.get());
}

TEST_F(FileServiceTest, FilesOutliveTheService) {
  nsCOMPtr<amISharedFile> shared = Share(Archive("p-1", "a.parc", 1));
  // Drops the fixture's reference to the service while the file is still shared. The file object
  // must then be able to stop without that reference.
  mService = nullptr;
  EXPECT_EQ(shared->StopSharing(), NS_OK);
  bool isShared = true;
  EXPECT_EQ(shared->GetShared(&isShared), NS_OK);
  EXPECT_FALSE(isShared);
}

// The servant looks files up and counts from its own threads while the main
// thread shares and stops others.
TEST_F(FileServiceTest, CountsAndLookUpsFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRequests = 2000;
  // This file is never stopped during the test, so any look-up that misses it was disturbed by the
  // changes to the others.
  nsCOMPtr<amISharedFile> served = Share(Archive("served-1", "s.parc", 100));
  std::vector<fs::path> churn;
  for (int i = 0; i < 20; ++i) churn.push_back(Archive("churn-" + std::to_string(i), "c.parc", 1));

  // Holds the threads back until all are started, so their work overlaps with the sharing and
  // stopping below.
  std::atomic<bool> go{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // Each thread takes its own reference. The main thread leaves mService unchanged until the
      // threads are joined.
      nsCOMPtr<amIFileService> service = mService;
      for (int i = 0; i < kRequests; ++i) {
        nsCOMPtr<amISharedFile> file;
        if (NS_FAILED(service->FindSharedFile("served-1", "s.parc", getter_AddRefs(file))) ||
            !file) {
          // Misses are counted here and checked once by the main thread, which avoids up to 16000
          // separate failure messages.
          ++misses;
          continue;
        }
        file->AddRequest();
        file->AddBytesServed(3);
      }
    });
  }
  go = true;
  for (int round = 0; round < 20; ++round) {
    // 20 rounds over 20 files make 400 pairs of share and stop, changing the table while it is
    // being read.
    for (const fs::path& path : churn) {
      nsCOMPtr<amISharedFile> file = Share(path);
      if (file) file->StopSharing();
    }
  }
  // The totals are final only after the join.
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(misses.load(), 0);
  PRUint32 count = 0;
  PRInt64 bytes = 0;
  EXPECT_EQ(served->GetRequestCount(&count), NS_OK);
  EXPECT_EQ(served->GetBytesServed(&bytes), NS_OK);
  // 8 threads times 2000 requests make 16000 requests and, at 3 bytes each, 48000 bytes. An update
  // lost between threads would leave a smaller number.
  EXPECT_EQ(count, static_cast<PRUint32>(kThreads * kRequests));
  EXPECT_EQ(bytes, static_cast<PRInt64>(kThreads) * kRequests * 3);
  EXPECT_EQ(Listed(), std::set<amISharedFile*>{served.get()});
}

TEST(FileServiceConstructorTest, RefusesAggregationAndNullResult) {
  nsCOMPtr<amIFileService> service = NewService();
  void* result = &result;
  // The service serves merely as some non-null outer object. The refusal must also clear `result`.
  EXPECT_EQ(amFileService_Create(service, NS_GET_IID(amIFileService), &result),
            NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(amFileService_Create(nullptr, NS_GET_IID(amIFileService), nullptr),
            NS_ERROR_NULL_POINTER);
  // The service does not offer the interface of the files it keeps, so asking the constructor for
  // it fails.
  EXPECT_EQ(amFileService_Create(nullptr, NS_GET_IID(amISharedFile), &result), NS_NOINTERFACE);
}

// The application library reaches the service by class ID through the
// component manager, and expects one table for the whole process.
class FileServiceComponentTest : public PlatformTest {
 protected:
  // The components folder is set before the base SetUp() runs, so that set-up takes place with it
  // in the configuration.
  void SetUp() override {
    mConfig.mComponentsDir = DOVRANE_COMPONENTS;
    PlatformTest::SetUp();
  }
};

TEST_F(FileServiceComponentTest, IsOneServiceByClassAndContract) {
  nsresult rv = NS_OK;
  nsCOMPtr<amIFileService> byClass = do_GetService(AM_FILESERVICE_CID, &rv);
  ASSERT_TRUE(byClass) << NS_ErrorName(rv);
  nsCOMPtr<amIFileService> byContract = do_GetService(AM_FILESERVICE_CONTRACTID, &rv);
  ASSERT_TRUE(byContract) << NS_ErrorName(rv);
  // Compares identities as nsISupports pointers, which is the reliable test for one object.
  EXPECT_EQ(static_cast<nsISupports*>(byClass.get()), static_cast<nsISupports*>(byContract.get()));

  fs::create_directories(mRoot / "archive" / "p-1");
  WriteFile(mRoot / "archive" / "p-1" / "a.parc", "abc");
  nsCOMPtr<amISharedFile> shared;
  // Shares through one pointer and looks up through the other, which shows that both work on the
  // same table.
  ASSERT_EQ(byClass->ShareFile(File(mRoot / "archive" / "p-1" / "a.parc"), getter_AddRefs(shared)),
            NS_OK);
  nsCOMPtr<amISharedFile> found;
  ASSERT_EQ(byContract->FindSharedFile("p-1", "a.parc", getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), shared.get());
}

}  // namespace
