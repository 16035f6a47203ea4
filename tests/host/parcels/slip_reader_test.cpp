/*
 * Tests the reading of pickup slips, from armored text to a loaded pointer object. Builders write
 * a payload, wrap it in a tagged form and armor that into lines between two markers; editing
 * helpers then damage or reformat the text. DovraneDecodeSlip is tried without the platform and
 * yields the raw form, a status and perhaps a correction. The SlipLoadTest cases run on the
 * platform fixture, because DovraneReadSlip goes on to hand out a pointer object. Slips sealed
 * with a check record can have one wrong symbol found and corrected; slips without one get no
 * correction.
 */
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

// Tag 11 marks a form whose payload stands as it is; the decoder gives this same form back for a
// deflated slip too, which is why tests compare form.raw with it.
std::string RawSlip(const TestSlipPointer& pointer) {
  return TestArmor(TestForm(11, TestPayload(pointer)));
}

// Tag 8 marks a payload packed as a bare deflate stream. The length in the form's prefix then
// counts the compressed bytes and not the payload.
std::string DeflatedSlip(const TestSlipPointer& pointer) {
  return TestArmor(TestForm(8, TestRawDeflate(TestPayload(pointer))));
}

// A slip whose lines are edited by `edit` (the begin marker is line 0).
std::string EditLines(const std::string& slip, const std::function<void(std::vector<std::string>&)>& edit) {
  // Splits at CR LF alone, so a text with bare line feeds would come out as one line. Slips from
  // TestArmor have no line break after the end marker, hence lines.back() is that marker, and
  // callers rely on it when they index from the end.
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
  // The break goes in front of every line but the first, so an edit that changes nothing gives
  // back the very same text.
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\r\n" : "") + lines[i];
  return joined;
}

