/*
 * Drives the component registrar, component manager, service manager, generic module and array
 * enumerator by registering small classes and checking what comes back. Labelled objects carry a
 * name and count themselves, so a test can tell which factory made an object and whether it has
 * died; module steps and destructors append to a shared event log whose order is compared. The
 * fixture fetches the managers before a test and lets go of them before the platform goes down,
 * and a test that restarts the platform has to let go of them itself first. The counters and the
 * log are globals that outlive a test, and the fixture clears just the log.
 */
#include "platform/components/nsComponentManagerUtils.h"

#include <string>
#include <vector>

#include "platform/components/nsArrayEnumerator.h"
#include "platform/components/nsGenericModule.h"
#include "platform/components/nsIComponentManager.h"
#include "platform/components/nsIComponentRegistrar.h"
#include "platform/components/nsIFactory.h"
#include "platform/components/nsIServiceManager.h"
#include "platform/components/nsSupportsPrimitives.h"
#include "platform/services/nsIObserver.h"
#include "platform/services/nsIObserverService.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsMemory.h"
#include "tests/platform/platform_fixture.h"

namespace {

// The test class IDs differ only in their last byte, so a lookup that compared less than the whole
// ID would mix them up. kUnknownCID has to stay unregistered, because the tests use it for lookups
// that must fail.
constexpr nsCID kAlphaCID = {0x7d0c3b10, 0x1111, 0x4a2e, {0x8f, 0x01, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x01}};
constexpr nsCID kBetaCID = {0x7d0c3b10, 0x1111, 0x4a2e, {0x8f, 0x01, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x02}};
constexpr nsCID kUnknownCID = {0x7d0c3b10, 0x1111, 0x4a2e, {0x8f, 0x01, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0xff}};

// Every test object answers nsISupportsCString with a label, and counts
// itself, so tests can tell instances and classes apart.
int gLiving = 0;
// Tests compare the whole vector, so an extra or reordered entry fails them. The death of a
// Labelled object adds an entry too, which a test has to count in or clear away.
std::vector<std::string> gEvents;  // what constructors, destructors and steps did

// Reference counted with a private destructor, so an instance goes away through Release and cannot
// be put on the stack or deleted by hand.
class Labelled final : public nsISupportsCString {
 public:
  NS_DECL_ISUPPORTS
  explicit Labelled(std::string label) : mLabel(std::move(label)) { ++gLiving; }
  nsresult GetData(nsACString& data) override {
    data = mLabel;
    return NS_OK;
  }
  nsresult SetData(const nsACString& data) override {
    mLabel = data;
    return NS_OK;
  }

 private:
  // The entry uses the label held at the moment of death, so a SetData call made earlier would
  // change what is logged.
  ~Labelled() override {
    --gLiving;
    gEvents.push_back("destroyed " + mLabel);
  }
  std::string mLabel;
};
// This list decides what QueryInterface answers. Tests rely on nsIFactory being absent from it to
// provoke NS_NOINTERFACE and to see a service reported as not offering an interface.
NS_IMPL_ISUPPORTS(Labelled, nsISupportsCString, nsISupportsPrimitive)

nsISupports* gLastOuter = nullptr;  // the outer object the last constructor saw

// Notes the outer object before refusing it, so a test can prove that the call got as far as this
// constructor. The result is cleared first, which leaves the caller with null on a refusal.
// gLastOuter takes no reference and is fit for comparing addresses only.
nsresult LabelledConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  *result = nullptr;
  gLastOuter = outer;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // The smart pointer holds one reference across the query. If the query succeeds, the caller's
  // reference keeps the object alive; if it fails, leaving the function destroys the object, so
  // nothing leaks.
  nsCOMPtr<Labelled> object = new Labelled("alpha");
  return object->QueryInterface(iid, result);
}

// A factory that makes Labelled objects named after the factory.
class LabelFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit LabelFactory(std::string label) : mLabel(std::move(label)) {}
  // Stamps the factory's label on the new object, which is how a test sees which registration a
  // contract ID led to. An outer object is refused here, before anything is built.
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    *result = nullptr;
    if (outer) return NS_ERROR_NO_AGGREGATION;
    nsCOMPtr<Labelled> object = new Labelled(mLabel);
    return object->QueryInterface(iid, result);
  }
  // There is nothing to keep loaded, so locking just reports success.
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~LabelFactory() override = default;
  std::string mLabel;
};
NS_IMPL_ISUPPORTS(LabelFactory, nsIFactory)

// A factory over a plain constructor.
class ConstructorFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit ConstructorFactory(NSConstructorProcPtr constructor) : mConstructor(constructor) {}
  // Passes the three arguments on untouched. Refusing an outer object and clearing the result are
  // therefore up to the wrapped constructor.
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    return mConstructor(outer, iid, result);
  }
  nsresult LockFactory(bool) override { return NS_OK; }

 private:
  ~ConstructorFactory() override = default;
  NSConstructorProcPtr mConstructor;
};
NS_IMPL_ISUPPORTS(ConstructorFactory, nsIFactory)

