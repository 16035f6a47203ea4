#ifndef AM_PARCEL_SUMMARY_ENTRY_H
#define AM_PARCEL_SUMMARY_ENTRY_H

#include "appcore/parcels/amIParcelSummaryEntry.h"
#include "platform/xpcom/nsISupportsImpl.h"

// One row of the summary store as a detached value (no component): the
// parcel manager fills the texts it computes and hands the entry to the
// store's PutEntry, which writes only the texts that are not empty.
class amParcelSummaryEntry final : public amIParcelSummaryEntry {
 public:
  NS_DECL_ISUPPORTS

  amParcelSummaryEntry() = default;
  amParcelSummaryEntry(const amParcelSummaryEntry&) = delete;
  amParcelSummaryEntry& operator=(const amParcelSummaryEntry&) = delete;

  // amIMetaInfoEntry
  nsresult GetURI(nsACString& uri) override;
  nsresult SetURI(const nsACString& uri) override;
  // amIParcelSummaryEntry
  nsresult GetActivityDay(nsAString& text) override;
  nsresult SetActivityDay(const nsAString& text) override;
  nsresult GetActivityTime(nsAString& text) override;
  nsresult SetActivityTime(const nsAString& text) override;
  nsresult GetActivitySummary(nsAString& text) override;
  nsresult SetActivitySummary(const nsAString& text) override;
  nsresult GetContentSummary(nsAString& text) override;
  nsresult SetContentSummary(const nsAString& text) override;
  nsresult GetProgressSummary(nsAString& text) override;
  nsresult SetProgressSummary(const nsAString& text) override;
  nsresult GetExpirySummary(nsAString& text) override;
  nsresult SetExpirySummary(const nsAString& text) override;
  nsresult GetCreated(nsAString& text) override;
  nsresult SetCreated(const nsAString& text) override;
  nsresult GetExpires(nsAString& text) override;
  nsresult SetExpires(const nsAString& text) override;
  nsresult GetExpiresShort(nsAString& text) override;
  nsresult SetExpiresShort(const nsAString& text) override;

 private:
  ~amParcelSummaryEntry() override = default;

  nsCString mURI;             // the parcel's URI
  nsString mActivityDay;      // day of the last activity
  nsString mActivityTime;     // time of the last activity
  nsString mActivitySummary;  // sent / to pick up / incomplete
  nsString mContentSummary;   // size and file count
  nsString mProgressSummary;  // how much has arrived
  nsString mExpirySummary;    // time left
  nsString mCreated;          // creation date and time
  nsString mExpires;          // expiry date and time
  nsString mExpiresShort;     // expiry date, short
};

#endif
