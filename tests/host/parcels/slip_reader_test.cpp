#include "host/parcels/dovraneSlipReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "appcore/metainf/amIMetaInfo.h"
#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amIMetaInfoService.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amMetaInfoVocabulary.h"
#include "appcore/metainf/amParcelDigestRecord.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/net/nsIURI.h"
#include "platform/net/nsNetCID.h"
#include "platform/xpcom/nsMemory.h"
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISimpleEnumerator.h"
#include "tests/host/slip_test_support.h"
#include "tests/platform/platform_fixture.h"

namespace {

using Status = DovraneSlipStatus;

std::string RawSlip(const TestSlipPointer& pointer) {
  return TestArmor(TestForm(11, TestPayload(pointer)));
}

std::string DeflatedSlip(const TestSlipPointer& pointer) {
  return TestArmor(TestForm(8, TestRawDeflate(TestPayload(pointer))));
}

// A slip whose lines are edited by `edit` (the begin marker is line 0).
std::string EditLines(const std::string& slip, const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t stop = slip.find("\r\n", start);
    lines.push_back(slip.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
    if (stop == std::string::npos) break;
    start = stop + 2;
  }
  edit(lines);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\r\n" : "") + lines[i];
  return joined;
}

TEST(SlipDecodeTest, RawAndDeflatedSlipsGiveTheSameRawForm) {
  const TestSlipPointer pointer = TestPointerWithEntries(12);
  const std::vector<std::uint8_t> expected = TestForm(11, TestPayload(pointer));
  for (const auto& [label, slip, deflated] :
       {std::tuple{"raw", RawSlip(pointer), false}, std::tuple{"deflated", DeflatedSlip(pointer), true}}) {
    SCOPED_TRACE(label);
    DovraneSlipForm form;
    const DovraneSlipResult result = DovraneDecodeSlip(slip, form);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(form.raw, expected);
    EXPECT_EQ(form.wasDeflated, deflated);
    EXPECT_EQ(form.type, "stub");
    EXPECT_EQ(form.entryCount, 12);
  }
}

TEST(SlipDecodeTest, ToleratesWhatMailAndTypingDoToASlip) {
  const TestSlipPointer pointer = TestPointerWithEntries(2);
  const std::vector<std::uint8_t> expected = TestForm(11, TestPayload(pointer));
  std::string lower = RawSlip(pointer);
  const std::size_t bodyStart = lower.find("\r\n") + 2;
  const std::size_t bodyEnd = lower.rfind("\r\n");
  for (std::size_t i = bodyStart; i < bodyEnd; ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"line feeds only", TestArmor(TestForm(11, TestPayload(pointer)), "\n")},
      {"text around the slip", "Hello, here is the parcel:\r\n\r\n" + RawSlip(pointer) + "\r\nBye\r\n"},
      {"blanks and trailing spaces", EditLines(RawSlip(pointer), [](auto& lines) {
         lines[1] = "  " + lines[1].substr(0, 10) + " " + lines[1].substr(10) + " \t";
         lines.insert(lines.begin() + 2, "");
       })},
      {"lower case", lower},
  };
  for (const auto& [label, slip] : cases) {
    SCOPED_TRACE(label);
    DovraneSlipForm form;
    const DovraneSlipResult result = DovraneDecodeSlip(slip, form);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(form.raw, expected);
  }
}

struct BadSlip {
  const char* label;
  std::string text;
  Status expected;
};

