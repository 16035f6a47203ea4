#ifndef NS_BUILTIN_COMPONENTS_H
#define NS_BUILTIN_COMPONENTS_H

#include "platform/components/nsGenericModule.h"

// The platform's own classes (observer service, preferences, timers, RDF
// data sources, ...) register themselves with one static object each, in
// the .cpp of the class:
//
//   static const nsBuiltinComponentRegistration sRegistration{
//       "nsObserverService", NS_OBSERVERSERVICE_CID, "@mozilla.org/observer-service;1",
//       nsObserverServiceConstructor};
//
// NS_InitPlatform registers every class listed this way before it loads any
// component library, so components can count on them from the start.
struct nsBuiltinComponent {
  const char* mClassName;
  nsCID mCID;
  const char* mContractID;  // may be null
  NSConstructorProcPtr mConstructor;
};

class nsBuiltinComponentRegistration {
 public:
  nsBuiltinComponentRegistration(const char* className, const nsCID& cid, const char* contractID,
                                 NSConstructorProcPtr constructor);
  nsBuiltinComponentRegistration(const nsBuiltinComponentRegistration&) = delete;
  nsBuiltinComponentRegistration& operator=(const nsBuiltinComponentRegistration&) = delete;

  // Every class listed so far, in the order of listing.
  static const nsBuiltinComponent* List(std::size_t* count);
};

#endif
