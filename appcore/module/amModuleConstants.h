#ifndef AM_MODULE_CONSTANTS_H
#define AM_MODULE_CONSTANTS_H

#include <prlog.h>

#include "appcore/module/amVendor.h"

// Categories through which the components find each other.
#define AM_CATEGORY_COMMAND_LINE_HANDLER "command-line-handler"
#define AM_CATEGORY_METAINF_RDF "urn:category:metainf:rdf"
#define AM_CATEGORY_METAINF_POINTER "urn:category:metainf:pointer"
#define AM_CATEGORY_APPSHELL_STARTUP "urn:category:appshell:startup"
#define AM_CATEGORY_DIRECTORY_PROVIDERS "xpcom-directory-providers"

// Vocabularies and pointer types (full URIs).
#define AM_STUB_VOCABULARY_URI AM_VOCABULARY_URI("/parcel/stub?version=1")
#define AM_PARCTRACK_VOCABULARY_URI AM_VOCABULARY_URI("/parctrack?version=1")
#define AM_SUMMARY_VOCABULARY_URI AM_VOCABULARY_URI("/summary/parc?version=1")
#define AM_TRANSFER_VOCABULARY_URI AM_VOCABULARY_URI("/transfer?version=1")
#define AM_STUB_POINTER_TYPE_URI AM_VOCABULARY_URI("/metainf/pointer?type=stub")

// Module-level texts shared by several units; built when the library loads
// and kept for its life.
extern const char* const kTrackerStubVocabularyURI;  // the stub vocabulary, as the tracker sees it
extern const char* const kManagerStubVocabularyURI;  // the same text, as the parcel manager sees it
extern const char* const kSummaryVocabularyURI;
// The URL schemes a transfer recognises, in this order.
extern const char* const kTransferURLSchemes[2];

// Log modules, created when the library loads ("parctrack" for parcel
// tracking and the parcel manager, "netmon" for transfers), one handle per
// source unit. NSPR owns them; they are never freed.
extern PRLogModuleInfo* gParcelTrackerLog;
extern PRLogModuleInfo* gParcelManagerLog;
extern PRLogModuleInfo* gParcelStatusLog;
extern PRLogModuleInfo* gTransferManagerLog;
extern PRLogModuleInfo* gTransferLog;
extern PRLogModuleInfo* gTransferPersistLog;
extern PRLogModuleInfo* gTransferMetaInfoLog;
extern PRLogModuleInfo* gTransferProxyLog;

#endif
