/*
 * Checks the conversion between local paths and file: URL specs, first through free helper
 * functions and then through the file protocol handler of a started platform. A path becomes an
 * nsIFile through FileAt, the file becomes a spec, and the spec becomes a file again whose path
 * PathOf reads for comparison. Fixed specs and a table of refused ones pin down what a round trip
 * alone can't show. The handler tests fetch their service after the platform has started and drop
 * it before the platform shuts down.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/net/nsIFileURL.h"
#include "platform/net/nsIIOService.h"
#include "platform/net/nsNetCID.h"
#include "platform/net/nsNetUtil.h"
#include "platform/net/nsProtocolHandlers.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "tests/platform/platform_fixture.h"

namespace {

// Uses EXPECT rather than ASSERT because an ASSERT can't leave a function that returns a value. A
// failure is recorded with its path and the test runs on.
nsCOMPtr<nsILocalFile> FileAt(const std::string& path) {
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(path, getter_AddRefs(file)), NS_OK) << path;
  return file;
}

// Dereferences the file without a check, so a caller must have established that it isn't null.
std::string PathOf(nsIFile* file) {
  std::string path;
  EXPECT_EQ(file->GetNativePath(path), NS_OK);
  return path;
}

// Names that need escaping in a URL, and some that do not.
const char* const kNames[] = {
    "plain.stub", "a b.stub",           "\xC3\xBC.stub",      "\xE6\x97\xA5\xE6\x9C\xAC.parc",
    "100%.parc",  "%41.parc",           "x;y.stub",           "q?#.stub",
    "tab\there",  "a+b=c&d,e!$'()*@:~", "[brackets]{braces}", "back\\slash\"quote<>^`|",
};

class FileURLTest : public TempFolderTest {};

TEST_F(FileURLTest, PathSpecPathRoundTripsAreExact) {
  // The folders above the file need escaping too, one for its space and one for its non-ASCII
  // bytes, so each segment is tested and not just the leaf.
  std::filesystem::path folder = mRoot / "a folder" / "\xC3\xA9t\xC3\xA9";
  std::filesystem::create_directories(folder);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    std::string path = (folder / name).string();
    // The file has to be on disk for the Exists check at the end of the loop.
    WriteFile(path, "x");
    std::string spec;
    ASSERT_EQ(NS_GetURLSpecFromFile(FileAt(path), spec), NS_OK);
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test.
    EXPECT_EQ(spec.rfind("file:///", 0), 0u) << spec;
    // Lets through 0x21 to 0x7E, so a space, a tab or a raw UTF-8 byte left unescaped in the spec
    // fails. The cast keeps the range independent of the signedness of char.
    for (char c : spec) {
      EXPECT_TRUE(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F)
          << spec;
    }
    // A bare "#" or "?" would begin a fragment or a query and cut the path short on the way back;
    // "q?#.stub" is the name that would show it.
    EXPECT_EQ(spec.find('#'), std::string::npos) << spec;
    EXPECT_EQ(spec.find('?'), std::string::npos) << spec;

    nsCOMPtr<nsIFile> back;
    ASSERT_EQ(NS_GetFileFromURLSpec(spec, getter_AddRefs(back)), NS_OK);
    EXPECT_EQ(PathOf(back), path);
    bool exists = false;
    EXPECT_EQ(back->Exists(&exists), NS_OK);
    EXPECT_TRUE(exists);
  }
}

// Two conversions with matching mistakes would still round-trip, so this test compares with
// literal specs and paths.
TEST_F(FileURLTest, KnownSpecsAndFolders) {
  std::string spec;
  ASSERT_EQ(NS_GetURLSpecFromFile(FileAt("/tmp/a b/\xC3\xBC.stub"), spec), NS_OK);
  EXPECT_EQ(spec, "file:///tmp/a%20b/%C3%BC.stub");
  nsCOMPtr<nsIFile> file;
  ASSERT_EQ(NS_GetFileFromURLSpec("file:///tmp/a%20b/%C3%BC.stub", getter_AddRefs(file)), NS_OK);
  EXPECT_EQ(PathOf(file), "/tmp/a b/\xC3\xBC.stub");

  // An existing folder's URL ends with "/"; its file does not.
  std::filesystem::create_directories(mRoot / "my parcels");
  std::string folder = (mRoot / "my parcels").string();
  ASSERT_EQ(NS_GetURLSpecFromFile(FileAt(folder), spec), NS_OK);
  EXPECT_EQ(spec.back(), '/');
  EXPECT_NE(spec.find("my%20parcels/"), std::string::npos);
  ASSERT_EQ(NS_GetFileFromURLSpec(spec, getter_AddRefs(file)), NS_OK);
  EXPECT_EQ(PathOf(file), folder);
}

// Accepted and refused specs share one table, so each refusal stands beside a similar spec that
// must still work.
TEST_F(FileURLTest, SpecsThatNameNoLocalFile) {
  struct Case {
    // A null mPath goes with a refused spec and selects the check for an empty result.
    const char* mSpec;
    nsresult mResult;
    const char* mPath;
  };
  // A spec that doesn't parse as a URL is malformed: 99999 is above the highest port, 65535, and
  // "/tmp/x" has no scheme. A URL that parses but names no local file is an unrecognized path.
  // Plain dot segments are resolved, so "/tmp/a/b/../c" gives "/tmp/a/c", while "%2E%2E" is
  // refused. "a%2Eb" is accepted because its decoded form "a.b" is an ordinary name.
  const Case kCases[] = {
      {"file://localhost/tmp/x", NS_OK, "/tmp/x"},
      {"file:///tmp/x?parc=y#z", NS_OK, "/tmp/x"},
      {"file:/tmp/x", NS_OK, "/tmp/x"},
      {"http://h/tmp/x", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"file://server/share/x", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"file:///tmp/%00x", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      // One URL segment is one name: escapes may not add a "/" or a dot segment.
      {"file:///tmp/a%2Fb", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"file:///tmp/..%2F..%2Fetc/passwd", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"file:///tmp/a/%2E%2E/etc/passwd", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"file:///tmp/.%2e/x", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"file:///tmp/%2E/x", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"file:///tmp/a%2Eb/...", NS_OK, "/tmp/a.b/..."},
      {"file:///tmp/a/b/../c", NS_OK, "/tmp/a/c"},
      {"file:relative", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"file://h:99999/", NS_ERROR_MALFORMED_URI, nullptr},
      {"/tmp/x", NS_ERROR_MALFORMED_URI, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mSpec);
    nsCOMPtr<nsIFile> file;
    EXPECT_EQ(NS_GetFileFromURLSpec(c.mSpec, getter_AddRefs(file)), c.mResult);
    if (c.mPath) {
      ASSERT_TRUE(file);
      EXPECT_EQ(PathOf(file), c.mPath);
    } else {
      EXPECT_FALSE(file);
    }
  }
  std::string spec;
  EXPECT_EQ(NS_GetURLSpecFromFile(nullptr, spec), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(NS_GetFileFromURLSpec("file:///x", nullptr), NS_ERROR_NULL_POINTER);
}

// The handler as the library reaches it: through the IO service of a
// booted platform.
class FileProtocolHandlerTest : public PlatformTest {
 protected:
  // The base class must run first, since the service lookup needs the started platform. If an
  // ASSERT fails here, the test body isn't run.
  void SetUp() override {
    PlatformTest::SetUp();
    nsresult rv;
    mHandler = do_GetService(NS_FILEPROTOCOLHANDLER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_TRUE(mHandler);
  }
  // Releases the handler first so that this reference doesn't outlive the platform.
  void TearDown() override {
    mHandler = nullptr;
    PlatformTest::TearDown();
  }

  nsCOMPtr<nsIFileProtocolHandler> mHandler;
};

TEST_F(FileProtocolHandlerTest, NewURIGivesFileURLs) {
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(
      mHandler->NewURI("file:///tmp/a%20b/%C3%BC.stub", nullptr, nullptr, getter_AddRefs(uri)),
      NS_OK);
  // The query yields null when the object lacks the interface, hence the check before the pointer
  // is used.
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(uri);
  ASSERT_TRUE(fileURL);
  nsCOMPtr<nsIFile> file;
  ASSERT_EQ(fileURL->GetFile(getter_AddRefs(file)), NS_OK);
  EXPECT_EQ(PathOf(file), "/tmp/a b/\xC3\xBC.stub");

  // Relative to a base, and a spec that does not parse.
  nsCOMPtr<nsIURI> sibling;
  // The relative name replaces the last segment of the base: "/tmp/a%20b/" stays and
  // "other%20name.parc" follows it.
  ASSERT_EQ(mHandler->NewURI("other name.parc", nullptr, uri, getter_AddRefs(sibling)), NS_OK);
  std::string spec;
  sibling->GetSpec(spec);
  EXPECT_EQ(spec, "file:///tmp/a%20b/other%20name.parc");
  // The pointer still holds the URI made above, so finding it empty afterwards shows that a failed
  // call leaves no old result behind.
  EXPECT_EQ(mHandler->NewURI("file://h:99999/", nullptr, nullptr, getter_AddRefs(sibling)),
            NS_ERROR_MALFORMED_URI);
  EXPECT_FALSE(sibling);
}

TEST_F(FileProtocolHandlerTest, FileURLsFromFilesAndBack) {
  std::string path = (mRoot / "a b" / "\xC3\xBC.stub").string();
  std::filesystem::create_directories(mRoot / "a b");
  WriteFile(path, "stub");

  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(mHandler->NewFileURI(FileAt(path), getter_AddRefs(uri)), NS_OK);
  std::string spec;
  uri->GetSpec(spec);
  std::string viaHandler;
  // Both routes from a file to a spec must agree, whether or not a URI object is made on the way.
  ASSERT_EQ(mHandler->GetURLSpecFromFile(FileAt(path), viaHandler), NS_OK);
  EXPECT_EQ(spec, viaHandler);
  // The start of the spec depends on the temporary folder, so only the known tail is searched for.
  EXPECT_NE(spec.find("/a%20b/%C3%BC.stub"), std::string::npos) << spec;

  nsCOMPtr<nsIFile> file;
  ASSERT_EQ(mHandler->GetFileFromURLSpec(spec, getter_AddRefs(file)), NS_OK);
  EXPECT_EQ(PathOf(file), path);

  // SetFile points a file URL somewhere else.
  nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(uri);
  ASSERT_TRUE(fileURL);
  // Both pointers refer to one object, so a change made through fileURL shows in the spec read
  // through uri. The new target is an existing folder, hence the final "/".
  ASSERT_EQ(fileURL->SetFile(FileAt(mRoot.string())), NS_OK);
  uri->GetSpec(spec);
  EXPECT_EQ(spec.back(), '/');
  EXPECT_EQ(fileURL->SetFile(nullptr), NS_ERROR_NULL_POINTER);

  std::string scheme;
  EXPECT_EQ(mHandler->GetScheme(scheme), NS_OK);
  EXPECT_EQ(scheme, "file");
  // A raw pointer is enough because no channel is expected, so there is no reference to release.
  nsIChannel* channel = nullptr;
  EXPECT_EQ(mHandler->NewChannel(uri, &channel), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(channel, nullptr);
}

}  // namespace