TEST(SlipDecodeTest, RawAndDeflatedSlipsGiveTheSameRawForm) {
  const TestSlipPointer pointer = TestPointerWithEntries(12);
  // Both spellings have to decode to this one form with tag 11; wasDeflated is what still tells
  // them apart.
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
  // The range runs from behind the first line break to the last one, so the body alone is lowered
  // and the markers keep their capitals. Lowering loses nothing, because the alphabet holds each
  // letter in one case.
  const std::size_t bodyStart = lower.find("\r\n") + 2;
  const std::size_t bodyEnd = lower.rfind("\r\n");
  for (std::size_t i = bodyStart; i < bodyEnd; ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"line feeds only", TestArmor(TestForm(11, TestPayload(pointer)), "\n")},
      {"text around the slip", "Hello, here is the parcel:\r\n\r\n" + RawSlip(pointer) + "\r\nBye\r\n"},
      {"blanks and trailing spaces", EditLines(RawSlip(pointer), [](auto& lines) {
         // One body line gets leading blanks, a blank inside and a trailing tab, and an empty line
         // follows it. None of these may count as a symbol.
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

// A damaged text with the one status it must be refused with. The label goes into the trace, as
// the text itself would tell little in a failure.
struct BadSlip {
  const char* label;
  std::string text;
  Status expected;
};

// Builds the refusal table, roughly in the order in which a reader meets the trouble: markers,
// body symbols, length prefix, inflation, then the fields of the pointer. The base slip carries no
// check record, so a wrong symbol here ends in kJunk; the mending tests below cover sealed slips,
// where the same damage may be corrected.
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
  // Takes the last two body lines and keeps the end marker. What is left still decodes to whole
  // bytes, so the length in the prefix is what shows the loss.
  cases.push_back({"lines lost on a byte boundary",
                   EditLines(slip, [](auto& l) { l.erase(l.end() - 3, l.end() - 1); }),
                   Status::kLengthMismatch});
  // Three bytes, where the prefix alone takes five: the tag and a length of four bytes.
  cases.push_back({"shorter than the prefix", TestArmor({11, 0, 0}), Status::kTruncated});
  // The third argument of TestForm replaces the length written in the prefix, while the payload
  // itself stays whole.
  cases.push_back({"payload length too large", TestArmor(TestForm(11, payload, payload.size() + 1)),
                   Status::kLengthMismatch});
  cases.push_back({"payload length too small", TestArmor(TestForm(11, payload, payload.size() - 1)),
                   Status::kLengthMismatch});
  cases.push_back({"unknown format tag", TestArmor(TestForm(9, payload)), Status::kUnknownFormat});

  const std::vector<std::uint8_t> compressed = TestRawDeflate(payload);
  cases.push_back({"deflated length disagrees",
                   TestArmor(TestForm(8, compressed, compressed.size() + 4)), Status::kLengthMismatch});
  // The lowest three bits of 0xFF announce a final block of type 3, which the deflate format
  // reserves, so inflation fails at the first byte.
  cases.push_back({"deflated body that is no deflate stream",
                   TestArmor(TestForm(8, std::vector<std::uint8_t>(40, 0xFF))), Status::kInflateFailed});
  // The prefix gives the length of the cut stream, so the length check passes and it is the
  // inflation that runs out of input before the final block ends.
  cases.push_back({"deflated body cut short",
                   TestArmor(TestForm(8, std::vector<std::uint8_t>(compressed.begin(),
                                                                   compressed.begin() + compressed.size() / 2))),
                   Status::kInflateFailed});
  // The prefix counts the three extra bytes as well. Lengths therefore agree, and the decoder must
  // notice that the stream ended before its input did.
  std::vector<std::uint8_t> padded = compressed;
  padded.insert(padded.end(), {1, 2, 3});
  cases.push_back({"bytes after the deflate stream", TestArmor(TestForm(8, padded)), Status::kTrailingData});
  // A few kilobytes that inflate to 5 MiB.
  cases.push_back({"deflate bomb",
                   TestArmor(TestForm(8, TestRawDeflate(std::vector<std::uint8_t>(5u << 20, 0)))),
                   Status::kInflateTooLarge});
  // Together with the next case this pins the bound to the byte: one more is refused while
  // inflating, the bound itself gets through to the parsing.
  cases.push_back({"one byte past the inflation bound",
                   TestArmor(TestForm(8, TestRawDeflate(std::vector<std::uint8_t>(kDovraneSlipMaxPayload + 1, 0)))),
                   Status::kInflateTooLarge});
  // Exactly the bound inflates; the zeros then fail as a pointer.
  cases.push_back({"exactly the inflation bound",
                   TestArmor(TestForm(8, TestRawDeflate(std::vector<std::uint8_t>(kDovraneSlipMaxPayload, 0)))),
                   Status::kMalformed});

  // Changes a copy of the good pointer and then builds payload, prefix and armor anew. The lengths
  // agree with the changed content, so a refusal has to come from reading the pointer's fields.
  const auto variant = [&good](const std::function<void(TestSlipPointer&)>& change) {
    TestSlipPointer pointer = good;
    change(pointer);
    return RawSlip(pointer);
  };
  // The count says 4000 while three entries follow; the status must name the count and not merely
  // the end of the data.
  cases.push_back({"entry count larger than the data",
                   variant([](TestSlipPointer& p) { p.countOverride = 4000; }), Status::kEntryCountTooLarge});
  // With a count of 2 the third entry is left over behind the pointer, which is refused and not
  // dropped in silence.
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
  // Counts back from the end of the payload: one byte of extra-data length, two times of 8 bytes,
  // two numbers of 4, a name of 11 bytes and the 2 bytes of its length. A test entry with another
  // name or with extra data needs another sum.
  const std::size_t nameLengthAt = longName.size() - (1 + 8 + 8 + 4 + 4 + 11 + 2);
  // Sets the first of the two length bytes. The name then claims at least 127 bytes, while 36
  // follow its length.
  longName[nameLengthAt] = 0x7F;
  cases.push_back({"entry longer than the data", TestArmor(TestForm(11, longName)), Status::kTruncated});
  // Version, type length, the four letters of the type and the location's length take 1 + 1 + 4 +
  // 2 = 8 bytes, so ten bytes end two into the location.
  cases.push_back({"payload ends inside the location",
                   TestArmor(TestForm(11, std::vector<std::uint8_t>(payload.begin(), payload.begin() + 10))),
                   Status::kTruncated});
  // The text has no marker either, so kTooLarge shows that the size is checked before the markers
  // are looked for.
  cases.push_back({"text beyond the size bound", std::string(kDovraneSlipMaxText + 1, 'A'), Status::kTooLarge});
  cases.push_back({"one entry more than a slip may list",
                   DeflatedSlip(TestPointerWithEntries(kDovraneSlipMaxEntries + 1)), Status::kTooManyEntries});
  // 65535 is the most a two-byte entry count can say. These entries are really there, so it is the
  // limit on entries that refuses them and not a lack of data.
  cases.push_back({"as many entries as the form holds", DeflatedSlip(TestPointerWithEntries(65535)),
                   Status::kTooManyEntries});
  return cases;
}

TEST(SlipDecodeTest, RefusesEveryKindOfBadSlipWithItsCodeAndOneLine) {
  for (const BadSlip& bad : BadSlips()) {
    SCOPED_TRACE(bad.label);
    DovraneSlipForm form;
    // Each refusal must also give one printable line of text and leave the form without raw bytes,
    // so that a caller who ignores the status finds nothing to go on with.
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
  // The end marker has no line break after it, so the breaks in the whole text plus one give its
  // line number. The last body line is the one before, whatever the number of entries makes of the
  // slip's length.
  const std::size_t endLine =
      static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1;
  const std::string beforeEnd = "line " + std::to_string(endLine - 1) + ": '-' is not a slip character";
  const Case cases[] = {
      {"first body line", EditLines(body, [](auto& l) { l[1][0] = '!'; }),
       "line 2: '!' is not a slip character"},
      {"after a greeting", "Hi,\n\nhere it is:\n" + EditLines(body, [](auto& l) { l[1][0] = '!'; }),
       "line 5: '!' is not a slip character"},
      {"last body line, lines ending in LF", [&] {
         // The CRs are dropped after the edit, because EditLines finds its lines by CR LF and
         // would see a single line otherwise.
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
  // The components folder is put into mConfig first, so that it stands there when the base SetUp
  // runs.
  void SetUp() override {
    mConfig.mComponentsDir = DOVRANE_COMPONENTS;
    PlatformTest::SetUp();
  }
};

TEST_F(SlipLoadTest, LoadsEveryEntryIntoAPointer) {
  TestSlipPointer expected = TestPointerWithEntries(3);
  // A name beyond ASCII shows that its length is counted in bytes and that the bytes arrive
  // unchanged. The extra data of the next entry is no valid record, and loading must not mind
  // that.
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
    // Walks the enumerator in step with the expected entries, so a changed order fails as well as
    // a missing entry. ASSERT guards the steps whose result is used next, and EXPECT the plain
    // values.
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
    // Starts as true, so that a call which returns NS_OK without setting it would fail the test.
    bool more = true;
    EXPECT_EQ(entries->HasMoreElements(&more), NS_OK);
    EXPECT_FALSE(more);
  }
}

// The type has the right length and the slip is well formed, so the refusal comes from looking for
// a class that reads it. The message has to name the type, and the caller's pointer must stay
// null.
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
  // Two symbols carry 10 bits, which is one whole byte and less than the prefix of five. The slip
  // has proper markers, so decoding does start, and its failure must come back from
  // DovraneReadSlip unchanged.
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
    // The result and the digest are kept as a pair, because the digest means something only when
    // the result is kDigest; otherwise callers compare the result alone.
    const amParcelDigestFound found = amDecodeParcelDigestRecords(extra, digest);
    digests.emplace_back(found, digest);
  }
  return digests;
}

// Makes a digest whose bytes go up by three: with first 7 they are 7, 10, 13 and so on, wrapping
// at 256. Digests made from two different values of first differ in every byte, so a mix-up
// between entries cannot pass.
amParcelDigest DigestCounting(std::uint8_t first) {
  amParcelDigest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(first + 3 * i);
  return digest;
}

// The record's bytes as a string, because the extra data of a test entry is one; the iterators
// keep zero bytes, which a C string would end at.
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
  // The sender picks the form by itself. The short location goes out raw, while the long runs of
  // one letter in the second compress well and bring out the deflated form, which the test then
  // checks through wasDeflated.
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
    // The fingerprint text made from the digest is all the stub is given. That the digest comes
    // back at the far end shows that GetPointer turned it into a record in the entry's extra data.
    ASSERT_EQ(stub->AddFile(u"P.parc", fileURL, 123456, 1000, 2000,
                            amFormatParcelFingerprint(digest), 42),
              NS_OK);
    // A second member of another kind of fingerprint goes without.
    ASSERT_EQ(stub->AddFile(u"notes.txt", fileURL, 5, 1000, 2000, "md5:abc", 1), NS_OK);

    nsCOMPtr<amIMetaInfoPointer> sent;
    ASSERT_EQ(metaInfo->GetPointer(getter_AddRefs(sent)), NS_OK);
    char* text = nullptr;
    ASSERT_EQ(sent->GetPickupSlip(&text), NS_OK);
    // The caller owns the text from GetPickupSlip, so it is copied into a string first and then
    // given back through NS_Free.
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
    // A fingerprint of another kind has to read as kNone and not as kMalformed, because the sender
    // wrote no digest record for it.
    EXPECT_EQ(digests[1].first, amParcelDigestFound::kNone);
  }
}

// Each row fills the first entry, while the other three entries stay the same, so a check record
// in front can be seen to leave the reading of its neighbours alone. Raw and deflated forms must
// give the same results.
TEST_F(SlipLoadTest, ExtraDataOfOlderAndLaterSendersIsReadAsFarAsItIsKnown) {
  // An older sender's slip carries no extra data at all; one of a later
  // program may put records of its own around the digest; a sender of
  // another kind may put anything there. The first entry is where the check
  // stands, and whatever else is there reads as in any other entry, with
  // the check in front of it or without.
  struct First {
    const char* label;
    std::string extra;
    bool sealed;  // the check record in front, as this program's senders write
    amParcelDigestFound digest;
  };
  const First firsts[] = {
      {"no extra data", "", false, amParcelDigestFound::kNone},
      {"a later record before the digest",
       std::string("\x7f\x03" "abc", 5) + RecordText(DigestCounting(3)), false,
       amParcelDigestFound::kDigest},
      {"bytes that are no records", "xyz", false, amParcelDigestFound::kMalformed},
      {"a later record and the digest behind the check",
       std::string("\x7f\x03" "abc", 5) + RecordText(DigestCounting(3)), true,
       amParcelDigestFound::kDigest},
      {"bytes that are no records behind the check", "xyz", true,
       amParcelDigestFound::kMalformed},
  };
  for (const First& first : firsts) {
    SCOPED_TRACE(first.label);
    TestSlipPointer pointer = TestPointerWithEntries(4);
    // The check record goes in empty and first; TestSealedSlip fills in its value once the whole
    // form is known.
    pointer.entries[0].extra = (first.sealed ? TestEmptyCheckRecord() : "") + first.extra;
    // An unknown record in front and two zero bytes behind must not hide the digest between them.
    // The explicit length 2 is needed, since the literal would otherwise end at its first zero.
    pointer.entries[1].extra = std::string("\x7f\x03" "abc", 5) + RecordText(DigestCounting(1)) +
                               std::string("\x00\x00", 2);
    pointer.entries[2].extra = "xyz";
    // Cut to 20 bytes, the record announces more data than follows it, which has to read as
    // malformed and not as absent.
    pointer.entries[3].extra = RecordText(DigestCounting(2)).substr(0, 20);
    const std::pair<const char*, std::string> slips[] = {
        {"raw", first.sealed ? TestSealedSlip(pointer, false) : RawSlip(pointer)},
        {"deflated", first.sealed ? TestSealedSlip(pointer, true) : DeflatedSlip(pointer)}};
    for (const auto& [label, slip] : slips) {
      SCOPED_TRACE(label);
      DovraneSlipForm form;
      const DovraneSlipResult decoded = DovraneDecodeSlip(slip, form);
      ASSERT_TRUE(decoded.ok()) << decoded.message;
      EXPECT_FALSE(decoded.correction);
      // Bytes that are no records may follow the check and it still holds, because it covers the
      // form as bytes and does not depend on what they mean.
      EXPECT_EQ(form.check, first.sealed ? DovraneSlipCheck::kHolds : DovraneSlipCheck::kNone);
      nsCOMPtr<amIMetaInfoPointer> loaded;
      const DovraneSlipResult result = DovraneReadSlip(slip, getter_AddRefs(loaded));
      ASSERT_TRUE(result.ok()) << result.message;
      const auto digests = DigestsOf(loaded);
      ASSERT_EQ(digests.size(), 4u);
      EXPECT_EQ(digests[0].first, first.digest);
      if (first.digest == amParcelDigestFound::kDigest) {
        EXPECT_EQ(digests[0].second, DigestCounting(3));
      }
      EXPECT_EQ(digests[1].first, amParcelDigestFound::kDigest);
      EXPECT_EQ(digests[1].second, DigestCounting(1));
      EXPECT_EQ(digests[2].first, amParcelDigestFound::kMalformed);
      EXPECT_EQ(digests[3].first, amParcelDigestFound::kMalformed);
    }
  }
}

// --- Slips as mail and chat hand them on, and mistyped ones ----------------

// A pointer as this program's sender writes it: the check record in front
// of the archive's digest in the first entry's extra data.
TestSlipPointer SealedPointer(std::size_t entries) {
  // The long location with letters of both cases and digits gives the body several lines and puts
  // the symbols changed by the tests below inside plain text, where the payload keeps its
  // structure and the check has to notice the change.
  TestSlipPointer pointer = TestPointerWithEntries(entries);
  pointer.location = "pickup://v2.abcdefghijkmnpqrstuvwxyz23456789abcdefghijkmnp.example/"
                     "AbCdEfGhIjKlMnOpQrStUv/Holiday 2026.stub";
  pointer.entries[0].extra = TestEmptyCheckRecord() + RecordText(DigestCounting(9));
  return pointer;
}

// The form a sealed slip must decode to, deflated or not. Sealing has to be the last step, since
// the check is worked out over the finished form and then written into its place there.
std::vector<std::uint8_t> SealedRaw(const TestSlipPointer& pointer) {
  std::vector<std::uint8_t> raw = TestForm(11, TestPayload(pointer));
  TestSealRawForm(raw);
  return raw;
}

// Borrows the splitting of EditLines by copying its lines out from the edit; the text joined again
// afterwards is thrown away.
std::vector<std::string> Lines(const std::string& slip) {
  std::vector<std::string> lines;
  EditLines(slip, [&lines](std::vector<std::string>& all) { lines = all; });
  return lines;
}

std::string Joined(const std::vector<std::string>& lines, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? separator : "") + lines[i];
  return text;
}

// Every line (or only the body's) quoted with `prefix`, as a reply quotes.
std::string Quoted(const std::string& slip, const std::string& prefix, bool bodyOnly = false) {
  return EditLines(slip, [&prefix, bodyOnly](std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The first and last lines are taken for the markers. Markers that were wrapped before are
      // several lines by now, and then bodyOnly would quote parts of them too.
      const bool marker = i == 0 || i + 1 == lines.size();
      if (!bodyOnly || !marker) lines[i] = prefix + lines[i];
    }
  });
}

