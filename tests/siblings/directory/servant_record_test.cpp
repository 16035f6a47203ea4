/*
 * Follows a servant record from signing and encoding, through sealing under keys derived from a
 * fingerprint, to opening, verifying and choosing among rival values. Later tests build on steps
 * the earlier ones check alone: the chooser test needs encoding, signing and sealing to work
 * already. Each test gets two key pairs, one for the rightful signer and one for a stranger. Time
 * is a constant passed in, so no result depends on the clock. Bad input is made by altering bytes
 * or fields of a good record, so that one check at a time is put to the test.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "siblings/directory/amServantRecord.h"
#include "siblings/directory/amServantRecordChooser.h"
#include "siblings/directory/amServantRecordSeal.h"
#include "tests/platform/platform_fixture.h"
#include "tests/siblings/directory/directory_test_support.h"

namespace {

// Validity is set relative to this value: kNow + 60 is still valid, while a record valid until
// exactly kNow already counts as expired in the chooser test.
const std::uint64_t kNow = 1'800'000'000;

class ServantRecordTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Each key pair is loaded from a folder of its own, which has to exist first. The wrong-signer
    // checks mean something only while the two keys differ.
    std::filesystem::create_directories(mRoot / "a");
    std::filesystem::create_directories(mRoot / "b");
    ASSERT_EQ(amLoadServantKeyPair((mRoot / "a").string(), mKey), NS_OK);
    ASSERT_EQ(amLoadServantKeyPair((mRoot / "b").string(), mOtherKey), NS_OK);
  }
  amServantKeyPair mKey, mOtherKey;
};

TEST_F(ServantRecordTest, EncodesSignsAndReadsBack) {
  const amServantRecord record = SignedRecord(
      mKey, 42, kNow + 60, {Endpoint("192.0.2.7", 4711), Endpoint("2001:db8::1", 443)});
  ASSERT_FALSE(record.mSignature.empty());
  const std::string bytes = amEncodeServantRecord(record);
  ASSERT_FALSE(bytes.empty());
  EXPECT_LE(bytes.size(), kMaxRecordSize);
  const std::optional<amServantRecord> read = amDecodeServantRecord(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, record);
  EXPECT_EQ(amRecordEndpointAddress(read->mEndpoints[1]), "2001:db8::1");
  EXPECT_TRUE(amVerifyServantRecord(*read, mKey.mKeyDigest));
  // The key must be the one the fingerprint names, and the signature must
  // cover every field.
  EXPECT_FALSE(amVerifyServantRecord(*read, mOtherKey.mKeyDigest));
  // The copies keep the signature made for the original, so changing one field must make it fail:
  // port 4711 becomes 4712 here, and the validity grows by one below.
  amServantRecord moved = *read;
  moved.mEndpoints[0].mPort = 4712;
  EXPECT_FALSE(amVerifyServantRecord(moved, mKey.mKeyDigest));
  amServantRecord later = *read;
  later.mValidUntil += 1;
  EXPECT_FALSE(amVerifyServantRecord(later, mKey.mKeyDigest));
}

TEST_F(ServantRecordTest, RefusesEveryMalformedRecord) {
  const amServantRecord record = SignedRecord(mKey, 1, kNow + 60, {Endpoint("192.0.2.7", 80)});
  const std::string good = amEncodeServantRecord(record);
  ASSERT_FALSE(good.empty());
  // Every truncation and every extension.
  for (std::size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(amDecodeServantRecord(good.substr(0, size)));
  }
  // Adding a char appends one real zero byte. The string literal "\0" would append nothing, and
  // the good record would be decoded again.
  EXPECT_FALSE(amDecodeServantRecord(good + '\0'));
  EXPECT_FALSE(amDecodeServantRecord(std::string(kMaxRecordSize + 1, 'x')));

  // The key's length fills bytes 20 and 21 and the key starts at 22, so the endpoint count comes
  // right after the key: at 66 for a key of 44 bytes. Counted from there, the first endpoint has
  // its family at +1, its four address bytes at +2 to +5 and its port at +6 and +7.
  const std::size_t endpointAt = 22 + record.mPublicKey.size();
  struct Case {
    const char* name;
    std::size_t offset;
    char value;
  } cases[] = {
      {"magic", 0, 'x'},
      {"version", 3, 2},
      {"no key", 20, 0},
      {"key longer than the record", 20, 0x7f},
      {"no endpoint", endpointAt, 0},
      {"too many endpoints", endpointAt, static_cast<char>(kMaxRecordEndpoints + 1)},
      {"family", endpointAt + 1, 5},
      {"no signature", good.size() - record.mSignature.size() - 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    bad[c.offset] = c.value;
    // Both lengths take two bytes, but a case changes only one, so the second is cleared here to
    // make the length really zero. The cases are picked by name: renaming one in the table without
    // changing it here would leave its second byte as it was.
    if (std::string(c.name) == "no key") bad[21] = 0;
    if (std::string(c.name) == "no signature") bad[c.offset + 1] = 0;
    EXPECT_FALSE(amDecodeServantRecord(bad));
  }
  std::string portZero = good;
  // Port 80 fits in one byte, but both are cleared, so the port is zero whatever the byte order.
  portZero[endpointAt + 6] = 0;
  portZero[endpointAt + 7] = 0;
  EXPECT_FALSE(amDecodeServantRecord(portZero));

  // Fields out of bounds are never written either.
  amServantRecord tooMany = record;
  // One endpoint over the limit must stop both encoding, which returns an empty string, and
  // signing, which returns an error.
  tooMany.mEndpoints.assign(kMaxRecordEndpoints + 1, Endpoint("192.0.2.7", 80));
  EXPECT_TRUE(amEncodeServantRecord(tooMany).empty());
  EXPECT_EQ(amSignServantRecord(mKey.mKeyPem, tooMany), NS_ERROR_INVALID_ARG);
  amServantRecord noPort = record;
  noPort.mEndpoints[0].mPort = 0;
  EXPECT_TRUE(amEncodeServantRecord(noPort).empty());
}

TEST_F(ServantRecordTest, TheSealHidesTheRecordAndOpensOnlyForItsFingerprint) {
  const amRecordEndpoint endpoint = Endpoint("198.51.100.23", 4711);
  const amServantRecord record = SignedRecord(mKey, 7, kNow + 60, {endpoint});
  const std::string encoded = amEncodeServantRecord(record);
  const amDirectoryKeys keys = amDeriveDirectoryKeys(mKey.mKeyDigest);
  const std::string sealed = amSealServantRecord(encoded, keys);
  ASSERT_EQ(sealed.size(), encoded.size() + 29);
  EXPECT_NE(sealed, amSealServantRecord(encoded, keys)) << "every seal has its own nonce";
  // Nothing of the record shows: not the key, not the address, not the
  // fingerprint or the seal key.
  const std::string address(reinterpret_cast<const char*>(endpoint.mAddress.data()), 4);
  const std::string fingerprint(reinterpret_cast<const char*>(mKey.mKeyDigest.data()), 32);
  EXPECT_EQ(sealed.find(address), std::string::npos);
  // Searches for 32 bytes from inside the key. substr throws if the key has fewer than 30 bytes,
  // so another key format may need another offset.
  EXPECT_EQ(sealed.find(record.mPublicKey.substr(30, 32)), std::string::npos);
  EXPECT_EQ(sealed.find(fingerprint.substr(0, 8)), std::string::npos);
  const std::string location(reinterpret_cast<const char*>(keys.mLocation.data()), 20);
  // The location is what the directory stores the value under, so it must not give away a piece of
  // the fingerprint either.
  EXPECT_EQ(fingerprint.find(location.substr(0, 8)), std::string::npos);

  // An empty optional never equals a string, so this also fails when the value does not open.
  ASSERT_EQ(amOpenServantRecord(sealed, keys), encoded);
  EXPECT_FALSE(amOpenServantRecord(sealed, amDeriveDirectoryKeys(mOtherKey.mKeyDigest)));
  // Flipping a single bit at the start, further in or in the last byte must keep the whole value
  // from opening, rather than yield a damaged record.
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{13}, sealed.size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = sealed;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_FALSE(amOpenServantRecord(changed, keys));
  }
  // Sealing adds 29 bytes, so a value of just 29 has no room for any record.
  EXPECT_FALSE(amOpenServantRecord(sealed.substr(0, 29), keys));
  EXPECT_TRUE(amSealServantRecord(std::string(kMaxRecordSize + 1, 'x'), keys).empty());
}

// What anyone may store under a servant's location: only a valid record
// signed by the fingerprint's key counts, and the newest of those wins.
TEST_F(ServantRecordTest, TheChooserTakesOnlyTheNewestValidRecord) {
  const amKeyFingerprint& fingerprint = mKey.mKeyDigest;
  const std::vector<amRecordEndpoint> where = {Endpoint("192.0.2.7", 4711)};
  amServantRecord badSignature = SignedRecord(mKey, 90, kNow + 60, where);
  // Flipping a bit keeps the signature's length, so the record still encodes, seals and opens, and
  // only the signature check can turn it down.
  badSignature.mSignature[badSignature.mSignature.size() / 2] ^= 0x20;
  // The signed records among these carry sequences from 90 to 99, well above the valid 5 and 6
  // used below. If one were accepted by mistake, it would win and the check for sequence 6 would
  // fail.
  struct Hostile {
    const char* name;
    std::string sealed;
  } hostile[] = {
      {"another public key", Sealed(SignedRecord(mOtherKey, 99, kNow + 60, where), fingerprint)},
      {"a bad signature", Sealed(badSignature, fingerprint)},
      {"expired", Sealed(SignedRecord(mKey, 98, kNow, where), fingerprint)},
      {"garbage", std::string(200, '\x5a')},
      {"huge", std::string(60 * 1024, '\x01')},
      {"sealed for another location",
       Sealed(SignedRecord(mKey, 97, kNow + 60, where), mOtherKey.mKeyDigest)},
      {"unsealed", amEncodeServantRecord(SignedRecord(mKey, 96, kNow + 60, where))},
  };
  {
    amServantRecordChooser chooser(fingerprint, kNow);
    for (const Hostile& value : hostile) {
      SCOPED_TRACE(value.name);
      EXPECT_FALSE(chooser.Offer(value.sealed));
    }
    EXPECT_FALSE(chooser.Best());
  }
  // Beside them, the valid records: the higher sequence wins, whichever
  // comes first.
  const std::string older = Sealed(SignedRecord(mKey, 5, kNow + 60, where), fingerprint);
  const std::string newer =
      Sealed(SignedRecord(mKey, 6, kNow + 60, {Endpoint("203.0.113.9", 4712)}), fingerprint);
  for (bool newerFirst : {false, true}) {
    SCOPED_TRACE(newerFirst);
    amServantRecordChooser chooser(fingerprint, kNow);
    // What Offer returns is not checked here, because only the final choice must be the same for
    // both orders.
    chooser.Offer(newerFirst ? newer : older);
    for (const Hostile& value : hostile) chooser.Offer(value.sealed);
    chooser.Offer(newerFirst ? older : newer);
    ASSERT_TRUE(chooser.Best());
    EXPECT_EQ(chooser.Best()->mSequence, 6u);
    EXPECT_EQ(amRecordEndpointAddress(chooser.Best()->mEndpoints[0]), "203.0.113.9");
  }
  // Junk that does not open, however much of it comes first, does not hide
  // the record.
  {
    amServantRecordChooser flooded(fingerprint, kNow);
    for (std::size_t i = 0; i < 4 * kMaxOpenedValues; ++i) {
      // Takes turns between text that was never sealed and hostile[5], the value sealed for
      // another location. The index depends on the order of the table above.
      EXPECT_FALSE(flooded.Offer(i % 2 ? std::string("junk") : hostile[5].sealed));
    }
    EXPECT_TRUE(flooded.Offer(newer));
    // Only the last value opened, so the flood, four times the limit in number, used up none of
    // it.
    EXPECT_EQ(flooded.Opened(), 1u);
  }
  // Values that open may each cost a signature check, so only so many are
  // looked at.
  {
    const std::string expired = Sealed(SignedRecord(mKey, 7, kNow, where), fingerprint);
    amServantRecordChooser flooded(fingerprint, kNow);
    for (std::size_t i = 0; i < kMaxOpenedValues; ++i) EXPECT_FALSE(flooded.Offer(expired));
    EXPECT_EQ(flooded.Opened(), kMaxOpenedValues);
    // The limit also shuts out a good record that comes after it is reached, so the chooser ends
    // with nothing.
    EXPECT_FALSE(flooded.Offer(newer));
    EXPECT_FALSE(flooded.Best());
  }
}

}  // namespace