std::vector<BadSlip> BadSlips() {
  const TestSlipPointer good = TestPointerWithEntries(3);
  const std::string slip = RawSlip(good);
  const std::vector<std::uint8_t> payload = TestPayload(good);

  std::vector<BadSlip> cases;
  cases.push_back({"no begin marker", EditLines(slip, [](auto& l) { l.erase(l.begin()); }),
                   Status::kNoBeginMarker});
  cases.push_back({"no end marker", EditLines(slip, [](auto& l) { l.pop_back(); }), Status::kNoEndMarker});
  cases.push_back({"nothing at all", "", Status::kNoBeginMarker});
  cases.push_back({"two slips", slip + "\r\n" + slip, Status::kDoubledMarker});
  cases.push_back({"doubled end marker", slip + "\r\n[END AMBREL DOVRANE PICKUP SLIP]", Status::kDoubledMarker});
  cases.push_back({"markers swapped", EditLines(slip, [](auto& l) { std::swap(l.front(), l.back()); }),
                   Status::kMarkersOutOfOrder});
  cases.push_back({"punctuation in the body", EditLines(slip, [](auto& l) { l[2][5] = '!'; }), Status::kJunk});
  // The decoder would skip these silently; the reader must not.
  cases.push_back({"a digit one in the body", EditLines(slip, [](auto& l) { l[2][7] = '1'; }), Status::kJunk});
  cases.push_back({"a letter O in the body", EditLines(slip, [](auto& l) { l[1][0] = 'O'; }), Status::kJunk});
  cases.push_back({"a control byte in the body", EditLines(slip, [](auto& l) { l[1][3] = '\x1b'; }),
                   Status::kJunk});
  cases.push_back({"empty body", "[BEGIN AMBREL DOVRANE PICKUP SLIP]\r\n[END AMBREL DOVRANE PICKUP SLIP]",
                   Status::kEmptyBody});
  // 26 bytes are 42 symbols in lines of 41 and 1; without the last line 41
  // symbols are left, which no whole number of bytes encodes to.
  cases.push_back({"last line lost",
                   EditLines(TestArmor(std::vector<std::uint8_t>(26, 0x5A)),
                             [](auto& l) { l.erase(l.end() - 2); }),
                   Status::kTruncated});
  cases.push_back({"lines lost on a byte boundary",
                   EditLines(slip, [](auto& l) { l.erase(l.end() - 3, l.end() - 1); }),
                   Status::kLengthMismatch});
  cases.push_back({"shorter than the prefix", TestArmor({11, 0, 0}), Status::kTruncated});
  cases.push_back({"payload length too large", TestArmor(TestForm(11, payload, payload.size() + 1)),
                   Status::kLengthMismatch});
  cases.push_back({"payload length too small", TestArmor(TestForm(11, payload, payload.size() - 1)),
                   Status::kLengthMismatch});
  cases.push_back({"unknown format tag", TestArmor(TestForm(9, payload)), Status::kUnknownFormat});

  const std::vector<std::uint8_t> compressed = TestRawDeflate(payload);
  cases.push_back({"deflated length disagrees",
                   TestArmor(TestForm(8, compressed, compressed.size() + 4)), Status::kLengthMismatch});
  cases.push_back({"deflated body that is no deflate stream",
                   TestArmor(TestForm(8, std::vector<std::uint8_t>(40, 0xFF))), Status::kInflateFailed});
  cases.push_back({"deflated body cut short",
                   TestArmor(TestForm(8, std::vector<std::uint8_t>(compressed.begin(),
                                                                   compressed.begin() + compressed.size() / 2))),
                   Status::kInflateFailed});
  std::vector<std::uint8_t> padded = compressed;
  padded.insert(padded.end(), {1, 2, 3});
  cases.push_back({"bytes after the deflate stream", TestArmor(TestForm(8, padded)), Status::kTrailingData});
  // A few kilobytes that inflate to 5 MiB.
  cases.push_back({"deflate bomb",
                   TestArmor(TestForm(8, TestRawDeflate(std::vector<std::uint8_t>(5u << 20, 0)))),
                   Status::kInflateTooLarge});
  cases.push_back({"one byte past the inflation bound",
                   TestArmor(TestForm(8, TestRawDeflate(std::vector<std::uint8_t>(kDovraneSlipMaxPayload + 1, 0)))),
                   Status::kInflateTooLarge});
  // Exactly the bound inflates; the zeros then fail as a pointer.
  cases.push_back({"exactly the inflation bound",
                   TestArmor(TestForm(8, TestRawDeflate(std::vector<std::uint8_t>(kDovraneSlipMaxPayload, 0)))),
                   Status::kMalformed});

  const auto variant = [&good](const std::function<void(TestSlipPointer&)>& change) {
    TestSlipPointer pointer = good;
    change(pointer);
    return RawSlip(pointer);
  };
  cases.push_back({"entry count larger than the data",
                   variant([](TestSlipPointer& p) { p.countOverride = 4000; }), Status::kEntryCountTooLarge});
  cases.push_back({"entry count smaller than the data",
                   variant([](TestSlipPointer& p) { p.countOverride = 2; }), Status::kTrailingData});
  cases.push_back({"entry version 2", variant([](TestSlipPointer& p) { p.entries[1].version = 2; }),
                   Status::kMalformed});
  cases.push_back({"pointer version 2", variant([](TestSlipPointer& p) { p.version = 2; }), Status::kMalformed});
  cases.push_back({"no type", variant([](TestSlipPointer& p) { p.type.clear(); }), Status::kMalformed});
  cases.push_back({"no location", variant([](TestSlipPointer& p) { p.location.clear(); }), Status::kMalformed});
  // Texts end at their first zero byte.
  cases.push_back({"a type of zero bytes", variant([](TestSlipPointer& p) { p.type = std::string(4, '\0'); }),
                   Status::kMalformed});
  cases.push_back({"a location that starts with a zero byte",
                   variant([](TestSlipPointer& p) { p.location[0] = '\0'; }), Status::kMalformed});

  // An entry whose name length runs past the data.
  std::vector<std::uint8_t> longName = TestPayload(TestPointerWithEntries(1));
  const std::size_t nameLengthAt = longName.size() - (1 + 8 + 8 + 4 + 4 + 11 + 2);
  longName[nameLengthAt] = 0x7F;
  cases.push_back({"entry longer than the data", TestArmor(TestForm(11, longName)), Status::kTruncated});
  cases.push_back({"payload ends inside the location",
                   TestArmor(TestForm(11, std::vector<std::uint8_t>(payload.begin(), payload.begin() + 10))),
                   Status::kTruncated});
  cases.push_back({"text beyond the size bound", std::string(kDovraneSlipMaxText + 1, 'A'), Status::kTooLarge});
  cases.push_back({"one entry more than a slip may list",
                   DeflatedSlip(TestPointerWithEntries(kDovraneSlipMaxEntries + 1)), Status::kTooManyEntries});
  cases.push_back({"as many entries as the form holds", DeflatedSlip(TestPointerWithEntries(65535)),
                   Status::kTooManyEntries});
  return cases;
}