// The marker lines wrapped at word breaks to lines of at most `width`.
std::string WrappedMarkers(const std::string& slip, std::size_t width) {
  return EditLines(slip, [width](std::vector<std::string>& lines) {
    for (std::size_t i : {std::size_t{0}, lines.size() - 1}) {
      std::string wrapped;
      std::string line;
      std::size_t start = 0;
      const std::string& marker = lines[i];
      while (start <= marker.size()) {
        // Without a further blank, find gives npos and min turns it into the marker's end; start
        // then moves one past the size, which ends the loop after the last word.
        const std::size_t stop = std::min(marker.find(' ', start), marker.size());
        const std::string word = marker.substr(start, stop - start);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
          wrapped += line + "\r\n";
          line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = stop + 1;
      }
      // Holds line breaks inside one element. Once joined, they are ordinary lines, so a later
      // Quoted puts its prefix before each wrapped piece as well.
      lines[i] = wrapped + line;
    }
  });
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Goes on behind the text just put in, so a replacement that contains the pattern is not
  // replaced again. The pattern must not be empty, or the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Spaces of the markers as non-breaking ones, and one inside each body line.
std::string NonBreaking(const std::string& slip, const std::string& space) {
  return EditLines(slip, [&space](std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 0 || i + 1 == lines.size()) {
        lines[i] = Replaced(lines[i], " ", space);
      } else {
        // A last line shorter than nine symbols gets the space at its end, as inserting past the
        // size would throw.
        lines[i].insert(std::min<std::size_t>(lines[i].size(), 9), space);
      }
    }
  });
}

