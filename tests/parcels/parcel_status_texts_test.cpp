#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "appcore/parcels/amParcelManager.h"
#include "appcore/parcels/amParcelTrackerEntry.h"
#include "appcore/transfers/amITransferManager.h"
#include "appcore/transfers/amTransferInfo.h"
#include "appcore/transfers/amTransferVocabulary.h"
#include "tests/parcels/parcel_manager_test_support.h"
#include "tests/platform/intl_test_support.h"

namespace {

namespace fs = std::filesystem;
using parcels_test::FileURL;
using parcels_test::LocalFile;
using parcels_test::MakeURL;

// One expected text per size, with no locale: en-US and de must give the same string.
struct SizeCase {
  PRUint32 mBytes;
  const char16_t* mText;
};

class ParcelStatusTextsTest : public ParcelManagerTest {
 protected:
  // TZ is set by the mZone member, which is constructed before SetUp runs. tzset makes the C
  // library read it again, which matters after a test that left Tokyo's rules loaded. It comes
  // first so that the base set-up already works in UTC.
  void SetUp() override {
    ::tzset();
    ParcelManagerTest::SetUp();
  }

  // Strings loaded under the previous locale could still be served from the cache, so the bundles
  // are flushed after the preference changes; some tests switch back and forth with one manager. A
  // failed ASSERT here leaves just this helper, and the calling test goes on.
  void UseLocale(const char* tag) {
    ASSERT_EQ(SetLocalePreference(tag), NS_OK);
    nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLESERVICE_CONTRACTID);
    ASSERT_TRUE(bundles);
    bundles->FlushBundles();
  }

  // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value. The
  // same holds for the other helpers with a result.
  nsString Size(PRUint32 bytes) {
    nsString text;
    EXPECT_EQ(mManager->FormatSize(bytes, text), NS_OK);
    return text;
  }
  nsString Count(PRUint32 count) {
    nsString text;
    EXPECT_EQ(mManager->FormatFileCount(count, text), NS_OK);
    return text;
  }

  // A stub in memory whose first file expires at `expires`.
  nsCOMPtr<amIStubMetaInfo> StubExpiring(PRTime expires, PRTime modified = kNow) {
    nsCOMPtr<amIMetaInfo> store;
    EXPECT_EQ(mService->CreateMemoryMetaInfo(AM_STUB_VOCABULARY_URI, MakeURL("pickup://s/F/x.stub"),
                                             "", getter_AddRefs(store)),
              NS_OK);
    nsCOMPtr<amIStubMetaInfo> stub = do_QueryInterface(store);
    // One file of 2048 bytes: this is where the pickup test's "2 KB" and "2 KB, 1 file" come from.
    EXPECT_EQ(stub->AddFile(u"x.parc", MakeURL("file:///x.parc"), 2048, modified, expires, "", 1),
              NS_OK);
    return stub;
  }

  // The name goes into both the URI and the local path. Summary rows are found by URI, so entries
  // made with the same name share one row; pass another name to get a fresh one.
  nsCOMPtr<amIParcelTrackerEntry> Entry(PRUint16 type, const std::string& name = "x") {
    nsCOMPtr<amIParcelTrackerEntry> entry = new amParcelTrackerEntry();
    entry->SetURI("file:///d/" + name + "/x.stub");
    entry->SetEntryType(type);
    entry->SetActivityDate(kNow);
    entry->SetActivityTarget(MakeURL("pickup://s/F/x.stub?parc=x.parc"));
    entry->SetLocalPath(u"/d/" + NS_ConvertUTF8toUTF16(name) + u"/x.parc");
    return entry;
  }

