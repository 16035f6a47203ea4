/*
 * Checks that a transfer record is a plain holder of values: empty at first, giving back exactly
 * what was set, and refusing null pointers without losing what it had. The tests work through the
 * amITransferInfo interface on a fresh record each, so none depends on another. The last one
 * checks which interfaces the object answers to. Helpers such as URL, Spec and FileURL come from
 * the TransfersTest base.
 */
#include "appcore/transfers/amTransferInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/transfers/transfers_test_support.h"

namespace {

using namespace transfers_test;

class TransferInfoTest : public TransfersTest {
 protected:
  // Makes the concrete class but hands it out as the interface, so the tests can use only what
  // other callers of the interface can.
  nsCOMPtr<amITransferInfo> NewRecord() {
    nsCOMPtr<amTransferInfo> record = new amTransferInfo();
    return nsCOMPtr<amITransferInfo>(record.get());
  }
};

TEST_F(TransferInfoTest, ANewRecordIsEmpty) {
  nsCOMPtr<amITransferInfo> record = NewRecord();
  // Out values start as junk so that a getter which returns NS_OK without writing anything is
  // caught. They are set to junk again before reuse, because the previous getter has emptied them.
  nsCString text = "junk";
  nsString wide = u"junk";
  nsCOMPtr<nsIURL> url;
  EXPECT_EQ(record->GetURI(text), NS_OK);
  EXPECT_TRUE(text.empty());
  text = "junk";
  EXPECT_EQ(record->GetMetaInfoName(text), NS_OK);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(record->GetFileName(wide), NS_OK);
  EXPECT_TRUE(wide.empty());
  // An unset URL is not an error: the getter succeeds and hands back null.
  EXPECT_EQ(record->GetLocalURL(getter_AddRefs(url)), NS_OK);
  EXPECT_FALSE(url);
  EXPECT_EQ(record->GetRemoteURL(getter_AddRefs(url)), NS_OK);
  EXPECT_FALSE(url);
  EXPECT_EQ(record->GetIconURL(getter_AddRefs(url)), NS_OK);
  EXPECT_FALSE(url);
  PRUint32 size = 7;
  PRInt32 number = 7;
  PRTime time = 7;
  EXPECT_EQ(record->GetFileSize(&size), NS_OK);
  EXPECT_EQ(size, 0u);
  size = 7;
  EXPECT_EQ(record->GetTransferred(&size), NS_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(record->GetStatus(&number), NS_OK);
  EXPECT_EQ(number, amITransferInfo::STATUS_NEW);
  // The same variable is read again, so it is moved off its last value to show that
  // GetTransferType really writes its 0.
  number = 7;
  EXPECT_EQ(record->GetTransferType(&number), NS_OK);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(record->GetStarted(&time), NS_OK);
  EXPECT_EQ(time, 0);
  time = 7;
  EXPECT_EQ(record->GetCompleted(&time), NS_OK);
  EXPECT_EQ(time, 0);
}

TEST_F(TransferInfoTest, SettersStoreWhatTheyAreGivenUnchecked) {
  nsCOMPtr<amITransferInfo> record = NewRecord();
  const std::string local = FileURL(mRoot / "parcel.zip");
  ASSERT_EQ(record->SetURI(local), NS_OK);
  ASSERT_EQ(record->SetLocalURL(URL(local)), NS_OK);
  ASSERT_EQ(record->SetRemoteURL(URL("pickup://peer/abc/parcel.stub?parc=parcel.zip")), NS_OK);
  ASSERT_EQ(record->SetIconURL(URL("moz-icon://x/y?size=32")), NS_OK);
  ASSERT_EQ(record->SetMetaInfoName("file:///tmp/parcel.stub"), NS_OK);
  // The escapes spell two accented letters, so the name has characters outside ASCII that must
  // survive unchanged.
  ASSERT_EQ(record->SetFileName(u"Ferien \u00e9t\u00e9"), NS_OK);
  // No range checks: a type or status outside the known values is kept.
  ASSERT_EQ(record->SetFileSize(0xFFFFFFFFu), NS_OK);
  // Above 2147483647, the largest signed 32-bit value, so a detour through a signed field followed
  // by a widening would show.
  ASSERT_EQ(record->SetTransferred(4000000000u), NS_OK);
  ASSERT_EQ(record->SetTransferType(1024), NS_OK);
  ASSERT_EQ(record->SetStatus(-3), NS_OK);
  ASSERT_EQ(record->SetStarted(kNow), NS_OK);
  ASSERT_EQ(record->SetCompleted(kNow + kSecond), NS_OK);

  // Reading starts only after every setter has run, so a setter that overwrote another field would
  // be noticed.
  nsCString text;
  nsString wide;
  nsCOMPtr<nsIURL> url;
  record->GetURI(text);
  EXPECT_EQ(text, local);
  record->GetLocalURL(getter_AddRefs(url));
  EXPECT_EQ(Spec(url), local);
  record->GetRemoteURL(getter_AddRefs(url));
  EXPECT_EQ(Spec(url), "pickup://peer/abc/parcel.stub?parc=parcel.zip");
  record->GetIconURL(getter_AddRefs(url));
  EXPECT_EQ(Spec(url), "moz-icon://x/y?size=32");
  record->GetMetaInfoName(text);
  EXPECT_EQ(text, "file:///tmp/parcel.stub");
  record->GetFileName(wide);
  EXPECT_EQ(wide, u"Ferien \u00e9t\u00e9");
  // The starting zeros differ from every expected value below, so a getter that writes nothing
  // fails the comparison even though its result code is not looked at.
  PRUint32 size = 0;
  PRInt32 number = 0;
  PRTime time = 0;
  record->GetFileSize(&size);
  EXPECT_EQ(size, 0xFFFFFFFFu);
  record->GetTransferred(&size);
  EXPECT_EQ(size, 4000000000u);
  record->GetTransferType(&number);
  EXPECT_EQ(number, 1024);
  record->GetStatus(&number);
  EXPECT_EQ(number, -3);
  record->GetStarted(&time);
  EXPECT_EQ(time, kNow);
  record->GetCompleted(&time);
  EXPECT_EQ(time, kNow + kSecond);
}

TEST_F(TransferInfoTest, ANullURLIsRefusedAndTheOldOneKept) {
  nsCOMPtr<amITransferInfo> record = NewRecord();
  using Setter = nsresult (amITransferInfo::*)(nsIURL*);
  using Getter = nsresult (amITransferInfo::*)(nsIURL**);
  const std::vector<std::pair<Setter, Getter>> urls = {
      {&amITransferInfo::SetLocalURL, &amITransferInfo::GetLocalURL},
      {&amITransferInfo::SetRemoteURL, &amITransferInfo::GetRemoteURL},
      {&amITransferInfo::SetIconURL, &amITransferInfo::GetIconURL},
  };
  // The three URL attributes follow the same rule, so each setter and getter pair goes through the
  // same steps. The traced index tells which one failed: 0 is local, 1 is remote, 2 is icon.
  for (std::size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(i);
    // A real URL goes in first; with an empty record, a setter that stored the null could not be
    // told from one that refused it.
    ASSERT_EQ((record.get()->*urls[i].first)(URL("file:///kept")), NS_OK);
    EXPECT_EQ((record.get()->*urls[i].first)(nullptr), NS_ERROR_NULL_POINTER);
    nsCOMPtr<nsIURL> url;
    EXPECT_EQ((record.get()->*urls[i].second)(getter_AddRefs(url)), NS_OK);
    EXPECT_EQ(Spec(url), "file:///kept");
  }
}

TEST_F(TransferInfoTest, GettersRefuseANullOutPointer) {
  nsCOMPtr<amITransferInfo> record = NewRecord();
  // The lambdas capture a plain pointer, which stays valid because record is declared first and
  // outlives the list. The text getters are absent since they take references and cannot be given
  // null.
  amITransferInfo* r = record.get();
  const std::vector<std::pair<const char*, std::function<nsresult()>>> getters = {
      {"GetLocalURL", [r] { return r->GetLocalURL(nullptr); }},
      {"GetRemoteURL", [r] { return r->GetRemoteURL(nullptr); }},
      {"GetIconURL", [r] { return r->GetIconURL(nullptr); }},
      {"GetFileSize", [r] { return r->GetFileSize(nullptr); }},
      {"GetTransferred", [r] { return r->GetTransferred(nullptr); }},
      {"GetTransferType", [r] { return r->GetTransferType(nullptr); }},
      {"GetStatus", [r] { return r->GetStatus(nullptr); }},
      {"GetStarted", [r] { return r->GetStarted(nullptr); }},
      {"GetCompleted", [r] { return r->GetCompleted(nullptr); }},
  };
  for (const auto& [name, call] : getters) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), NS_ERROR_NULL_POINTER);
  }
}

TEST_F(TransferInfoTest, AnswersTheRecordInterfacesOnly) {
  nsCOMPtr<amITransferInfo> record = NewRecord();
  nsCOMPtr<amIMetaInfoEntry> entry = do_QueryInterface(record);
  EXPECT_EQ(entry.get(), static_cast<amIMetaInfoEntry*>(record.get()));
  // COM's identity rule: asking any interface of one object for nsISupports must give the same
  // pointer, which is how callers tell whether two pointers mean the same object.
  nsCOMPtr<nsISupports> identity = do_QueryInterface(entry);
  EXPECT_EQ(identity.get(), static_cast<nsISupports*>(record.get()));
  // A non-null start value shows that a refused QueryInterface also clears the out pointer, so a
  // caller is not left holding a stale one.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(record->QueryInterface(NS_GET_IID(amIMetaInfo), &other), NS_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