// One of the invisible characters after every seventh character (never
// between a carriage return and its line feed).
std::string WithInvisibles(const std::string& slip) {
  const char* invisibles[] = {"\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x81\xA0",
                              "\xEF\xBB\xBF"};
  std::string text;
  std::size_t next = 0;
  for (std::size_t i = 0; i < slip.size(); ++i) {
    text += slip[i];
    // Positions 3, 10, 17 and so on, the five characters taken in turn. The first falls inside the
    // word BEGIN, so finding the markers has to cope with them just as the body does.
    if (i % 7 == 3 && slip[i] != '\r') text += invisibles[next++ % 5];
  }
  return text;
}

// The markers' letters in another case: all lower, or every other one.
std::string MarkerCase(const std::string& slip, bool alternate) {
  return EditLines(slip, [alternate](std::vector<std::string>& lines) {
    for (std::size_t i : {std::size_t{0}, lines.size() - 1}) {
      for (std::size_t c = 0; c < lines[i].size(); ++c) {
        // The alternate form lowers every second column, beginning with the bracket, which has no
        // case. Each word then holds letters of both cases, which a reader that tries all upper
        // and all lower would miss.
        if (!alternate || c % 2 == 0) {
          lines[i][c] = static_cast<char>(std::tolower(static_cast<unsigned char>(lines[i][c])));
        }
      }
    }
  });
}