  // The expiry text and the status it sets.
  std::pair<nsString, PRUint16> Expiry(PRTime expires) {
    // The default name is reused, so each call overwrites the same row and index 5 holds the text
    // of this call.
    nsCOMPtr<amIParcelTrackerEntry> entry = Entry(amIParcelTrackerEntry::TYPE_SENT);
    EXPECT_EQ(mManager->UpdateExpirySummary(entry, StubExpiring(expires)), NS_OK);
    PRUint16 status = 0;
    entry->GetEntryStatus(&status);
    nsCString uri;
    entry->GetURI(uri);
    return {SummaryOf(uri)[5], status};
  }

  // The placeholder texts show whether the manager wrote both outputs; one it left alone would
  // come back as "untouched".
  std::pair<nsString, nsString> Activity(PRTime when) {
    nsString day = u"untouched";
    nsString time = u"untouched";
    EXPECT_EQ(mManager->FormatActivityTime(when, day, time), NS_OK);
    return {day, time};
  }

  // Supplies the expected side of a comparison. No locale is passed, so the result follows the
  // current preference: call it after UseLocale.
  nsString Format(nsDateFormatSelector date, nsTimeFormatSelector time, PRTime when) {
    nsCOMPtr<nsIDateTimeFormat> format = do_CreateInstance(NS_DATETIMEFORMAT_CONTRACTID);
    nsString text;
    EXPECT_EQ(format->FormatPRTime(nullptr, date, time, when, text), NS_OK);
    return text;
  }

  // A download record for the entry's local file in the transfer
  // manager's store.
  nsCOMPtr<amITransferInfo> AddDownload(amIParcelTrackerEntry* entry, PRInt32 status,
                                        PRUint32 received, PRInt32 type = 256) {
    // The store is fetched on first use, not in SetUp. The pickup test needs this, because its
    // first check is about a time before the transfer store was asked for.
    if (!mTransferStore) {
      nsresult rv = NS_OK;
      nsCOMPtr<amITransferManager> transfers = do_GetService(AM_TRANSFERMANAGER_CID, &rv);
      EXPECT_TRUE(transfers) << NS_ErrorName(rv);
      if (!transfers) return nullptr;
      EXPECT_EQ(transfers->GetTransferStore(getter_AddRefs(mTransferStore)), NS_OK);
      if (!mTransferStore) return nullptr;
    }
    // The record is keyed by the file URL the manager derives from the entry, while its meta info
    // name carries the entry's URI, the key of the summary row. A second call for the same entry
    // uses the same key, which is how the pickup test replaces an unfinished download by a
    // finished one.
    nsCString fileURL;
    EXPECT_EQ(mManager->GetEntryFileURLSpec(entry, fileURL), NS_OK);
    nsCString uri;
    entry->GetURI(uri);
    nsCOMPtr<amTransferInfo> record = new amTransferInfo();
    record->SetURI(fileURL);
    record->SetLocalURL(MakeURL(fileURL));
    record->SetRemoteURL(MakeURL("pickup://s/F/x.stub?parc=x.parc"));
    record->SetIconURL(MakeURL("moz-icon://x.parc"));
    record->SetMetaInfoName(uri);
    // 800000 / 1024 = 781.25, shown as "781 KB". The stub says 2048 bytes, so the text reveals
    // which of the two totals was used.
    record->SetFileSize(800000);
    record->SetTransferred(received);
    record->SetTransferType(type);
    record->SetStatus(status);
    EXPECT_EQ(mTransferStore->PutEntry(static_cast<amITransferInfo*>(record.get())), NS_OK);
    return record.get();
  }

  ScopedEnvironment mZone{"TZ", "UTC"};
  nsCOMPtr<amIMetaInfo> mTransferStore;  // the transfer manager's
};