std::string LabelOf(nsISupports* object) {
  // A null object, or one without nsISupportsCString, leaves the query empty and yields an empty
  // label instead of a crash, so a comparison with the expected name fails normally.
  nsCOMPtr<nsISupportsCString> text = do_QueryInterface(object);
  std::string label;
  if (text) text->GetData(label);
  return label;
}

// Holds the three managers for a test body. A test that shuts the platform down has to null them
// first, since they belong to the platform instance about to end.
class ComponentManagerTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Cleared after the base set-up, because the shut-down of the previous test may have logged
    // destroyed services after that test's last check.
    gEvents.clear();
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(mRegistrar)), NS_OK);
    ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(mManager)), NS_OK);
    ASSERT_EQ(NS_GetServiceManager(getter_AddRefs(mServices)), NS_OK);
  }
  // The order matters: first the fixture's references go, then the base class takes the platform
  // down, and then the count is checked. Cached services live until that shut-down, so counting
  // earlier would report them as leaks.
  void TearDown() override {
    mRegistrar = nullptr;
    mManager = nullptr;
    mServices = nullptr;
    PlatformTest::TearDown();
    EXPECT_EQ(gLiving, 0) << "the platform's shut-down left objects alive";
  }
  // Uses the label both as the class name and as the name of the objects made. The local factory
  // reference ends on return, so the registrar's own reference has to keep the factory alive.
  nsresult Register(const nsCID& cid, const char* contractID, const char* label) {
    nsCOMPtr<nsIFactory> factory = new LabelFactory(label);
    return mRegistrar->RegisterFactory(cid, label, contractID, factory);
  }

  nsCOMPtr<nsIComponentRegistrar> mRegistrar;
  nsCOMPtr<nsIComponentManager> mManager;
  nsCOMPtr<nsIServiceManager> mServices;
};

TEST_F(ComponentManagerTest, CreatesByClassIDAndContractID) {
  ASSERT_EQ(Register(kAlphaCID, "@test/alpha;1", "alpha"), NS_OK);

  nsCOMPtr<nsISupportsCString> byCID;
  ASSERT_EQ(mManager->CreateInstance(kAlphaCID, nullptr, NS_GET_IID(nsISupportsCString),
                                     getter_AddRefs(byCID)),
            NS_OK);
  // Starts as a failure so that NS_OK can only come from the helper having written it. Later tests
  // preset their status and flag variables to the opposite of the expected value for the same
  // reason.
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsISupportsCString> byContract = do_CreateInstance("@test/alpha;1", &rv);
  ASSERT_EQ(rv, NS_OK);
  EXPECT_EQ(LabelOf(byCID), "alpha");
  EXPECT_EQ(LabelOf(byContract), "alpha");
  EXPECT_NE(byCID.get(), byContract.get()) << "instances are not shared";

  // The class object of a class is its factory, so asking for it by contract ID yields nsIFactory
  // without creating an instance.
  nsCOMPtr<nsIFactory> factory;
  EXPECT_EQ(mManager->GetClassObjectByContractID("@test/alpha;1", NS_GET_IID(nsIFactory),
                                                 getter_AddRefs(factory)),
            NS_OK);
  EXPECT_TRUE(factory);

  // An interface the class does not offer.
  nsCOMPtr<nsIFactory> wrong;
  // The factory does build a Labelled here, but its QueryInterface refuses nsIFactory. The
  // temporary object must die with the failed call, or the count in TearDown would not return to
  // zero.
  EXPECT_EQ(mManager->CreateInstance(kAlphaCID, nullptr, NS_GET_IID(nsIFactory),
                                     getter_AddRefs(wrong)),
            NS_NOINTERFACE);
  EXPECT_FALSE(wrong);
}

