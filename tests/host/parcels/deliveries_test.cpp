/*
 * Drives the real program as a sender and its recipients on loopback and checks the books a serve
 * keeps of what was picked up from it: a line in its output, an upload record among the transfers,
 * and a pickup count on the parcel. Each ServeDeliveriesTest sends one parcel from the sender's
 * profile, lets recipients (the program, curl or a bare TLS client) fetch it where the test needs
 * that, then reads the books back by running `transfers` and `list` on that profile. The serve is
 * a process of its own, so its entries are polled for with WaitFor before exact counts are
 * compared. The first test needs no process and checks the two text builders alone.
 */
#include "host/parcels/dovraneDeliveries.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/daemon/dovraneControlClient.h"
#include "tests/host/program_test_support.h"
#include "tests/siblings/tls_test_support.h"

namespace {

using namespace program_test;

TEST(DeliveriesTest, AnUploadIsNamedAfterItsParcelItsRecipientAndItsStart) {
  struct Case {
    const char* parcelURL;
    const char* recipient;
    // Microseconds since 1970 in UTC: 1798751508123456 is 2026-12-31 21:11:48, and its last six
    // digits are the fraction .123456.
    PRTime began;
    const char* expected;
  };
  const Case cases[] = {
      {"pickup://ID.X/F-abc/Holiday%202026.stub?parc=Holiday%202026.parc", "198.18.0.7",
       1798751508123456LL,
       "pickup://198.18.0.7/F-abc/Holiday%202026.stub?parc=Holiday%202026.parc"
       "&at=20261231T211148.123456Z"},
      {"pickup://ID.X/F-abc/a.stub?parc=a.parc", "2001:db8::7", 1798751508000001LL,
       "pickup://[2001:db8::7]/F-abc/a.stub?parc=a.parc&at=20261231T211148.000001Z"},
      {"pickup://ID.X/F-abc/a.stub", "10.0.0.1", 0, "pickup://10.0.0.1/F-abc/a.stub?at=19700101T000000.000000Z"},
      {"no url at all", "10.0.0.1", 0, ""},
  };
  // The time is joined with "&at=" where the parcel's URL already has a query and with "?at="
  // where it has none. An IPv6 address gets brackets, so that its colons cannot read as the start
  // of a port. The fraction keeps its leading zeros: one microsecond is .000001. A start of 0 is a
  // valid time, not a missing one, and text that is no URL gives an empty string.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parcelURL);
    EXPECT_EQ(DovraneUploadURL(c.parcelURL, c.recipient, c.began), c.expected);
  }
  // The duration goes in as microseconds and comes out as seconds with one decimal: 412000 is
  // 0.412 s, shown as 0.4.
  EXPECT_EQ(DovraneDeliveryLine("Holiday 2026", "198.18.0.7", "261.0 MB", 412000),
            "Holiday 2026: picked up from 198.18.0.7, 261.0 MB in 0.4 s");
}

// A sender's serve and recipients that pick up from it, all real.
class ServeDeliveriesTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    mSender = Profile("sender");
  }
  Json Send(const fs::path& source, const std::string& name) {
    return OnJson(mSender, {"send", "--name", name, source.string()});
  }
  // The sent parcel's object of `list --json` on the sender.
  Json SentParcel() {
    const Json listed = OnJson(mSender, {"list"});
    for (const Json& parcel : listed["parcels"]) {
      // The first entry of this type wins, which is unambiguous only while a test sends a single
      // parcel.
      if (parcel["entryType"] == 1) return parcel;
    }
    return nullptr;
  }
  Json Uploads() {
    // The program runs afresh at each call, so a caller that polls sees changes. A caller that
    // needs several fields of the same moment must keep the returned array instead of calling
    // again.
    Json uploads = Json::array();
    const Json listed = OnJson(mSender, {"transfers"});
    for (const Json& transfer : listed["transfers"]) {
      if (transfer["type"] == "upload") uploads.push_back(transfer);
    }
    return uploads;
  }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    // The search goes on one character after the last hit, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++count;
    }
    return count;
  }

  fs::path mSender;
};