TEST_F(ParcelStatusTextsTest, SizesRoundToKilobytesMegabytesAndGigabytes) {
  // Halves round up: 1536 is 1.5 KB and gives 2 KB. 1 and 511 bytes would round to 0 but are
  // lifted to 1 KB. The unit follows the rounded value: 1048064 is 1023.5 KB, which rounds to 1024
  // and so becomes 1.0 MB, while 1047551 lies just under 1023 KB and stays in KB. Likewise
  // 1073741823, one byte short of 2^30, is 1.00 GB and not 1024.0 MB. The last row is the largest
  // 32-bit value.
  const SizeCase cases[] = {
      {0, u"0 KB"},
      {1, u"1 KB"},
      {511, u"1 KB"},
      {1536, u"2 KB"},
      {1047551, u"1023 KB"},
      {1048064, u"1.0 MB"},
      {5347738, u"5.1 MB"},
      {1073741823, u"1.00 GB"},
      {1073741824, u"1.00 GB"},
      {1610612736, u"1.50 GB"},
      {4294967295u, u"4.00 GB"},
  };
  for (const char* locale : {"en-US", "de"}) {
    UseLocale(locale);
    for (const SizeCase& test : cases) {
      SCOPED_TRACE(std::string(locale) + " " + std::to_string(test.mBytes));
      EXPECT_EQ(Size(test.mBytes), test.mText);
    }
  }
}

// Zero takes the singular in both languages, and 1000 is written without a thousands separator.
TEST_F(ParcelStatusTextsTest, FileCountsUseTheSingleFormUpToOne) {
  const struct {
    const char* mLocale;
    PRUint32 mCount;
    const char16_t* mText;
  } cases[] = {
      {"en-US", 0, u"0 file"},        {"en-US", 1, u"1 file"}, {"en-US", 2, u"2 files"},
      {"en-US", 1000, u"1000 files"}, {"de", 0, u"0 Datei"},   {"de", 1, u"1 Datei"},
      {"de", 2, u"2 Dateien"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.mLocale) + " " + std::to_string(test.mCount));
    UseLocale(test.mLocale);
    EXPECT_EQ(Count(test.mCount), test.mText);
  }
}

TEST_F(ParcelStatusTextsTest, TheExpiryTextAndStatusFollowTheTimeLeft) {
  // Zero time left already counts as expired. Below 24 hours the text stays "less than a day",
  // even at 23 hours, which would round to one day. From there days round to the nearest, halves
  // up: 30 hours is 1.25 and gives 1, 36 hours is 1.5 and gives 2. PRTime counts microseconds, so
  // the row with 1 is the shortest time left there can be, and 20000 days is far beyond 32 bits.
  const struct {
    PRTime mLeft;
    const char16_t* mEnglish;
    const char16_t* mGerman;
    PRUint16 mStatus;
  } cases[] = {
      {-kDay, u"Expired", u"Abgelaufen", 1024},
      {0, u"Expired", u"Abgelaufen", 1024},
      {1, u"Less than a day left", u"Noch weniger als ein Tag", 512},
      {23 * kHour, u"Less than a day left", u"Noch weniger als ein Tag", 512},
      {24 * kHour, u"1 day left", u"Noch 1 Tag", 256},
      {30 * kHour, u"1 day left", u"Noch 1 Tag", 256},
      {36 * kHour, u"2 days left", u"Noch 2 Tage", 256},
      {7 * kDay, u"7 days left", u"Noch 7 Tage", 256},
      {20000 * kDay, u"20000 days left", u"Noch 20000 Tage", 256},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.mLeft / kHour);
    UseLocale("en-US");
    auto [english, status] = Expiry(kNow + test.mLeft);
    EXPECT_EQ(english, test.mEnglish);
    EXPECT_EQ(status, test.mStatus);
    UseLocale("de");
    EXPECT_EQ(Expiry(kNow + test.mLeft).first, test.mGerman);
  }
  // A stub without files rates nothing.
  nsCOMPtr<amIMetaInfo> empty;
  ASSERT_EQ(mService->CreateMemoryMetaInfo(AM_STUB_VOCABULARY_URI, MakeURL("pickup://s/F/e.stub"),
                                           "", getter_AddRefs(empty)),
            NS_OK);
  nsCOMPtr<amIStubMetaInfo> emptyStub = do_QueryInterface(empty);
  nsCOMPtr<amIParcelTrackerEntry> entry = Entry(1, "empty");
  EXPECT_TRUE(NS_FAILED(mManager->UpdateExpirySummary(entry, emptyStub)));
  // Starting from 7, a result of 0 shows that the getter wrote the value and that the failed
  // update set no expiry status.
  PRUint16 status = 7;
  entry->GetEntryStatus(&status);
  EXPECT_EQ(status, 0);
}