TEST_F(ComponentManagerTest, UnknownIDsAreNotRegistered) {
  // A non-null marker, never dereferenced. It shows that a failed call overwrites the result with
  // null and does not merely leave it alone.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(mManager->CreateInstance(kUnknownCID, nullptr, NS_GET_IID(nsISupports), &out),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(mManager->CreateInstanceByContractID("@test/nothing;1", nullptr,
                                                 NS_GET_IID(nsISupports), &out),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(mServices->GetService(kUnknownCID, NS_GET_IID(nsISupports), &out),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(mServices->GetServiceByContractID("@test/nothing;1", NS_GET_IID(nsISupports), &out),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(mManager->GetClassObject(kUnknownCID, NS_GET_IID(nsIFactory), &out),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  nsCID* cid = nullptr;
  EXPECT_EQ(mRegistrar->ContractIDToCID("@test/nothing;1", &cid), NS_ERROR_FACTORY_NOT_REGISTERED);
  // Asking about an unknown class is no error: the call succeeds and the answer is in the flag,
  // which starts as true to prove that it gets written.
  bool registered = true;
  EXPECT_EQ(mRegistrar->IsCIDRegistered(kUnknownCID, &registered), NS_OK);
  EXPECT_FALSE(registered);

  nsresult rv = NS_OK;
  nsCOMPtr<nsISupports> helper = do_CreateInstance("@test/nothing;1", &rv);
  EXPECT_EQ(rv, NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_FALSE(helper);
  // kAlphaCID is not registered in this test, so NS_ERROR_NULL_POINTER also shows that the missing
  // result pointer is noticed before the class is looked up.
  EXPECT_EQ(mManager->CreateInstance(kAlphaCID, nullptr, NS_GET_IID(nsISupports), nullptr),
            NS_ERROR_NULL_POINTER);
}

TEST_F(ComponentManagerTest, ContractFollowsTheLatestRegistration) {
  ASSERT_EQ(Register(kAlphaCID, "@test/shared;1", "alpha"), NS_OK);
  // A class ID can have one factory at a time, so the second one is refused. A contract ID behaves
  // differently: the next line moves @test/shared;1 from alpha to beta without complaint.
  EXPECT_EQ(Register(kAlphaCID, "@test/other;1", "again"), NS_ERROR_FACTORY_EXISTS);
  ASSERT_EQ(Register(kBetaCID, "@test/shared;1", "beta"), NS_OK);

  nsCOMPtr<nsISupports> object = do_CreateInstance("@test/shared;1");
  EXPECT_EQ(LabelOf(object), "beta");
  nsCID* cid = nullptr;
  ASSERT_EQ(mRegistrar->ContractIDToCID("@test/shared;1", &cid), NS_OK);
  EXPECT_TRUE(cid->Equals(kBetaCID));
  // ContractIDToCID hands back an allocated copy that the caller owns and must free with NS_Free.
  NS_Free(cid);
  bool registered = false;
  EXPECT_EQ(mRegistrar->IsContractIDRegistered("@test/other;1", &registered), NS_OK);
  EXPECT_FALSE(registered) << "a refused registration adds no contract";

  // A null factory adds a further contract ID to a registered class.
  EXPECT_EQ(mRegistrar->RegisterFactory(kAlphaCID, "alpha", "@test/alias;1", nullptr), NS_OK);
  EXPECT_EQ(LabelOf(nsCOMPtr<nsISupports>(do_CreateInstance("@test/alias;1"))), "alpha");
  // Without a factory there must already be a class to attach the contract ID to; kUnknownCID has
  // none, so the call fails.
  EXPECT_EQ(mRegistrar->RegisterFactory(kUnknownCID, "x", "@test/x;1", nullptr),
            NS_ERROR_FACTORY_NOT_REGISTERED);

  // Unregistering takes the class and every contract that names it.
  nsCOMPtr<nsIFactory> someoneElses = new LabelFactory("x");
  // A factory given here has to be the registered one, compared by identity, so a stranger's
  // factory removes nothing. Null skips that check and removes whatever is registered for the
  // class.
  EXPECT_EQ(mRegistrar->UnregisterFactory(kBetaCID, someoneElses), NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(mRegistrar->UnregisterFactory(kBetaCID, nullptr), NS_OK);
  // The contract does not fall back to alpha, which held it before beta took it over. The alias
  // checked next names kAlphaCID and so survives the removal of beta.
  EXPECT_EQ(mRegistrar->IsContractIDRegistered("@test/shared;1", &registered), NS_OK);
  EXPECT_FALSE(registered);
  EXPECT_EQ(mRegistrar->IsContractIDRegistered("@test/alias;1", &registered), NS_OK);
  EXPECT_TRUE(registered);
}

TEST_F(ComponentManagerTest, ServiceCacheIsKeyedByClassID) {
  // Two CIDs built by the same factory class, and two contracts for one CID.
  ASSERT_EQ(Register(kAlphaCID, "@test/alpha;1", "same-class"), NS_OK);
  // Neither a class name nor a factory is needed to add a second contract ID to a class that is
  // already registered.
  ASSERT_EQ(mRegistrar->RegisterFactory(kAlphaCID, nullptr, "@test/alpha-alias;1", nullptr), NS_OK);
  ASSERT_EQ(Register(kBetaCID, "@test/beta;1", "same-class"), NS_OK);

  bool instantiated = true;
  EXPECT_EQ(mServices->IsServiceInstantiated(kAlphaCID, NS_GET_IID(nsISupports), &instantiated),
            NS_OK);
  // Registration alone creates nothing; a service comes into being at the first request for it.
  EXPECT_FALSE(instantiated);

  nsCOMPtr<nsISupports> first = do_GetService("@test/alpha;1");
  nsCOMPtr<nsISupports> again = do_GetService(kAlphaCID);
  nsCOMPtr<nsISupports> alias = do_GetService("@test/alpha-alias;1");
  nsCOMPtr<nsISupports> other = do_GetService("@test/beta;1");
  ASSERT_TRUE(first && other);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(first.get(), alias.get()) << "two contracts of one CID share the service";
  EXPECT_NE(first.get(), other.get()) << "two CIDs give two services, even of one class";
  // Equal labels with different addresses: the two services are alike in kind yet separate
  // objects, so the cache cannot be keyed by what a factory produces.
  EXPECT_EQ(LabelOf(other), LabelOf(first));

  // No service was created under this name alone. The alias leads to kAlphaCID, whose cached
  // service answers the string interface.
  EXPECT_EQ(mServices->IsServiceInstantiatedByContractID("@test/alpha-alias;1",
                                                         NS_GET_IID(nsISupportsCString),
                                                         &instantiated),
            NS_OK);
  EXPECT_TRUE(instantiated);
  // The service exists, but the answer also depends on the interface asked for. Labelled does not
  // offer nsIFactory, so the flag is false while the call itself succeeds.
  EXPECT_EQ(mServices->IsServiceInstantiated(kAlphaCID, NS_GET_IID(nsIFactory), &instantiated),
            NS_OK);
  EXPECT_FALSE(instantiated) << "the service does not offer that interface";

  // The cache holds the service even when every caller has let go.
  nsISupports* identity = first.get();
  // Drops the test's references to the alpha service, so that only the cache keeps it alive.
  // identity is a bare pointer that holds no reference and serves for the comparison below.
  first = nullptr;
  again = nullptr;
  alias = nullptr;
  nsCOMPtr<nsISupports> later = do_GetService(kAlphaCID);
  EXPECT_EQ(later.get(), identity);
}

// A service whose constructor asks for itself.
int gSelfRequests = 0;
// Status of the request made from inside the constructor. It is kept in a global because the outer
// caller sees only the status of the outer request.
nsresult gSelfRequestResult = NS_OK;
constexpr nsCID kSelfCID = {0x7d0c3b10, 0x1111, 0x4a2e, {0x8f, 0x01, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x10}};

// Requests its own service while that service is still being built, then carries on whatever the
// answer was. The inner failure thus does not spoil the outer creation.
nsresult SelfSeekingConstructor(nsISupports*, const nsIID& iid, void** result) {
  *result = nullptr;
  // The count rises before the check: calls one to five go on and a sixth would fail. If the
  // service manager did not spot the cycle, the test would end with a wrong count and not with a
  // stack overflow.
  if (++gSelfRequests > 5) return NS_ERROR_FAILURE;  // stop a runaway recursion
  nsCOMPtr<nsISupports> me = do_GetService(kSelfCID, &gSelfRequestResult);
  nsCOMPtr<Labelled> object = new Labelled("self");
  return object->QueryInterface(iid, result);
}

TEST_F(ComponentManagerTest, ServiceAskingForItselfFailsCleanly) {
  gSelfRequests = 0;
  nsCOMPtr<nsIFactory> factory = new ConstructorFactory(SelfSeekingConstructor);
  ASSERT_EQ(mRegistrar->RegisterFactory(kSelfCID, "self", "@test/self;1", factory), NS_OK);
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsISupports> service = do_GetService("@test/self;1", &rv);
  EXPECT_EQ(rv, NS_OK);
  EXPECT_TRUE(service);
  // One call means that the inner request was turned away before it reached the constructor again.
  // Its NS_ERROR_NOT_AVAILABLE tells a service under construction apart from one that is not
  // registered.
  EXPECT_EQ(gSelfRequests, 1);
  EXPECT_EQ(gSelfRequestResult, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsISupports> again = do_GetService(kSelfCID);
  // The refused inner request leaves no trace: the finished object is cached like any other
  // service.
  EXPECT_EQ(again.get(), service.get());
}

// Services are released at shut-down newest first, so a service's
// destructor can still reach the services created before it.
constexpr nsCID kOlderCID = {0x7d0c3b10, 0x1111, 0x4a2e, {0x8f, 0x01, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x20}};
constexpr nsCID kNewerCID = {0x7d0c3b10, 0x1111, 0x4a2e, {0x8f, 0x01, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x21}};

// Its destructor is the probe. It runs when shut-down drops the cache's reference, and asks at
// that moment for the service that was created earlier.
class ReachesOlder final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
 private:
  ~ReachesOlder() override {
    nsresult rv = NS_OK;
    nsCOMPtr<nsISupportsCString> older = do_GetService(kOlderCID, &rv);
    // Logs the label if the older service was reachable, or else the name of the error, so a
    // failing comparison shows what went wrong.
    gEvents.push_back("newer destroyed; older " + std::string(older ? LabelOf(older) : NS_ErrorName(rv)));
  }
};
NS_IMPL_ISUPPORTS(ReachesOlder, nsISupports)

nsresult ReachesOlderConstructor(nsISupports*, const nsIID& iid, void** result) {
  nsCOMPtr<ReachesOlder> object = new ReachesOlder();
  return object->QueryInterface(iid, result);
}

TEST_F(ComponentManagerTest, ShutdownReleasesServicesNewestFirst) {
  ASSERT_EQ(Register(kOlderCID, "@test/older;1", "older"), NS_OK);
  nsCOMPtr<nsIFactory> factory = new ConstructorFactory(ReachesOlderConstructor);
  ASSERT_EQ(mRegistrar->RegisterFactory(kNewerCID, "newer", "@test/newer;1", factory), NS_OK);
  // Lets go of the test's own factory reference as well, so the test holds nothing of the old
  // platform across the restart.
  factory = nullptr;
  // The order of these two requests is what the test is about: it makes kOlderCID the older
  // service. The temporaries release at the end of their statements, leaving the cache as the sole
  // owner.
  ASSERT_TRUE(nsCOMPtr<nsISupports>(do_GetService(kOlderCID)));
  ASSERT_TRUE(nsCOMPtr<nsISupports>(do_GetService(kNewerCID)));
  // Just the older service counts here, because ReachesOlder does not take part in gLiving.
  EXPECT_EQ(gLiving, 1);

  mRegistrar = nullptr;
  mManager = nullptr;
  mServices = nullptr;
  Restart();
  EXPECT_EQ(gLiving, 0);
  // In the first entry, the last word is the label read by the dying newer service. With the
  // opposite release order "destroyed older" would come first.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"newer destroyed; older older", "destroyed older"}));
  // After a restart the old registrations are gone.
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupports> gone = do_GetService(kOlderCID, &rv);
  EXPECT_EQ(rv, NS_ERROR_FACTORY_NOT_REGISTERED);
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(mRegistrar)), NS_OK);
}

class ShutdownWatcher final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult Observe(nsISupports*, const char* topic, const char16_t*) override {
    // Looks the service up at the moment of the notification, so the logged text tells whether
    // services still work while observers are being told.
    nsCOMPtr<nsISupportsCString> older = do_GetService(kOlderCID);
    gEvents.push_back(std::string("observed ") + topic + (older ? ", services alive" : ", no services"));
    return NS_OK;
  }

 private:
  ~ShutdownWatcher() override = default;
};
NS_IMPL_ISUPPORTS(ShutdownWatcher, nsIObserver)

TEST_F(ComponentManagerTest, ShutdownIsAnnouncedBeforeServicesAreReleased) {
  ASSERT_EQ(Register(kOlderCID, "@test/older;1", "older"), NS_OK);
  ASSERT_TRUE(nsCOMPtr<nsISupports>(do_GetService(kOlderCID)));
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_TRUE(observers);
  nsCOMPtr<nsIObserver> watcher = new ShutdownWatcher();
  // The false asks for an owning reference and not a weak one, which is why the test may drop its
  // own pointer before the restart.
  ASSERT_EQ(observers->AddObserver(watcher, NS_XPCOM_SHUTDOWN_OBSERVER_ID, false), NS_OK);
  observers = nullptr;
  watcher = nullptr;  // the observer service holds it

  mRegistrar = nullptr;
  mManager = nullptr;
  mServices = nullptr;
  Restart();
  // The order proves the sequence: the observer still finds the service, and its destruction is
  // logged afterwards.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"observed xpcom-shutdown, services alive",
                                               "destroyed older"}));
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(mRegistrar)), NS_OK);
}

