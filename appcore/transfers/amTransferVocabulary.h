#ifndef AM_TRANSFER_VOCABULARY_H
#define AM_TRANSFER_VOCABULARY_H

#include "appcore/module/amVendor.h"

// The transfer vocabulary of transfers.rdf (/transfer?version=1, prefix
// "transfer"), full URIs.
#define AM_TRANSFER_PROPERTY(name) AM_VOCABULARY_URI("/transfer?version=1#" name)
#define AM_TRANSFER_LOCALURL_URI AM_TRANSFER_PROPERTY("localURL")
#define AM_TRANSFER_REMOTEURL_URI AM_TRANSFER_PROPERTY("remoteURL")
#define AM_TRANSFER_ICONURL_URI AM_TRANSFER_PROPERTY("iconURL")
#define AM_TRANSFER_METAINFONAME_URI AM_TRANSFER_PROPERTY("metaInfoName")
#define AM_TRANSFER_FILENAME_URI AM_TRANSFER_PROPERTY("filename")
#define AM_TRANSFER_FILESIZE_URI AM_TRANSFER_PROPERTY("filesize")
#define AM_TRANSFER_TRANSFERRED_URI AM_TRANSFER_PROPERTY("transferred")
#define AM_TRANSFER_TYPE_URI AM_TRANSFER_PROPERTY("type")
#define AM_TRANSFER_STATUS_URI AM_TRANSFER_PROPERTY("status")
#define AM_TRANSFER_STARTED_URI AM_TRANSFER_PROPERTY("started")
#define AM_TRANSFER_COMPLETED_URI AM_TRANSFER_PROPERTY("completed")
#define AM_TRANSFER_PERCENTCOMPLETE_URI AM_TRANSFER_PROPERTY("percentComplete")

// The sequences the user interface lists, most recent first.
#define AM_TRANSFER_DOWNLOADS_URI AM_VOCABULARY_URI("/transfer/container?type=downloads")
#define AM_TRANSFER_UPLOADS_URI AM_VOCABULARY_URI("/transfer/container?type=uploads")

// The location a new transfers.rdf gets in its header.
#define AM_TRANSFER_STORE_LOCATION AM_VOCABULARY_URI("/dovrane/transfers.rdf")

// The prefix of every transfer notification topic.
#define AM_TRANSFER_TOPIC(word) "urn:network:transfer:status:" word

#endif