TEST_F(ParcelStatusTextsTest, ActivityIsTodayYesterdayOrTheDate) {
  // kNow is 09:30 local (UTC here).
  UseLocale("en-US");
  // Nine hours before 09:30 is 00:30, still the same calendar day; the tenth hour below crosses
  // midnight although the time elapsed is nearly the same.
  const PRTime earlierToday = kNow - 9 * kHour;
  EXPECT_EQ(Activity(earlierToday),
            std::make_pair(nsString(u"Today"),
                           Format(kDateFormatNone, kTimeFormatNoSeconds, earlierToday)));
  const PRTime lateYesterday = kNow - 10 * kHour;  // 23:30 the day before
  EXPECT_EQ(Activity(lateYesterday).first, u"Yesterday");
  EXPECT_EQ(Activity(kNow - 33 * kHour).first, u"Yesterday");  // 00:30 the day before
  // For an older date the manager is expected to cut one formatted text at its first blank: the
  // date becomes the day, and the rest, with any further blanks, becomes the time.
  const PRTime weekOld = kNow - 7 * kDay;
  const nsString both = Format(kDateFormatShort, kTimeFormatNoSeconds, weekOld);
  const std::size_t blank = both.find(u' ');
  ASSERT_NE(blank, nsString::npos);
  EXPECT_EQ(Activity(weekOld), std::make_pair(both.substr(0, blank), both.substr(blank + 1)));
  // Later today and tomorrow are no yesterday.
  EXPECT_EQ(Activity(kNow + kHour).first, u"Today");
  // A day ahead is as far from now as a day ago, so a comparison that dropped the sign would fail
  // here.
  EXPECT_NE(Activity(kNow + kDay).first, u"Yesterday");
  UseLocale("de");
  EXPECT_EQ(Activity(earlierToday).first, u"Heute");
  EXPECT_EQ(Activity(lateYesterday).first, u"Gestern");
}

TEST_F(ParcelStatusTextsTest, YesterdayIsTheDayBeforeOnTheLocalCalendar) {
  // Tokyo is nine hours east of UTC: 00:30 on 10 March there is 15:30 on 9
  // March in UTC, whose midnight is 9 March 09:00 local.
  mZone.Set("Asia/Tokyo");
  ::tzset();
  UseLocale("en-US");
  const PRTime now = kNow - 18 * kHour;  // 2026-03-10 00:30 JST
  // The clock has to move too, because FormatActivityTime takes no "now" and compares with the
  // current time.
  NS_FreezeClock(now);
  // In UTC both now and this moment fall on 9 March (15:30 and 14:30), so comparing UTC dates
  // would give "Today".
  EXPECT_EQ(Activity(now - kHour).first, u"Yesterday");       // 9 March, 23:30 JST
  EXPECT_EQ(Activity(now - 24 * kHour).first, u"Yesterday");  // 9 March, 00:30 JST
  // 8 March, 10:00 JST is after UTC midnight minus a day, but two days ago.
  const nsString twoDaysAgo = Activity(now - 38 * kHour - 30 * 60000000LL).first;
  EXPECT_NE(twoDaysAgo, u"Yesterday");
  EXPECT_NE(twoDaysAgo, u"Today");
}