TEST_F(ComponentManagerTest, FactoryHandsTheOuterObjectToTheConstructor) {
  // The generic factory of a module entry refuses nothing itself.
  static const nsModuleComponentInfo components[] = {
      {"Alpha", kAlphaCID, "@test/alpha;1", LabelledConstructor, nullptr, nullptr, nullptr,
       nullptr, nullptr, nullptr, 0}};
  // Static storage keeps the records valid after the test body ends, while the class registered
  // from them stays known until the shut-down in TearDown.
  static const nsModuleInfo info = {NS_MODULEINFO_VERSION, "OuterModule", components, 1, nullptr,
                                    nullptr};
  nsCOMPtr<nsIModule> module;
  ASSERT_EQ(NS_NewGenericModule2(&info, getter_AddRefs(module)), NS_OK);
  ASSERT_EQ(module->RegisterSelf(mManager, nullptr, "test", "native"), NS_OK);

  nsCOMPtr<nsISupports> outer = new Labelled("outer");
  void* result = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(mManager->CreateInstance(kAlphaCID, outer, NS_GET_IID(nsISupports), &result),
            NS_ERROR_NO_AGGREGATION);
  // LabelledConstructor notes the outer object before it refuses, so this shows that the refusal
  // came from the constructor and not from the generic factory in front of it.
  EXPECT_EQ(gLastOuter, outer.get());
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(mManager->CreateInstance(kAlphaCID, nullptr, NS_GET_IID(nsISupports), &result), NS_OK);
  EXPECT_EQ(gLastOuter, nullptr);
  // The result came through a bare pointer, so its reference has to be given back by hand;
  // otherwise TearDown would count a living object.
  static_cast<nsISupports*>(result)->Release();
}