std::string LowerBody(const std::string& slip) {
  return EditLines(slip, [](std::vector<std::string>& lines) {
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      for (char& c : lines[i]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  });
}

TEST(SlipTransformTest, WhatMailAndChatDoToASlipReadsBackToTheSamePointer) {
  using Transform = std::function<std::string(const std::string&)>;
  // Each row rewrites a good sealed slip in a way that loses none of its symbols, so the reader
  // must get the same bytes back with the check holding. The later rows combine several changes,
  // where the order matters: wrapping comes before quoting, and the change to bare line feeds
  // comes last because the helpers split at CR LF.
  const std::vector<std::pair<const char*, Transform>> transforms = {
      {"quoted once", [](const std::string& s) { return Quoted(s, "> "); }},
      {"quoted at depth 3", [](const std::string& s) { return Quoted(s, "> > > "); }},
      {"quoted without spaces", [](const std::string& s) { return Quoted(s, ">>"); }},
      {"quoted as \">> \"", [](const std::string& s) { return Quoted(s, ">> "); }},
      {"only the body quoted", [](const std::string& s) { return Quoted(s, "> ", true); }},
      {"joined onto one line", [](const std::string& s) { return Joined(Lines(s), " "); }},
      {"joined, in a sentence",
       [](const std::string& s) { return "Here it is: " + Joined(Lines(s), " ") + " - see you!"; }},
      {"markers wrapped at 20 columns", [](const std::string& s) { return WrappedMarkers(s, 20); }},
      {"markers wrapped at 8 columns", [](const std::string& s) { return WrappedMarkers(s, 8); }},
      {"no-break spaces", [](const std::string& s) { return NonBreaking(s, "\xC2\xA0"); }},
      {"narrow no-break spaces", [](const std::string& s) { return NonBreaking(s, "\xE2\x80\xAF"); }},
      {"invisible characters everywhere", [](const std::string& s) { return WithInvisibles(s); }},
      {"markers in lower case", [](const std::string& s) { return MarkerCase(s, false); }},
      {"markers in mixed case", [](const std::string& s) { return MarkerCase(s, true); }},
      {"quoted at depth 2 with no-break spaces",
       [](const std::string& s) { return Quoted(NonBreaking(s, "\xC2\xA0"), "> > "); }},
      {"joined onto one line in lower case",
       [](const std::string& s) { return Joined(Lines(MarkerCase(LowerBody(s), false)), " "); }},
      {"wrapped, quoted and full of invisible characters",
       [](const std::string& s) { return WithInvisibles(Quoted(WrappedMarkers(s, 12), ">")); }},
      {"body quoted, markers in mixed case, line feeds only",
       [](const std::string& s) { return Replaced(Quoted(MarkerCase(s, true), "> ", true), "\r\n", "\n"); }},
  };
  const TestSlipPointer pointer = SealedPointer(3);
  const std::vector<std::uint8_t> expected = SealedRaw(pointer);
  for (const bool deflated : {false, true}) {
    const std::string slip = TestSealedSlip(pointer, deflated);
    for (const auto& [label, transform] : transforms) {
      SCOPED_TRACE(std::string(label) + (deflated ? ", deflated" : ", raw"));
      const std::string text = transform(slip);
      // A transform that changed nothing would pass without testing anything.
      ASSERT_NE(text, slip);
      DovraneSlipForm form;
      const DovraneSlipResult result = DovraneDecodeSlip(text, form);
      ASSERT_TRUE(result.ok()) << result.message << "\n" << text;
      EXPECT_EQ(form.raw, expected);
      EXPECT_EQ(form.wasDeflated, deflated);
      EXPECT_EQ(form.check, DovraneSlipCheck::kHolds);
      // No symbol was wrong, so a correction here would mean that the layout was taken for damage.
      // The message is streamed just when the expectation fails, which is when the correction
      // exists.
      EXPECT_FALSE(result.correction) << result.correction->message;
    }
  }
}

// These slips carry a check and are refused all the same. The first two gain a character that was
// not there, so putting a symbol in its place would shift all that follow; the third has two
// foreign characters, and one is the most that gets corrected.
TEST(SlipTransformTest, WhatStillIsNoSlipCharacterIsRefused) {
  const std::string slip = TestSealedSlip(SealedPointer(1), false);
  const std::vector<std::pair<const char*, std::string>> cases = {
      // Quoting only before a line's first character.
      {"a '>' inside a body line", EditLines(slip, [](auto& l) { l[2].insert(5, ">"); })},
      {"an accented letter", EditLines(slip, [](auto& l) { l[2].insert(5, "\xC3\xA9"); })},
      {"two marks", EditLines(slip, [](auto& l) { l[2].insert(5, "-"); l[3].insert(2, "-"); })},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    DovraneSlipForm form;
    const DovraneSlipResult result = DovraneDecodeSlip(text, form);
    EXPECT_EQ(result.status, Status::kJunk) << result.message;
    EXPECT_TRUE(form.raw.empty());
  }
}

// Where body symbol `index` of a slip as TestArmor writes it stands: its
// line (the begin marker is line 1) and column.
std::pair<std::size_t, std::size_t> PlaceOf(std::size_t index) { return {2 + index / 41, 1 + index % 41}; }

// Overwrites one symbol in place, so the count and the layout stay as they were. The index must
// lie below BodySymbols, and the slip must still have the line layout of TestArmor: edits that
// insert characters come afterwards.
std::string WithSymbol(const std::string& slip, std::size_t index, char symbol) {
  return EditLines(slip, [index, symbol](auto& l) { l[1 + index / 41][index % 41] = symbol; });
}

char SymbolAt(const std::string& slip, std::size_t index) { return Lines(slip)[1 + index / 41][index % 41]; }

// Another symbol for the one there: its highest bit flipped, which no
// encoding leaves unused.
char Mistyped(char symbol) {
  const std::string_view alphabet = "ABCDEFGHIJKMNPQRSTUVWXYZ23456789";
  return alphabet[alphabet.find(symbol) ^ 16];
}

// Counts the characters between the markers, which are as many as the symbols while nothing has
// been inserted.
std::size_t BodySymbols(const std::string& slip) {
  std::size_t count = 0;
  const std::vector<std::string> lines = Lines(slip);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) count += lines[i].size();
  return count;
}