TEST_F(ServeDeliveriesTest, EachPickupIsAnUploadALineAndACountThatOutlivesItsRecord) {
  // Large enough to come over several connections at once.
  const fs::path source = MakeFiles("Holiday", {{"big.bin", 17u << 20}, {"note.txt", 100}});
  const Json sent = Send(source, "Holiday 2026");
  const std::string slip = sent["slip"].get<std::string>();
  const pid_t serve = StartServe(mSender, "serve");
  for (const char* recipient : {"anna", "bert"}) {
    const fs::path profile = Profile(recipient);
    const Outcome picked = On(profile, {"pickup", "--no-extract", slip});
    ASSERT_EQ(picked.status, 0) << picked.err;
  }
  // 17.0 holds with a MB of 1048576 bytes: big.bin alone is 17 * 1048576 = 17825792 bytes, which
  // would be 17.8 in millions. The text stops before the duration, which differs from run to run.
  const std::string line = "Holiday 2026: picked up from 127.0.0.1, 17.0 MB in ";
  ASSERT_TRUE(WaitFor([&] { return Count(Slurp(mRoot / "serve.out"), line) == 2; }))
      << Slurp(mRoot / "serve.out");

  const Json uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u) << uploads.dump(1);
  for (const Json& upload : uploads) {
    EXPECT_EQ(upload["statusName"], "complete");
    EXPECT_EQ(upload["transferred"], sent["size"]);
    EXPECT_EQ(upload["parcel"], sent["uri"]);
    EXPECT_EQ(upload["name"], "Holiday 2026");
    EXPECT_EQ(upload["remoteURL"], upload["uri"]);
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(upload["uri"].get<std::string>().rfind("pickup://127.0.0.1/", 0), 0u) << upload;
  }
  // Parcel and address are the same for both recipients, so only the start time in the URI keeps
  // their records apart.
  EXPECT_NE(uploads[0]["uri"], uploads[1]["uri"]);
  EXPECT_NE(On(mSender, {"transfers"}).out.find("  upload, complete,"), std::string::npos);

  Json parcel = SentParcel();
  EXPECT_EQ(parcel["pickupCount"], 2) << parcel.dump(1);
  ASSERT_TRUE(parcel.contains("lastPickedUp"));
  EXPECT_NE(On(mSender, {"list"}).out.find("\n  picked up 2 times, last "), std::string::npos);
  EXPECT_TRUE(RapperReads(mSender / "parctrack.rdf"));

  // A new run cleans finished uploads away whole; the count stays.
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
  const pid_t again = StartServe(mSender, "serve2");
  EXPECT_TRUE(Uploads().empty());
  parcel = SentParcel();
  EXPECT_EQ(parcel["pickupCount"], 2);
  EXPECT_EQ(StopServe(again, "serve2").status, 0);
  EXPECT_EQ(SentParcel()["pickupCount"], 2) << "without a serve too";
}