// ---- generic module ---------------------------------------------------------

nsIComponentRegistrar* gStepRegistrar = nullptr;  // to look at the tables from a step
// These counters and the result below steer and watch ModuleConstructor and ModuleDestructor. They
// survive from test to test, so whoever checks them sets them first.
int gModuleConstructed = 0;
int gModuleDestroyed = 0;
nsresult gModuleConstructorResult = NS_OK;

// Asks the registrar about the entry's class while the step is running, so the logged text shows
// whether the factory was there by then. Manager and file appear only when they are not null: the
// first entry with a null file gives "register First (factory present) manager abs:/x.so native".
// gStepRegistrar must be set beforehand, as it is used unchecked.
nsresult RecordRegistration(nsIComponentManager* manager, nsIFile* file, const char* location,
                            const char* type, const nsModuleComponentInfo* info) {
  bool registered = false;
  gStepRegistrar->IsCIDRegistered(info->mCID, &registered);
  gEvents.push_back(std::string("register ") + info->mDescription +
                    (registered ? " (factory present)" : " (no factory)") +
                    (manager ? " manager" : "") + (file ? " file" : "") + " " + location + " " +
                    type);
  return NS_OK;
}
// Logs that it was reached and then fails with a code that the test expects back unchanged from
// RegisterSelf.
nsresult FailRegistration(nsIComponentManager*, nsIFile*, const char*, const char*,
                          const nsModuleComponentInfo* info) {
  gEvents.push_back(std::string("refuse ") + info->mDescription);
  return NS_ERROR_UNEXPECTED;
}
nsresult RecordUnregistration(nsIComponentManager*, nsIFile*, const char* location,
                              const nsModuleComponentInfo* info) {
  gEvents.push_back(std::string("unregister ") + info->mDescription + " " + location);
  return NS_OK;
}
// Returns whatever the test has chosen, so that creating a module can be made to fail on demand.
nsresult ModuleConstructor(nsIModule*) {
  ++gModuleConstructed;
  return gModuleConstructorResult;
}
void ModuleDestructor(nsIModule*) { ++gModuleDestroyed; }

