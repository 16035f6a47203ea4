/*
 * Holds the texts of one summary row in plain strings: each setter replaces its string, each
 * getter copies it out, and neither touches the store. A text that was not set reads as empty,
 * which PutEntry of amParcelSummaryMetaInfo takes as "leave the stored text alone".
 */
#include "appcore/parcels/amParcelSummaryEntry.h"

// amIMetaInfoEntry is listed although the other interface brings it along, because a query answers
// only for the interfaces named here.
NS_IMPL_ISUPPORTS(amParcelSummaryEntry, amIParcelSummaryEntry, amIMetaInfoEntry)

nsresult amParcelSummaryEntry::GetURI(nsACString& uri) {
  uri = mURI;
  return NS_OK;
}

// Nothing is looked up here; PutEntry later uses this URI to find the row to write.
nsresult amParcelSummaryEntry::SetURI(const nsACString& uri) {
  mURI = uri;
  return NS_OK;
}

nsresult amParcelSummaryEntry::GetActivityDay(nsAString& text) {
  text = mActivityDay;
  return NS_OK;
}

nsresult amParcelSummaryEntry::SetActivityDay(const nsAString& text) {
  mActivityDay = text;
  return NS_OK;
}

nsresult amParcelSummaryEntry::GetActivityTime(nsAString& text) {
  text = mActivityTime;
  return NS_OK;
}

nsresult amParcelSummaryEntry::SetActivityTime(const nsAString& text) {
  mActivityTime = text;
  return NS_OK;
}

nsresult amParcelSummaryEntry::GetActivitySummary(nsAString& text) {
  text = mActivitySummary;
  return NS_OK;
}

nsresult amParcelSummaryEntry::SetActivitySummary(const nsAString& text) {
  mActivitySummary = text;
  return NS_OK;
}

nsresult amParcelSummaryEntry::GetContentSummary(nsAString& text) {
  text = mContentSummary;
  return NS_OK;
}

nsresult amParcelSummaryEntry::SetContentSummary(const nsAString& text) {
  mContentSummary = text;
  return NS_OK;
}

nsresult amParcelSummaryEntry::GetProgressSummary(nsAString& text) {
  text = mProgressSummary;
  return NS_OK;
}

// Changes this copy only. The method of the same name in amParcelSummaryMetaInfo writes to the
// store.
nsresult amParcelSummaryEntry::SetProgressSummary(const nsAString& text) {
  mProgressSummary = text;
  return NS_OK;
}

nsresult amParcelSummaryEntry::GetExpirySummary(nsAString& text) {
  text = mExpirySummary;
  return NS_OK;
}

nsresult amParcelSummaryEntry::SetExpirySummary(const nsAString& text) {
  mExpirySummary = text;
  return NS_OK;
}

nsresult amParcelSummaryEntry::GetCreated(nsAString& text) {
  text = mCreated;
  return NS_OK;
}

nsresult amParcelSummaryEntry::SetCreated(const nsAString& text) {
  mCreated = text;
  return NS_OK;
}

nsresult amParcelSummaryEntry::GetExpires(nsAString& text) {
  text = mExpires;
  return NS_OK;
}

nsresult amParcelSummaryEntry::SetExpires(const nsAString& text) {
  mExpires = text;
  return NS_OK;
}

nsresult amParcelSummaryEntry::GetExpiresShort(nsAString& text) {
  text = mExpiresShort;
  return NS_OK;
}

// Takes the date without a clock time, as UpdateSummaryTexts makes it.
nsresult amParcelSummaryEntry::SetExpiresShort(const nsAString& text) {
  mExpiresShort = text;
  return NS_OK;
}