TEST(SlipDecodeTest, RefusesEveryKindOfBadSlipWithItsCodeAndOneLine) {
  for (const BadSlip& bad : BadSlips()) {
    SCOPED_TRACE(bad.label);
    DovraneSlipForm form;
    const DovraneSlipResult result = DovraneDecodeSlip(bad.text, form);
    EXPECT_EQ(result.status, bad.expected) << result.message;
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(result.message.find('\n'), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find('\r'), std::string::npos) << result.message;
    EXPECT_TRUE(form.raw.empty());
  }
}

TEST(SlipDecodeTest, ReadsASlipOfAsManyEntriesAsItMayList) {
  DovraneSlipForm form;
  const DovraneSlipResult result =
      DovraneDecodeSlip(DeflatedSlip(TestPointerWithEntries(kDovraneSlipMaxEntries)), form);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(form.entryCount, kDovraneSlipMaxEntries);

  DovraneSlipForm over;
  const DovraneSlipResult refused =
      DovraneDecodeSlip(DeflatedSlip(TestPointerWithEntries(kDovraneSlipMaxEntries + 1)), over);
  EXPECT_EQ(refused.message, "the slip lists " + std::to_string(kDovraneSlipMaxEntries + 1) +
                                 " entries; this program reads slips of at most " +
                                 std::to_string(kDovraneSlipMaxEntries));
}