TEST(SlipMendTest, OneWrongCharacterIsFoundNamedAndMended) {
  const TestSlipPointer pointer = SealedPointer(2);
  const std::vector<std::uint8_t> expected = SealedRaw(pointer);
  for (const bool deflated : {false, true}) {
    const std::string slip = TestSealedSlip(pointer, deflated);
    const std::size_t symbols = BodySymbols(slip);
    // The places run over the whole body, the prefix included: with the tag or the length wrong
    // the form cannot even be parsed as it stands, and the mending must work from there too. A
    // typed character outside the alphabet is known to be wrong at once, yet it is corrected in
    // the same way.
    struct Case {
      std::string label;
      std::size_t index;
      char typed;  // 0: a mistyped symbol
    };
    std::vector<Case> cases = {
        {"the format tag", 0, 0},
        {"the payload length", 4, 0},
        {"inside the location", 30, 0},
        {"on the second line", 41 + 17, 0},
        {"a third into the body", symbols / 3, 0},
        {"well into the body", symbols * 2 / 3, 0},
        {"near the end", symbols - 12, 0},
        {"a digit zero typed for a letter", symbols / 2, '0'},
        {"a digit one", 10, '1'},
        {"a lower-case l", 50, 'l'},
        {"a punctuation mark", symbols / 4, '#'},
    };
    // The end of a raw form holds the last entry's extra-data length.
    if (!deflated) cases.push_back({"the last symbol", symbols - 1, 0});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label + (deflated ? ", deflated" : ", raw"));
      const char right = SymbolAt(slip, c.index);
      const char wrong = c.typed ? c.typed : Mistyped(right);
      const std::string damaged = WithSymbol(slip, c.index, wrong);
      DovraneSlipForm form;
      const DovraneSlipResult result = DovraneDecodeSlip(damaged, form);
      ASSERT_TRUE(result.ok()) << result.message;
      // Getting a readable form is not enough, it has to be the sender's bytes; another symbol
      // that happened to parse would fail here.
      EXPECT_EQ(form.raw, expected);
      EXPECT_EQ(form.check, DovraneSlipCheck::kHolds);
      ASSERT_TRUE(result.correction);
      const auto [line, column] = PlaceOf(c.index);
      EXPECT_EQ(result.correction->line, line);
      EXPECT_EQ(result.correction->column, column);
      EXPECT_EQ(result.correction->expected, right);
      // The found character is given as quoted text and the expected one as a bare symbol. What
      // was typed can be anything, while the correction comes out of the alphabet.
      EXPECT_EQ(result.correction->found, std::string("'") + wrong + "'");
      EXPECT_EQ(result.correction->message,
                "this slip is damaged or mistyped: on line " + std::to_string(line) + ", column " +
                    std::to_string(column) + ", '" + wrong + "' should be '" + right +
                    "'; it is read with that corrected");
    }
  }
}

