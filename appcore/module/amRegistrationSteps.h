/*
 * Declares the callbacks that a generic module runs to register or unregister single components
 * beyond their factories. They come in pairs, one pair per component, so that a component's table
 * row can name both halves. Registering writes a category entry that outlives the run, and the
 * matching unregister step takes it away again, so both halves of a pair have to agree on the
 * category and the entry name. The functions share no state; what they need arrives through the
 * component entry and the category manager they look up.
 */
#ifndef AM_REGISTRATION_STEPS_H
#define AM_REGISTRATION_STEPS_H

#include "platform/components/nsGenericModule.h"

// The registration and unregistration steps of the component table: each
// adds (persistent, replacing) or deletes (persistent) one category entry.
// Only the component entry is read, for its contract ID. A missing category
// manager answers the look-up's code; the manager's own refusal is answered
// unchanged.
nsresult amRegisterCommandLineHandler(nsIComponentManager*, nsIFile*, const char*, const char*,
                                      const nsModuleComponentInfo*);
// The unregister callbacks take one string fewer than the register ones, so the two kinds have
// different function types and cannot stand in for each other in a table row.
nsresult amUnregisterCommandLineHandler(nsIComponentManager*, nsIFile*, const char*,
                                        const nsModuleComponentInfo*);
nsresult amRegisterStubMetaInfo(nsIComponentManager*, nsIFile*, const char*, const char*,
                                const nsModuleComponentInfo*);
nsresult amUnregisterStubMetaInfo(nsIComponentManager*, nsIFile*, const char*,
                                  const nsModuleComponentInfo*);
nsresult amRegisterStubPointer(nsIComponentManager*, nsIFile*, const char*, const char*,
                               const nsModuleComponentInfo*);
nsresult amUnregisterStubPointer(nsIComponentManager*, nsIFile*, const char*,
                                 const nsModuleComponentInfo*);
nsresult amRegisterDirectoryProvider(nsIComponentManager*, nsIFile*, const char*, const char*,
                                     const nsModuleComponentInfo*);
// Takes back the entry through which the directory service finds amParcelDirectoryProvider; while
// it stands, the service can ask that provider for folder keys.
nsresult amUnregisterDirectoryProvider(nsIComponentManager*, nsIFile*, const char*,
                                       const nsModuleComponentInfo*);
nsresult amRegisterStartupService(nsIComponentManager*, nsIFile*, const char*, const char*,
                                  const nsModuleComponentInfo*);
nsresult amUnregisterStartupService(nsIComponentManager*, nsIFile*, const char*,
                                    const nsModuleComponentInfo*);
nsresult amRegisterTrackerMetaInfo(nsIComponentManager*, nsIFile*, const char*, const char*,
                                   const nsModuleComponentInfo*);
nsresult amUnregisterTrackerMetaInfo(nsIComponentManager*, nsIFile*, const char*,
                                     const nsModuleComponentInfo*);
nsresult amRegisterSummaryMetaInfo(nsIComponentManager*, nsIFile*, const char*, const char*,
                                   const nsModuleComponentInfo*);
nsresult amUnregisterSummaryMetaInfo(nsIComponentManager*, nsIFile*, const char*,
                                     const nsModuleComponentInfo*);
nsresult amRegisterTransferMetaInfo(nsIComponentManager*, nsIFile*, const char*, const char*,
                                    const nsModuleComponentInfo*);
nsresult amUnregisterTransferMetaInfo(nsIComponentManager*, nsIFile*, const char*,
                                      const nsModuleComponentInfo*);

#endif
