/*
 * Runs a real amServant on loopback and checks what HTTPS clients get from it: whole files,
 * ranges, refusals, limits, delivery states and thread counts. ServantTest shares one file of
 * known bytes through an amIFileService, starts the servant and fetches with libcurl, or with
 * RawTlsClient where the exact bytes sent or the moment of closing matter. Limits have to be set
 * before StartServant, as a running servant refuses them. ServantComponentTest starts the
 * registered service from the preferences instead, and checks that the servant id leads to where
 * it listens.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/io/nsIFile.h"
#include "platform/services/nsIPrefBranch.h"
#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "platform/services/nsIPrefService.h"
#include "platform/threads/nsThreadUtils.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "siblings/files/amFileService.h"
#include "siblings/locator/amIServantLocator.h"
#include "siblings/locator/amLocalServant.h"
#include "siblings/locator/amServantKeyPair.h"
#include "siblings/servant/amIServantDelivery.h"
#include "siblings/servant/amServant.h"
#include "tests/platform/platform_fixture.h"
#include "tests/siblings/tls_test_support.h"

namespace {

namespace fs = std::filesystem;

// One client's view of an answer. mStatus stays 0 when no response came, so a failed connection
// cannot pass for an expected status. A test that reuses a handle has to reset the whole struct
// between requests, because the body callback only appends.
struct Reply {
  CURLcode mCode = CURLE_OK;
  long mStatus = 0;
  std::map<std::string, std::string> mHeaders;  // names in lower case
  std::string mBody;
  bool mSawData = false;  // headers or body reached the client
};

// libcurl hands over the body in pieces, so a file of 197842 bytes takes many calls and each one
// appends. The return value must equal the number of bytes offered; a smaller one makes libcurl
// abort the transfer with a write error.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  reply->mSawData = true;
  reply->mBody.append(data, size * count);
  return size * count;
}

// libcurl passes one whole header line per call, the status line and the closing blank line
// included; those two have no colon here and are skipped. "Content-Length: 197842\r\n" is stored
// as "content-length" with the value "197842". A header sent twice keeps its last value.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  reply->mSawData = true;
  std::string line(data, size * count);
  std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // The cast matters: std::tolower is undefined for negative values other than EOF, and a byte
    // above 0x7f is negative where char is signed.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    reply->mHeaders[name] = value;
  }
  return size * count;
}

// Every case runs with the servant's default pool of threads (one per
// processor) and with a pool of two.
class ServantTest : public PlatformTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  // Creates the servant but does not start it, so that a test can still set limits first. The file
  // is written before it is shared.
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(amLoadServantKeyPair(Profile().string(), mKeyPair), NS_OK);
    ASSERT_EQ(amFileService_Create(nullptr, NS_GET_IID(amIFileService), getter_AddRefs(mFiles)),
              NS_OK);
    fs::create_directories(mRoot / "archive" / kFolder);
    // The fixed seed gives the same bytes in each run. Random content makes a range served from
    // the wrong offset differ from the expected slice, which repeated filler would hide.
    std::mt19937 random(1234);
    // Several blocks of the servant's buffer, and an odd end.
    mData.resize(3 * 65536 + 1234);
    for (char& c : mData) c = static_cast<char>(random());
    mArchive = mRoot / "archive" / kFolder / kName;
    WriteFile(mArchive, mData);
    mShared = Share(mArchive);
    ASSERT_TRUE(mShared);
    mServant = new amServant();
    amServantTuning tuning;
    // 0 asks for the default pool, whose size amServantDefaultThreads gives; 2 fixes the pool at
    // two threads.
    tuning.mThreads = GetParam();
    // Matches the 65536 in mData's size: the file is three full blocks plus 1234 bytes, 197842 in
    // all, and the range tests count on the first boundary lying at 65536.
    tuning.mBlockSize = 65536;
    ASSERT_EQ(mServant->SetTuning(tuning), NS_OK);
  }
  // The servant stops before the shared file, the file service and the platform go, since its
  // threads use them. gtest runs this even when an assertion ended SetUp early, hence the check
  // for a servant that was never created.
  void TearDown() override {
    if (mServant) mServant->Stop();
    mServant = nullptr;
    mShared = nullptr;
    mFiles = nullptr;
    PlatformTest::TearDown();
  }

  // The file is then served under the last two parts of its path, such as
  // "/Second-cccccccccccccccc/Second.parc". A failing call is recorded, but the pointer is
  // returned all the same, so a caller that depends on it has to check it.
  nsCOMPtr<amISharedFile> Share(const fs::path& path) {
    nsCOMPtr<nsILocalFile> file;
    EXPECT_EQ(NS_NewNativeLocalFile(path.string(), getter_AddRefs(file)), NS_OK);
    nsCOMPtr<amISharedFile> shared;
    EXPECT_EQ(mFiles->ShareFile(file, getter_AddRefs(shared)), NS_OK);
    return shared;
  }

  // No port is asked for, so the one the servant got is read back into mPort, which the clients
  // need. An ASSERT here leaves only this function: after a failure the calling test goes on.
  void StartServant() {
    amServantEndpoint listen;
    ASSERT_TRUE(amParseServantAddress("127.0.0.1", listen));
    ASSERT_EQ(mServant->StartWith(listen, mKeyPair, mFiles), NS_OK);
    ASSERT_EQ(mServant->GetPort(&mPort), NS_OK);
    ASSERT_NE(mPort, 0);
  }

  std::string Pin() const { return amServantKeyPin(mKeyPair.mKeyDigest); }

  // Makes one request on a connection of its own, as each call has its own easy handle. It returns
  // whatever arrived, even after a failure, so mCode is to be checked before the other fields are
  // relied on. An empty `pin` means the fixture's own key, and `head` sends HEAD instead of GET.
  Reply Fetch(const std::string& path, const std::vector<std::string>& headers = {},
              bool head = false, const std::string& pin = {}) {
    Reply reply;
    CURL* curl = curl_easy_init();
    std::string url = "https://127.0.0.1:" + std::to_string(mPort) + path;
    std::string pinned = pin.empty() ? Pin() : pin;
    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Without this libcurl would resolve "/../" and "/./" itself, and the paths meant to try the
    // servant's parser would arrive already tidied.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // With the checks of the certificate chain and host name off, the pinned key alone decides
    // whether the peer is accepted. libcurl compares the pin even when these two are 0.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pinned.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    if (head) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    reply.mCode = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.mStatus);
    // libcurl keeps only a pointer to the list, so it may not be freed before the transfer has
    // ended.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
  }

  std::string Path() const { return std::string("/") + kFolder + "/" + kName; }

  static constexpr char kFolder[] = "Holidays-b2xq7fk3mz5ta4ce";
  static constexpr char kName[] = "Holidays.parc";

  amServantKeyPair mKeyPair;
  nsCOMPtr<amIFileService> mFiles;
  nsCOMPtr<amISharedFile> mShared;
  nsCOMPtr<amServant> mServant;
  std::string mData;
  fs::path mArchive;
  PRUint16 mPort = 0;
};

TEST_P(ServantTest, WholeFileAndHead) {
  StartServant();
  Reply whole = Fetch(Path());
  ASSERT_EQ(whole.mCode, CURLE_OK) << curl_easy_strerror(whole.mCode);
  EXPECT_EQ(whole.mStatus, 200);
  EXPECT_EQ(whole.mBody, mData);
  EXPECT_EQ(whole.mHeaders["content-length"], std::to_string(mData.size()));
  EXPECT_EQ(whole.mHeaders["accept-ranges"], "bytes");
  EXPECT_EQ(whole.mHeaders.count("content-range"), 0u);

  Reply head = Fetch(Path(), {}, true);
  ASSERT_EQ(head.mCode, CURLE_OK);
  EXPECT_EQ(head.mStatus, 200);
  EXPECT_TRUE(head.mBody.empty());
  EXPECT_EQ(head.mHeaders["content-length"], std::to_string(mData.size()));
  // HEAD has to give the same tag as GET, since a client may take the tag from a HEAD and use it
  // later to resume a download, as the If-Range test does.
  EXPECT_EQ(head.mHeaders["etag"], whole.mHeaders["etag"]);

  // A HEAD counts as a request but adds no bytes: the two fetches make 2 requests and 197842
  // bytes, the length of a single body.
  PRUint32 requests = 0;
  PRInt64 bytes = 0;
  mShared->GetRequestCount(&requests);
  mShared->GetBytesServed(&bytes);
  EXPECT_EQ(requests, 2u);
  EXPECT_EQ(bytes, static_cast<PRInt64>(mData.size()));
}

TEST_P(ServantTest, RangesFromAnOffsetAndPastTheEnd) {
  StartServant();
  const long long size = static_cast<long long>(mData.size());
  struct Case {
    std::string range;
    long status;
    long long first;  // -1: the whole file
    long long last;
  };
  // Worked out for the size 197842: "bytes=-100" means the last 100 bytes, 197742 to 197841, and
  // "bytes=197842-" starts one past the end, so it gets 416. A suffix longer than the file is cut
  // to all of it, still as a 206. A header that is malformed or in another unit is ignored and
  // answered 200.
  const std::vector<Case> cases = {
      {"bytes=1000-", 206, 1000, size - 1},
      {"bytes=0-0", 206, 0, 0},
      {"bytes=65530-65545", 206, 65530, 65545},  // across a block boundary
      {"bytes=-100", 206, size - 100, size - 1},
      {"bytes=-99999999", 206, 0, size - 1},
      {"bytes=5-99999999", 206, 5, size - 1},
      {"bytes=" + std::to_string(size - 1) + "-", 206, size - 1, size - 1},
      {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
      {"bytes=" + std::to_string(size + 10) + "-" + std::to_string(size + 20), 416, 0, 0},
      {"bytes=-0", 416, 0, 0},
      {"bytes=0-1,5-6", 200, -1, 0},  // several ranges: the whole file
      {"items=0-5", 200, -1, 0},
      {"bytes=abc-", 200, -1, 0},
      {"bytes=9-3", 200, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Reply reply = Fetch(Path(), {"Range: " + c.range});
    ASSERT_EQ(reply.mCode, CURLE_OK) << curl_easy_strerror(reply.mCode);
    EXPECT_EQ(reply.mStatus, c.status);
    if (c.status == 416) {
      EXPECT_EQ(reply.mHeaders["content-range"], "bytes */" + std::to_string(size));
      EXPECT_TRUE(reply.mBody.empty());
    } else if (c.first < 0) {
      EXPECT_EQ(reply.mBody, mData);
    } else {
      EXPECT_EQ(reply.mHeaders["content-range"], "bytes " + std::to_string(c.first) + "-" +
                                                     std::to_string(c.last) + "/" +
                                                     std::to_string(size));
      // Both ends are inclusive, hence the + 1: 65530 to 65545 is 16 bytes, six from the first
      // block and ten from the second.
      EXPECT_EQ(reply.mBody, mData.substr(c.first, c.last - c.first + 1));
    }
  }
}