TEST(SlipMendTest, AMendedSlipIsNamedInTheTextAsTheUserHasIt) {
  // Quoted and with an invisible character before the wrong one: the
  // column counts what an editor shows.
  const TestSlipPointer pointer = SealedPointer(1);
  const std::string slip = TestSealedSlip(pointer, false);
  const char right = SymbolAt(slip, 45);
  // The symbol has to be changed before the invisible character goes in, as WithSymbol counts
  // bytes along the line.
  std::string damaged = WithSymbol(slip, 45, Mistyped(right));
  damaged = EditLines(damaged, [](auto& l) { l[2].insert(2, "\xE2\x80\x8B"); });
  damaged = "Hi,\r\n\r\n" + Quoted(damaged, "> ");
  DovraneSlipForm form;
  const DovraneSlipResult result = DovraneDecodeSlip(damaged, form);
  ASSERT_TRUE(result.ok()) << result.message;
  ASSERT_TRUE(result.correction);
  EXPECT_EQ(result.correction->line, 5u);
  EXPECT_EQ(result.correction->column, 2u + 5u);
  EXPECT_EQ(form.raw, SealedRaw(pointer));
}

TEST(SlipMendTest, TwoWrongCharactersAreDamageAndNeverACorrection) {
  const TestSlipPointer pointer = SealedPointer(2);
  for (const bool deflated : {false, true}) {
    const std::string slip = TestSealedSlip(pointer, deflated);
    const std::size_t symbols = BodySymbols(slip);
    // The pairs are two neighbours, one in the length prefix with one in the middle, two far
    // apart, and 45 with 86, which stand in the same column of two successive lines.
    const std::pair<std::size_t, std::size_t> pairs[] = {
        {30, 31}, {7, symbols / 2}, {symbols / 3, symbols - 20}, {45, 86}};
    for (const auto& [first, second] : pairs) {
      SCOPED_TRACE(std::to_string(first) + " and " + std::to_string(second) +
                   (deflated ? ", deflated" : ", raw"));
      const std::string damaged =
          WithSymbol(WithSymbol(slip, first, Mistyped(SymbolAt(slip, first))), second,
                     Mistyped(SymbolAt(slip, second)));
      DovraneSlipForm form;
      const DovraneSlipResult result = DovraneDecodeSlip(damaged, form);
      // No single status is asked for, because damage in different places can fail in different
      // ways. What has to hold each time is the refusal, the common start of the message and the
      // lack of a correction, which would present a wrong slip as mended.
      EXPECT_FALSE(result.ok());
      EXPECT_FALSE(result.correction);
      // rfind with position 0 can match just at the start, so this asks whether the message begins
      // with the phrase.
      EXPECT_EQ(result.message.rfind("this slip is damaged or mistyped", 0), 0u) << result.message;
      EXPECT_EQ(result.message.find('\n'), std::string::npos);
      EXPECT_TRUE(form.raw.empty());
    }
  }
}

// The bit of the raw form (tag 11) that makes the check record's tag 2 a 0.
std::size_t CheckTagBit(const TestSlipPointer& pointer) {
  const std::size_t extra = 5 + 1 + 1 + pointer.type.size() + 2 + pointer.location.size() + 2 +
                            pointer.header.size() + 2 + 1 + 2 + pointer.entries[0].name.size() +
                            4 + 4 + 8 + 8 + 1;
  return extra * 8 + 6;
}

