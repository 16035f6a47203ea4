#ifndef NS_GENERIC_FACTORY_H
#define NS_GENERIC_FACTORY_H

#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/components/nsGenericModule.h"
#include "platform/components/nsIFactory.h"

// A factory that hands every request to a class's constructor, outer object
// included: refusing aggregation is the constructor's decision. Runs the
// entry's factory destructor (if any) when the factory goes away.
// Platform-internal.
class nsGenericFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  nsGenericFactory(NSConstructorProcPtr constructor, NSFactoryDestructorProcPtr destructor)
      : mConstructor(constructor), mDestructor(destructor) {}

  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override;
  nsresult LockFactory(bool lock) override;

 private:
  ~nsGenericFactory() override;

  NSConstructorProcPtr mConstructor;       // makes the instances; may be null
  NSFactoryDestructorProcPtr mDestructor;  // run once at destruction; may be null
};

#endif
