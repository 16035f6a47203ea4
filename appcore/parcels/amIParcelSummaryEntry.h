#ifndef AM_I_PARCEL_SUMMARY_ENTRY_H
#define AM_I_PARCEL_SUMMARY_ENTRY_H

#include "appcore/metainf/amIMetaInfoEntry.h"

// {fa60ee3b-889c-4915-9eb3-4fb43e8c4ae3}
#define AM_IPARCELSUMMARYENTRY_IID \
  { 0xfa60ee3b, 0x889c, 0x4915, { 0x9e, 0xb3, 0x4f, 0xb4, 0x3e, 0x8c, 0x4a, 0xe3 } }

// The localized texts the parcel list shows for one parcel, as the summary
// store keeps them; its URI (from amIMetaInfoEntry) is the parcel's URI, the
// same as its tracker entry's. A new entry has nine empty texts. Slot order
// fixed. Every accessor copies and answers NS_OK. Reference counts are
// atomic; the texts are for one thread at a time.
class amIParcelSummaryEntry : public amIMetaInfoEntry {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(AM_IPARCELSUMMARYENTRY_IID)

  // The day and the time of the last activity ("Today", "14:05").
  virtual nsresult GetActivityDay(nsAString& text) = 0;
  virtual nsresult SetActivityDay(const nsAString& text) = 0;
  virtual nsresult GetActivityTime(nsAString& text) = 0;
  virtual nsresult SetActivityTime(const nsAString& text) = 0;
  // Sent, to pick up, or incomplete.
  virtual nsresult GetActivitySummary(nsAString& text) = 0;
  virtual nsresult SetActivitySummary(const nsAString& text) = 0;
  // Size and file count.
  virtual nsresult GetContentSummary(nsAString& text) = 0;
  virtual nsresult SetContentSummary(const nsAString& text) = 0;
  // How much of a pickup has arrived; the content text once complete.
  virtual nsresult GetProgressSummary(nsAString& text) = 0;
  virtual nsresult SetProgressSummary(const nsAString& text) = 0;
  // How long until the parcel expires.
  virtual nsresult GetExpirySummary(nsAString& text) = 0;
  virtual nsresult SetExpirySummary(const nsAString& text) = 0;
  // Creation and expiry dates with their times, and the expiry's short date.
  virtual nsresult GetCreated(nsAString& text) = 0;
  virtual nsresult SetCreated(const nsAString& text) = 0;
  virtual nsresult GetExpires(nsAString& text) = 0;
  virtual nsresult SetExpires(const nsAString& text) = 0;
  virtual nsresult GetExpiresShort(nsAString& text) = 0;
  virtual nsresult SetExpiresShort(const nsAString& text) = 0;
};

#endif