// Sends six requests through one handle and asks libcurl after each how many connections it had to
// open: 0 means that the old one was kept, 1 that a new one was needed. The fifth still travels
// over the kept connection but carries a body, so the sixth has to open another.
TEST_P(ServantTest, AConnectionServesOneRequestAfterAnother) {
  StartServant();
  const std::string url = "https://127.0.0.1:" + std::to_string(mPort) + Path();
  const std::string pin = Pin();
  struct Case {
    std::string range;  // "" for none
    bool head;
    bool body;    // the request carries a body, which is not wanted
    bool reused;  // it goes over the connection of the request before
    long status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"0-99", false, false, false, 206, mData.substr(0, 100)},
      {"65530-65545", false, false, true, 206, mData.substr(65530, 16)},
      {"", true, false, true, 200, ""},
      {"", false, false, true, 200, mData},
      // After a request with a body, the servant closes the connection.
      {"", false, true, true, 200, mData},
      {"5-9", false, false, false, 206, mData.substr(5, 5)},
  };
  // One handle, so libcurl reuses its connection when the servant keeps it.
  CURL* curl = curl_easy_init();
  // Stays outside the loop because the handle holds its address; each pass clears the contents in
  // place.
  Reply reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range + (c.head ? " HEAD" : " GET") + (c.body ? " with a body" : ""));
    reply = Reply{};
    // CURLOPT_RANGE takes the bare numbers, "0-99", and libcurl adds "bytes=" itself. Null clears
    // the range of the request before, which the handle would otherwise send again.
    curl_easy_setopt(curl, CURLOPT_RANGE, c.range.empty() ? nullptr : c.range.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, c.head ? 1L : 0L);
    if (c.body) {
      // POSTFIELDS gives the request a body and makes it a POST. CUSTOMREQUEST then changes just
      // the word on the request line, so the servant sees a GET with a body of five bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "abcde");
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    } else {
      // Options outlive a request, so the method has to be put back after the one with a body:
      // HTTPGET undoes the POST and null drops the custom word. HTTPGET also clears NOBODY, which
      // is why that is set a second time, after it; otherwise the HEAD case would go out as a GET.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(curl, CURLOPT_NOBODY, c.head ? 1L : 0L);
    }
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0, connects = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(status, c.status);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing nearly 200 KB of random bytes;
    // the size received is shown instead.
    EXPECT_TRUE(reply.mBody == c.answer) << reply.mBody.size() << " bytes";
    EXPECT_EQ(connects, c.reused ? 0 : 1);
  }
  curl_easy_cleanup(curl);
  PRUint32 requests = 0;
  mShared->GetRequestCount(&requests);
  // The HEAD and the request with a body are counted like the others, so six cases make six
  // requests.
  EXPECT_EQ(requests, cases.size());
}