// Mixes entries with and without steps. Plain has neither step and so leaves no mark in the log,
// though its class must still be registered. The count given in nsModuleInfo has to match the
// number of rows.
const nsModuleComponentInfo kOrderedComponents[] = {
    {"First", kAlphaCID, "@test/first;1", LabelledConstructor, RecordRegistration,
     RecordUnregistration, nullptr, nullptr, nullptr, nullptr, 0},
    {"Plain", kBetaCID, "@test/plain;1", LabelledConstructor, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, 0},
    // A second entry for the first class: one more contract ID.
    {"FirstAgain", kAlphaCID, "@test/first-again;1", LabelledConstructor, RecordRegistration,
     RecordUnregistration, nullptr, nullptr, nullptr, nullptr, 0},
};

TEST_F(ComponentManagerTest, GenericModuleRegistersFactoriesBeforeEachStep) {
  // Has to be set before RegisterSelf, because the registration steps query this pointer. It owns
  // nothing and is valid as long as the fixture holds mRegistrar.
  gStepRegistrar = mRegistrar;
  gModuleConstructed = gModuleDestroyed = 0;
  gModuleConstructorResult = NS_OK;
  const nsModuleInfo info = {NS_MODULEINFO_VERSION, "Ordered", kOrderedComponents, 3,
                             ModuleConstructor, ModuleDestructor};
  nsCOMPtr<nsIModule> module;
  ASSERT_EQ(NS_NewGenericModule2(&info, getter_AddRefs(module)), NS_OK);
  // The module constructor runs while the module is being created, before any registration.
  EXPECT_EQ(gModuleConstructed, 1);

  ASSERT_EQ(module->RegisterSelf(mManager, nullptr, "abs:/x.so", "native"), NS_OK);
  // Three rows give two entries, as Plain has no step. The second row for kAlphaCID is accepted as
  // a further contract ID, although registering a second factory for that class directly would
  // fail.
  EXPECT_EQ(gEvents, (std::vector<std::string>{
                         "register First (factory present) manager abs:/x.so native",
                         "register FirstAgain (factory present) manager abs:/x.so native"}));
  nsCOMPtr<nsISupports> viaAlias = do_CreateInstance("@test/first-again;1");
  EXPECT_EQ(LabelOf(viaAlias), "alpha");
  // This release logs "destroyed alpha". Clearing the log further down removes that entry, so the
  // unregistration steps can be compared alone.
  viaAlias = nullptr;
  bool registered = false;
  EXPECT_EQ(mRegistrar->IsCIDRegistered(kBetaCID, &registered), NS_OK);
  EXPECT_TRUE(registered);

  nsCOMPtr<nsIFactory> factory;
  // Here the module is asked directly, without the component manager. It hands out a factory for a
  // class in its table and reports any class outside it as not registered.
  EXPECT_EQ(module->GetClassObject(mManager, kBetaCID, NS_GET_IID(nsIFactory),
                                   getter_AddRefs(factory)),
            NS_OK);
  EXPECT_EQ(module->GetClassObject(mManager, kUnknownCID, NS_GET_IID(nsIFactory),
                                   getter_AddRefs(factory)),
            NS_ERROR_FACTORY_NOT_REGISTERED);

  gEvents.clear();
  EXPECT_EQ(module->UnregisterSelf(mManager, nullptr, "abs:/x.so"), NS_OK);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"unregister First abs:/x.so",
                                               "unregister FirstAgain abs:/x.so"}));
  EXPECT_EQ(mRegistrar->IsCIDRegistered(kAlphaCID, &registered), NS_OK);
  EXPECT_FALSE(registered);

  // Nothing else holds the module by now, so letting go of it runs ModuleDestructor at once.
  module = nullptr;
  EXPECT_EQ(gModuleDestroyed, 1);
}

