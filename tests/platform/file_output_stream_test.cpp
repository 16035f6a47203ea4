/*
 * Checks nsFileOutputStream against real files: open flags, permissions, seeking, cutting, short
 * and failing writes, and what is left after Close. A stream is opened with Init, written, closed,
 * and the result is then read from disk through ReadFile or stat and not through the stream
 * itself. One successful Init is all a stream gets; a failed one leaves it unopened and free to
 * try again. The fixture supplies a path in a temporary folder and clears the umask, and the last
 * test gets its stream from the component manager instead.
 */
#include "platform/net/nsFileOutputStream.h"

#include <gtest/gtest.h>
#include <prio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <filesystem>
#include <string>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsLocalFile.h"
#include "platform/net/nsNetCID.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;

// Each digit equals its own offset, so the content afterwards shows where a write landed.
constexpr const char* kOld = "0123456789";
constexpr PRInt32 kCreateTruncate = PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE;

nsCOMPtr<nsILocalFile> FileAt(const fs::path& path) {
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(path.string(), getter_AddRefs(file)), NS_OK);
  return file;
}

// Writes all of `bytes` the way a caller must: again until everything is taken.
nsresult WriteAll(nsIOutputStream* stream, const std::string& bytes) {
  // Write may succeed with fewer bytes than asked, so each round goes on from what has been taken
  // so far. An empty string returns success without calling Write.
  PRUint32 done = 0;
  while (done < bytes.size()) {
    PRUint32 written = 0;
    nsresult rv =
        stream->Write(bytes.data() + done, static_cast<PRUint32>(bytes.size() - done), &written);
    if (NS_FAILED(rv)) return rv;
    // Success with nothing taken would repeat forever, so it counts as a failure.
    if (written == 0) return NS_ERROR_FAILURE;
    done += written;
  }
  return NS_OK;
}

class FileOutputStreamTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Without a mask the requested mode reaches the file unchanged; under 022, 0664 would turn
    // into 0644. The mask belongs to the whole process, so the old one is kept for TearDown.
    mOldMask = ::umask(0);
    mPath = mRoot / "out.bin";
  }
  void TearDown() override {
    ::umask(mOldMask);
    TempFolderTest::TearDown();
  }
  // Hands back the stream even when Init was expected to fail; it is then simply not open. A perm
  // of -1 asks for the default mode.
  nsCOMPtr<nsFileOutputStream> Open(PRInt32 ioFlags, PRInt32 perm = -1, nsresult expected = NS_OK) {
    nsCOMPtr<nsFileOutputStream> stream = new nsFileOutputStream();
    EXPECT_EQ(stream->Init(FileAt(mPath), ioFlags, perm, 0), expected);
    return stream;
  }

  mode_t mOldMask = 0;
  fs::path mPath;
};