// The slip with bit `bit` of its bytes flipped, in the symbol that holds it.
std::string WithBitFlipped(const std::string& slip, std::size_t bit) {
  // Five bits go into a symbol, the highest first. Bit 22, say, lies in symbol 4 at place 2, where
  // the mask is 16 >> 2 = 4.
  const std::string_view alphabet = "ABCDEFGHIJKMNPQRSTUVWXYZ23456789";
  const std::size_t index = bit / 5;
  const char flipped = alphabet[alphabet.find(SymbolAt(slip, index)) ^ (16u >> (bit % 5))];
  return WithSymbol(slip, index, flipped);
}

TEST(SlipMendTest, ACheckWhoseTagWasChangedIsMendedOrTheSlipRefused) {
  // The tag alone changed: the record is no check then, and the slip would
  // read as one of an older sender; the search finds the check again.
  const TestSlipPointer pointer = SealedPointer(1);
  const std::string slip = TestSealedSlip(pointer, false);
  // Makes sure that the sum in CheckTagBit really lands on the tag; a wrong offset would damage
  // some other byte, and the rest would pass as an ordinary correction.
  ASSERT_EQ(SealedRaw(pointer)[CheckTagBit(pointer) / 8], 0x02);
  const std::string renamed = WithBitFlipped(slip, CheckTagBit(pointer));
  DovraneSlipForm form;
  DovraneSlipResult result = DovraneDecodeSlip(renamed, form);
  ASSERT_TRUE(result.ok()) << result.message;
  ASSERT_TRUE(result.correction);
  EXPECT_EQ(form.raw, SealedRaw(pointer));

  // And one more change elsewhere, which no check would then tell: refused,
  // not read as a slip without its check.
  const std::string twice = WithSymbol(renamed, 30, Mistyped(SymbolAt(renamed, 30)));
  result = DovraneDecodeSlip(twice, form);
  EXPECT_EQ(result.status, Status::kCheckMismatch) << result.message;
  EXPECT_EQ(result.message.rfind("this slip is damaged or mistyped", 0), 0u) << result.message;
  // The form still held the raw bytes of the decode above, so finding it empty shows that a failed
  // decode clears what an earlier one left.
  EXPECT_TRUE(form.raw.empty());
}

TEST(SlipMendTest, ASlipWithoutTheCheckReadsAsBeforeAndIsNeverMended) {
  // A slip of an older sender: nothing tells a changed symbol from the one
  // written, so it is read as it stands, without a guess.
  TestSlipPointer pointer = SealedPointer(2);
  // Replaces the extra data, and with it the check record, by the digest record alone.
  pointer.entries[0].extra = RecordText(DigestCounting(9));
  const std::string slip = RawSlip(pointer);
  DovraneSlipForm form;
  DovraneSlipResult result = DovraneDecodeSlip(slip, form);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(form.check, DovraneSlipCheck::kNone);
  EXPECT_EQ(form.raw, TestForm(11, TestPayload(pointer)));
  EXPECT_FALSE(result.correction);

  // Symbol 40 begins at bit 200, the top of byte 25, which is a letter of the location. The form
  // keeps its structure and reads with one wrong byte in that text; the result must say through
  // kNone that nothing vouched for it.
  const std::string changed = WithSymbol(slip, 40, Mistyped(SymbolAt(slip, 40)));
  result = DovraneDecodeSlip(changed, form);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(form.check, DovraneSlipCheck::kNone);
  EXPECT_FALSE(result.correction);
}

TEST(SlipMendTest, ABodyBeyondTheSearchBoundIsDamageWithoutASearch) {
  // Sixty entries in the raw form, where each adds to the body in full. Should the bound be
  // raised, the ASSERT below fails and more entries are needed, as otherwise the damaged slip
  // would simply be mended.
  TestSlipPointer pointer = SealedPointer(60);
  const std::string slip = TestSealedSlip(pointer, false);
  ASSERT_GT(BodySymbols(slip), kDovraneSlipMaxMendedSymbols);
  DovraneSlipForm form;
  ASSERT_TRUE(DovraneDecodeSlip(slip, form).ok());
  // The bound limits the search for a wrong symbol and not the check itself, which is still
  // compared on a body of this size.
  EXPECT_EQ(form.check, DovraneSlipCheck::kHolds);
  // Symbol 100 lies within the location, so the form parses and the mismatch of the check is the
  // sole sign of damage. One wrong symbol would be mended in a shorter slip; here the message
  // sends the user back to the sender.
  const std::string damaged = WithSymbol(slip, 100, Mistyped(SymbolAt(slip, 100)));
  const DovraneSlipResult result = DovraneDecodeSlip(damaged, form);
  EXPECT_EQ(result.status, Status::kCheckMismatch);
  EXPECT_EQ(result.message,
            "this slip is damaged or mistyped: what it says does not match the check it carries; "
            "ask its sender for the slip again");
}

}  // namespace
