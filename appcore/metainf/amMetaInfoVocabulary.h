#ifndef AM_META_INFO_VOCABULARY_H
#define AM_META_INFO_VOCABULARY_H

#include "appcore/module/amVendor.h"

// The common vocabulary of every meta-info store (full URIs). The header
// resource carries the properties; they themselves carry no "?version=1".
#define AM_METAINF_HEADER_URI AM_VOCABULARY_URI("/metainf/rdf?version=1")
#define AM_METAINF_DESCRIPTOR_URI AM_VOCABULARY_URI("/metainf/rdf#descriptor")
#define AM_METAINF_VERSION_URI AM_VOCABULARY_URI("/metainf/rdf#version")
#define AM_METAINF_LOCATION_URI AM_VOCABULARY_URI("/metainf/rdf#location")
#define AM_METAINF_NAME_URI AM_VOCABULARY_URI("/metainf/rdf#name")
#define AM_METAINF_CREATED_URI AM_VOCABULARY_URI("/metainf/rdf#created")
#define AM_METAINF_ENCRYPTION_URI AM_VOCABULARY_URI("/metainf/rdf#encryption")
#define AM_METAINF_KEY_URI AM_VOCABULARY_URI("/metainf/rdf#key")
#define AM_METAINF_COMMENT_URI AM_VOCABULARY_URI("/metainf/rdf#comment")
#define AM_METAINF_AUTHOR_URI AM_VOCABULARY_URI("/metainf/rdf#author")

// The sequence that lists a store's members.
#define AM_METAINF_RESOURCES_CONTAINER_URI AM_VOCABULARY_URI("/metainf/container?type=resources")

// The stub vocabulary (/parcel/stub?version=1, prefix "stub").
#define AM_STUB_PROPERTY(name) AM_VOCABULARY_URI("/parcel/stub?version=1#" name)
#define AM_STUB_FILENAME_URI AM_STUB_PROPERTY("filename")
#define AM_STUB_FILEURL_URI AM_STUB_PROPERTY("fileURL")
#define AM_STUB_FILESIZE_URI AM_STUB_PROPERTY("filesize")
#define AM_STUB_MODIFIED_URI AM_STUB_PROPERTY("modified")
#define AM_STUB_EXPIRES_URI AM_STUB_PROPERTY("expires")
#define AM_STUB_FINGERPRINT_URI AM_STUB_PROPERTY("fingerprint")
#define AM_STUB_FILECOUNT_URI AM_STUB_PROPERTY("filecount")

#endif