TEST_F(ParcelStatusTextsTest, YesterdayHoldsAcrossAChangeOfSummerTime) {
  // Berlin's clocks went from 02:00 to 03:00 on 29 March 2026 and back from
  // 03:00 to 02:00 on 25 October 2026: the days before were 23 and 25 hours
  // long.
  mZone.Set("Europe/Berlin");
  ::tzset();
  UseLocale("en-US");
  struct Case {
    const char* mWhat;
    PRTime mNow;
    PRTime mThen;
    bool mYesterday;
  };
  constexpr PRTime kMinute = 60000000LL;
  constexpr PRTime kMarch30At0030 = 1774823400000000LL;    // 2026-03-30 00:30 CEST
  constexpr PRTime kOctober26At0030 = 1792971000000000LL;  // 2026-10-26 00:30 CET
  const Case cases[] = {
      {"the first hour after spring-forward, 10:00 the day before", kMarch30At0030,
       kMarch30At0030 - 14 * kHour - 30 * kMinute, true},
      {"the first hour after spring-forward, 00:10 the day before", kMarch30At0030,
       kMarch30At0030 - 23 * kHour - 20 * kMinute, true},
      {"the first hour after spring-forward, 23:50 two days before", kMarch30At0030,
       kMarch30At0030 - 23 * kHour - 40 * kMinute, false},
      {"the first hour after fall-back, 00:10 the day before", kOctober26At0030,
       kOctober26At0030 - 25 * kHour - 20 * kMinute, true},
      {"the first hour after fall-back, 23:50 two days before", kOctober26At0030,
       kOctober26At0030 - 25 * kHour - 40 * kMinute, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.mWhat);
    NS_FreezeClock(test.mNow);
    const nsString day = Activity(test.mThen).first;
    EXPECT_EQ(day == u"Yesterday", test.mYesterday) << NS_ConvertUTF16toUTF8(day);
    EXPECT_NE(day, u"Today");
  }
}

TEST_F(ParcelStatusTextsTest, DateTimesJoinTheLongDateAndTheTime) {
  for (const char* locale : {"en-US", "de"}) {
    SCOPED_TRACE(locale);
    UseLocale(locale);
    nsString text;
    ASSERT_EQ(mManager->FormatDateTime(kNow, text), NS_OK);
    // The joining word is the manager's own text; the formatter supplies the parts on either side.
    const nsString joiner = std::string(locale) == "de" ? u" um " : u" at ";
    EXPECT_EQ(text, Format(kDateFormatLong, kTimeFormatNone, kNow) + joiner +
                        Format(kDateFormatNone, kTimeFormatNoSeconds, kNow));
  }
  // Before 1970 and far ahead still format.
  nsString text;
  // Minus 10^9 seconds lies in 1938. The later value is 8204889600 seconds, around the year 2230,
  // which no longer fits in 32 bits. The wording is left open; formatting has to succeed and give
  // some text.
  EXPECT_EQ(mManager->FormatDateTime(-1000000000000000LL, text), NS_OK);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(mManager->FormatDateTime(4102444800000000LL * 2, text), NS_OK);
  EXPECT_FALSE(text.empty());
}

TEST_F(ParcelStatusTextsTest, ASentParcelShowsItsContentAsItsProgress) {
  UseLocale("en-US");
  auto package = Pack("Photos", "Holidays");
  package->mTotalSize = 3 * 1024 * 1024;
  package->mFileCount = 4;
  const std::string uri = Send(package, 3);
  // The nine texts come in a fixed order: activity day, activity time, activity, content,
  // progress, expiry, created, expires, short expiry date. The indexes in this file rely on it.
  const std::vector<nsString> texts = SummaryOf(uri);
  EXPECT_EQ(texts[0], u"Today");
  EXPECT_EQ(texts[1], Format(kDateFormatNone, kTimeFormatNoSeconds, kNow));
  EXPECT_EQ(texts[2], u"Sent");
  EXPECT_EQ(texts[3], u"3.0 MB, 4 files");
  EXPECT_EQ(texts[4], texts[3]);
  EXPECT_EQ(texts[5], u"3 days left");
  nsString created;
  mManager->FormatDateTime(kNow, created);
  EXPECT_EQ(texts[6], created);
  nsString expires;
  mManager->FormatDateTime(kNow + 3 * kDay, expires);
  EXPECT_EQ(texts[7], expires);
  EXPECT_EQ(texts[8], Format(kDateFormatShort, kTimeFormatNone, kNow + 3 * kDay));
}

