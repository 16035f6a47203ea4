#ifndef AM_PARCEL_VOCABULARY_H
#define AM_PARCEL_VOCABULARY_H

#include "appcore/module/amVendor.h"

// The parcel tracker vocabulary (/parctrack?version=1, prefix "parctrack"):
// one resource per tracked parcel, named by its tracker entry's URI.
#define AM_PARCTRACK_PROPERTY(name) AM_VOCABULARY_URI("/parctrack?version=1#" name)
#define AM_PARCTRACK_ENTRYTYPE_URI AM_PARCTRACK_PROPERTY("entryType")
#define AM_PARCTRACK_ENTRYSTATUS_URI AM_PARCTRACK_PROPERTY("entryStatus")
#define AM_PARCTRACK_ACTIVITYDATE_URI AM_PARCTRACK_PROPERTY("activityDate")
#define AM_PARCTRACK_ACTIVITYTARGET_URI AM_PARCTRACK_PROPERTY("activityTarget")
#define AM_PARCTRACK_LOCALPATH_URI AM_PARCTRACK_PROPERTY("localPath")

// This program's own terms beside them (/parctrack/deliveries?version=1,
// prefix "deliveries"), on a sent parcel's resource: #pickupCount, the
// times a recipient had its whole archive (an integer, absent when never),
// and #lastPickedUp, when the last one did (a date). See
// amIParcelPickupRecord.h.
#define AM_PARCTRACK_DELIVERIES_VOCABULARY_URI AM_VOCABULARY_URI("/parctrack/deliveries?version=1")
#define AM_PARCTRACK_DELIVERIES_PROPERTY(name) \
  AM_VOCABULARY_URI("/parctrack/deliveries?version=1#" name)
#define AM_PARCTRACK_PICKUPCOUNT_URI AM_PARCTRACK_DELIVERIES_PROPERTY("pickupCount")
#define AM_PARCTRACK_LASTPICKEDUP_URI AM_PARCTRACK_DELIVERIES_PROPERTY("lastPickedUp")
// On the store's header, #journalMark: the mark (16 hex digits) of the
// store's last whole write; the journal beside it applies only to the
// store of the same mark. See amParcelTrackerJournal.h.
#define AM_PARCTRACK_JOURNALMARK_URI AM_PARCTRACK_DELIVERIES_PROPERTY("journalMark")

// The sequences that sort tracked parcels by their expiry state.
#define AM_PARCTRACK_ACTIVE_CONTAINER_URI AM_VOCABULARY_URI("/parctrack/container?type=active")
#define AM_PARCTRACK_EXPIRED_CONTAINER_URI AM_VOCABULARY_URI("/parctrack/container?type=expired")

// The location written into a new parctrack.rdf's header.
#define AM_PARCTRACK_LOCATION_URI AM_VOCABULARY_URI("/dovrane/parctrack.rdf")

// The parcel summary vocabulary (/summary/parc?version=1, prefix
// "parcinfo"): the localized texts of each parcel, in memory only.
#define AM_SUMMARY_PROPERTY(name) AM_VOCABULARY_URI("/summary/parc?version=1#" name)
#define AM_SUMMARY_ACTIVITYDAY_URI AM_SUMMARY_PROPERTY("activityDay")
#define AM_SUMMARY_ACTIVITYTIME_URI AM_SUMMARY_PROPERTY("activityTime")
#define AM_SUMMARY_ACTIVITYSUMMARY_URI AM_SUMMARY_PROPERTY("activitySummary")
#define AM_SUMMARY_CONTENTSUMMARY_URI AM_SUMMARY_PROPERTY("contentSummary")
#define AM_SUMMARY_PROGRESSSUMMARY_URI AM_SUMMARY_PROPERTY("progressSummary")
#define AM_SUMMARY_EXPIRYSUMMARY_URI AM_SUMMARY_PROPERTY("expirySummary")
#define AM_SUMMARY_CREATED_URI AM_SUMMARY_PROPERTY("created")
#define AM_SUMMARY_EXPIRES_URI AM_SUMMARY_PROPERTY("expires")
#define AM_SUMMARY_EXPIRESSHORT_URI AM_SUMMARY_PROPERTY("expiresShort")

#endif