TEST_F(ServeDeliveriesTest, ARecipientThatGoesAwayFailsItsUploadAndCompletesItWhenItResumes) {
  // The slip names a slow relay in front of the servant, so that the
  // pickup can be caught under way.
  const std::uint16_t slipPort = FreePort();
  const std::uint16_t servantPort = FreePort();
  // The order matters: `send` puts the port configured at that moment into the slip, and the serve
  // takes the one configured when it starts. So slipPort is set, the parcel sent, and servantPort
  // set before the serve starts; otherwise the slip would not lead through the relay.
  ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(slipPort)}).status, 0);
  const Json sent = Send(MakeFiles("Box", {{"big.bin", 2u << 20}}), "box");
  ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(servantPort)}).status, 0);
  const pid_t serve = StartServe(mSender, "serve");
  SlowRelay relay(slipPort, servantPort, 1u << 20);
  ASSERT_TRUE(relay.Listening());
  const fs::path recipient = Profile("recipient");
  const std::string slip = sent["slip"].get<std::string>();
  const pid_t pickup = Start({"--profile", recipient.string(), "pickup", "--no-extract", slip},
                             "pickup");
  std::string underWay;
  ASSERT_TRUE(WaitFor([&] {
    const Json uploads = Uploads();
    // A record that still stands at 0 bytes does not yet show a pickup under way. The status is
    // copied from the same snapshot as the byte count, since another call could already see a
    // later state.
    if (uploads.empty() || uploads[0]["transferred"].get<std::uint64_t>() == 0) return false;
    underWay = uploads[0]["statusName"].get<std::string>();
    return true;
  })) << Slurp(mRoot / "serve.err");
  ::kill(pickup, SIGKILL);
  EXPECT_EQ(underWay, "uploading");
  Finish(pickup, "pickup");
  std::string uri;
  ASSERT_TRUE(WaitFor([&] {
    const Json uploads = Uploads();
    // A killed recipient can report nothing, so the servant learns of it only through the
    // connection, some time later. The URI is kept for the comparison after the resume.
    if (uploads.size() != 1 || uploads[0]["statusName"] != "failed") return false;
    uri = uploads[0]["uri"].get<std::string>();
    return true;
  })) << Uploads().dump(1);
  EXPECT_LT(Uploads()[0]["transferred"].get<std::uint64_t>(), sent["size"].get<std::uint64_t>());
  EXPECT_EQ(Slurp(mRoot / "serve.out").find("picked up from"), std::string::npos);
  EXPECT_EQ(SentParcel()["pickupCount"], 0);

  // The same recipient goes on where its file ends: the same upload
  // completes, as one pickup.
  const Outcome resumed = On(recipient, {"pickup", "--no-extract", slip});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  ASSERT_TRUE(WaitFor([&] { return SentParcel()["pickupCount"] == 1; }));
  const Json uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u) << uploads.dump(1);
  // The URI holds the start time, so an equal URI means that the resumed pickup went on with the
  // first record and did not open a second one.
  EXPECT_EQ(uploads[0]["uri"], uri);
  EXPECT_EQ(uploads[0]["statusName"], "complete");
  // 2.0 MB is the whole parcel, 2 * 1048576 bytes, although this run fetched only what was left of
  // it.
  EXPECT_EQ(Count(Slurp(mRoot / "serve.out"), "box: picked up from 127.0.0.1, 2.0 MB in "), 1u);
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
}