TEST_F(ParcelStatusTextsTest, APickupShowsWhatHasArrivedUntilItsTransferIsComplete) {
  UseLocale("en-US");
  nsCOMPtr<amIParcelTrackerEntry> entry = Entry(amIParcelTrackerEntry::TYPE_PICKED_UP);
  nsCString uri;
  entry->GetURI(uri);
  // Expires in one day, so the two-day clock step further down puts it in the past.
  nsCOMPtr<amIStubMetaInfo> stub = StubExpiring(kNow + kDay);

  // No transfer manager: nothing has arrived.
  ASSERT_EQ(mManager->UpdateParcelSummary(entry, stub), NS_OK);
  EXPECT_EQ(SummaryOf(uri)[4], u"0 KB of 2 KB");
  EXPECT_FALSE(mManager->IsTransferComplete(entry));

  // 1024 bytes have arrived, but the total in the next text is still the stub's 2 KB, not the
  // record's 781 KB.
  nsCOMPtr<amITransferInfo> download = AddDownload(entry, 3, 1024);
  ASSERT_EQ(mManager->UpdateParcelSummary(entry, stub), NS_OK);
  EXPECT_EQ(SummaryOf(uri)[4], u"1 KB of 2 KB");
  EXPECT_EQ(SummaryOf(uri)[2], u"Received");

  // Progress and completion notifications move the text.
  download->SetTransferred(512000);
  // Here both numbers come from the transfer in the notification: 512000 / 1024 = 500, and the
  // total is the record's 800000 bytes.
  ASSERT_EQ(mManager->Observe(download, "urn:network:transfer:status:progresschange", nullptr),
            NS_OK);
  EXPECT_EQ(SummaryOf(uri)[4], u"500 KB of 781 KB");
  ASSERT_EQ(mManager->Observe(download, "urn:network:transfer:status:complete", nullptr), NS_OK);
  // The topic alone switches the progress to the content text; the test has left the record at
  // status 3.
  EXPECT_EQ(SummaryOf(uri)[4], SummaryOf(uri)[3]);

  // Expired before the download finished: incomplete; once finished: received.
  NS_AdvanceClock(2 * kDay);
  ASSERT_EQ(mManager->UpdateParcelSummary(entry, stub), NS_OK);
  // The complete notification above does not count here: the record was stored with status 3, so
  // the summary still treats the download as unfinished.
  EXPECT_EQ(SummaryOf(uri)[2], u"Incomplete");
  // Status 5 counts as finished where 3 did not, and a finished pickup stays "Received" even
  // though its stub has expired.
  AddDownload(entry, 5, 2048);
  EXPECT_TRUE(mManager->IsTransferComplete(entry));
  ASSERT_EQ(mManager->UpdateParcelSummary(entry, stub), NS_OK);
  EXPECT_EQ(SummaryOf(uri)[2], u"Received");
  EXPECT_EQ(SummaryOf(uri)[4], u"2 KB, 1 file");
  nsString text;
  // A complete transfer has no partial size to describe, so the call fails instead of giving a
  // text.
  EXPECT_EQ(mManager->FormatIncompleteSize(entry, 2048, text), NS_ERROR_FAILURE);
}

