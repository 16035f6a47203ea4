/*
 * Defines the texts and log handles that the header declares. The header must be included here:
 * its extern declarations give the const pointers external linkage, which they would otherwise
 * lack.
 */
#include "appcore/module/amModuleConstants.h"

const char* const kTrackerStubVocabularyURI = AM_STUB_VOCABULARY_URI;
const char* const kManagerStubVocabularyURI = AM_STUB_VOCABULARY_URI;
const char* const kSummaryVocabularyURI = AM_SUMMARY_VOCABULARY_URI;
const char* const kTransferURLSchemes[2] = {"pickup", "torrent"};

PRLogModuleInfo* gParcelTrackerLog = PR_NewLogModule("parctrack");
// Each call makes a separate handle even for a repeated name; NSPR's log settings match by name,
// so one setting covers the whole group.
PRLogModuleInfo* gParcelManagerLog = PR_NewLogModule("parctrack");
PRLogModuleInfo* gParcelStatusLog = PR_NewLogModule("parctrack");
PRLogModuleInfo* gTransferManagerLog = PR_NewLogModule("netmon");
PRLogModuleInfo* gTransferLog = PR_NewLogModule("netmon");
PRLogModuleInfo* gTransferPersistLog = PR_NewLogModule("netmon");
PRLogModuleInfo* gTransferMetaInfoLog = PR_NewLogModule("netmon");
PRLogModuleInfo* gTransferProxyLog = PR_NewLogModule("netmon");
