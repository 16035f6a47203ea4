/*
 * Exercises the pointer object that turns a stub's location and member list into a length-prefixed
 * binary form and a text pickup slip, and reads such a form back. Pointers come either from a
 * bound stub through GetPointer or from hand-built bytes through Load. What they hold is then read
 * by enumeration, through GetRawForm, or by decoding the slip to bytes. The fixture's helpers copy
 * results into plain values, so that a whole pointer can be compared in one expectation. Later
 * tests save slips to disk and force write failures, to pin down what remains in the folder.
 */
#include "appcore/metainf/amStubMetaInfoPointer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amIStubMetaInfo.h"
#include "appcore/metainf/amIMetaInfoStorage.h"
#include "appcore/metainf/amParcelDigestRecord.h"
#include "platform/fs/nsAtomicFile.h"
#include "platform/io/nsIFile.h"
#include "tests/metainf/metainf_test_support.h"
#include "tests/metainf/sealed_form_test_support.h"

namespace {

// 50 bytes, so that one member named report.pdf gives the estimate 125.
constexpr const char* kLocation50 = "file:///home/sender/parcels/2024-05-01/report.stub";

// Window bits of -15 make zlib expect bare deflate data with no zlib header or checksum, which is
// why callers first skip the form's own 5-byte prefix. One inflate call with Z_FINISH must reach
// the end of the stream, so the output has to fit the 1 MiB buffer. The largest form here, in the
// 1000-entry test, is about 40 KB raw. Z_STREAM_END also shows that the deflated data was not cut
// short.
std::vector<PRUint8> Inflate(const PRUint8* bytes, std::size_t length) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  std::vector<PRUint8> out(1 << 20);
  stream.next_in = const_cast<PRUint8*>(bytes);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// A detached copy of one entry, holding no reference to the pointer it was read from. mHasExtra is
// kept apart from mExtra because a missing buffer and a buffer of no bytes would otherwise look
// alike.
struct ReadEntry {
  std::string mName;
  PRUint32 mSize = 0;
  PRUint32 mCount = 0;
  PRTime mModified = 0;
  PRTime mExpires = 0;
  std::vector<PRUint8> mExtra;
  bool mHasExtra = false;