TEST_F(ParcelStatusTextsTest, APendingPickupIsIncompleteUntilItsParcelHasArrived) {
  const fs::path downloads = mRoot / "downloads";
  fs::create_directories(downloads);
  ASSERT_EQ(mManager->SetDownloadDirectory(LocalFile(downloads)), NS_OK);
  const struct {
    const char* mLocale;
    const char16_t* mIncomplete;
    const char16_t* mReceived;
  } cases[] = {
      {"en-US", u"Incomplete", u"Received"},
      {"de", u"Unvollständig", u"Empfangen"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.mLocale);
    UseLocale(test.mLocale);
    const std::string name = std::string("Photos-") + test.mLocale;
    nsCOMPtr<amIMetaInfoPointer> slip =
        Slip("pickup://sender7/F/" + name + ".stub", {{name + ".parc", 800000, 3}});
    nsCOMPtr<amIParcelTrackerEntry> entry;
    ASSERT_EQ(mManager->TrackPickedUpParcel(slip, getter_AddRefs(entry)), NS_OK);
    ASSERT_TRUE(entry);
    nsCString uri;
    entry->GetURI(uri);

    // Nothing received yet, and none of it while the download runs.
    EXPECT_EQ(SummaryOf(uri)[2], test.mIncomplete);
    nsCOMPtr<amITransferInfo> download = AddDownload(entry, 3, 1024);
    ASSERT_TRUE(download);
    ASSERT_EQ(mManager->UpdatePointerSummary(entry, slip), NS_OK);
    EXPECT_EQ(SummaryOf(uri)[2], test.mIncomplete);

    // The download's end is the parcel's arrival, before the pickup is
    // completed and after.
    download->SetTransferred(800000);
    download->SetStatus(amITransferInfo::STATUS_COMPLETE);
    ASSERT_EQ(mManager->Observe(download, "urn:network:transfer:status:complete", nullptr), NS_OK);
    EXPECT_EQ(SummaryOf(uri)[2], test.mReceived);
    EXPECT_EQ(SummaryOf(uri)[4], SummaryOf(uri)[3]);
    AddDownload(entry, amITransferInfo::STATUS_COMPLETE, 800000);
    ASSERT_EQ(mManager->UpdatePointerSummary(entry, slip), NS_OK);
    EXPECT_EQ(SummaryOf(uri)[2], test.mReceived);
    ASSERT_EQ(mManager->CompletePickup(entry), NS_OK);

    // A tracked pickup whose transfer record has been cleaned up was still
    // received.
    nsCString record;
    download->GetURI(record);
    ASSERT_EQ(mTransferStore->RemoveEntry(record), NS_OK);
    EXPECT_FALSE(mManager->IsTransferComplete(entry));
    ASSERT_EQ(mManager->UpdatePointerSummary(entry, slip), NS_OK);
    EXPECT_EQ(SummaryOf(uri)[2], test.mReceived);
  }
}

TEST_F(ParcelStatusTextsTest, OnlyDownloadsMoveTheProgressText) {
  UseLocale("en-US");
  nsCOMPtr<amIParcelTrackerEntry> entry = Entry(amIParcelTrackerEntry::TYPE_PICKED_UP, "up");
  nsCString uri;
  entry->GetURI(uri);
  ASSERT_EQ(mManager->UpdateParcelSummary(entry, StubExpiring(kNow + kDay)), NS_OK);
  const nsString before = SummaryOf(uri)[4];
  // Type 512 replaces the default 256 that stands for a download. With 4096 bytes transferred, the
  // progress text would change if the type were ignored.
  nsCOMPtr<amITransferInfo> upload = AddDownload(entry, 4, 4096, 512);
  EXPECT_TRUE(mManager->IsTransferComplete(entry));  // no download: nothing to wait for
  ASSERT_EQ(mManager->Observe(upload, "urn:network:transfer:status:progresschange", nullptr),
            NS_OK);
  EXPECT_EQ(SummaryOf(uri)[4], before);
  // A subject that is no transfer is refused.
  EXPECT_TRUE(NS_FAILED(mManager->Observe(static_cast<nsIObserver*>(mManager.get()),
                                          "urn:network:transfer:status:complete", nullptr)));
  // Null arguments are reported as an error, not skipped quietly.
  EXPECT_EQ(mManager->Observe(nullptr, nullptr, nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