TEST_F(ComponentManagerTest, GenericModuleStopsAtTheFirstFailingStep) {
  gStepRegistrar = mRegistrar;
  // The second entry has a step that would log if it were reached, so a single logged refusal
  // proves that registration stopped at the first entry.
  const nsModuleComponentInfo components[] = {
      {"Refuses", kAlphaCID, "@test/refuses;1", LabelledConstructor, FailRegistration, nullptr,
       nullptr, nullptr, nullptr, nullptr, 0},
      {"Never", kBetaCID, "@test/never;1", LabelledConstructor, RecordRegistration, nullptr,
       nullptr, nullptr, nullptr, nullptr, 0},
  };
  const nsModuleInfo info = {NS_MODULEINFO_VERSION, "Failing", components, 2, nullptr, nullptr};
  nsCOMPtr<nsIModule> module;
  ASSERT_EQ(NS_NewGenericModule2(&info, getter_AddRefs(module)), NS_OK);
  EXPECT_EQ(module->RegisterSelf(mManager, nullptr, "test", "native"), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(gEvents, std::vector<std::string>{"refuse Refuses"});
}

TEST_F(ComponentManagerTest, GenericModuleChecksItsRecord) {
  struct Case {
    const char* name;
    std::uint32_t version;
    nsresult constructorResult;
    nsresult expected;
  };
  // Both an older and a newer record layout are refused. The last row has a valid version but a
  // failing constructor, and the module must pass on that very code and not one of its own.
  const Case cases[] = {
      {"current layout", NS_MODULEINFO_VERSION, NS_OK, NS_OK},
      {"older layout", 0x00014000, NS_OK, NS_ERROR_INVALID_ARG},
      {"newer layout", 0x00016000, NS_OK, NS_ERROR_INVALID_ARG},
      {"module constructor fails", NS_MODULEINFO_VERSION, NS_ERROR_OUT_OF_MEMORY,
       NS_ERROR_OUT_OF_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gModuleConstructed = gModuleDestroyed = 0;
    gModuleConstructorResult = c.constructorResult;
    const nsModuleInfo info = {c.version, "Checked", kOrderedComponents, 3, ModuleConstructor,
                               ModuleDestructor};
    nsIModule* module = reinterpret_cast<nsIModule*>(0x1);
    EXPECT_EQ(NS_NewGenericModule2(&info, &module), c.expected);
    if (NS_SUCCEEDED(c.expected)) {
      ASSERT_NE(module, nullptr);
      // This is the sole reference, so the module dies here and its destructor count goes to one.
      module->Release();
      EXPECT_EQ(gModuleDestroyed, 1);
    } else {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(gModuleDestroyed, 0) << "no destructor without a successful constructor";
    }
  }
  // Puts the global back, since a failure left in it would make later modules that use
  // ModuleConstructor fail as well.
  gModuleConstructorResult = NS_OK;
  EXPECT_EQ(NS_NewGenericModule2(nullptr, nullptr), NS_ERROR_NULL_POINTER);
}

// ---- boot, built-ins, helpers -----------------------------------------------

TEST_F(ComponentManagerTest, BuiltinsAreThereFromTheStart) {
  for (const char* contractID : {"@mozilla.org/categorymanager;1", "@mozilla.org/supports-cstring;1",
                                 "@mozilla.org/supports-string;1"}) {
    SCOPED_TRACE(contractID);
    bool registered = false;
    EXPECT_EQ(mRegistrar->IsContractIDRegistered(contractID, &registered), NS_OK);
    EXPECT_TRUE(registered);
  }
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsISupportsCString> narrow = do_CreateInstance("@mozilla.org/supports-cstring;1", &rv);
  ASSERT_EQ(rv, NS_OK);
  // The two escaped bytes are one non-ASCII letter in UTF-8. They must come back byte for byte, so
  // the narrow primitive may not convert or check its text.
  narrow->SetData("k\xc3\xa4se");
  std::string text;
  narrow->GetData(text);
  EXPECT_EQ(text, "k\xc3\xa4se");
  nsCOMPtr<nsISupportsString> wide = do_CreateInstance(NS_SUPPORTS_STRING_CID, &rv);
  ASSERT_EQ(rv, NS_OK);
  wide->SetData(u"K\u00e4se");
  std::u16string wideText;
  wide->GetData(wideText);
  EXPECT_EQ(wideText, u"K\u00e4se");
  nsCOMPtr<nsISupportsPrimitive> primitive = do_QueryInterface(wide);
  EXPECT_TRUE(primitive);
  void* result = nullptr;
  nsCOMPtr<nsISupports> outer = new Labelled("outer");
  // The built-in classes refuse an outer object just as the test classes do.
  EXPECT_EQ(mManager->CreateInstanceByContractID("@mozilla.org/supports-string;1", outer,
                                                 NS_GET_IID(nsISupports), &result),
            NS_ERROR_NO_AGGREGATION);
}

TEST_F(ComponentManagerTest, BootsAgainAfterShutdown) {
  mRegistrar = nullptr;
  mManager = nullptr;
  mServices = nullptr;
  // The fixture has already started the platform, so a second start without a shut-down in between
  // is refused.
  EXPECT_EQ(NS_InitPlatform(mConfig), NS_ERROR_ALREADY_INITIALIZED);
  // Several rounds are run because state left behind by one shut-down would show up in the next
  // start.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(NS_ShutdownPlatform(), NS_OK);
    EXPECT_EQ(NS_ShutdownPlatform(), NS_OK) << "a second shut-down is harmless";
    EXPECT_EQ(NS_GetPlatformConfig(), nullptr);
    nsCOMPtr<nsIComponentManager> none;
    // With the platform down, the code is NS_ERROR_NOT_INITIALIZED and not "not registered", so
    // callers can tell a missing platform from a missing class.
    EXPECT_EQ(NS_GetComponentManager(getter_AddRefs(none)), NS_ERROR_NOT_INITIALIZED);
    nsresult rv = NS_OK;
    nsCOMPtr<nsISupports> nothing = do_GetService("@mozilla.org/categorymanager;1", &rv);
    EXPECT_EQ(rv, NS_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(NS_InitPlatform(mConfig), NS_OK);
    ASSERT_NE(NS_GetPlatformConfig(), nullptr);
    EXPECT_EQ(NS_GetPlatformConfig()->mProfileDir, mConfig.mProfileDir);
    nsCOMPtr<nsISupports> categories = do_GetService("@mozilla.org/categorymanager;1", &rv);
    EXPECT_EQ(rv, NS_OK);
  }
  // The last round ended with a start, so the platform is up again for TearDown to shut down.
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(mRegistrar)), NS_OK);
}

