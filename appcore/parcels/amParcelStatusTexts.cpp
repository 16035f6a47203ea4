// The localized texts of the parcel list, from the locale file
// parcel.properties, and the expiry status that goes with them.

#include <prprf.h>
#include <prtime.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "appcore/metainf/amIMetaInfoPointer.h"
#include "appcore/metainf/amIMetaInfoPointerEntry.h"
#include "appcore/metainf/amIStubMetaInfoEntry.h"
#include "appcore/module/amComponentIDs.h"
#include "appcore/parcels/amIParcelSummaryEntry.h"
#include "appcore/parcels/amParcelManager.h"
#include "appcore/parcels/amParcelSizeFigure.h"
#include "appcore/parcels/amParcelSummaryEntry.h"
#include "appcore/parcels/amParcelSummaryMetaInfo.h"
#include "appcore/transfers/amITransferInfo.h"
#include "appcore/transfers/amITransferManager.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/intl/nsIStringBundle.h"
#include "platform/threads/nsClock.h"
#include "platform/xpcom/nsISimpleEnumerator.h"

namespace {

constexpr char kBundleURL[] = "chrome://dovrane/locale/parcel.properties";
// Twelve hours in the microseconds of PRTime; UpdateExpirySummary adds it before dividing, to
// round the time left to the nearest day.
constexpr PRTime kHalfDay = 43200000000LL;

nsString Decimal(std::uint64_t value) { return NS_ConvertASCIItoUTF16(std::to_string(value)); }

// Leaves the time of day out, so both values must have been exploded with the same time
// parameters; FormatActivityTime uses local time for both.
bool SameLocalDay(const PRExplodedTime& a, const PRExplodedTime& b) {
  return a.tm_year == b.tm_year && a.tm_month == b.tm_month && a.tm_mday == b.tm_mday;
}

// The number of the exploded time's calendar day, counted from 1970-01-01
// (the proleptic Gregorian calendar): consecutive days differ by one
// whatever happens to the local clock between them.
std::int64_t CivilDayNumber(const PRExplodedTime& time) {
  const std::int64_t month = time.tm_month + 1;  // 1 to 12
  // The year is taken to begin in March, which puts the leap day at its very end; January and
  // February therefore belong to the year before, as 2024-02-29 does to 2023.
  const std::int64_t year = static_cast<std::int64_t>(time.tm_year) - (month <= 2 ? 1 : 0);
  // Integer division truncates toward zero, so a negative year is first lowered by 399 to get the
  // floor: year -1 gives era -1 and yearOfEra 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // Days since 1 March, counted from 0: the term with 153 gives the days of the months gone by, 0
  // for March and (153 * 10 + 2) / 5 = 306 for January.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + time.tm_mday - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 makes 1970-01-01 day 0: era 4, yearOfEra 369
  // and dayOfYear 306 give dayOfEra 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

// --- Bundle ---------------------------------------------------------------------

nsresult amParcelManager::GetBundle(nsCOMPtr<nsIStringBundle>& bundle) {
  if (!mBundleService) return NS_ERROR_FAILURE;
  nsresult rv = mBundleService->CreateBundle(kBundleURL, getter_AddRefs(bundle));
  if (NS_FAILED(rv)) return rv;
  // Success promises a non-null bundle, because GetText and FormatText dereference it without a
  // check of their own.
  return bundle ? NS_OK : NS_ERROR_FAILURE;
}

nsresult amParcelManager::GetText(const char16_t* key, nsAString& text) {
  nsCOMPtr<nsIStringBundle> bundle;
  nsresult rv = GetBundle(bundle);
  if (NS_FAILED(rv)) return rv;
  return bundle->GetStringFromName(key, text);
}

nsresult amParcelManager::FormatText(const char16_t* key, const std::vector<nsString>& params,
                                     nsAString& text) {
  nsCOMPtr<nsIStringBundle> bundle;
  nsresult rv = GetBundle(bundle);
  if (NS_FAILED(rv)) return rv;
  std::vector<const char16_t*> pointers;
  pointers.reserve(params.size());
  // The pointers borrow the strings of params, which must stay alive and unchanged until
  // FormatStringFromName returns; their order is that of the format's parameters.
  for (const nsString& param : params) pointers.push_back(param.c_str());
  return bundle->FormatStringFromName(key, pointers.data(),
                                      static_cast<std::uint32_t>(pointers.size()), text);
}

// --- Numbers and dates -------------------------------------------------------------

nsresult amParcelManager::FormatSize(PRUint32 bytes, nsAString& text) {
  // The unit picks the key and the bundle's text supplies the wording: 3000000 bytes rounds to
  // 2930 KB, which is 2.86 MB, so "2.9" goes into the MB format.
  const amSizeFigure figure = amFigureSize(bytes);
  const char16_t* key = figure.unit == amSizeUnit::kGigabytes   ? u"parcel.status.sizeFormatGB"
                        : figure.unit == amSizeUnit::kMegabytes ? u"parcel.status.sizeFormatMB"
                                                                : u"parcel.status.sizeFormatKB";
  return FormatText(key, {NS_ConvertASCIItoUTF16(figure.number)}, text);
}

// Zero takes the singular key along with one; the plural key starts at two.
nsresult amParcelManager::FormatFileCount(PRUint32 count, nsAString& text) {
  return FormatText(
      count < 2 ? u"parcel.status.fileCountFormatSingle" : u"parcel.status.fileCountFormatMulti",
      {Decimal(count)}, text);
}

nsresult amParcelManager::FormatDateTime(PRTime time, nsAString& text) {
  if (!mDateTimeFormat) return NS_ERROR_FAILURE;
  // Date and clock are formatted apart so that the bundle's pattern decides how they are joined.
  nsString date;
  nsresult rv =
      mDateTimeFormat->FormatPRTime(nullptr, kDateFormatLong, kTimeFormatNone, time, date);
  if (NS_FAILED(rv)) return rv;
  nsString clock;
  rv = mDateTimeFormat->FormatPRTime(nullptr, kDateFormatNone, kTimeFormatNoSeconds, time, clock);
  if (NS_FAILED(rv)) return rv;
  return FormatText(u"parcel.datetime.format", {date, clock}, text);
}

// Gives a word for the day plus a clock time for today and yesterday, and otherwise splits the
// short date and time into the same two parts.
nsresult amParcelManager::FormatActivityTime(PRTime time, nsAString& day, nsAString& timeText) {
  if (!mDateTimeFormat) return NS_ERROR_FAILURE;
  const PRTime now = NS_Now();
  PRExplodedTime today{};
  PRExplodedTime then{};
  PR_ExplodeTime(now, PR_LocalTimeParameters, &today);
  PR_ExplodeTime(time, PR_LocalTimeParameters, &then);

  const char16_t* dayKey = nullptr;
  // Today is tested without regard to the clock, so a time later than now but on the same date
  // still counts as today.
  if (SameLocalDay(today, then)) {
    dayKey = u"parcel.activity.date.today";
  } else if (time < now && CivilDayNumber(today) - CivilDayNumber(then) == 1) {
    // The day before today on the local calendar (the UTC midnight would
    // make "yesterday" of two days ago east of UTC). Counted in calendar
    // days: a day of 23 or 25 hours moves no clock reading across it.
    dayKey = u"parcel.activity.date.yesterday";
  }
  if (dayKey) {
    // Worked out in locals first, so that a failure of either step leaves both of the caller's
    // strings as they were.
    nsString dayText;
    nsresult rv = GetText(dayKey, dayText);
    if (NS_FAILED(rv)) return rv;
    nsString clock;
    rv = mDateTimeFormat->FormatPRTime(nullptr, kDateFormatNone, kTimeFormatNoSeconds, time, clock);
    if (NS_FAILED(rv)) return rv;
    day = dayText;
    timeText = clock;
    return NS_OK;
  }

  // Reached for dates before yesterday and also for dates after today, which have no word of their
  // own.
  nsString both;
  nsresult rv =
      mDateTimeFormat->FormatPRTime(nullptr, kDateFormatShort, kTimeFormatNoSeconds, time, both);
  if (NS_FAILED(rv)) return rv;
  // The first blank is the border: "3/14/24 9:05 PM" gives "3/14/24" and "9:05 PM", the later
  // blank staying in the time. Without a blank neither output is written, and the call still
  // succeeds.
  const std::size_t blank = both.find(u' ');
  if (blank == nsString::npos) return NS_OK;
  day = both.substr(0, blank);
  timeText = both.substr(blank + 1);
  return NS_OK;
}

// --- Transfers ----------------------------------------------------------------------

nsresult amParcelManager::GetTransferRecord(amIParcelTrackerEntry* entry,
                                            nsCOMPtr<amITransferInfo>& record) {
  // Transfer records are looked up by the spec of the entry's file URL, not by the entry's own
  // URI.
  nsCString fileURL;
  nsresult rv = GetEntryFileURLSpec(entry, fileURL);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amITransferManager> transfers = do_GetService(AM_TRANSFERMANAGER_CID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!transfers) return NS_ERROR_FAILURE;
  nsCOMPtr<amIMetaInfo> store;
  rv = transfers->GetTransferStore(getter_AddRefs(store));
  if (NS_FAILED(rv)) return rv;
  if (!store) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISupports> found;
  rv = store->GetEntry(fileURL, getter_AddRefs(found));
  if (NS_FAILED(rv)) return rv;
  record = do_QueryInterface(found, &rv);
  // An object without the transfer interface ends as a failure, so callers may use the record
  // unchecked after a success.
  if (!record) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  return NS_OK;
}

// False also covers what can't be told: a null entry, a record that isn't found, or one whose type
// or status can't be read. Callers must not read it as proof that a transfer is still running.
bool amParcelManager::IsTransferComplete(amIParcelTrackerEntry* entry) {
  if (!entry) return false;
  nsCOMPtr<amITransferInfo> record;
  if (NS_FAILED(GetTransferRecord(entry, record))) return false;
  PRInt32 type = 0;
  PRInt32 status = 0;
  if (NS_FAILED(record->GetTransferType(&type)) || NS_FAILED(record->GetStatus(&status))) {
    return false;
  }
  // Status matters for downloads alone; a record of another type counts as complete whatever its
  // status says.
  return type != amITransferInfo::TYPE_DOWNLOAD || status == amITransferInfo::STATUS_COMPLETE;
}

nsresult amParcelManager::GetTransferredSize(amIParcelTrackerEntry* entry, PRUint32* bytes) {
  if (!entry || !bytes) return NS_ERROR_NULL_POINTER;
  *bytes = 0;
  nsCOMPtr<amITransferInfo> record;
  nsresult rv = GetTransferRecord(entry, record);
  if (NS_FAILED(rv)) return rv;
  PRInt32 type = 0;
  rv = record->GetTransferType(&type);
  if (NS_FAILED(rv)) return rv;
  // Another type of transfer reports the 0 set above and succeeds; a record that can't be found is
  // an error instead.
  if (type != amITransferInfo::TYPE_DOWNLOAD) return NS_OK;
  return record->GetTransferred(bytes);
}

// --- Status texts -------------------------------------------------------------------

nsresult amParcelManager::FormatStatusText(amIParcelTrackerEntry* entry, bool expired,
                                           nsAString& text) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  PRUint16 type = 0;
  nsresult rv = entry->GetEntryType(&type);
  if (NS_FAILED(rv)) return rv;
  // Decided before the transfer lookup, so neither expiry nor a transfer record affects the text
  // of a sent parcel.
  if (type == amIParcelTrackerEntry::TYPE_SENT) return GetText(u"parcel.status.sent", text);
  // A completed transfer outranks expiry: a parcel that was fetched and has since expired keeps
  // the pickup text.
  if (IsTransferComplete(entry)) return GetText(u"parcel.status.pickup", text);
  // A pickup still pending has not got its parcel yet, however much time it
  // has left; only a tracked one (its pickup completed) counts as received
  // when its transfer record is gone.
  if (expired || IsPendingPickup(entry)) return GetText(u"parcel.status.incomplete", text);
  return GetText(u"parcel.status.pickup", text);
}

// Failure is part of the contract here: a sent or completed parcel has no "received of total"
// text, and UpdateSummaryTexts answers the failure by showing the content text.
nsresult amParcelManager::FormatIncompleteSize(amIParcelTrackerEntry* entry, PRUint32 totalBytes,
                                               nsAString& text) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  PRUint16 type = 0;
  nsresult rv = entry->GetEntryType(&type);
  if (NS_FAILED(rv)) return rv;
  if (type == amIParcelTrackerEntry::TYPE_SENT || IsTransferComplete(entry)) {
    return NS_ERROR_FAILURE;
  }
  PRUint32 received = 0;
  // A pickup without a readable transfer record is shown as having received 0 kilobytes, so the
  // text still appears with its total.
  if (NS_FAILED(GetTransferredSize(entry, &received))) received = 0;
  nsString receivedText;
  rv = FormatSize(received, receivedText);
  if (NS_FAILED(rv)) return rv;
  nsString totalText;
  rv = FormatSize(totalBytes, totalText);
  if (NS_FAILED(rv)) return rv;
  return FormatText(u"parcel.status.incomplete.sizeFormat", {receivedText, totalText}, text);
}