// If-Range makes a range conditional on the file's tag. A client resuming with the tag of another
// version would join bytes of two different files, so it has to get a 200 with the whole file,
// while the current tag still gets its 206.
TEST_P(ServantTest, IfRangeOfAnotherVersionGetsTheWholeFile) {
  StartServant();
  Reply first = Fetch(Path(), {}, true);
  std::string tag = first.mHeaders["etag"];
  ASSERT_FALSE(tag.empty());
  Reply same = Fetch(Path(), {"Range: bytes=100-", "If-Range: " + tag});
  EXPECT_EQ(same.mStatus, 206);
  EXPECT_EQ(same.mBody, mData.substr(100));
  Reply other = Fetch(Path(), {"Range: bytes=100-", "If-Range: \"0-0\""});
  EXPECT_EQ(other.mStatus, 200);
  EXPECT_EQ(other.mBody, mData);
}

TEST_P(ServantTest, EverythingNotSharedIsNotFound) {
  // A second package folder that is on disk but not shared.
  fs::create_directories(mRoot / "archive" / "Secret-aaaaaaaaaaaaaaaa");
  WriteFile(mRoot / "archive" / "Secret-aaaaaaaaaaaaaaaa" / "Secret.parc", "secret");
  StartServant();
  const std::string folder = kFolder;
  // The paths miss in different ways: too few or too many parts, dot segments, escaped separators,
  // NULs, broken escapes, another letter case. "%252F" decodes once to "%2F" and must not be
  // decoded again into a slash. The package that is on disk but not shared gets the same 404 as a
  // name that does not exist.
  const std::vector<std::string> paths = {
      "/",
      "/" + folder,
      "/" + folder + "/",
      "//" + folder + "/" + kName,
      "/" + folder + "//" + kName,
      "/" + folder + "/" + kName + "/",
      "/" + folder + "/" + kName + "/x",
      "/x/" + folder + "/" + kName,
      "/Secret-aaaaaaaaaaaaaaaa/Secret.parc",
      "/" + folder + "/Other.parc",
      "/" + folder + "/holidays.parc",
      "/" + folder + "/../" + folder + "/" + kName,
      "/./" + folder + "/" + kName,
      "/" + folder + "/./" + kName,
      "/../archive/" + folder + "/" + kName,
      "/" + folder + "/..",
      "/" + folder + "/%2e%2e",
      std::string("/%2E/") + kName,
      "/" + folder + "%2F" + kName,
      "/" + folder + "%2f" + kName,
      "/" + folder + "%5C" + kName,
      "/" + folder + "%252F" + kName,
      "/" + folder + "%25252F" + kName,
      "/" + folder + "/" + kName + "%00",
      "/" + folder + "/" + kName + "%00.txt",
      "/" + folder + "/%0a" + kName,
      "/" + folder + "/" + kName + "%",
      "/" + folder + "/" + kName + "%4",
      "/" + folder + "/" + kName + "%zz",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Reply reply = Fetch(path);
    ASSERT_EQ(reply.mCode, CURLE_OK) << curl_easy_strerror(reply.mCode);
    EXPECT_EQ(reply.mStatus, 404);
    EXPECT_EQ(reply.mBody.find("secret"), std::string::npos);
  }
  // The shared file is still there, escaped or not.
  EXPECT_EQ(Fetch(Path()).mStatus, 200);
  // "%2d" is the hyphen in kFolder, so the decoded path equals the shared one.
  EXPECT_EQ(Fetch("/Holidays%2db2xq7fk3mz5ta4ce/Holidays.parc").mStatus, 200);
}