TEST_F(ServeDeliveriesTest, ACrowdOfRecipientsRewritesTheTransfersNowAndThenNotAtEachStep) {
  const Json sent = Send(MakeFiles("Box", {{"big.bin", 1u << 20}}), "box");
  const pid_t serve = StartServe(mSender, "serve");
  const std::string serving = Slurp(mRoot / "serve.out");
  const std::size_t on = serving.find(" on 127.0.0.1:");
  ASSERT_NE(on, std::string::npos) << serving;
  const std::string port = serving.substr(on + 14, serving.find(';', on) - on - 14);
  // Only the scheme is cut off and nothing is unescaped; the folder's name goes back into a URL
  // just below.
  const fs::path stub(sent["uri"].get<std::string>().substr(std::string("file://").size()));
  const std::string url = "https://127.0.0.1:" + port + "/" +
                          stub.parent_path().filename().string() + "/box.parc";

  // Every rewrite of transfers.rdf is a rename into place.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The folder is watched and not the file, because a rename puts a new file under the name and a
  // watch on the old one would not follow it.
  ASSERT_GE(::inotify_add_watch(watch, mSender.c_str(), IN_MOVED_TO), 0);
  std::size_t rewrites = 0;
  const auto countRewrites = [&] {
    alignas(inotify_event) char buffer[16384];
    ssize_t got;
    // The descriptor does not block, so this drains what has queued up and ends when the read
    // returns -1 with nothing left.
    while ((got = ::read(watch, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len && std::string(event->name) == "transfers.rdf") ++rewrites;
        // Events vary in length: len counts the name with its padding of zero bytes and is 0 when
        // there is no name. Stepping by the struct's size alone would land inside the name.
        at += sizeof(inotify_event) + event->len;
      }
    }
  };

  // Forty recipients at once, each from an address of its own.
  constexpr int kRecipients = 40;
  const auto start = std::chrono::steady_clock::now();
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> handles;
  for (int i = 0; i < kRecipients; ++i) {
    CURL* curl = curl_easy_init();
    const std::string source = "127.0.0." + std::to_string(i + 2);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_INTERFACE, source.c_str());
    // The books are what is looked at, not the key; and no CA store is
    // loaded, which costs more than each connection under a loaded machine
    // and would keep the servant waiting for the handshakes.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    // The body is dropped, but its full size must be returned, since curl takes any other number
    // for a write error. The plus turns the lambda into a plain function pointer, which a variadic
    // function such as curl_easy_setopt needs.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_multi_add_handle(multi, curl);
    handles.push_back(curl);
  }
  int running = kRecipients;
  // One thread drives all the transfers. The poll waits at most 100 ms, so the queued events are
  // also drained regularly while the transfers run.
  while (running > 0 && curl_multi_perform(multi, &running) == CURLM_OK) {
    countRewrites();
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    EXPECT_EQ(message->data.result, CURLE_OK) << curl_easy_strerror(message->data.result);
  }
  for (CURL* curl : handles) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Checked apart from the transfer's result: without CURLOPT_FAILONERROR, curl reports CURLE_OK
    // for an error page too.
    EXPECT_EQ(status, 200);
    // A handle has to leave the multi handle before it is cleaned up, and the multi handle goes
    // last.
    curl_multi_remove_handle(multi, curl);
    curl_easy_cleanup(curl);
  }
  curl_multi_cleanup(multi);
  // Each upload ends: complete, or failed where the recipient's close read
  // as a reset (a loaded machine may have curl close before the servant's
  // last record is taken), which no count may take for a pickup.
  const auto ended = [&] {
    const Json uploads = Uploads();
    // Fewer records than recipients means that some uploads are not in the books yet, so the wait
    // goes on even if those present have ended.
    if (uploads.size() != static_cast<std::size_t>(kRecipients)) return false;
    for (const Json& upload : uploads) {
      if (upload["statusName"] != "complete" && upload["statusName"] != "failed") return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitFor([&] {
    // Rewrites go on after the last body has arrived, while the ends are being booked, and they
    // belong to the count as much as the time spent here belongs to `took`.
    countRewrites();
    return ended();
  })) << Slurp(mRoot / "serve.out");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  ::close(watch);
  // Each upload's start, progress and end would be a rewrite of its own
  // (three or more each); written in batches, at most every 250 ms (and at
  // the transfer manager's tick, each second), however many recipients.
  EXPECT_LE(rewrites, static_cast<std::size_t>(3 + took / 250 + took / 1000))
      << took << " ms, " << rewrites << " rewrites";
  const Json uploads = Uploads();
  EXPECT_EQ(uploads.size(), static_cast<std::size_t>(kRecipients));
  long long complete = 0;
  for (const Json& upload : uploads) complete += upload["statusName"] == "complete" ? 1 : 0;
  EXPECT_GT(complete, 0);
  // Count, printed lines and complete records must agree, however many uploads ended as failed.
  EXPECT_EQ(SentParcel()["pickupCount"], complete);
  EXPECT_EQ(Count(Slurp(mRoot / "serve.out"), "box: picked up from 127.0.0."), complete);
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
}

// One GET of `range` of `path` from `source`, read to the body's end (the
// connection kept open, as a download tool leaves it), then closed.
bool FetchRange(std::uint16_t port, const char* source, const std::string& path,
                const std::string& range) {
  RawTlsClient client;
  if (!client.Connect(port, source)) return false;
  if (!client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                   (range.empty() ? "" : "Range: bytes=" + range + "\r\n") + "\r\n")) {
    return false;
  }
  std::string answer;
  std::size_t length = std::string::npos;
  std::size_t head = std::string::npos;
  // Both values start as npos, but the sum is not formed until head is set, and length is set in
  // the same round. For the range 0-0 the body is one byte, so the loop ends once head + 1 bytes
  // are there.
  while (head == std::string::npos || answer.size() < head + length) {
    const std::string more = client.ReadSome();
    // Nothing more to read before the body is whole counts as a failure.
    if (more.empty()) return false;
    answer += more;
    head = answer.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    head += 4;
    const std::size_t at = answer.find("Content-Length: ");
    // A match behind the head would be part of the body, so it is refused like a missing header.
    // The number starts 16 characters on, after "Content-Length: ", and stoul stops at the line's
    // end.
    if (at == std::string::npos || at > head) return false;
    length = std::stoul(answer.substr(at + 16));
  }
  // True says that a whole body came, whatever the status line was; the test judges by the
  // sender's books.
  return true;
}