// --- Summaries ----------------------------------------------------------------------

nsresult amParcelManager::PutSummary(nsISupports* summary) {
  if (!mSummaryStore) return NS_ERROR_FAILURE;
  return mSummaryStore->PutEntry(summary);
}

// Files the URI under one of the two maps and erases it from the other, so that after the call it
// stands in exactly one; a repeated call just replaces the time.
void amParcelManager::RecordExpiry(const nsCString& uri, PRTime expires, bool expired) {
  if (expired) {
    mActiveExpiry.erase(uri);
    mExpiredParcels[uri] = expires;
  } else {
    mExpiredParcels.erase(uri);
    mActiveExpiry[uri] = expires;
  }
}

// Refreshes what changes as time passes: the expiry text, the entry's status and the count. It can
// be repeated without rebuilding the size and date texts, which UpdateSummaryTexts makes.
nsresult amParcelManager::UpdateExpirySummary(amIParcelTrackerEntry* entry, amIStubMetaInfo* stub) {
  if (!entry || !stub) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISimpleEnumerator> files;
  nsresult rv = stub->GetEntries(getter_AddRefs(files));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIStubMetaInfoEntry> first;
  bool more = false;
  while (NS_SUCCEEDED(rv = files->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = files->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    first = do_QueryInterface(next);
    // The first element that is a stub entry speaks for the whole parcel; the expiry times of
    // later ones aren't read.
    if (first) break;
  }
  if (NS_FAILED(rv)) return rv;
  if (!first) return NS_ERROR_FAILURE;
  PRTime expires = 0;
  rv = first->GetExpires(&expires);
  if (NS_FAILED(rv)) return rv;

  const PRTime now = NS_Now();
  nsString text;
  PRUint16 status = amIParcelTrackerEntry::STATUS_ACTIVE;
  // A parcel whose expiry is exactly now is already expired, so the time left below is at least
  // one microsecond.
  if (expires <= now) {
    rv = GetText(u"parcel.status.expired", text);
    status = amIParcelTrackerEntry::STATUS_EXPIRED;
  } else {
    PRTime left = expires - now;
    // Rounds to the nearest day, but only from a full day up: 35 hours becomes 47 and gives 1 day,
    // 36 becomes 48 and gives 2. Unguarded, 20 hours would become 32 and read as one day, and the
    // last-day status would be missed.
    if (left >= kDay) left += kHalfDay;
    const PRTime days = left / kDay;
    // Zero days means less than one full day is left, as the rounding was skipped; the text is a
    // fixed one and carries no number of hours.
    if (days == 0) {
      rv = GetText(u"parcel.status.expirationHours", text);
      status = amIParcelTrackerEntry::STATUS_LAST_DAY;
    } else if (days == 1) {
      rv = GetText(u"parcel.status.expirationOneDay", text);
    } else {
      rv = FormatText(u"parcel.status.expirationMultiDay",
                      {Decimal(static_cast<std::uint64_t>(days))}, text);
    }
  }
  if (NS_FAILED(rv)) return rv;

  // Set after the text was obtained, so a bundle failure leaves the entry's status as it was.
  entry->SetEntryStatus(status);
  nsCString uri;
  entry->GetURI(uri);
  // A pending pickup is kept out of the count. For the rest, a parcel on its last day is still
  // passed as not expired.
  if (!IsPendingPickup(entry)) Count(uri, status == amIParcelTrackerEntry::STATUS_EXPIRED);
  nsCOMPtr<amParcelSummaryEntry> summary = new (std::nothrow) amParcelSummaryEntry();
  if (!summary) return NS_ERROR_OUT_OF_MEMORY;
  // This summary carries the URI and the expiry text and nothing else; the other summary texts
  // come from the methods below.
  summary->SetURI(uri);
  summary->SetExpirySummary(text);
  return PutSummary(static_cast<amIParcelSummaryEntry*>(summary.get()));
}

// "Today" and "yesterday" are fixed when this runs, so the stored words go stale at local midnight
// until it is called again.
nsresult amParcelManager::UpdateActivitySummary(amIParcelTrackerEntry* entry) {
  if (!entry) return NS_ERROR_NULL_POINTER;
  PRTime date = 0;
  nsresult rv = entry->GetActivityDate(&date);
  if (NS_FAILED(rv)) return rv;
  nsString day;
  nsString clock;
  rv = FormatActivityTime(date, day, clock);
  if (NS_FAILED(rv)) return rv;
  nsCString uri;
  entry->GetURI(uri);
  nsCOMPtr<amParcelSummaryEntry> summary = new (std::nothrow) amParcelSummaryEntry();
  if (!summary) return NS_ERROR_OUT_OF_MEMORY;
  summary->SetURI(uri);
  summary->SetActivityDay(day);
  summary->SetActivityTime(clock);
  return PutSummary(static_cast<amIParcelSummaryEntry*>(summary.get()));
}

// The shared last step of UpdateParcelSummary and UpdatePointerSummary, which check the entry for
// null beforehand. The summary is stored at the very end, so a failure on the way puts nothing
// into the store.
nsresult amParcelManager::UpdateSummaryTexts(amIParcelTrackerEntry* entry, const FileFacts& facts) {
  nsCString uri;
  nsresult rv = entry->GetURI(uri);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amParcelSummaryEntry> summary = new (std::nothrow) amParcelSummaryEntry();
  if (!summary) return NS_ERROR_OUT_OF_MEMORY;
  summary->SetURI(uri);

  nsString text;
  rv = FormatDateTime(facts.mCreated, text);
  if (NS_FAILED(rv)) return rv;
  summary->SetCreated(text);
  rv = FormatDateTime(facts.mExpires, text);
  if (NS_FAILED(rv)) return rv;
  summary->SetExpires(text);
  if (!mDateTimeFormat) return NS_ERROR_FAILURE;
  rv = mDateTimeFormat->FormatPRTime(nullptr, kDateFormatShort, kTimeFormatNone, facts.mExpires,
                                     text);
  if (NS_FAILED(rv)) return rv;
  summary->SetExpiresShort(text);

  const bool expired = NS_Now() > facts.mExpires;
  // Happens before the remaining texts are made, so the expiry maps are up to date even when a
  // later step fails and no summary is stored.
  RecordExpiry(uri, facts.mExpires, expired);

  rv = FormatStatusText(entry, expired, text);
  if (NS_FAILED(rv)) return rv;
  summary->SetActivitySummary(text);

  nsString size;
  rv = FormatSize(facts.mTotalSize, size);
  if (NS_FAILED(rv)) return rv;
  nsString count;
  rv = FormatFileCount(facts.mFileCount, count);
  if (NS_FAILED(rv)) return rv;
  const nsString content = size + u", " + count;
  summary->SetContentSummary(content);

  nsString progress;
  // The progress text starts as "received of total" for an unfinished pickup and equals the
  // content text otherwise; any failure in making it falls back the same way and doesn't fail the
  // update.
  if (NS_FAILED(FormatIncompleteSize(entry, facts.mTotalSize, progress))) progress = content;
  summary->SetProgressSummary(progress);
  return PutSummary(static_cast<amIParcelSummaryEntry*>(summary.get()));
}

// Reduces the stub's entries to one set of facts, sizes and file counts added up and dates taken
// from a single entry, then hands them to UpdateSummaryTexts.
nsresult amParcelManager::UpdateParcelSummary(amIParcelTrackerEntry* entry, amIStubMetaInfo* stub) {
  if (!entry || !stub) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISimpleEnumerator> files;
  nsresult rv = stub->GetEntries(getter_AddRefs(files));
  if (NS_FAILED(rv)) return rv;
  FileFacts facts;
  bool more = false;
  while (NS_SUCCEEDED(rv = files->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = files->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<amIStubMetaInfoEntry> file = do_QueryInterface(next);
    // An element of another kind is passed over and adds nothing, whereas an entry whose fields
    // can't be read fails the whole update.
    if (!file) continue;
    PRInt32 size = 0;
    PRInt32 count = 0;
    PRTime modified = 0;
    PRTime expires = 0;
    if (NS_FAILED(rv = file->GetFilesize(&size))) return rv;
    if (NS_FAILED(rv = file->GetFilecount(&count))) return rv;
    if (NS_FAILED(rv = file->GetModified(&modified))) return rv;
    if (NS_FAILED(rv = file->GetExpires(&expires))) return rv;
    facts.mTotalSize += static_cast<PRUint32>(size);
    facts.mFileCount += static_cast<PRUint32>(count);
    // Zero stands for "not set yet", so the first non-zero date wins: modified times 0, 500, 700
    // give 500. Creation and expiry are picked separately and may come from different entries.
    if (facts.mCreated == 0) facts.mCreated = modified;
    if (facts.mExpires == 0) facts.mExpires = expires;
  }
  // The loop also ends when HasMoreElements fails; without this test, partial sums would be shown
  // as the whole parcel.
  if (NS_FAILED(rv)) return rv;
  return UpdateSummaryTexts(entry, facts);
}

// Does for a pointer's entries what UpdateParcelSummary does for a stub's; sizes and counts are
// unsigned here, so they are added without a cast.
nsresult amParcelManager::UpdatePointerSummary(amIParcelTrackerEntry* entry,
                                               amIMetaInfoPointer* pointer) {
  if (!entry || !pointer) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISimpleEnumerator> files;
  nsresult rv = pointer->GetEntries(getter_AddRefs(files));
  if (NS_FAILED(rv)) return rv;
  FileFacts facts;
  bool more = false;
  while (NS_SUCCEEDED(rv = files->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = files->GetNext(getter_AddRefs(next));
    if (NS_FAILED(rv)) return rv;
    // A null element ends the list without an error, and the sums so far are used.
    if (!next) break;
    nsCOMPtr<amIMetaInfoPointerEntry> file = do_QueryInterface(next);
    if (!file) continue;
    PRUint32 size = 0;
    PRUint32 count = 0;
    PRTime modified = 0;
    PRTime expires = 0;
    if (NS_FAILED(rv = file->GetFilesize(&size))) return rv;
    if (NS_FAILED(rv = file->GetFilecount(&count))) return rv;
    if (NS_FAILED(rv = file->GetModified(&modified))) return rv;
    if (NS_FAILED(rv = file->GetExpires(&expires))) return rv;
    facts.mTotalSize += size;
    facts.mFileCount += count;
    if (facts.mCreated == 0) facts.mCreated = modified;
    if (facts.mExpires == 0) facts.mExpires = expires;
  }
  if (NS_FAILED(rv)) return rv;
  return UpdateSummaryTexts(entry, facts);
}

// Rewrites just the progress text while data arrives, with the same format key as
// FormatIncompleteSize so that both read alike. Both figures come from the transfer itself, and
// the tracker entry isn't consulted.
nsresult amParcelManager::OnTransferProgress(amITransferInfo* transfer) {
  if (!transfer) return NS_ERROR_NULL_POINTER;
  if (!mSummaryStore) return NS_ERROR_FAILURE;
  nsCString key;
  nsresult rv = transfer->GetMetaInfoName(key);
  if (NS_FAILED(rv)) return rv;
  PRUint32 received = 0;
  PRUint32 size = 0;
  if (NS_FAILED(rv = transfer->GetTransferred(&received))) return rv;
  if (NS_FAILED(rv = transfer->GetFileSize(&size))) return rv;
  nsString receivedText;
  nsString sizeText;
  if (NS_FAILED(rv = FormatSize(received, receivedText))) return rv;
  if (NS_FAILED(rv = FormatSize(size, sizeText))) return rv;
  nsString text;
  rv = FormatText(u"parcel.status.incomplete.sizeFormat", {receivedText, sizeText}, text);
  if (NS_FAILED(rv)) return rv;
  // The transfer's meta-info name serves as the summary's key in the store.
  return mSummaryStore->SetProgressSummary(key, text);
}

// Undoes what OnTransferProgress wrote: the progress text becomes the content text again, the
// state UpdateSummaryTexts gives a completed parcel, and then the status changes to the pickup
// text.
nsresult amParcelManager::OnTransferComplete(amITransferInfo* transfer) {
  if (!transfer) return NS_ERROR_NULL_POINTER;
  if (!mSummaryStore) return NS_ERROR_FAILURE;
  nsCString key;
  nsresult rv = transfer->GetMetaInfoName(key);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsISupports> found;
  rv = mSummaryStore->GetEntry(key, getter_AddRefs(found));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<amIParcelSummaryEntry> summary = do_QueryInterface(found, &rv);
  // A summary is needed here, since its content text is the source of the new progress text.
  if (!summary) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  nsString content;
  rv = summary->GetContentSummary(content);
  if (NS_FAILED(rv)) return rv;
  rv = mSummaryStore->SetProgressSummary(key, content);
  if (NS_FAILED(rv)) return rv;
  // The parcel has arrived: its status stops saying that it is incomplete.
  // A parcel the store holds no texts for gets none.
  if (content.empty()) return NS_OK;
  nsString status;
  rv = GetText(u"parcel.status.pickup", status);
  if (NS_FAILED(rv)) return rv;
  // Status is set directly instead of through FormatStatusText, which would need the tracker
  // entry; a transfer is all this method has.
  nsCOMPtr<amParcelSummaryEntry> arrived = new (std::nothrow) amParcelSummaryEntry();
  if (!arrived) return NS_ERROR_OUT_OF_MEMORY;
  arrived->SetURI(key);
  arrived->SetActivitySummary(status);
  return PutSummary(static_cast<amIParcelSummaryEntry*>(arrived.get()));
}