TEST_F(FileOutputStreamTest, OpenFlagsDecideWhatHappensToTheFile) {
  struct Case {
    const char* name;
    bool exists;          // the file holds kOld before Init
    PRInt32 ioFlags;
    nsresult init;        // Init's answer
    const char* after;    // the file after writing "ab" (null: no file)
  };
  // Writing "ab" at offset 0 of "0123456789" replaces two bytes and gives "ab23456789". With
  // truncation only "ab" is left, and append puts it behind the ten old bytes. In the failing
  // cases nothing is written, so the last column is the file as Init left it.
  const std::array<Case, 11> cases{{
      {"defaults create", false, -1, NS_OK, "ab"},
      {"defaults truncate", true, -1, NS_OK, "ab"},
      {"create and truncate", true, kCreateTruncate, NS_OK, "ab"},
      {"write only keeps the bytes after", true, PR_WRONLY, NS_OK, "ab23456789"},
      {"read-write keeps them too", true, PR_RDWR, NS_OK, "ab23456789"},
      {"append writes at the end", true, PR_WRONLY | PR_APPEND, NS_OK, "0123456789ab"},
      {"create without truncate keeps", true, PR_WRONLY | PR_CREATE_FILE, NS_OK, "ab23456789"},
      {"no create on a missing file", false, PR_WRONLY, NS_ERROR_FILE_NOT_FOUND, nullptr},
      {"exclusive on an existing file", true, PR_WRONLY | PR_CREATE_FILE | PR_EXCL,
       NS_ERROR_FILE_ALREADY_EXISTS, kOld},
      {"exclusive on a missing file", false, PR_WRONLY | PR_CREATE_FILE | PR_EXCL, NS_OK, "ab"},
      {"sync writes", false, kCreateTruncate | PR_SYNC, NS_OK, "ab"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case without leftovers from the one before; removing a missing file is not an
    // error.
    fs::remove(mPath);
    if (c.exists) WriteFile(mPath, kOld);
    nsCOMPtr<nsFileOutputStream> stream = Open(c.ioFlags, -1, c.init);
    if (NS_SUCCEEDED(c.init)) {
      EXPECT_EQ(WriteAll(stream, "ab"), NS_OK);
      EXPECT_EQ(stream->Close(), NS_OK);
    }
    if (c.after) {
      EXPECT_EQ(ReadFile(mPath), c.after);
    } else {
      EXPECT_FALSE(fs::exists(mPath));
    }
  }
}

TEST_F(FileOutputStreamTest, RefusesFlagsThatMakeNoSense) {
  // NSPR gives each access mode its own bit, so having none or more than one of them can be told
  // from the flags.
  const std::array<std::pair<const char*, PRInt32>, 6> cases{{
      {"read only", PR_RDONLY | PR_CREATE_FILE},
      {"no access mode", PR_CREATE_FILE | PR_TRUNCATE},
      {"both access modes", PR_WRONLY | PR_RDWR},
      {"read and write bits", PR_RDONLY | PR_WRONLY},
      {"unknown bit", PR_WRONLY | 0x100},
      {"exclusive without create", PR_WRONLY | PR_EXCL},
  }};
  for (const auto& [name, flags] : cases) {
    SCOPED_TRACE(name);
    Open(flags, -1, NS_ERROR_INVALID_ARG);
    // Several of these cases ask for creation, so a missing file shows that the flags were refused
    // before anything was opened.
    EXPECT_FALSE(fs::exists(mPath));
  }
  nsCOMPtr<nsFileOutputStream> stream = new nsFileOutputStream();
  // The last argument has to be 0, and -1 is the one negative mode accepted.
  EXPECT_EQ(stream->Init(FileAt(mPath), -1, -1, 1), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(stream->Init(FileAt(mPath), -1, -2, 0), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(stream->Init(nullptr, -1, -1, 0), NS_ERROR_NULL_POINTER);
  EXPECT_FALSE(fs::exists(mPath));
}

TEST_F(FileOutputStreamTest, PathsThatCannotBeOpened) {
  fs::create_directory(mRoot / "folder");
  nsCOMPtr<nsFileOutputStream> stream = new nsFileOutputStream();
  EXPECT_EQ(stream->Init(FileAt(mRoot / "folder"), -1, -1, 0), NS_ERROR_FILE_IS_DIRECTORY);
  // Missing parent folders are not created, not even with the default flags, which do create the
  // file.
  EXPECT_EQ(stream->Init(FileAt(mRoot / "missing" / "out.bin"), -1, -1, 0),
            NS_ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(mRoot / "missing"));
  // A file object that names nothing yet.
  nsCOMPtr<nsILocalFile> unset = new nsLocalFile();
  // The same stream has now failed three times. Had one of those calls opened it, the next would
  // have answered NS_ERROR_ALREADY_INITIALIZED.
  EXPECT_EQ(stream->Init(unset, -1, -1, 0), NS_ERROR_NOT_INITIALIZED);
  // None of the failures opened the stream.
  PRUint32 written = 7;
  EXPECT_EQ(stream->Write("x", 1, &written), NS_BASE_STREAM_CLOSED);
  // Even on a closed stream the count is written: 7 becomes 0.
  EXPECT_EQ(written, 0u);
}

TEST_F(FileOutputStreamTest, CreatesWithThePermissionsAsked) {
  const std::array<std::pair<PRInt32, mode_t>, 4> cases{{
      {-1, 0664},
      {0600, 0600},
      {0644, 0644},
      {04775, 0775},  // no set-id bit on a created file
  }};
  for (const auto& [perm, mode] : cases) {
    SCOPED_TRACE(perm);
    // The mode only counts when the file is created, so the previous one has to go first.
    fs::remove(mPath);
    nsCOMPtr<nsFileOutputStream> stream = Open(kCreateTruncate, perm);
    EXPECT_EQ(stream->Close(), NS_OK);
    struct stat info {};
    ASSERT_EQ(::stat(mPath.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so 04775 would show up
    // here if it had been applied in full.
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
  // An existing file keeps its own.
  ::chmod(mPath.c_str(), 0640);
  // The file now has 0640; asking for 0666 on opening must not change that.
  nsCOMPtr<nsFileOutputStream> stream = Open(PR_WRONLY, 0666);
  EXPECT_EQ(stream->Close(), NS_OK);
  struct stat info {};
  ASSERT_EQ(::stat(mPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(FileOutputStreamTest, SeeksAndWritesInTheMiddle) {
  WriteFile(mPath, kOld);
  nsCOMPtr<nsFileOutputStream> stream = Open(PR_WRONLY);
  PRInt64 position = -1;
  EXPECT_EQ(stream->Tell(&position), NS_OK);
  EXPECT_EQ(position, 0);

  // Offsets 4 and 5 become "XY", which leaves the position at 6. Five back is offset 1, where "c"
  // goes, giving "0c23XY6789".
  EXPECT_EQ(stream->Seek(nsISeekableStream::NS_SEEK_SET, 4), NS_OK);
  EXPECT_EQ(WriteAll(stream, "XY"), NS_OK);
  EXPECT_EQ(stream->Tell(&position), NS_OK);
  EXPECT_EQ(position, 6);
  EXPECT_EQ(stream->Seek(nsISeekableStream::NS_SEEK_CUR, -5), NS_OK);
  EXPECT_EQ(WriteAll(stream, "c"), NS_OK);
  EXPECT_EQ(stream->Seek(nsISeekableStream::NS_SEEK_END, 0), NS_OK);
  EXPECT_EQ(stream->Tell(&position), NS_OK);
  EXPECT_EQ(position, 10);
  // Past the end: the gap reads as zero bytes.
  EXPECT_EQ(stream->Seek(nsISeekableStream::NS_SEEK_END, 2), NS_OK);
  // The end is 10, so two further is 12; "Z" lands there, and the file and the position are both
  // at 13.
  EXPECT_EQ(WriteAll(stream, "Z"), NS_OK);

  // Refused moves leave the position alone.
  EXPECT_EQ(stream->Seek(nsISeekableStream::NS_SEEK_SET, -1), NS_ERROR_INVALID_ARG);
  // From 13 this would lead to -87, before the start of the file.
  EXPECT_EQ(stream->Seek(nsISeekableStream::NS_SEEK_CUR, -100), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(stream->Seek(3, 0), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(stream->Tell(&position), NS_OK);
  EXPECT_EQ(position, 13);
  EXPECT_EQ(stream->Tell(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(stream->Close(), NS_OK);
  // The length is given because the text holds zero bytes, where a plain literal would end.
  EXPECT_EQ(ReadFile(mPath), std::string("0c23XY6789\0\0Z", 13));
}

TEST_F(FileOutputStreamTest, SetEOFCutsOrExtendsAtThePosition) {
  WriteFile(mPath, kOld);
  nsCOMPtr<nsFileOutputStream> stream = Open(PR_WRONLY);
  EXPECT_EQ(stream->Seek(nsISeekableStream::NS_SEEK_SET, 4), NS_OK);
  // Cuts the file to four bytes and leaves the position at 4, so the next write continues right
  // behind "0123".
  EXPECT_EQ(stream->SetEOF(), NS_OK);
  EXPECT_EQ(ReadFile(mPath), "0123");
  EXPECT_EQ(WriteAll(stream, "ab"), NS_OK);
  EXPECT_EQ(ReadFile(mPath), "0123ab");

  EXPECT_EQ(stream->Seek(nsISeekableStream::NS_SEEK_SET, 9), NS_OK);
  // Here the position, 9, lies behind the six bytes present, so the file grows by three zero
  // bytes.
  EXPECT_EQ(stream->SetEOF(), NS_OK);
  EXPECT_EQ(ReadFile(mPath), std::string("0123ab\0\0\0", 9));
  EXPECT_EQ(stream->Seek(nsISeekableStream::NS_SEEK_SET, 0), NS_OK);
  EXPECT_EQ(stream->SetEOF(), NS_OK);
  EXPECT_EQ(stream->Close(), NS_OK);
  EXPECT_EQ(fs::file_size(mPath), 0u);
}

TEST_F(FileOutputStreamTest, LargeWriteIsInTheFileWhenWriteReturns) {
  std::string bytes(8u << 20, '\0');
  // The values vary so that misplaced blocks show: index 0 gives 0, while index 256 gives 262, cut
  // to 6 in a byte.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
  nsCOMPtr<nsFileOutputStream> stream = Open(-1);
  PRUint32 written = 0;
  // One direct call and not WriteAll, since all 8 MiB have to be taken at once.
  EXPECT_EQ(stream->Write(bytes.data(), static_cast<PRUint32>(bytes.size()), &written), NS_OK);
  EXPECT_EQ(written, bytes.size());
  // Read back through another descriptor before Flush or Close: nothing
  // waits in a buffer of the stream.
  EXPECT_EQ(ReadFile(mPath), bytes);
  EXPECT_EQ(stream->Flush(), NS_OK);
  EXPECT_EQ(stream->Close(), NS_OK);
}

TEST_F(FileOutputStreamTest, AFullDiskFailsTheWrite) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  nsCOMPtr<nsFileOutputStream> stream = new nsFileOutputStream();
  // On Linux this device opens normally and fails each write with "no space left".
  ASSERT_EQ(stream->Init(FileAt("/dev/full"), PR_WRONLY, -1, 0), NS_OK);
  const std::array<PRUint32, 3> sizes{1, 4096, 1u << 20};
  std::string bytes(1u << 20, 'x');
  // From one byte up to 1 MiB, the failure has to come from Write itself and not from a later
  // Flush or Close, and the count has to fall from 99 to 0.
  for (PRUint32 size : sizes) {
    SCOPED_TRACE(size);
    PRUint32 written = 99;
    EXPECT_EQ(stream->Write(bytes.data(), size, &written), NS_ERROR_FILE_NO_DEVICE_SPACE);
    EXPECT_EQ(written, 0u);
  }
  EXPECT_EQ(stream->Close(), NS_OK);
}

TEST_F(FileOutputStreamTest, AWriteCutShortAnswersWhatItTookThenTheFailure) {
  // The system takes 4 of 10 bytes, then nothing: a file size limit does
  // that (without the signal that would end the process).
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the limit would normally raise SIGXFSZ and end the process; when it is ignored, the
  // system call fails instead.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  nsCOMPtr<nsFileOutputStream> stream = Open(-1);
  rlimit small = old;
  // Only the soft limit is lowered. The hard one stays, so the old value can be put back without
  // special rights.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  PRUint32 written = 0;
  // Results go into locals and are checked after the limit is restored. It holds for the whole
  // process, so a test report written to a file in between could run into it too.
  const nsresult first = stream->Write("0123456789", 10, &written);
  const PRUint32 firstWritten = written;
  // The first call took "0123" and reported success with 4, so the caller goes on at "4". The file
  // is at its limit now, and with no byte taken the failure itself is returned.
  const nsresult second = stream->Write("456789", 6, &written);
  const PRUint32 secondWritten = written;
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(first, NS_OK);
  EXPECT_EQ(firstWritten, 4u);
  EXPECT_TRUE(NS_FAILED(second)) << NS_ErrorName(second);
  EXPECT_EQ(secondWritten, 0u);
  EXPECT_EQ(stream->Close(), NS_OK);
  EXPECT_EQ(ReadFile(mPath), "0123");
}

TEST_F(FileOutputStreamTest, ClosedStreamRefusesEverythingButClose) {
  nsCOMPtr<nsFileOutputStream> fresh = new nsFileOutputStream();
  PRUint32 written = 5;
  // A stream that was never opened answers like a closed one, and closing it is no error.
  EXPECT_EQ(fresh->Write("a", 1, &written), NS_BASE_STREAM_CLOSED);
  EXPECT_EQ(fresh->Flush(), NS_BASE_STREAM_CLOSED);
  EXPECT_EQ(fresh->Close(), NS_OK);

  nsCOMPtr<nsFileOutputStream> stream = Open(-1);
  EXPECT_EQ(stream->Write(nullptr, 1, &written), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(stream->Write("a", 1, nullptr), NS_ERROR_NULL_POINTER);
  // With a count of 0 the buffer is not needed, so null is accepted.
  EXPECT_EQ(stream->Write(nullptr, 0, &written), NS_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream->Close(), NS_OK);
  EXPECT_EQ(stream->Close(), NS_OK);
  PRInt64 position = 0;
  EXPECT_EQ(stream->Write("a", 1, &written), NS_BASE_STREAM_CLOSED);
  EXPECT_EQ(stream->Flush(), NS_BASE_STREAM_CLOSED);
  EXPECT_EQ(stream->Seek(nsISeekableStream::NS_SEEK_SET, 0), NS_BASE_STREAM_CLOSED);
  EXPECT_EQ(stream->Tell(&position), NS_BASE_STREAM_CLOSED);
  EXPECT_EQ(stream->SetEOF(), NS_BASE_STREAM_CLOSED);
  // Close does not make the stream new again; a second file needs a second stream.
  EXPECT_EQ(stream->Init(FileAt(mPath), -1, -1, 0), NS_ERROR_ALREADY_INITIALIZED);
  bool nonBlocking = true;
  EXPECT_EQ(stream->IsNonBlocking(&nonBlocking), NS_OK);
  EXPECT_FALSE(nonBlocking);
  EXPECT_EQ(ReadFile(mPath), "");
}

// Based on PlatformTest because its stream is made by contract id through the component manager.
class FileOutputStreamComponentTest : public PlatformTest {};

TEST_F(FileOutputStreamComponentTest, MadeByContractWithAllThreeInterfaces) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIFileOutputStream> stream =
      do_CreateInstance(NS_LOCALFILEOUTPUTSTREAM_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  ASSERT_NE(stream, nullptr);
  nsCOMPtr<nsIFileOutputStream> other = do_CreateInstance(NS_LOCALFILEOUTPUTSTREAM_CONTRACTID, &rv);
  // The contract makes a new stream for each call, unlike a service.
  EXPECT_NE(stream.get(), other.get());

  const fs::path path = mRoot / "made.bin";
  WriteFile(path, kOld);
  ASSERT_EQ(stream->Init(FileAt(path), PR_WRONLY, 0664, 0), NS_OK);
  // The interfaces are asked for one from another and have to share one position: the seek through
  // this one decides where the write through `output` lands, so "!!" replaces offsets 8 and 9.
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(stream, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsIOutputStream> output = do_QueryInterface(seekable, &rv);
  ASSERT_EQ(rv, NS_OK);
  EXPECT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 8), NS_OK);
  EXPECT_EQ(WriteAll(output, "!!"), NS_OK);
  EXPECT_EQ(output->Close(), NS_OK);
  EXPECT_EQ(ReadFile(path), "01234567!!");
}

}  // namespace