TEST_F(ServeDeliveriesTest, ProbesFromManyAddressesLeaveABoundedNumberOfUploads) {
  const std::uint16_t port = FreePort();
  ASSERT_EQ(On(mSender, {"config", "dovrane.servant.port", std::to_string(port)}).status, 0);
  const Json sent = Send(MakeFiles("Box", {{"a.bin", 5000}}), "box");
  const fs::path archive = sent["archive"].get<std::string>();
  const std::string path =
      "/" + archive.parent_path().filename().string() + "/" + archive.filename().string();
  const pid_t serve = StartServe(mSender, "serve");
  char source[32];
  // Probes of one byte each from many addresses: no pickup, no record.
  for (int i = 0; i < 200; ++i) {
    std::snprintf(source, sizeof source, "127.0.%d.%d", 1 + i / 200, 2 + i % 200);
    ASSERT_TRUE(FetchRange(port, source, path, "0-0")) << source;
  }
  // Whole pickups from more addresses than are kept: each counts, the
  // oldest records go.
  const int whole = static_cast<int>(kDovraneEndedUploadsKept) + 6;
  for (int i = 0; i < whole; ++i) {
    std::snprintf(source, sizeof source, "127.0.3.%d", 2 + i);
    ASSERT_TRUE(FetchRange(port, source, path, "")) << source;
  }
  // Equality also catches the probes: if one of them counted as a pickup, the sum would go past
  // `whole`.
  ASSERT_TRUE(WaitFor([&] { return SentParcel()["pickupCount"] == whole; }))
      << SentParcel().dump(1);
  const Json uploads = Uploads();
  EXPECT_EQ(uploads.size(), kDovraneEndedUploadsKept);
  for (const Json& upload : uploads) {
    EXPECT_EQ(upload["statusName"], "complete");
    EXPECT_EQ(upload["uri"].get<std::string>().rfind("pickup://127.0.3.", 0), 0u) << upload;
  }
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
  EXPECT_TRUE(RapperReads(mSender / "transfers.rdf"));
}

TEST_F(ServeDeliveriesTest, ANeverPickedUpParcelSaysSo) {
  Send(MakeFiles("Box", {{"a.txt", 10}}), "box");
  const Json parcel = SentParcel();
  EXPECT_EQ(parcel["pickupCount"], 0);
  EXPECT_FALSE(parcel.contains("lastPickedUp"));
  EXPECT_NE(On(mSender, {"list"}).out.find("\n  not picked up yet\n"), std::string::npos);
}

TEST_F(ServeDeliveriesTest, ASubscriberHearsTheUploadsNotifications) {
  const Json sent = Send(MakeFiles("Box", {{"a.txt", 5000}}), "box");
  const pid_t serve = StartServe(mSender, "serve");
  std::string error;
  const int fd = DovraneConnectDaemon(mSender.string(), &error);
  ASSERT_GE(fd, 0) << error;
  std::mutex mutex;
  std::vector<DovraneJson> heard;
  std::atomic<bool> done{false};
  // The call stays in its loop to hand over events, so it gets a thread of its own; `heard` is
  // shared with the test and touched only under the mutex.
  std::thread subscriber([&] {
    DovraneCallDaemon(
        fd, {{"op", "subscribe"}},
        [&](const DovraneJson& event) {
          std::lock_guard<std::mutex> lock(mutex);
          heard.push_back(event);
        },
        &done);
  });
  const auto heardOne = [&](const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const DovraneJson& event : heard) {
      if (event.value("topic", "") == topic && event.value("direction", "") == "upload" &&
          event.value("uri", "").rfind("pickup://127.0.0.1/", 0) == 0) {
        return true;
      }
    }
    return false;
  };
  // The first event shows that the subscription stands. A pickup started earlier could send its
  // started notification before anyone listens.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !heard.empty();
  })) << "subscribed";
  const Outcome picked =
      On(Profile("recipient"), {"pickup", "--no-extract", sent["slip"].get<std::string>()});
  EXPECT_EQ(picked.status, 0) << picked.err;
  EXPECT_TRUE(WaitFor([&] { return heardOne("urn:network:transfer:status:complete"); }));
  // No wait is needed here: the start is announced before the completion that has just been heard.
  EXPECT_TRUE(heardOne("urn:network:transfer:status:started"));
  // Has to come before the join, since the flag is what ends the subscriber's call.
  done = true;
  subscriber.join();
  EXPECT_EQ(StopServe(serve, "serve").status, 0);
}

}  // namespace