TEST(SlipDecodeTest, NamesTheLineAndCharacterOfJunk) {
  const std::string slip = EditLines(RawSlip(TestPointerWithEntries(3)), [](auto& l) { l[2][5] = '\x07'; });
  DovraneSlipForm form;
  const DovraneSlipResult result = DovraneDecodeSlip(slip, form);
  EXPECT_EQ(result.status, Status::kJunk);
  EXPECT_EQ(result.message, "line 3: \\x07 is not a slip character");

  // Line numbers count the whole text, whatever stands before the slip.
  const std::string body = RawSlip(TestPointerWithEntries(3));
  struct Case {
    const char* label;
    std::string text;
    const char* message;  // null: on the line before the end marker
  };
  const std::size_t endLine =
      static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1;
  const std::string beforeEnd = "line " + std::to_string(endLine - 1) + ": '-' is not a slip character";
  const Case cases[] = {
      {"first body line", EditLines(body, [](auto& l) { l[1][0] = '!'; }),
       "line 2: '!' is not a slip character"},
      {"after a greeting", "Hi,\n\nhere it is:\n" + EditLines(body, [](auto& l) { l[1][0] = '!'; }),
       "line 5: '!' is not a slip character"},
      {"last body line, lines ending in LF", [&] {
         std::string lf;
         for (char c : EditLines(body, [](auto& l) { l[l.size() - 2] += "-"; })) {
           if (c != '\r') lf += c;
         }
         return lf;
       }(),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DovraneSlipForm edited;
    const DovraneSlipResult junk = DovraneDecodeSlip(c.text, edited);
    EXPECT_EQ(junk.status, Status::kJunk);
    EXPECT_EQ(junk.message, c.message ? std::string(c.message) : beforeEnd);
  }
}

// Loading needs the pointer class of the application library.
class SlipLoadTest : public PlatformTest {
 protected:
  void SetUp() override {
    mConfig.mComponentsDir = DOVRANE_COMPONENTS;
    PlatformTest::SetUp();
  }
};

TEST_F(SlipLoadTest, LoadsEveryEntryIntoAPointer) {
  TestSlipPointer expected = TestPointerWithEntries(3);
  expected.entries[1].name = "Grüße.txt";
  expected.entries[2].extra = "xyz";
  for (const auto& [label, slip] : {std::pair{"raw", RawSlip(expected)}, std::pair{"deflated", DeflatedSlip(expected)}}) {
    SCOPED_TRACE(label);
    nsCOMPtr<amIMetaInfoPointer> pointer;
    const DovraneSlipResult result = DovraneReadSlip(slip, getter_AddRefs(pointer));
    ASSERT_TRUE(result.ok()) << result.message;
    ASSERT_TRUE(pointer);
    nsCString type;
    EXPECT_EQ(pointer->GetType(type), NS_OK);
    EXPECT_EQ(type, "stub");
    nsCOMPtr<nsIURI> location;
    ASSERT_EQ(pointer->GetLocation(getter_AddRefs(location)), NS_OK);
    nsCString spec;
    location->GetSpec(spec);
    EXPECT_EQ(spec, expected.location);

    nsCOMPtr<nsISimpleEnumerator> entries;
    ASSERT_EQ(pointer->GetEntries(getter_AddRefs(entries)), NS_OK);
    for (const TestSlipEntry& want : expected.entries) {
      SCOPED_TRACE(want.name);
      nsCOMPtr<nsISupports> element;
      ASSERT_EQ(entries->GetNext(getter_AddRefs(element)), NS_OK);
      nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(element);
      ASSERT_TRUE(entry);
      nsCString name;
      PRUint32 size = 0;
      PRUint32 count = 0;
      PRTime modified = 0;
      PRTime expires = 0;
      entry->GetFilename(name);
      entry->GetFilesize(&size);
      entry->GetFilecount(&count);
      entry->GetModified(&modified);
      entry->GetExpires(&expires);
      EXPECT_EQ(name, want.name);
      EXPECT_EQ(size, want.size);
      EXPECT_EQ(count, want.count);
      EXPECT_EQ(modified, want.modified);
      EXPECT_EQ(expires, want.expires);
    }
    bool more = true;
    EXPECT_EQ(entries->HasMoreElements(&more), NS_OK);
    EXPECT_FALSE(more);
  }
}

TEST_F(SlipLoadTest, RefusesAPointerTypeNoClassReads) {
  TestSlipPointer pointer = TestPointerWithEntries(1);
  pointer.type = "tube";
  nsCOMPtr<amIMetaInfoPointer> loaded;
  const DovraneSlipResult result = DovraneReadSlip(RawSlip(pointer), getter_AddRefs(loaded));
  EXPECT_EQ(result.status, Status::kUnknownType);
  EXPECT_NE(result.message.find("\"tube\""), std::string::npos) << result.message;
  EXPECT_FALSE(loaded);
}

TEST_F(SlipLoadTest, ABadSlipNeverReachesThePointer) {
  nsCOMPtr<amIMetaInfoPointer> loaded;
  const DovraneSlipResult result =
      DovraneReadSlip("[BEGIN AMBREL DOVRANE PICKUP SLIP]\r\nAB\r\n[END AMBREL DOVRANE PICKUP SLIP]",
                      getter_AddRefs(loaded));
  EXPECT_EQ(result.status, Status::kTruncated);
  EXPECT_FALSE(loaded);
}

// The digests the entries of a slip's pointer carry, in entry order, read
// back through the entries' interface as the program reads them.
std::vector<std::pair<amParcelDigestFound, amParcelDigest>> DigestsOf(amIMetaInfoPointer* pointer) {
  std::vector<std::pair<amParcelDigestFound, amParcelDigest>> digests;
  nsCOMPtr<nsISimpleEnumerator> entries;
  EXPECT_EQ(pointer->GetEntries(getter_AddRefs(entries)), NS_OK);
  bool more = false;
  while (entries && NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    EXPECT_EQ(entries->GetNext(getter_AddRefs(element)), NS_OK);
    nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(element);
    if (!entry) break;
    nsCOMPtr<amIByteStreamBuffer> extra;
    EXPECT_EQ(entry->GetExtraData(getter_AddRefs(extra)), NS_OK);
    amParcelDigest digest{};
    const amParcelDigestFound found = amDecodeParcelDigestRecords(extra, digest);
    digests.emplace_back(found, digest);
  }
  return digests;
}

amParcelDigest DigestCounting(std::uint8_t first) {
  amParcelDigest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(first + 3 * i);
  return digest;
}

std::string RecordText(const amParcelDigest& digest) {
  const auto record = amEncodeParcelDigestRecord(digest);
  return std::string(record.begin(), record.end());
}

// The sender's whole way: a stub whose archive has a SHA-256 fingerprint,
// its pointer and slip; then the recipient's: the slip read back, loaded,
// and the digest taken out of the entry's extra data.
TEST_F(SlipLoadTest, TheArchiveDigestTravelsFromTheStubThroughTheSlip) {
  nsresult rv = NS_OK;
  nsCOMPtr<amIMetaInfoService> service = do_GetService(AM_METAINFOSERVICE_CID, &rv);
  ASSERT_TRUE(service) << NS_ErrorName(rv);
  struct Case {
    const char* what;
    std::string location;
    bool deflated;
  };
  const std::vector<Case> cases = {
      {"raw form", "pickup://s.example/P-abc/P.stub", false},
      {"deflated form", "pickup://s.example/" + std::string(120, 'f') + "/" + std::string(60, 'n') +
                            ".stub",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsCOMPtr<nsIURI> location = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
    ASSERT_TRUE(location);
    ASSERT_EQ(location->SetSpec(c.location), NS_OK);
    nsCOMPtr<amIMetaInfo> metaInfo;
    ASSERT_EQ(service->CreateMemoryMetaInfo(AM_VOCABULARY_URI("/parcel/stub?version=1"), location,
                                            "P", getter_AddRefs(metaInfo)),
              NS_OK);
    nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(metaInfo);
    ASSERT_TRUE(stub);
    nsCOMPtr<nsIURI> fileURL = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
    ASSERT_EQ(fileURL->SetSpec("file:///srv/archive/P-abc/P.parc"), NS_OK);
    const amParcelDigest digest = DigestCounting(7);
    ASSERT_EQ(stub->AddFile(u"P.parc", fileURL, 123456, 1000, 2000,
                            amFormatParcelFingerprint(digest), 42),
              NS_OK);
    // A second member of another kind of fingerprint goes without.
    ASSERT_EQ(stub->AddFile(u"notes.txt", fileURL, 5, 1000, 2000, "md5:abc", 1), NS_OK);

    nsCOMPtr<amIMetaInfoPointer> sent;
    ASSERT_EQ(metaInfo->GetPointer(getter_AddRefs(sent)), NS_OK);
    char* text = nullptr;
    ASSERT_EQ(sent->GetPickupSlip(&text), NS_OK);
    const std::string slip = text;
    NS_Free(text);

    DovraneSlipForm form;
    ASSERT_TRUE(DovraneDecodeSlip(slip, form).ok());
    EXPECT_EQ(form.wasDeflated, c.deflated);
    nsCOMPtr<amIMetaInfoPointer> received;
    const DovraneSlipResult result = DovraneReadSlip(slip, getter_AddRefs(received));
    ASSERT_TRUE(result.ok()) << result.message;
    const auto digests = DigestsOf(received);
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_EQ(digests[0].first, amParcelDigestFound::kDigest);
    EXPECT_EQ(digests[0].second, digest);
    EXPECT_EQ(digests[1].first, amParcelDigestFound::kNone);
  }
}

TEST_F(SlipLoadTest, ExtraDataOfOlderAndLaterSendersIsReadAsFarAsItIsKnown) {
  TestSlipPointer pointer = TestPointerWithEntries(4);
  // An older sender's slip carries no extra data at all; one of a later
  // program may put records of its own around the digest; a sender of
  // another kind may put anything there.
  pointer.entries[1].extra = std::string("\x7f\x03" "abc", 5) + RecordText(DigestCounting(1)) +
                             std::string("\x00\x00", 2);
  pointer.entries[2].extra = "xyz";
  pointer.entries[3].extra = RecordText(DigestCounting(2)).substr(0, 20);
  for (const auto& [label, slip] :
       {std::pair{"raw", RawSlip(pointer)}, std::pair{"deflated", DeflatedSlip(pointer)}}) {
    SCOPED_TRACE(label);
    nsCOMPtr<amIMetaInfoPointer> loaded;
    const DovraneSlipResult result = DovraneReadSlip(slip, getter_AddRefs(loaded));
    ASSERT_TRUE(result.ok()) << result.message;
    const auto digests = DigestsOf(loaded);
    ASSERT_EQ(digests.size(), 4u);
    EXPECT_EQ(digests[0].first, amParcelDigestFound::kNone);
    EXPECT_EQ(digests[1].first, amParcelDigestFound::kDigest);
    EXPECT_EQ(digests[1].second, DigestCounting(1));
    EXPECT_EQ(digests[2].first, amParcelDigestFound::kMalformed);
    EXPECT_EQ(digests[3].first, amParcelDigestFound::kMalformed);
  }
}

}  // namespace