// Needs no fixture, because the enumerator is made by a plain function and no class is looked up
// by ID.
TEST(ArrayEnumerator, HandsOutASnapshotInOrder) {
  std::vector<nsCOMPtr<nsISupports>> elements;
  for (const char* label : {"one", "two", "three"}) elements.emplace_back(new Labelled(label));
  nsCOMPtr<nsISimpleEnumerator> enumerator;
  ASSERT_EQ(NS_NewArrayEnumerator(elements, getter_AddRefs(enumerator)), NS_OK);
  // Emptying the source before the first step proves the snapshot: without references of its own,
  // the enumerator would now hand out dead objects.
  elements.clear();
  std::vector<std::string> seen;
  bool more = false;
  while (NS_SUCCEEDED(enumerator->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    ASSERT_EQ(enumerator->GetNext(getter_AddRefs(element)), NS_OK);
    seen.push_back(LabelOf(element));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  nsISupports* past = reinterpret_cast<nsISupports*>(0x1);
  // Going past the end is an error and also clears the result, so a caller that ignores the status
  // does not keep a stale pointer.
  EXPECT_EQ(enumerator->GetNext(&past), NS_ERROR_FAILURE);
  EXPECT_EQ(past, nullptr);
  EXPECT_EQ(enumerator->HasMoreElements(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(NS_NewArrayEnumerator({}, nullptr), NS_ERROR_NULL_POINTER);
  enumerator = nullptr;
  // The enumerator held the last references to the three objects, so dropping it has to bring the
  // count back to zero.
  EXPECT_EQ(gLiving, 0);
}

}  // namespace