  // Compares every field, mHasExtra included, so a vector of these can be checked in one EXPECT_EQ
  // for order, count and content.
  bool operator==(const ReadEntry&) const = default;
};

// Helpers that return a value use EXPECT and not ASSERT, since gtest's ASSERT macros return
// without a value and so compile only in void functions. A failure inside them is recorded and the
// helper runs on.
class StubPointerTest : public MetaInfoTest {
 protected:
  nsCOMPtr<amIMetaInfoPointer> NewPointer() {
    nsresult rv = NS_OK;
    nsCOMPtr<amIMetaInfoPointer> pointer = do_CreateInstance(AM_STUBMETAINFOPOINTER_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return pointer;
  }

  nsCOMPtr<amIMetaInfoPointer> Loaded(const std::vector<PRUint8>& form) {
    nsCOMPtr<amIMetaInfoPointer> pointer = NewPointer();
    EXPECT_EQ(pointer->Load(Buffer(form)), NS_OK);
    return pointer;
  }

  // GetEntries hands back the pointer itself as the enumerator and restarts its walk, so calling
  // this moves the pointer's own cursor to the end. Don't call it in the middle of a walk that a
  // test is still using.
  static std::vector<ReadEntry> Entries(amIMetaInfoPointer* pointer) {
    std::vector<ReadEntry> entries;
    nsCOMPtr<nsISimpleEnumerator> walk;
    EXPECT_EQ(pointer->GetEntries(getter_AddRefs(walk)), NS_OK);
    bool more = false;
    while (NS_SUCCEEDED(walk->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      EXPECT_EQ(walk->GetNext(getter_AddRefs(next)), NS_OK);
      nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(next);
      // An element of another kind ends the reading, and the shorter list then shows up in the
      // caller's count or comparison.
      if (!entry) break;
      ReadEntry read;
      entry->GetFilename(read.mName);
      entry->GetFilesize(&read.mSize);
      entry->GetFilecount(&read.mCount);
      entry->GetModified(&read.mModified);
      entry->GetExpires(&read.mExpires);
      nsCOMPtr<amIByteStreamBuffer> extra;
      entry->GetExtraData(getter_AddRefs(extra));
      if (extra) {
        read.mHasExtra = true;
        PRUint32 length = 0;
        PRUint8* bytes = nullptr;
        extra->GetLength(&length);
        extra->GetBuffer(&bytes);
        // Copies the bytes, so the result doesn't depend on how long the buffer object lives.
        read.mExtra.assign(bytes, bytes + length);
      }
      entries.push_back(read);
    }
    return entries;
  }

  // The caller owns the returned C string and releases it with NS_Free. When encoding fails the
  // pointer stays null, and the test for null is needed because a std::string can't be built from
  // one. Such a failure therefore reads as an empty string, while `expected` pins the error code.
  static std::string Slip(amIMetaInfoPointer* pointer, nsresult expected = NS_OK) {
    char* slip = nullptr;
    EXPECT_EQ(pointer->GetPickupSlip(&slip), expected);
    std::string text = slip ? slip : "";
    NS_Free(slip);
    return text;
  }

  static std::string Location(amIMetaInfoPointer* pointer) {
    nsCOMPtr<nsIURI> url;
    EXPECT_EQ(pointer->GetLocation(getter_AddRefs(url)), NS_OK);
    nsCString spec;
    if (url) url->GetSpec(spec);
    return spec;
  }
};

TEST_F(StubPointerTest, NewPointerIsAnEmptyStubPointer) {
  nsCOMPtr<amIMetaInfoPointer> pointer = NewPointer();
  nsCString type;
  // Starts at 7 so that a getter which returned NS_OK without writing its result would be noticed.
  PRUint32 count = 7;
  nsCOMPtr<amIByteStreamBuffer> header;
  EXPECT_EQ(pointer->GetType(type), NS_OK);
  EXPECT_EQ(type, "stub");
  EXPECT_EQ(pointer->GetEntryCount(&count), NS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(pointer->GetHeaderData(getter_AddRefs(header)), NS_OK);
  EXPECT_FALSE(header);
  EXPECT_EQ(pointer->GetEntryCount(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(pointer->GetPickupSlip(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(pointer->Load(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(pointer->SavePickupSlip(nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(pointer->GetEntries(getter_AddRefs(walk)), NS_OK);
  nsCOMPtr<nsISupports> next;
  // Walking past the end is no error: GetNext succeeds and gives null. Callers have to test the
  // element and not only the result code.
  EXPECT_EQ(walk->GetNext(getter_AddRefs(next)), NS_OK);
  EXPECT_FALSE(next);
}

TEST_F(StubPointerTest, GetPointerCarriesTheUnescapedLocationAndTheMembersInOrder) {
  nsCOMPtr<nsIRDFDataSource> store = MemoryDataSource();
  nsCOMPtr<amIStubMetaInfo> stub = BoundStub(store, "file:///home/sender/parcel%20box/x.stub");
  // AddFile takes size, modified, expires, fingerprint and count in that order, while ReadEntry
  // lists size, count, modified, expires. The 2 at the end here is thus the third value in the
  // expected entry. "fp" is no SHA-256 fingerprint, so the entry gets no extra data.
  ASSERT_EQ(stub->AddFile(u"b.txt", URL("http://s/b"), 20, 1000, 2000, "fp", 2), NS_OK);
  // The unknown size -1 reaches the entry's unsigned 32-bit field as 0xFFFFFFFF.
  ASSERT_EQ(stub->AddFile(u"résumé.pdf", URL("http://s/r"), -1, 0, 0, "", 0), NS_OK);
  // A container element that is no resource is no member.
  nsCOMPtr<amIMetaInfoStorage> storage = do_QueryInterface(stub);
  nsCOMPtr<nsIRDFContainer> container;
  storage->GetContainer(getter_AddRefs(container));
  ASSERT_EQ(container->AppendElement(Lit(u"stray")), NS_OK);

  nsCOMPtr<amIMetaInfoPointer> pointer;
  ASSERT_EQ(stub->GetPointer(getter_AddRefs(pointer)), NS_OK);
  ASSERT_TRUE(pointer);
  // Read as a URL the location is still escaped, with %20, whereas the bytes of the form searched
  // below hold a plain space.
  EXPECT_EQ(Location(pointer), "file:///home/sender/parcel%20box/x.stub");
  PRUint32 count = 0;
  pointer->GetEntryCount(&count);
  EXPECT_EQ(count, 2u);
  const std::vector<ReadEntry> expected = {
      {"b.txt", 20, 2, 1000, 2000, {}, false},
      {"résumé.pdf", 0xFFFFFFFFu, 0, 0, 0, {}, false},
  };
  EXPECT_EQ(Entries(pointer), expected);

  // The binary form holds the location as text, unescaped.
  std::vector<PRUint8> form;
  ASSERT_EQ(static_cast<amStubMetaInfoPointer*>(pointer.get())->GetRawForm(form), NS_OK);
  const std::string bytes(form.begin(), form.end());
  EXPECT_NE(bytes.find("file:///home/sender/parcel box/x.stub"), std::string::npos);
}

TEST_F(StubPointerTest, GetPointerCarriesASha256FingerprintAsADigestRecord) {
  // The last 16 digits are in capitals, so one value covers both cases of hex.
  const std::string hex = "00112233445566778899aabbccddeeff0123456789abcdefFEDCBA9876543210";
  amParcelDigest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // Two hex digits make one byte: i = 1 takes the digits at 2 and 3, "11", and gives 0x11.
    digest[i] = static_cast<PRUint8>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  // A record is a type byte, a length byte and the value. The digest's is 0x01, 32 and then 32
  // bytes, 34 in all.
  std::vector<PRUint8> record = {0x01, 32};
  record.insert(record.end(), digest.begin(), digest.end());
  struct Case {
    const char* what;
    std::string fingerprint;
    bool carried;
  };
  const std::vector<Case> cases = {
      {"SHA-256, hex in either case", "sha256:" + hex, true},
      {"no fingerprint", "", false},
      {"another kind of fingerprint", "md5:00112233445566778899aabbccddeeff", false},
      {"a digit short", "sha256:" + hex.substr(1), false},
      {"a digit long", "sha256:" + hex + "0", false},
      {"no hex digit", "sha256:" + hex.substr(1) + "g", false},
      {"prefix in capitals", "SHA256:" + hex, false},
      {"plain text", "fp", false},
  };
  // The prefix must match exactly and be followed by exactly 64 hex digits. The case ending in "g"
  // drops one digit and adds the letter, so its length is right and only the character is wrong. A
  // fingerprint that doesn't qualify is no error: the member is still listed, just without extra
  // data.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsCOMPtr<nsIRDFDataSource> store = MemoryDataSource();
    nsCOMPtr<amIStubMetaInfo> stub = BoundStub(store, kLocation50);
    ASSERT_EQ(stub->AddFile(u"Photos.parc", URL("http://s/p"), 10, 1000, 2000, c.fingerprint, 3),
              NS_OK);
    nsCOMPtr<amIMetaInfoPointer> pointer;
    ASSERT_EQ(stub->GetPointer(getter_AddRefs(pointer)), NS_OK);
    const std::vector<ReadEntry> made = Entries(pointer);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].mHasExtra, c.carried);
    EXPECT_EQ(made[0].mExtra, c.carried ? record : std::vector<PRUint8>{});

    // What the binary form carries loads back as the same record.
    std::vector<PRUint8> form;
    ASSERT_EQ(static_cast<amStubMetaInfoPointer*>(pointer.get())->GetRawForm(form), NS_OK);
    const std::vector<ReadEntry> loaded = Entries(Loaded(form));
    EXPECT_EQ(loaded, made);
    amParcelDigest back{};
    // With no extra data the decoder is given length 0 and reports kNone, which is distinct from
    // finding a digest.
    EXPECT_EQ(amDecodeParcelDigestRecords(loaded[0].mExtra.data(), loaded[0].mExtra.size(), back),
              c.carried ? amParcelDigestFound::kDigest : amParcelDigestFound::kNone);
    if (c.carried) {
      EXPECT_EQ(back, digest);
    }
  }
}

TEST_F(StubPointerTest, AnAttachedChecksumSealsEveryFormThePointerIsWrittenIn) {
  const std::string fingerprint =
      "sha256:00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";
  struct Case {
    const char* what;
    std::string location;
    std::string fingerprint;
    bool deflated;
  };
  const std::vector<Case> cases = {
      {"raw, beside the digest", kLocation50, fingerprint, false},
      {"raw, no digest", kLocation50, "", false},
      {"deflated", "pickup://s.example/" + std::string(150, 'f') + "/P.stub", fingerprint, true},
  };
  // The third location is 176 bytes long (19 + 150 + 7), enough to push the size estimate past the
  // limit for the raw form. The other two stay below it, so both ways of writing the slip are
  // covered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsCOMPtr<amIStubMetaInfo> stub = BoundStub(MemoryDataSource(), c.location.c_str());
    ASSERT_EQ(stub->AddFile(u"P.parc", URL("http://s/p"), 10, 1000, 2000, c.fingerprint, 3), NS_OK);
    ASSERT_EQ(stub->AddFile(u"notes.txt", URL("http://s/n"), 5, 1000, 2000, "", 1), NS_OK);
    nsCOMPtr<amIMetaInfoPointer> pointer;
    ASSERT_EQ(stub->GetPointer(getter_AddRefs(pointer)), NS_OK);
    nsCOMPtr<amStubMetaInfoPointer> own = do_QueryInterface(pointer);
    ASSERT_TRUE(own);
    std::vector<PRUint8> unsealed;
    // Taken before the checksum is attached, as the baseline for the growth measured below.
    ASSERT_EQ(own->GetRawForm(unsealed), NS_OK);
    ASSERT_EQ(own->AttachChecksum(), NS_OK);
    // Attaching again must not add a second record. The size check below allows for one: a type
    // byte, a length byte and 8 bytes of value make 10.
    ASSERT_EQ(own->AttachChecksum(), NS_OK) << "once";

    // The record stands in front of what the entry held before, and its
    // value is SHA-256 of the raw form, computed apart from the writer.
    std::vector<PRUint8> raw;
    ASSERT_EQ(own->GetRawForm(raw), NS_OK);
    EXPECT_EQ(raw.size(), unsealed.size() + 10);
    std::vector<PRUint8> resealed = raw;
    // Recomputes the check value in a copy of the form. If the pointer sealed it correctly the
    // copy doesn't change, so equality with `raw` is the proof.
    TestSealRawForm(resealed);
    EXPECT_EQ(raw, resealed);
    const std::vector<ReadEntry> entries = Entries(pointer);
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_GE(entries[0].mExtra.size(), 10u);
    EXPECT_EQ(entries[0].mExtra[0], 0x02);
    EXPECT_EQ(entries[0].mExtra[1], 8);
    // 10 bytes for the check record alone, or 44 when the 34-byte digest record follows it.
    EXPECT_EQ(entries[0].mExtra.size(), c.fingerprint.empty() ? 10u : 44u);
    EXPECT_FALSE(entries[1].mHasExtra) << "the first entry alone carries it";
    const std::string rawText(raw.begin(), raw.end());
    EXPECT_NE(rawText.find(std::string(entries[0].mExtra.begin(), entries[0].mExtra.end())),
              std::string::npos)
        << "the entry holds the value its form carries";

    // The slip's form: deflated as before, sealed over the raw form.
    std::vector<PRUint8> form;
    ASSERT_EQ(own->GetBinaryForm(form), NS_OK);
    EXPECT_EQ(form[0], c.deflated ? 8 : 11);
    if (c.deflated) {
      // The 5-byte prefix is left out on both sides, because its tag and length describe the
      // payload as written and so differ between the deflated and the raw form. What lies behind
      // it must be the same.
      EXPECT_EQ(Inflate(form.data() + 5, form.size() - 5),
                std::vector<PRUint8>(raw.begin() + 5, raw.end()));
    } else {
      EXPECT_EQ(form, raw);
    }
    // Loaded back and written again, by a recipient saving the slip: the
    // same form, sealed the same.
    std::vector<PRUint8> again;
    nsCOMPtr<amStubMetaInfoPointer> loaded = do_QueryInterface(Loaded(raw));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->GetRawForm(again), NS_OK);
    EXPECT_EQ(again, raw);
  }

  nsCOMPtr<amStubMetaInfoPointer> empty = do_QueryInterface(NewPointer());
  ASSERT_TRUE(empty);
  // The checksum lives in the first entry's extra data, so a pointer without entries has no place
  // for it. The call still succeeds and must not invent an entry.
  EXPECT_EQ(empty->AttachChecksum(), NS_OK) << "no entry carries it, and none is made";
  PRUint32 count = 7;
  EXPECT_EQ(empty->GetEntryCount(&count), NS_OK);
  EXPECT_EQ(count, 0u);
}

// A raw form with the first entry's extra data (empty before) set to
// `extra`, its lengths mended to fit.
std::vector<PRUint8> WithFirstExtra(std::vector<PRUint8> raw, const std::string& extra) {
  // Walks the form to the first entry's extra-data length. For a 50-byte location and the name
  // P.parc, `at` goes from 5 past the version and the type "stub" to 11, past the location to 63,
  // past the empty header data to 65, past the entry count and entry version to 68, past the name
  // to 76, and past the four numbers to 100.
  std::size_t at = 5;
  // Reads a big-endian number and leaves `at` just behind it. In `at += number(2)` the right side
  // is evaluated first, as C++17 guarantees, so the value is added to the position that has
  // already moved past the length field. `raw.at` throws if the form is too short.
  const auto number = [&raw, &at](int bytes) {
    std::size_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | raw.at(at++);
    return value;
  };
  at += 1;
  at += number(1);
  at += number(2);
  at += number(2);
  at += 2 + 1;
  at += number(2);
  at += 4 + 4 + 8 + 8;
  EXPECT_EQ(raw.at(at), 0) << "the first entry carried extra data already";
  // The length field is a single byte, so `extra` has to be short. The longest one used here is 10
  // bytes.
  raw[at] = static_cast<PRUint8>(extra.size());
  raw.insert(raw.begin() + static_cast<std::ptrdiff_t>(at + 1), extra.begin(), extra.end());
  // The prefix counts the bytes after itself, so it must grow with the insertion. Three added
  // bytes turn a form of 101 bytes into one of 104, and the payload length from 96 into 99,
  // written high byte first.
  const std::size_t payload = raw.size() - 5;
  for (int i = 0; i < 4; ++i) raw[1 + i] = static_cast<PRUint8>(payload >> (24 - 8 * i));
  return raw;
}

// The forms are spliced by hand because a stub without a SHA-256 fingerprint yields no extra data
// of its own. In the table the two leading bytes of a record stand in a separate literal, since a
// hex escape would otherwise swallow the letters a to f that follow it.
TEST_F(StubPointerTest, TheCheckGoesInFrontOfWhateverTheFirstEntryCarries) {
  // Readers look for the check at the front alone, so what follows it need
  // not be a run of records: a sender of another kind may put anything there.
  const std::pair<const char*, std::string> cases[] = {
      {"bytes that are no records", "xyz"},
      {"a later record of the check's length", std::string("\x7f\x08", 2) + "abcdefgh"},
      {"a later record of another length", std::string("\x7f\x03", 2) + "abc"},
  };
  for (const auto& [label, extra] : cases) {
    SCOPED_TRACE(label);
    nsCOMPtr<amIStubMetaInfo> stub = BoundStub(MemoryDataSource(), kLocation50);
    ASSERT_EQ(stub->AddFile(u"P.parc", URL("http://s/p"), 10, 1000, 2000, "", 3), NS_OK);
    nsCOMPtr<amIMetaInfoPointer> made;
    ASSERT_EQ(stub->GetPointer(getter_AddRefs(made)), NS_OK);
    nsCOMPtr<amStubMetaInfoPointer> own = do_QueryInterface(made);
    ASSERT_TRUE(own);
    std::vector<PRUint8> plain;
    ASSERT_EQ(own->GetRawForm(plain), NS_OK);
    nsCOMPtr<amStubMetaInfoPointer> loaded = do_QueryInterface(Loaded(WithFirstExtra(plain, extra)));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->AttachChecksum(), NS_OK);
    std::vector<PRUint8> raw;
    ASSERT_EQ(loaded->GetRawForm(raw), NS_OK);
    std::vector<PRUint8> resealed = raw;
    TestSealRawForm(resealed);
    EXPECT_EQ(raw, resealed) << "sealed";
    const std::vector<ReadEntry> entries = Entries(loaded);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].mExtra.size(), 10 + extra.size());
    EXPECT_EQ(entries[0].mExtra[0], 0x02);
    EXPECT_EQ(entries[0].mExtra[1], 8);
    // The old bytes must follow the 10-byte record unchanged, whether or not they can be read as
    // records.
    EXPECT_EQ(std::string(entries[0].mExtra.begin() + 10, entries[0].mExtra.end()), extra);
  }
}

TEST_F(StubPointerTest, SmallStubGivesTheRawFormInFiveSlipLines) {
  nsCOMPtr<nsIRDFDataSource> store = MemoryDataSource();
  nsCOMPtr<amIStubMetaInfo> stub = BoundStub(store, kLocation50);
  ASSERT_EQ(stub->AddFile(u"report.pdf", URL("http://s/r"), 10, 0, 0, "", 0), NS_OK);
  nsCOMPtr<amIMetaInfoPointer> pointer;
  ASSERT_EQ(stub->GetPointer(getter_AddRefs(pointer)), NS_OK);
  EXPECT_EQ(static_cast<amStubMetaInfoPointer*>(pointer.get())->EstimateSize(), 125u);

  const std::string slip = Slip(pointer);
  const std::vector<std::string> body = SlipBody(slip);
  ASSERT_EQ(body.size(), 5u);
  std::size_t symbols = 0;
  for (const std::string& line : body) symbols += line.size();
  // The 105 bytes of the form are 840 bits, and at 5 bits a symbol that makes 168 symbols.
  EXPECT_EQ(symbols, 168u);
  const std::vector<PRUint8> form = SlipBytes(slip);
  // A prefix of 5, a version byte, 1 + 4 for the type, 2 + 50 for the location, 2 for the empty
  // header data and 2 for the count give 67. The entry adds 1 for its version, 2 + 10 for the
  // name, 24 for its numbers and 1 for the empty extra data, 38 in all. That leaves 100 bytes
  // behind the prefix, the value checked in form[4].
  ASSERT_EQ(form.size(), 105u);
  const std::vector<PRUint8> expected =
      RawForm(kLocation50, {{"report.pdf", 10, 0, 0, 0, {}, 1}});
  EXPECT_EQ(form, expected);
  EXPECT_EQ(form[0], 0x0B);
  EXPECT_EQ(form[4], 100);
}

// Both sides of the limit are hit by one more byte of name: 50 for the location, 65 for the name
// and a constant 65 give 180, and a name of 66 gives 181. The estimate, not the real size,
// decides: at 180 the form is 160 bytes long.
TEST_F(StubPointerTest, TheEstimateChoosesRawUpTo180AndDeflatedFrom181) {
  struct Case {
    std::size_t mNameLength;
    std::uint64_t mEstimate;
    PRUint8 mTag;
  };
  for (const Case& c : {Case{65, 180, 11}, Case{66, 181, 8}}) {
    SCOPED_TRACE(c.mEstimate);
    const std::vector<PRUint8> raw =
        RawForm(kLocation50, {{std::string(c.mNameLength, 'n'), 1, 2, 3, 4, {}, 1}});
    nsCOMPtr<amIMetaInfoPointer> pointer = Loaded(raw);
    auto* concrete = static_cast<amStubMetaInfoPointer*>(pointer.get());
    EXPECT_EQ(concrete->EstimateSize(), c.mEstimate);
    const std::vector<PRUint8> form = SlipBytes(Slip(pointer));
    ASSERT_GE(form.size(), 5u);
    EXPECT_EQ(form[0], c.mTag);
    const std::uint32_t length = (std::uint32_t{form[1]} << 24) | (std::uint32_t{form[2]} << 16) |
                                 (std::uint32_t{form[3]} << 8) | form[4];
    // The length in the prefix counts the payload as written, so for tag 8 it is the deflated
    // length and not that of the data inside.
    EXPECT_EQ(length, form.size() - 5);
    const std::vector<PRUint8> payload =
        c.mTag == 11 ? std::vector<PRUint8>(form.begin() + 5, form.end())
                     : Inflate(form.data() + 5, form.size() - 5);
    EXPECT_EQ(payload, std::vector<PRUint8>(raw.begin() + 5, raw.end()));
  }
}

TEST_F(StubPointerTest, LargePointerDeflatesAndInflatesBackToItsRawForm) {
  std::vector<FormEntry> entries;
  for (unsigned i = 0; i < 1000; ++i) {
    entries.push_back({"file-" + std::to_string(i) + ".dat", i * 7, 1, 1700000000000000 + static_cast<PRTime>(i),
                       1800000000000000, {}, 1});
  }
  const std::vector<PRUint8> raw = RawForm(kLocation50, entries);
  nsCOMPtr<amIMetaInfoPointer> pointer = Loaded(raw);
  const std::vector<PRUint8> form = SlipBytes(Slip(pointer));
  ASSERT_GT(form.size(), 5u);
  EXPECT_EQ(form[0], 8);
  // The entries differ in little but a few digits, so deflating has to save at least half of the
  // roughly 40 KB.
  EXPECT_LT(form.size(), raw.size() / 2);
  EXPECT_EQ(Inflate(form.data() + 5, form.size() - 5),
            std::vector<PRUint8>(raw.begin() + 5, raw.end()));
}

TEST_F(StubPointerTest, RawFormLoadsBackIntoTheSamePointer) {
  // The zero bytes in the header and in the extra data show that both are carried by length and
  // don't end at a zero, unlike the texts. The -5 and 1LL << 62 need a signed 64-bit time to
  // survive.
  const std::vector<PRUint8> header = {1, 2, 0, 3};
  const std::vector<PRUint8> raw = RawForm(
      "pickup://servant/f/x.stub",
      {{"a", 1, 1, 10, 20, {}, 1}, {"b.bin", 0xFFFFFFFF, 7, -5, 1LL << 62, {9, 0, 9}, 1}}, header);
  nsCOMPtr<amIMetaInfoPointer> pointer = Loaded(raw);
  nsCString type;
  pointer->GetType(type);
  EXPECT_EQ(type, "stub");
  EXPECT_EQ(Location(pointer), "pickup://servant/f/x.stub");
  PRUint32 count = 0;
  pointer->GetEntryCount(&count);
  EXPECT_EQ(count, 2u);
  const std::vector<ReadEntry> expected = {
      {"a", 1, 1, 10, 20, {}, false},
      {"b.bin", 0xFFFFFFFF, 7, -5, 1LL << 62, {9, 0, 9}, true},
  };
  EXPECT_EQ(Entries(pointer), expected);
  nsCOMPtr<amIByteStreamBuffer> headerData;
  ASSERT_EQ(pointer->GetHeaderData(getter_AddRefs(headerData)), NS_OK);
  ASSERT_TRUE(headerData);
  PRUint32 length = 0;
  headerData->GetLength(&length);
  EXPECT_EQ(length, 4u);

  // Written again, the form is the one it came from; read again, the same
  // pointer.
  std::vector<PRUint8> again;
  ASSERT_EQ(static_cast<amStubMetaInfoPointer*>(pointer.get())->GetRawForm(again), NS_OK);
  // Byte equality is stricter than comparing entries: it also covers the header data and every
  // length field.
  EXPECT_EQ(again, raw);
  nsCOMPtr<amIMetaInfoPointer> copy = Loaded(SlipBytes(Slip(pointer)));
  EXPECT_EQ(Entries(copy), expected);
  EXPECT_EQ(Location(copy), "pickup://servant/f/x.stub");
}

TEST_F(StubPointerTest, TextsStopAtTheirFirstZeroByte) {
  // The explicit length 5 keeps the zero byte and the "cd" behind it in the string; a bare literal
  // would end at "ab". The size read below is still right, because the reader steps over all five
  // bytes of the name even though it keeps two.
  std::vector<PRUint8> raw = RawForm("pickup://s/x", {{std::string("ab\0cd", 5), 1, 1, 1, 1, {}, 1}});
  nsCOMPtr<amIMetaInfoPointer> pointer = Loaded(raw);
  ASSERT_EQ(Entries(pointer).size(), 1u);
  EXPECT_EQ(Entries(pointer)[0].mName, "ab");
  EXPECT_EQ(Entries(pointer)[0].mSize, 1u);
}

TEST_F(StubPointerTest, LoadFailsCleanlyOnBadData) {
  const std::vector<PRUint8> good = RawForm("pickup://s/x", {{"a", 1, 1, 1, 1, {}, 1}});
  // Offsets into `good`: prefix 0..4, version 5, T 6, type 7..10, D 11..12,
  // location 13..24, H 25..26, N 27..28, entry from 29.
  auto with = [&](std::size_t at, PRUint8 value) {
    std::vector<PRUint8> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // Cutting leaves the prefix as it was, so a shortened form still announces the full payload
  // length.
  auto cut = [&](std::size_t length) { return std::vector<PRUint8>(good.begin(), good.begin() + length); };
  struct Case {
    const char* mWhat;
    std::vector<PRUint8> mBytes;
  };
  const Case cases[] = {
      {"no bytes", {}},
      {"short prefix", cut(4)},
      {"prefix only", cut(5)},
      {"no type length", cut(6)},
      {"zero type length", with(6, 0)},
      {"type longer than the data", cut(9)},
      {"type length past the end", with(6, 0xFF)},
      {"type of zero bytes only", [&] { auto b = with(7, 0); b[8] = b[9] = b[10] = 0; return b; }()},
      {"location beginning with a zero byte", with(13, 0)},
      {"no location length", cut(12)},
      {"zero location length", [&] { auto b = with(11, 0); b[12] = 0; return b; }()},
      {"location longer than the data", with(11, 0xFF)},
      {"no header-data length", cut(26)},
      {"header data longer than the data", with(25, 0x40)},
      {"no entry count", cut(28)},
      {"entry count larger than the data", with(28, 2)},
      {"entry version 2", with(29, 2)},
      {"entry version 0", with(29, 0)},
      {"entry name longer than the data", with(30, 0x7F)},
      {"entry cut short", cut(good.size() - 2)},
      {"extra data longer than the data", with(good.size() - 1, 5)},
  };
  // The changed bytes are mostly the high or only byte of a length. Setting offset 11 to 0xFF
  // makes the location length 0xFF0C, or 65292, and 0x40 at offset 25 asks for 16384 bytes of
  // header data. Each case gets a new pointer, because a failed Load may leave behind the entries
  // it had already read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    nsCOMPtr<amIMetaInfoPointer> pointer = NewPointer();
    nsCOMPtr<amIByteStreamBuffer> buffer =
        do_CreateInstance(AM_CONTRACTID(AM_BYTESTREAMBUFFER_CONTRACT_PATH));
    // An empty vector's data() may be null, so for that case the buffer is simply left without
    // bytes.
    if (!c.mBytes.empty()) {
      buffer->WriteBytes(c.mBytes.data(), static_cast<PRUint32>(c.mBytes.size()));
    }
    EXPECT_EQ(pointer->Load(buffer), NS_ERROR_FAILURE);
  }
  nsCOMPtr<amIMetaInfoPointer> pointer = NewPointer();
  // The control: the unaltered form loads, so the failures above come from the changes and not
  // from `good`.
  EXPECT_EQ(pointer->Load(Buffer(good)), NS_OK);
}

TEST_F(StubPointerTest, LoadKeepsTheEntriesBeforeABadOne) {
  // The last field is the entry version, and "three" has the unsupported 2. Load stops there, so
  // "four" isn't read although it is well formed. NS_ERROR_FAILURE therefore doesn't mean that the
  // pointer is empty.
  std::vector<FormEntry> entries = {{"one", 1, 1, 1, 1, {}, 1},
                                    {"two", 2, 2, 2, 2, {}, 1},
                                    {"three", 3, 3, 3, 3, {}, 2},
                                    {"four", 4, 4, 4, 4, {}, 1}};
  nsCOMPtr<amIMetaInfoPointer> pointer = NewPointer();
  EXPECT_EQ(pointer->Load(Buffer(RawForm("pickup://s/x", entries))), NS_ERROR_FAILURE);
  std::vector<ReadEntry> read = Entries(pointer);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].mName, "one");
  EXPECT_EQ(read[1].mName, "two");
}

TEST_F(StubPointerTest, LoadAppendsAndTheFormCountsWhatIsHeld) {
  nsCOMPtr<amIMetaInfoPointer> pointer = Loaded(RawForm("pickup://s/x", {{"a", 1, 1, 1, 1, {}, 1}}));
  // A second Load adds its entries to those held but replaces the location.
  ASSERT_EQ(pointer->Load(Buffer(RawForm("pickup://s/y", {{"b", 2, 2, 2, 2, {}, 1}}))), NS_OK);
  ASSERT_EQ(Entries(pointer).size(), 2u);
  EXPECT_EQ(Location(pointer), "pickup://s/y");
  // The encoded count is the entries that follow, so the form reads back.
  nsCOMPtr<amIMetaInfoPointer> copy = Loaded(SlipBytes(Slip(pointer)));
  EXPECT_EQ(Entries(copy), Entries(pointer));
}

TEST_F(StubPointerTest, ExtraDataUpTo254BytesCanBeEncoded) {
  // Reading and writing have different limits: an entry with 255 bytes loads, but the pointer can
  // then no longer be written, and GetPickupSlip fails without giving a string.
  for (std::size_t length : {254u, 255u}) {
    SCOPED_TRACE(length);
    std::vector<PRUint8> extra(length);
    for (std::size_t i = 0; i < length; ++i) extra[i] = static_cast<PRUint8>(i);
    nsCOMPtr<amIMetaInfoPointer> pointer =
        Loaded(RawForm("pickup://s/x", {{"a", 1, 1, 1, 1, {}, 1}, {"b", 1, 1, 1, 1, extra, 1}}));
    if (length == 254) {
      nsCOMPtr<amIMetaInfoPointer> copy = Loaded(SlipBytes(Slip(pointer)));
      ASSERT_EQ(Entries(copy).size(), 2u);
      EXPECT_EQ(Entries(copy)[1].mExtra, extra);
    } else {
      EXPECT_EQ(Slip(pointer, NS_ERROR_FAILURE), "");
    }
  }
}

TEST_F(StubPointerTest, EnumerationVisitsEntriesInOrderAndRestarts) {
  nsCOMPtr<amIMetaInfoPointer> pointer = Loaded(
      RawForm("pickup://s/x", {{"a", 1, 1, 1, 1, {}, 1}, {"b", 1, 1, 1, 1, {}, 1}}));
  nsCOMPtr<nsISimpleEnumerator> walk;
  ASSERT_EQ(pointer->GetEntries(getter_AddRefs(walk)), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> self = do_QueryInterface(pointer);
  // There is one cursor for each pointer, not one for each enumerator, so a second GetEntries
  // restarts any walk already under way, as the next calls show.
  EXPECT_EQ(walk.get(), self.get());
  auto name = [&] {
    nsCOMPtr<nsISupports> next;
    EXPECT_EQ(walk->GetNext(getter_AddRefs(next)), NS_OK);
    nsCOMPtr<amIMetaInfoPointerEntry> entry = do_QueryInterface(next);
    nsCString text = "(none)";
    if (entry) entry->GetFilename(text);
    return text;
  };
  EXPECT_EQ(name(), "a");
  ASSERT_EQ(pointer->GetEntries(getter_AddRefs(walk)), NS_OK);
  EXPECT_EQ(name(), "a");
  EXPECT_EQ(name(), "b");
  EXPECT_EQ(name(), "(none)");
  // Encoding walks on its own.
  Slip(pointer);
  // Set to true so that the false must have been written by the call. The walk was at its end
  // before the slip was made and must still be there.
  bool more = true;
  EXPECT_EQ(walk->HasMoreElements(&more), NS_OK);
  EXPECT_FALSE(more);
}

class PickupSlipFileTest : public StubPointerTest {
 protected:
  // Only makes the handle; the file or folder it names need not exist.
  nsCOMPtr<nsILocalFile> File(const std::filesystem::path& path) {
    nsCOMPtr<nsILocalFile> file;
    EXPECT_EQ(NS_NewNativeLocalFile(path.string(), getter_AddRefs(file)), NS_OK);
    return file;
  }
};

TEST_F(PickupSlipFileTest, SavedSlipIsTheSlipAndReplacesALongerOne) {
  const std::filesystem::path path = mRoot / "new" / "folder" / "x.slip";
  nsCOMPtr<amIMetaInfoPointer> big;
  {
    std::vector<FormEntry> entries;
    for (int i = 0; i < 20; ++i) entries.push_back({"f" + std::to_string(i), 1, 1, 1, 1, {}, 1});
    big = Loaded(RawForm("pickup://s/x", entries));
  }
  // The folders "new" and "folder" don't exist yet, so saving has to create them.
  ASSERT_EQ(big->SavePickupSlip(File(path)), NS_OK);
  EXPECT_EQ(ReadFile(path), Slip(big));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // A shorter slip over it leaves nothing of the longer one behind.
  nsCOMPtr<amIMetaInfoPointer> small = Loaded(RawForm("pickup://s/x", {{"a", 1, 1, 1, 1, {}, 1}}));
  const std::string smallSlip = Slip(small);
  ASSERT_LT(smallSlip.size(), ReadFile(path).size());
  // Narrows the mode so that it differs from the 0644 of a new slip. The slip is replaced by
  // renaming a new file over it, which would lose the old mode if it weren't carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(small->SavePickupSlip(File(path)), NS_OK);
  EXPECT_EQ(ReadFile(path), smallSlip);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PickupSlipFileTest, PointerThatCannotBeEncodedLeavesNoFile) {
  nsCOMPtr<amIMetaInfoPointer> pointer =
      Loaded(RawForm("pickup://s/x", {{"a", 1, 1, 1, 1, std::vector<PRUint8>(255, 1), 1}}));
  const std::filesystem::path path = mRoot / "x.slip";
  // The form can't be made with 255 bytes of extra data, so saving has to fail before it touches
  // the disk, whether or not a slip is already there.
  EXPECT_EQ(pointer->SavePickupSlip(File(path)), NS_ERROR_FAILURE);
  EXPECT_FALSE(std::filesystem::exists(path));
  // An existing slip stays as it was.
  WriteFile(path, "old slip");
  EXPECT_EQ(pointer->SavePickupSlip(File(path)), NS_ERROR_FAILURE);
  EXPECT_EQ(ReadFile(path), "old slip");
}

TEST_F(PickupSlipFileTest, FailedWriteLeavesNoNewFileAndKeepsAnOldSlip) {
  nsCOMPtr<amIMetaInfoPointer> pointer = Loaded(RawForm("pickup://s/x", {{"a", 1, 1, 1, 1, {}, 1}}));
  const std::filesystem::path folder = mRoot / "slips";
  std::filesystem::create_directories(folder);
  // Each step of the atomic write: creating the temporary file, writing,
  // flushing, renaming.
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    const std::filesystem::path fresh = folder / ("fresh" + std::to_string(step) + ".slip");
    const std::filesystem::path old = folder / ("old" + std::to_string(step) + ".slip");
    WriteFile(old, "old slip");
    // The fault stays set across calls, so both saves below meet it. It is cleared before the
    // results are checked, to keep it from reaching later writes.
    NS_SetAtomicWriteFaultForTesting(step, ENOSPC);
    const nsresult freshResult = pointer->SavePickupSlip(File(fresh));
    const nsresult oldResult = pointer->SavePickupSlip(File(old));
    NS_SetAtomicWriteFaultForTesting(0, 0);
    EXPECT_EQ(freshResult, NS_ERROR_FILE_NO_DEVICE_SPACE);
    EXPECT_EQ(oldResult, NS_ERROR_FILE_NO_DEVICE_SPACE);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(ReadFile(old), "old slip");
  }
  // Nothing else is left in the folder: no temporary files.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(folder)) ++files;
  // The four old slips, one for each step.
  EXPECT_EQ(files, 4u);
}

TEST_F(PickupSlipFileTest, FolderInTheWayIsReported) {
  nsCOMPtr<amIMetaInfoPointer> pointer = Loaded(RawForm("pickup://s/x", {{"a", 1, 1, 1, 1, {}, 1}}));
  std::filesystem::create_directories(mRoot / "dir.slip");
  // Any failure code will do here; what matters is that the folder isn't replaced by the slip.
  EXPECT_TRUE(NS_FAILED(pointer->SavePickupSlip(File(mRoot / "dir.slip"))));
  EXPECT_TRUE(std::filesystem::is_directory(mRoot / "dir.slip"));
}

}  // namespace