TEST_P(ServantTest, RawPathsHttpLibrariesWouldNotSend) {
  fs::create_directories(mRoot / "archive" / "Secret-aaaaaaaaaaaaaaaa");
  WriteFile(mRoot / "archive" / "Secret-aaaaaaaaaaaaaaaa" / "Secret.parc", "secret");
  StartServant();
  const std::string folder = kFolder;
  // A URL given to libcurl as a C string would end at its first NUL, so these request lines are
  // written by hand. The NULs are added as std::string(1, '\0') for the same reason: inside a
  // literal they would cut off the rest.
  const std::vector<std::string> targets = {
      "/" + folder + "\\" + kName,
      "/" + folder + "/..\\" + kName,
      // A NUL ends the path in libmicrohttpd's parser; what stands before it
      // is checked like any path.
      "/" + folder + "/.." + std::string(1, '\0') + "/" + kName,
      "/Secret-aaaaaaaaaaaaaaaa/Secret.parc" + std::string(1, '\0') + "/../" + folder + "/" + kName,
      "/" + folder + "/" + std::string(1, '\x01') + kName,
      "/" + folder + "/" + kName + " x",
      "/" + folder + "/\x7f" + kName,
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    RawTlsClient client;
    ASSERT_TRUE(client.Connect(mPort));
    // "Connection: close" asks the servant to end the connection after its answer, which gives
    // ReadAll an end to read up to.
    ASSERT_TRUE(client.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string answer = client.ReadAll();
    // Refused, by the servant or by libmicrohttpd's parser, never served.
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 200);
    EXPECT_EQ(answer.find("HTTP/1.1 206"), std::string::npos);
    // The first 64 random bytes stand for the file's content: finding them would mean that it was
    // sent, whatever the status line says.
    EXPECT_EQ(answer.find(mData.substr(0, 64)), std::string::npos);
    EXPECT_EQ(answer.find("secret"), std::string::npos);
  }
  // The same client is served a plain request.
  RawTlsClient client;
  ASSERT_TRUE(client.Connect(mPort));
  ASSERT_TRUE(client.Send("GET " + Path() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  // rfind with position 0 can match only at the start, so this tests for a prefix; a plain find
  // would also accept the text further on.
  EXPECT_EQ(client.ReadAll().rfind("HTTP/1.1 200", 0), 0u);
}

// A file can go in two ways: its sharing ends while it stays on disk, or it is deleted while still
// shared. Both happen after the start here, so a servant that relied on what it knew when it
// started would fail.
TEST_P(ServantTest, RemovedOrVanishedFilesAreNotFound) {
  fs::create_directories(mRoot / "archive" / "Second-cccccccccccccccc");
  WriteFile(mRoot / "archive" / "Second-cccccccccccccccc" / "Second.parc", "second parcel");
  nsCOMPtr<amISharedFile> second =
      Share(mRoot / "archive" / "Second-cccccccccccccccc" / "Second.parc");
  StartServant();
  EXPECT_EQ(Fetch("/Second-cccccccccccccccc/Second.parc").mBody, "second parcel");
  ASSERT_EQ(second->StopSharing(), NS_OK);
  Reply stopped = Fetch("/Second-cccccccccccccccc/Second.parc");
  EXPECT_EQ(stopped.mStatus, 404);
  EXPECT_EQ(stopped.mBody.find("second parcel"), std::string::npos);

  fs::remove(mArchive);
  EXPECT_EQ(Fetch(Path()).mStatus, 404);
}

// The path is one that a GET would be served, so the method alone is the reason for the refusal.
// HTTP wants a 405 to list the methods that do work in its Allow header.
TEST_P(ServantTest, OtherMethodsAreRefused) {
  StartServant();
  RawTlsClient client;
  ASSERT_TRUE(client.Connect(mPort));
  ASSERT_TRUE(
      client.Send("POST " + Path() +
                  " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"));
  std::string answer = client.ReadAll();
  EXPECT_EQ(answer.rfind("HTTP/1.1 405", 0), 0u) << answer.substr(0, 100);
  EXPECT_NE(answer.find("Allow: GET, HEAD"), std::string::npos);
}

TEST_P(ServantTest, AClientPinnedToAnotherKeyFailsBeforeAnyData) {
  StartServant();
  std::array<std::uint8_t, 32> other = mKeyPair.mKeyDigest;
  // Flips the eight bits of one byte: the pin stays well formed but belongs to another key.
  other[0] ^= 0xff;
  Reply reply = Fetch(Path(), {}, false, amServantKeyPin(other));
  EXPECT_EQ(reply.mCode, CURLE_SSL_PINNEDPUBKEYNOTMATCH) << curl_easy_strerror(reply.mCode);
  EXPECT_FALSE(reply.mSawData);
  EXPECT_TRUE(reply.mBody.empty());
  // libcurl checks the pin right after the TLS handshake and gives up before it sends the request,
  // so the servant has nothing to count.
  PRUint32 requests = 0;
  mShared->GetRequestCount(&requests);
  EXPECT_EQ(requests, 0u);
}

TEST_P(ServantTest, SlowOrEndlessHeadersAreCutOff) {
  // Idle connections may stay long; only the headers' own deadline is short.
  ASSERT_EQ(mServant->SetLimits(0, 0, 60000, 1000), NS_OK);
  StartServant();
  // Far above the one second the headers get, so a slow machine does not fail the test, yet well
  // below the 60 seconds of idle time, so a close seen by then cannot be the idle limit at work.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);

  // A header that never ends, trickled so the connection is never idle.
  RawTlsClient slow;
  ASSERT_TRUE(slow.Connect(mPort));
  ASSERT_TRUE(slow.Send("GET " + Path() + " HTTP/1.1\r\nHost: x\r\n"));
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    // A failing Send shows that the servant has closed already. Otherwise the wait below takes up
    // to 100 ms, which also paces the trickle at about ten bytes a second.
    if (!slow.Send("X")) {
      closed = true;
      break;
    }
    // Between two bytes the client waits for the servant to close, which
    // is what the test waits for.
    closed = PeerClosesBefore(slow.Fd(),
                              std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);

  // A header that goes on and on is refused once it outgrows the limit.
  RawTlsClient endless;
  ASSERT_TRUE(endless.Connect(mPort));
  ASSERT_TRUE(endless.Send("GET " + Path() + " HTTP/1.1\r\nHost: x\r\n"));
  std::string filler = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  // Each filler line has 1012 bytes, so the 8 MiB bound is reached after about 8290 lines and the
  // loop ends even if the servant never refuses. A refusal shows as a Send that fails earlier,
  // leaving `sent` below the bound.
  std::size_t sent = 0;
  while (sent < (8u << 20) && endless.Send(filler)) sent += filler.size();
  EXPECT_LT(sent, 8u << 20);
  // What the servant says at the cut-off, if anything, is left open; only a 200 is ruled out.
  std::string answer = endless.ReadAll(5000);
  EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos);

  // The servant still serves.
  EXPECT_EQ(Fetch(Path()).mStatus, 200);
}

TEST_P(ServantTest, AConnectionOverALimitIsAnsweredBusyNotDropped) {
  // Recipients behind one router share its address: the one over a limit
  // must hear when to come back, and the others go on being served.
  struct Case {
    const char* name;
    PRUint32 maxConnections;
    PRUint32 maxPerClient;
  };
  const Case cases[] = {
      {"from one client address", 0, 2},
      {"at once", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the place of the one from SetUp or from the case before, because limits can be set
    // only on a servant that is not running.
    mServant = new amServant();
    amServantTuning tuning;
    tuning.mThreads = GetParam();
    ASSERT_EQ(mServant->SetTuning(tuning), NS_OK);
    ASSERT_EQ(mServant->SetLimits(c.maxConnections, c.maxPerClient, 0, 0), NS_OK);
    StartServant();
    // The first two send nothing for now and hold the two places just by being connected, which
    // puts the third over the limit.
    RawTlsClient first, second, third;
    ASSERT_TRUE(first.Connect(mPort));
    ASSERT_TRUE(second.Connect(mPort));
    ASSERT_TRUE(third.Connect(mPort));
    // Does not ask for the connection to be closed, so the close awaited further down is the
    // servant's own doing.
    ASSERT_TRUE(third.Send("GET " + Path() + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string busy = third.ReadAll(10000);
    EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy;
    EXPECT_NE(busy.find("Retry-After: 1\r\n"), std::string::npos) << busy;
    // It is closed after the answer, and frees nothing it never held.
    EXPECT_TRUE(PeerClosesBefore(third.Fd(),
                                 std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    third.Close();

    // The two within the limit are served.
    ASSERT_TRUE(first.Send("GET " + Path() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::string served = first.ReadAll(10000);
    EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << served.substr(0, 200);
    first.Close();
    // The place it held is free again for a new connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    long status = 0;
    // Retrying is the wait itself: each pass is a full fetch on a new connection, and the servant
    // may need a moment to notice that the first client has gone. The last status stays for the
    // check below.
    while ((status = Fetch(Path()).mStatus) != 200 && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(status, 200);
    second.Close();
    mServant->Stop();
  }
}

// Closes each of `fds` that its peer closed (setting it to -1) until at least
// `want` of them are, or `deadline` passes; how many are.
std::size_t AwaitPeerClosed(std::vector<int>& fds, std::size_t want,
                            std::chrono::steady_clock::time_point deadline) {
  // Counts the -1 marks in the vector, so sockets closed in an earlier call with the same vector
  // count towards `want` as well.
  auto closed = [&] {
    return static_cast<std::size_t>(std::count(fds.begin(), fds.end(), -1));
  };
  while (closed() < want && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> entries;
    // poll ignores an entry with a negative descriptor and reports no events for it, so closed
    // ones may stay in the list, and entries[i] goes on matching fds[i].
    for (int fd : fds) entries.push_back({fd, POLLIN, 0});
    // The 50 ms cap brings the loop back to look at the deadline. Neither a timeout (0) nor an
    // error (-1) leaves events to read, so both just try again.
    if (::poll(entries.data(), entries.size(), 50) <= 0) continue;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (fds[i] < 0 || !(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char byte;
      // Readable does not yet mean closed, as the peer may have sent something. A read of 0 bytes
      // is an orderly close and -1 follows a reset; both count as closed.
      if (::recv(fds[i], &byte, 1, MSG_DONTWAIT) > 0) continue;
      ::close(fds[i]);
      fds[i] = -1;
    }
  }
  return closed();
}

TEST_P(ServantTest, AFloodFromOneAddressLeavesRoomForOthers) {
  // Two served from one address, four held by it at most, sixteen in all.
  constexpr std::size_t kPerClient = 2;
  // One address may hold twice as many connections as it is served, here 4, so at least 96 of the
  // 100 have to be closed.
  constexpr std::size_t kHeldByOne = 2 * kPerClient;
  ASSERT_EQ(mServant->SetLimits(8, kPerClient, 0, 0), NS_OK);
  StartServant();
  // The three time limits below count from this one moment. Even if an early step is slow, 5 and 7
  // seconds stay under the 10 seconds of header time, so the closes cannot be put down to that.
  const auto start = std::chrono::steady_clock::now();
  // Connections that never say a word, far more than the servant takes.
  std::vector<int> flood;
  for (int i = 0; i < 100; ++i) {
    int fd = ConnectLoopback(mPort);
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
  }
  EXPECT_GE(AwaitPeerClosed(flood, flood.size() - kHeldByOne, start + std::chrono::seconds(5)),
            flood.size() - kHeldByOne);

  // The places the closed ones took come free as the servant reaps them;
  // the flood itself would hold its own for the whole header time (10 s).
  std::string served;
  while (served.rfind("HTTP/1.1 200", 0) != 0 &&
         std::chrono::steady_clock::now() < start + std::chrono::seconds(5)) {
    RawTlsClient other;
    if (other.Connect(mPort, "127.0.0.2") &&
        other.Send("GET " + Path() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
      served = other.ReadAll(5000);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a client's pause
    }
  }
  EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << served.substr(0, 200);

  // Those over its share that still say nothing go well before the header
  // time (10 s); the two within it may wait for their requests that long.
  EXPECT_GE(AwaitPeerClosed(flood, flood.size() - kPerClient, start + std::chrono::seconds(7)),
            flood.size() - kPerClient);
  // AwaitPeerClosed has closed the entries marked -1. Closing their old numbers again could hit a
  // descriptor opened since.
  for (int fd : flood) {
    if (fd >= 0) ::close(fd);
  }
}

TEST_P(ServantTest, AFloodThatWentLeavesEveryPlaceFree) {
  // Sixteen open at once in all, four from one address.
  constexpr std::size_t kPlaces = 16;
  // The same doubling as in the test before: 8 served allows 16 open in all, and 2 per address
  // allows 4.
  ASSERT_EQ(mServant->SetLimits(8, 2, 0, 0), NS_OK);
  StartServant();
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<int> flood;
    for (int i = 0; i < 100; ++i) {
      int fd = ConnectLoopback(mPort);
      ASSERT_GE(fd, 0);
      flood.push_back(fd);
    }
    EXPECT_GE(AwaitPeerClosed(flood, flood.size() - 4, start + std::chrono::seconds(5)),
              flood.size() - 4);
    for (int fd : flood) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Once the flood's own are reaped, sixteen others fit at once again, each
  // from an address of its own: none is closed as soon as it came (those
  // over the served eight may keep their place for 3 s of silence).
  std::size_t closedEarly = kPlaces;
  while (closedEarly > 0 && std::chrono::steady_clock::now() < start + std::chrono::seconds(10)) {
    std::vector<int> others;
    for (std::size_t i = 0; i < kPlaces; ++i) {
      const std::string source = "127.0.0." + std::to_string(i + 2);
      int fd = ConnectLoopback(mPort, source.c_str());
      ASSERT_GE(fd, 0);
      others.push_back(fd);
    }
    // Waits for all sixteen to close, so a good round, in which none does, lasts the full 500 ms,
    // still well short of the 3 s of silence. A bad round may only mean that the flood is not
    // reaped yet, so it is repeated.
    closedEarly = AwaitPeerClosed(others, others.size(),
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    for (int fd : others) {
      if (fd >= 0) ::close(fd);
    }
  }
  EXPECT_EQ(closedEarly, 0u);
}

TEST_P(ServantTest, AFloodThatWentAwayLeavesEveryPlaceForOthers) {
  // Eight served at once, two from one address: a flood of sixteen from one
  // address, most of them closed as they start, and then gone.
  constexpr std::size_t kAtOnce = 8;
  ASSERT_EQ(mServant->SetLimits(kAtOnce, 2, 0, 0), NS_OK);
  StartServant();
  std::vector<int> flood;
  for (int i = 0; i < 16; ++i) {
    int fd = ConnectLoopback(mPort);
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
  }
  // The servant closes those beyond the four one address may hold...
  EXPECT_GE(AwaitPeerClosed(flood, flood.size() - 4,
                            std::chrono::steady_clock::now() + std::chrono::seconds(5)),
            flood.size() - 4);
  // ...and the flood goes.
  for (int fd : flood) {
    if (fd >= 0) ::close(fd);
  }

  // Then the full limit of other recipients, all connected at once, are
  // all served; the flood's places come free as the servant reaps it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t served = 0;
  while (served < kAtOnce && std::chrono::steady_clock::now() < deadline) {
    // All eight connect before the first one asks, and they stay in this vector until the last is
    // answered, so the whole limit has to be usable at the same time.
    std::vector<std::unique_ptr<RawTlsClient>> others;
    bool connected = true;
    for (std::size_t i = 0; i < kAtOnce && connected; ++i) {
      others.push_back(std::make_unique<RawTlsClient>());
      const std::string source = "127.0.0." + std::to_string(2 + i);
      connected = others.back()->Connect(mPort, source.c_str());
    }
    // A round in which one of the eight cannot connect is given up whole and begun again, since
    // fewer than eight would not test the full limit.
    if (!connected) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a client's pause
      continue;
    }
    served = 0;
    for (auto& other : others) {
      if (other->Send("GET " + Path() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") &&
          other->ReadAll(5000).rfind("HTTP/1.1 200", 0) == 0) {
        ++served;
      }
    }
    break;
  }
  EXPECT_EQ(served, kAtOnce);
}

// The states the servant announced for each recipient's delivery.
class DeliveryStates final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult Observe(nsISupports* subject, const char*, const char16_t*) override {
    nsCOMPtr<amIServantDelivery> delivery = do_QueryInterface(subject);
    if (!delivery) return NS_OK;
    PRUint32 state = 0;
    nsCString recipient;
    delivery->GetState(&state);
    delivery->GetRecipient(recipient);
    mStates[std::string(recipient)].push_back(state);
    return NS_OK;
  }
  // True once the state has been announced at any time, even if another followed it.
  bool Heard(const std::string& recipient, PRUint32 state) const {
    auto found = mStates.find(recipient);
    return found != mStates.end() &&
           std::find(found->second.begin(), found->second.end(), state) != found->second.end();
  }
  std::map<std::string, std::vector<PRUint32>> mStates;

 private:
  ~DeliveryStates() override = default;
};
NS_IMPL_ISUPPORTS(DeliveryStates, nsIObserver)

TEST_P(ServantTest, APickupCompletesOnlyOnceTheClientShowsItReadEverything) {
  // Small enough that the recipient's kernel takes all of it unread.
  const std::string small = mData.substr(0, 40000);
  // Lies in the same folder as the main file but is shared as a file of its own, so it has its own
  // path.
  WriteFile(mRoot / "archive" / kFolder / "small.parc", small);
  nsCOMPtr<amISharedFile> shared = Share(mRoot / "archive" / kFolder / "small.parc");
  ASSERT_TRUE(shared);
  const std::string path = std::string("/") + kFolder + "/small.parc";
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_TRUE(observers);
  nsCOMPtr<DeliveryStates> states = new DeliveryStates();
  // Added before the servant starts, so that no state is announced unheard.
  ASSERT_EQ(observers->AddObserver(states, kServantDeliveryTopic, false), NS_OK);
  StartServant();
  // Leaves out "Connection: close", so the connection outlives the answer and it is up to the
  // client to close it or to ask again.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  // Reads the answer's first record, then waits until the rest lies unread
  // in its socket (the servant's side sees every byte acknowledged).
  const auto readFirstRecordOnly = [&](RawTlsClient& client) {
    const std::size_t first = client.ReadSome().size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // FIONREAD tells how many bytes wait in the socket without taking them, so looking does not
      // count as reading.
      int unread = 0;
      ::ioctl(client.Fd(), FIONREAD, &unread);
      if (first + static_cast<std::size_t>(unread) > small.size()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the socket's own pace
    }
    return false;
  };
  const auto readAll = [&](RawTlsClient& client) {
    std::string answer;
    std::size_t head = std::string::npos;
    // The connection stays open, so there is no end of stream to wait for. The loop counts
    // instead: once the blank line is found at `head`, the answer is complete at head + 4 + 40000
    // bytes. An empty piece before that means that the answer broke off.
    while (head == std::string::npos || answer.size() < head + 4 + small.size()) {
      const std::string more = client.ReadSome();
      if (more.empty()) return false;
      answer += more;
      head = answer.find("\r\n\r\n");
    }
    return answer.substr(head + 4) == small;
  };
  struct Case {
    const char* name;
    const char* source;
    bool readsAll;
    bool asksAgain;
  };
  // Each case has a source address of its own, because the states are filed by address: a COMPLETE
  // from an earlier case would otherwise satisfy a later one.
  const Case cases[] = {
      {"reads a little and closes", "127.0.0.2", false, false},
      {"reads all and closes", "127.0.0.3", true, false},
      {"reads all and asks again", "127.0.0.4", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTlsClient client;
    ASSERT_TRUE(client.Connect(mPort, c.source));
    ASSERT_TRUE(client.Send(request));
    ASSERT_TRUE(c.readsAll ? readAll(client) : readFirstRecordOnly(client));
    // Silence can only be shown by waiting it out: the call returns false after the full second,
    // or true at once, and fails, if COMPLETE is announced.
    if (!c.readsAll) {
      // Every byte is acknowledged by now, and none of it read.
      EXPECT_FALSE(NS_ProcessEventsUntil(
          [&] { return states->Heard(c.source, amIServantDelivery::STATE_COMPLETE); },
          std::chrono::seconds(1)));
    }
    // A second request on the same connection shows that the client is done with the first answer,
    // so COMPLETE has to come while the connection is still open.
    if (c.asksAgain) {
      ASSERT_TRUE(client.Send("HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
      EXPECT_TRUE(NS_ProcessEventsUntil(
          [&] { return states->Heard(c.source, amIServantDelivery::STATE_COMPLETE); },
          std::chrono::seconds(10)))
          << "before the connection closes";
    }
    // Closing a TCP socket that still holds unread bytes sends a reset instead of an orderly end.
    // That is what sets the first case apart from the two that read everything.
    client.Close();
    if (c.readsAll) {
      EXPECT_TRUE(NS_ProcessEventsUntil(
          [&] { return states->Heard(c.source, amIServantDelivery::STATE_COMPLETE); },
          std::chrono::seconds(10)));
    } else {
      EXPECT_TRUE(NS_ProcessEventsUntil(
          [&] { return states->Heard(c.source, amIServantDelivery::STATE_INTERRUPTED); },
          std::chrono::seconds(10)));
      EXPECT_FALSE(states->Heard(c.source, amIServantDelivery::STATE_COMPLETE));
    }
  }
  // A download tool that keeps its connection and closes it when done.
  Reply reply = Fetch(path);
  EXPECT_EQ(reply.mBody, small);
  EXPECT_TRUE(NS_ProcessEventsUntil(
      [&] { return states->Heard("127.0.0.1", amIServantDelivery::STATE_COMPLETE); },
      std::chrono::seconds(10)));
  observers->RemoveObserver(states, kServantDeliveryTopic);
}

// The threads this process runs now.
std::size_t ThreadCount() {
  // Linux shows one entry in /proc/self/task for each thread of the process. The error_code forms
  // keep a failed read of the directory from throwing; the count then ends with what was seen so
  // far.
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

TEST_P(ServantTest, ThreadsStayWithinThePoolHoweverManyConnectionsCame) {
  // The pool, the acceptor (which keeps the header watchdog too), and the
  // deliveries' follower of the answers' last bytes.
  const std::size_t bound = (GetParam() ? GetParam() : amServantDefaultThreads()) + 2;
  // Taken before the servant starts, so the threads of the platform and of the test itself are
  // left out and only the growth is held to the bound.
  const std::size_t before = ThreadCount();
  StartServant();
  // The highest count seen so far. It is sampled again and again below, as a single look at the
  // end would miss threads that came and went.
  std::size_t most = ThreadCount();

  const std::string url = "https://127.0.0.1:" + std::to_string(mPort) + Path();
  const std::string pin = Pin();

  // One connection after another, each closed after its answer: a range
  // of its own each time, so that a body that went to the wrong request
  // shows.
  constexpr int kSequential = 300;
  {
    CURL* curl = curl_easy_init();
    Reply reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Closes the connection after each transfer. Without it libcurl would send all 300 requests
    // over one connection, and the check that `connects` is 1 would fail from the second on.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // Nothing is verified against a CA: loading the system's would cost
    // more than each connection.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    for (int i = 0; i < kSequential; ++i) {
      // The last offset is 299 * 613 = 183287 and its range ends at 184286, still inside the
      // 197842 bytes, so each of the ranges is a full 1000 bytes long.
      const std::size_t first = static_cast<std::size_t>(i) * 613;
      const std::string range = std::to_string(first) + "-" + std::to_string(first + 999);
      reply = Reply{};
      curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
      CURLcode code = curl_easy_perform(curl);
      long connects = 0;
      curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
      ASSERT_EQ(code, CURLE_OK) << i << ": " << curl_easy_strerror(code);
      ASSERT_EQ(connects, 1) << i;
      ASSERT_TRUE(reply.mBody == mData.substr(first, 1000)) << i << ": " << reply.mBody.size();
      most = std::max(most, ThreadCount());
    }
    curl_easy_cleanup(curl);
  }

  // Fifty at once, from fifty addresses, every one held open once answered
  // (the multi handle keeps them), all driven from this thread.
  constexpr int kConcurrent = 50;
  CURLM* multi = curl_multi_init();
  // Twice as many places as there are transfers, so that libcurl does not close a finished
  // connection to make room for another.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(2 * kConcurrent));
  // Gets its full size at once and must not grow afterwards: each handle below keeps the address
  // of its element.
  std::vector<Reply> replies(kConcurrent);
  std::vector<std::string> sources;
  std::vector<CURL*> handles;
  for (int i = 0; i < kConcurrent; ++i) sources.push_back("127.0.0." + std::to_string(i + 2));
  for (int i = 0; i < kConcurrent; ++i) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_INTERFACE, sources[i].c_str());
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);  // nothing is verified against a CA
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &replies[i]);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_multi_add_handle(multi, curl);
    handles.push_back(curl);
  }
  int running = kConcurrent;
  // Each turn moves the transfers as far as they go without blocking, then sleeps until a socket
  // is ready or 100 ms have passed, so the thread count is sampled all through the downloads.
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    most = std::max(most, ThreadCount());
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  int done = 0, left = 0;
  // `running` reaching 0 says that the transfers ended, not that they went well; the result of
  // each one is in its message. `done` makes sure that there was a message for all fifty.
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    ++done;
    EXPECT_EQ(message->data.result, CURLE_OK) << curl_easy_strerror(message->data.result);
  }
  EXPECT_EQ(done, kConcurrent);
  // Every connection is still open here.
  most = std::max(most, ThreadCount());
  for (int i = 0; i < kConcurrent; ++i) {
    SCOPED_TRACE(sources[i]);
    long status = 0;
    curl_easy_getinfo(handles[i], CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(replies[i].mBody == mData) << replies[i].mBody.size() << " bytes";
  }
  for (CURL* curl : handles) {
    // An easy handle has to leave the multi handle before it is cleaned up. The multi handle goes
    // last, and the connections it kept open go with it.
    curl_multi_remove_handle(multi, curl);
    curl_easy_cleanup(curl);
  }
  curl_multi_cleanup(multi);

  EXPECT_LE(most, before + bound);
  PRUint32 requests = 0;
  mShared->GetRequestCount(&requests);
  // 300 one after another and 50 at once make 350; a lost or repeated request would show here.
  EXPECT_EQ(requests, static_cast<PRUint32>(kSequential + kConcurrent));
  // The servant's threads end with it.
  mServant->Stop();
  EXPECT_LE(ThreadCount(), before);
}

TEST_P(ServantTest, StopClosesAndATakenPortIsRefused) {
  StartServant();
  bool running = false;
  ASSERT_EQ(mServant->GetRunning(&running), NS_OK);
  EXPECT_TRUE(running);
  amServantEndpoint listen;
  ASSERT_TRUE(amParseServantAddress("127.0.0.1", listen));
  // Starting twice is refused without disturbing the servant that runs, and its limits are fixed
  // for as long as it does.
  EXPECT_EQ(mServant->StartWith(listen, mKeyPair, mFiles), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(mServant->SetLimits(1, 1, 1, 1), NS_ERROR_ALREADY_INITIALIZED);

  nsCOMPtr<amServant> other = new amServant();
  // The second servant asks for the very port the first one holds, so it cannot listen there and
  // its start has to fail.
  listen.mPort = mPort;
  EXPECT_EQ(other->StartWith(listen, mKeyPair, mFiles), NS_ERROR_NOT_AVAILABLE);

  // Kept aside, because GetPort sets mPort to 0 once the servant has stopped, and the check that
  // nobody listens any more needs the old number.
  std::uint16_t port = mPort;
  ASSERT_EQ(mServant->Stop(), NS_OK);
  ASSERT_EQ(mServant->GetRunning(&running), NS_OK);
  EXPECT_FALSE(running);
  ASSERT_EQ(mServant->GetPort(&mPort), NS_OK);
  EXPECT_EQ(mPort, 0);
  EXPECT_LT(ConnectLoopback(port), 0);
  // Stopping twice is no error. TearDown relies on that when a test has stopped the servant
  // itself.
  EXPECT_EQ(mServant->Stop(), NS_OK);
}

// Names the two variants DefaultPool and Pool2 instead of numbering them, so a failing case tells
// which pool it ran with.
INSTANTIATE_TEST_SUITE_P(ThreadModels, ServantTest, ::testing::Values(0u, 2u),
                         [](const ::testing::TestParamInfo<unsigned>& model) {
                           return model.param == 0 ? std::string("DefaultPool")
                                                   : "Pool" + std::to_string(model.param);
                         });

// The registered component, started on the preferences: its key is the
// profile's, and its port the one the servant id announces.
class ServantComponentTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    mConfig.mProfileDir = (mRoot / "profile").string();
    mConfig.mComponentsDir = DOVRANE_COMPONENTS;
    ASSERT_EQ(NS_InitPlatform(mConfig), NS_OK);
  }
  void TearDown() override {
    // The platform shuts down before the temporary folder goes, because the profile it was started
    // on lies inside that folder.
    EXPECT_EQ(NS_ShutdownPlatform(), NS_OK);
    TempFolderTest::TearDown();
  }
  nsPlatformConfig mConfig;
};

TEST_F(ServantComponentTest, StartsOnThePreferencesWithTheProfileKey) {
  nsCOMPtr<nsIPrefService> prefService = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> prefs;
  ASSERT_EQ(prefService->GetBranch("", getter_AddRefs(prefs)), NS_OK);
  // Start reads the address from this preference, so it has to be set first.
  ASSERT_EQ(prefs->SetCharPref(kServantAddressPref, "127.0.0.1"), NS_OK);

  nsresult rv = NS_OK;
  nsCOMPtr<amIServant> servant = do_GetService(AM_SERVANT_CID, &rv);
  ASSERT_TRUE(servant) << NS_ErrorName(rv);
  nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CID, &rv);
  ASSERT_TRUE(locator) << NS_ErrorName(rv);
  nsCOMPtr<amIFileService> files = do_GetService(AM_FILESERVICE_CID, &rv);
  ASSERT_TRUE(files) << NS_ErrorName(rv);

  fs::create_directories(mRoot / "archive" / "Gift-dddddddddddddddd");
  WriteFile(mRoot / "archive" / "Gift-dddddddddddddddd" / "Gift.parc", "a gift");
  nsCOMPtr<nsILocalFile> file;
  ASSERT_EQ(
      NS_NewNativeLocalFile((mRoot / "archive" / "Gift-dddddddddddddddd" / "Gift.parc").string(),
                            getter_AddRefs(file)),
      NS_OK);
  nsCOMPtr<amISharedFile> shared;
  ASSERT_EQ(files->ShareFile(file, getter_AddRefs(shared)), NS_OK);

  ASSERT_EQ(servant->Start(), NS_OK);
  EXPECT_EQ(servant->Start(), NS_ERROR_ALREADY_INITIALIZED);
  nsCString id;
  ASSERT_EQ(locator->GetLocalServantId(id), NS_OK);
  nsCOMPtr<amIServantInfo> info;
  // Goes the way a recipient would: the id alone has to yield the port and the key pin.
  ASSERT_EQ(locator->ResolveServantId(id, getter_AddRefs(info)), NS_OK);
  PRUint16 announced = 0, listening = 0;
  nsCString pin;
  info->GetPort(&announced);
  info->GetKeyPin(pin);
  servant->GetPort(&listening);
  EXPECT_EQ(announced, listening);

  CURL* curl = curl_easy_init();
  Reply reply;
  std::string url =
      "https://127.0.0.1:" + std::to_string(listening) + "/Gift-dddddddddddddddd/Gift.parc";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  // The pin comes out of the id and not from a key pair the test holds, so a successful fetch
  // shows that the servant presents the key its id names.
  curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  reply.mCode = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  EXPECT_EQ(reply.mCode, CURLE_OK) << curl_easy_strerror(reply.mCode);
  EXPECT_EQ(reply.mBody, "a gift");
  EXPECT_EQ(servant->Stop(), NS_OK);
}

// A GET of the shared gift at https://HOST:port, pinned; curl's verdict.
CURLcode FetchGift(const std::string& host, PRUint16 port, const std::string& pin) {
  CURL* curl = curl_easy_init();
  Reply reply;
  // An IPv6 address has to be passed in brackets, as "[::1]", or its colons would run into the
  // port.
  const std::string url =
      "https://" + host + ":" + std::to_string(port) + "/Gift-dddddddddddddddd/Gift.parc";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  reply.mCode = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // A 404 is a successful transfer to libcurl, so a body other than the gift is turned into an
  // error here. CURLE_OK from this function therefore means that the gift itself arrived.
  if (reply.mCode == CURLE_OK && reply.mBody != "a gift") return CURLE_WEIRD_SERVER_REPLY;
  return reply.mCode;
}

// Tries to bind ::1 instead of only making a socket, as a system can know IPv6 and still have no
// loopback address for it. The port stays 0, so the attempt cannot clash with one in use.
bool HaveIPv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST_F(ServantComponentTest, ListensOnEveryAddressUnlessThePreferenceNamesOne) {
  nsCOMPtr<nsIPrefService> prefService = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> prefs;
  ASSERT_EQ(prefService->GetBranch("", getter_AddRefs(prefs)), NS_OK);
  nsresult rv = NS_OK;
  nsCOMPtr<amIServant> servant = do_GetService(AM_SERVANT_CID, &rv);
  nsCOMPtr<amIServantLocator> locator = do_GetService(AM_SERVANTLOCATOR_CID, &rv);
  nsCOMPtr<amIFileService> files = do_GetService(AM_FILESERVICE_CID, &rv);
  ASSERT_TRUE(servant && locator && files);
  fs::create_directories(mRoot / "archive" / "Gift-dddddddddddddddd");
  WriteFile(mRoot / "archive" / "Gift-dddddddddddddddd" / "Gift.parc", "a gift");
  nsCOMPtr<nsILocalFile> file;
  ASSERT_EQ(
      NS_NewNativeLocalFile((mRoot / "archive" / "Gift-dddddddddddddddd" / "Gift.parc").string(),
                            getter_AddRefs(file)),
      NS_OK);
  nsCOMPtr<amISharedFile> shared;
  ASSERT_EQ(files->ShareFile(file, getter_AddRefs(shared)), NS_OK);
  const bool six = HaveIPv6Loopback();

  // Unset: every address, both families where the system has IPv6.
  ASSERT_EQ(servant->Start(), NS_OK);
  PRUint16 port = 0;
  servant->GetPort(&port);
  nsCString id;
  ASSERT_EQ(locator->GetLocalServantId(id), NS_OK);
  nsCOMPtr<amIServantInfo> info;
  ASSERT_EQ(locator->ResolveServantId(id, getter_AddRefs(info)), NS_OK);
  nsCString pin;
  info->GetKeyPin(pin);
  PRUint32 count = 0;
  ASSERT_EQ(info->GetEndpointCount(&count), NS_OK);
  ASSERT_GE(count, 1u);
  // A servant on all addresses listens on a wildcard, which tells a recipient nothing about where
  // to connect. The id has to name real addresses instead, each with the port the servant listens
  // on.
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString address;
    PRUint16 announcedPort = 0;
    ASSERT_EQ(info->GetEndpointAt(i, address, &announcedPort), NS_OK);
    SCOPED_TRACE(address);
    EXPECT_NE(address, "0.0.0.0");
    EXPECT_NE(address, "::");
    EXPECT_EQ(announcedPort, port);
  }
  EXPECT_EQ(FetchGift("127.0.0.1", port, pin), CURLE_OK);
  EXPECT_EQ(FetchGift("127.0.0.2", port, pin), CURLE_OK);
  if (six) {
    EXPECT_EQ(FetchGift("[::1]", port, pin), CURLE_OK);
  }
  ASSERT_EQ(servant->Stop(), NS_OK);

  // Named: only there, and the id names it alone.
  ASSERT_EQ(prefs->SetCharPref(kServantAddressPref, "127.0.0.1"), NS_OK);
  ASSERT_EQ(servant->Start(), NS_OK);
  // Uses the port and pin of the first run on purpose: a restart has to keep both, or ids handed
  // out earlier would lead nowhere.
  EXPECT_EQ(FetchGift("127.0.0.1", port, pin), CURLE_OK);
  // The connection itself has to fail. A servant that listened here and turned the client away
  // later would give another code.
  EXPECT_EQ(FetchGift("127.0.0.2", port, pin), CURLE_COULDNT_CONNECT);
  if (six) {
    EXPECT_EQ(FetchGift("[::1]", port, pin), CURLE_COULDNT_CONNECT);
  }
  // Asked for anew, because the id from the first run still carries the endpoints of that run.
  ASSERT_EQ(locator->GetLocalServantId(id), NS_OK);
  ASSERT_EQ(locator->ResolveServantId(id, getter_AddRefs(info)), NS_OK);
  ASSERT_EQ(info->GetEndpointCount(&count), NS_OK);
  EXPECT_EQ(count, 1u);
  nsCString address;
  info->GetAddress(address);
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(servant->Stop(), NS_OK);
}

}  // namespace
