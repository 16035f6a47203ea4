/*
 * Tests the RDF service's registries of data sources and resources, first on services made
 * directly and then on the one the component manager gives out. Data sources are registered under
 * the URI they answer and looked up by that name. The registry is expected to hold them weakly
 * where they support weak references and strongly where they do not, so many tests drop their own
 * pointers and watch a destroyed flag or a weak reference. For that reason the order in which
 * pointers are cleared matters throughout: a single leftover reference changes the outcome.
 */
#include "platform/rdf/nsRDFService.h"

#include <gtest/gtest.h>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/rdf/nsIRDFCompositeDataSource.h"
#include "platform/rdf/nsIRDFRemoteDataSource.h"
#include "platform/rdf/nsRDFInMemoryDataSource.h"
#include "platform/xpcom/nsISupportsWeakReference.h"
#include "tests/platform/platform_fixture.h"
#include "tests/platform/rdf_test_support.h"
#include "platform/xpcom/nsMemory.h"

namespace {

// An in-memory data source that answers a URI of its own and tells when it
// is destroyed. Without `weak` it refuses weak references, as a data source
// of another implementation may.
class NamedDataSource final : public nsRDFInMemoryDataSource {
 public:
  explicit NamedDataSource(std::string uri, bool* destroyed = nullptr, bool weak = true)
      : mURI(std::move(uri)), mDestroyed(destroyed), mWeak(weak) {}
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    // Only the weak reference interface is turned away; other requests, and a null result pointer,
    // go on to the base class.
    if (!mWeak && result && iid.Equals(NS_GET_IID(nsISupportsWeakReference))) {
      *result = nullptr;
      return NS_NOINTERFACE;
    }
    return nsRDFInMemoryDataSource::QueryInterface(iid, result);
  }
  // The caller owns the copy and frees it with NS_Free, as URIOf does.
  nsresult GetURI(char** uri) override {
    if (!uri) return NS_ERROR_NULL_POINTER;
    *uri = NS_strdup(mURI);
    return NS_OK;
  }
  // Unregister from this service when destroyed, as owners of registered
  // data sources do; the result lands in *result.
  void UnregisterWhenDestroyed(nsIRDFService* service, nsresult* result) {
    // A plain pointer that adds no reference, so the service has to outlive this data source.
    mUnregisterFrom = service;
    mUnregisterResult = result;
  }

 private:
  // The unregistering must happen in this destructor and not in the base class: here mURI still
  // exists and a virtual GetURI call still reaches this class, so the service can ask for the
  // name. The flag is set last, once the service has answered.
  ~NamedDataSource() override {
    if (mUnregisterFrom) *mUnregisterResult = mUnregisterFrom->UnregisterDataSource(this);
    if (mDestroyed) *mDestroyed = true;
  }
  std::string mURI;
  bool* mDestroyed;
  bool mWeak;
  nsIRDFService* mUnregisterFrom = nullptr;
  nsresult* mUnregisterResult = nullptr;
};

// The URI a data source answers ("" for none).
std::string URIOf(nsIRDFDataSource* dataSource) {
  char* raw = nullptr;
  // A failed call and a null URI both come out as the empty string, so callers can't tell them
  // apart.
  if (NS_FAILED(dataSource->GetURI(&raw)) || !raw) return {};
  std::string uri = raw;
  // Freed only after the text has been copied into the string.
  NS_Free(raw);
  return uri;
}

TEST(RDFServiceTest, RegistersDataSourcesWithAndWithoutReplace) {
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  nsCOMPtr<nsIRDFDataSource> first = new NamedDataSource("rdf:test");
  nsCOMPtr<nsIRDFDataSource> second = new NamedDataSource("rdf:test");
  nsCOMPtr<nsIRDFDataSource> nameless = new nsRDFInMemoryDataSource();

  EXPECT_EQ(service->RegisterDataSource(first, false), NS_OK);
  EXPECT_EQ(service->RegisterDataSource(first, false), NS_OK);  // same one again
  // Another object with the same URI is refused while replace is false, and the look-up below
  // shows that the first one kept its place.
  EXPECT_EQ(service->RegisterDataSource(second, false), NS_ERROR_FAILURE);
  // Without a URI there is no name to register under, which makes this a bad argument and not a
  // clash.
  EXPECT_EQ(service->RegisterDataSource(nameless, false), NS_ERROR_INVALID_ARG);

  nsCOMPtr<nsIRDFDataSource> found;
  ASSERT_EQ(service->GetDataSource("rdf:test", getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), first.get());

  // With replace set, second takes over the name. first stays alive through the test's own pointer
  // but is no longer registered.
  EXPECT_EQ(service->RegisterDataSource(second, true), NS_OK);
  ASSERT_EQ(service->GetDataSource("rdf:test", getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), second.get());

  // Only the registered one can be unregistered.
  EXPECT_EQ(service->UnregisterDataSource(first), NS_ERROR_FAILURE);
  EXPECT_EQ(service->UnregisterDataSource(second), NS_OK);
  EXPECT_EQ(service->UnregisterDataSource(second), NS_ERROR_FAILURE);
}

TEST(RDFServiceTest, RegistryDoesNotKeepDataSourcesAlive) {
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  // Enough names that the registry sweeps its dead entries on the way.
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const std::string uri = "rdf:gone-" + std::to_string(i);
    bool destroyed = false;
    nsCOMPtr<nsIRDFDataSource> dataSource = new NamedDataSource(uri, &destroyed);
    ASSERT_EQ(service->RegisterDataSource(dataSource, false), NS_OK);
    nsCOMPtr<nsIRDFDataSource> found;
    ASSERT_EQ(service->GetDataSource(uri.c_str(), getter_AddRefs(found)), NS_OK);
    EXPECT_EQ(found.get(), dataSource.get());
    // The look-up handed out a counted reference as well, so both pointers must be cleared before
    // the data source can go.
    found = nullptr;
    dataSource = nullptr;
    EXPECT_TRUE(destroyed);
    // Gone from the registry too: no data source has that name.
    EXPECT_TRUE(NS_FAILED(service->GetDataSource(uri.c_str(), getter_AddRefs(found))));
    EXPECT_FALSE(found);
  }
  // Registering over a dead entry needs no replace; unregistering a dead
  // one's successor removes only that successor.
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const std::string uri = "rdf:gone-" + std::to_string(i);
    nsCOMPtr<nsIRDFDataSource> successor = new NamedDataSource(uri);
    ASSERT_EQ(service->RegisterDataSource(successor, false), NS_OK);
    nsCOMPtr<nsIRDFDataSource> found;
    ASSERT_EQ(service->GetDataSource(uri.c_str(), getter_AddRefs(found)), NS_OK);
    EXPECT_EQ(found.get(), successor.get());
    EXPECT_EQ(service->UnregisterDataSource(successor), NS_OK);
  }
}

TEST(RDFServiceTest, DataSourceWithoutWeakReferencesIsHeldUntilUnregistered) {
  bool destroyed = false;
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  nsCOMPtr<nsIRDFDataSource> held = new NamedDataSource("rdf:held", &destroyed, false);
  // Keeps the address for a later comparison without holding a reference.
  nsIRDFDataSource* raw = held;
  ASSERT_EQ(service->RegisterDataSource(held, false), NS_OK);
  held = nullptr;
  // The test has let go, so only the registry's own reference can be keeping the data source
  // alive.
  EXPECT_FALSE(destroyed);
  nsCOMPtr<nsIRDFDataSource> found;
  ASSERT_EQ(service->GetDataSource("rdf:held", getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), raw);
  nsCOMPtr<nsIRDFDataSource> other = new NamedDataSource("rdf:held");
  // The name is still taken although the test itself holds no pointer to the data source
  // registered under it.
  EXPECT_EQ(service->RegisterDataSource(other, false), NS_ERROR_FAILURE);
  EXPECT_EQ(service->UnregisterDataSource(found), NS_OK);
  // Unregistering released the registry's reference, which leaves found as the last one; clearing
  // it must destroy the data source.
  found = nullptr;
  EXPECT_TRUE(destroyed);

  // One still registered when the service goes is released with it.
  destroyed = false;
  held = new NamedDataSource("rdf:held", &destroyed, false);
  ASSERT_EQ(service->RegisterDataSource(held, false), NS_OK);
  held = nullptr;
  // The test held the only pointer to this service, so the service is destroyed here and has to
  // release what it still holds.
  service = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST(RDFServiceTest, DataSourceUnregistersItselfFromItsDestructor) {
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  bool destroyed = false;
  // Starts as an error, so the NS_OK expected below can only come from the call made in the
  // destructor.
  nsresult unregistered = NS_ERROR_UNEXPECTED;
  // Held by its concrete type because UnregisterWhenDestroyed is not part of the interface.
  nsCOMPtr<NamedDataSource> owned = new NamedDataSource("rdf:self", &destroyed);
  ASSERT_EQ(service->RegisterDataSource(owned, false), NS_OK);
  owned->UnregisterWhenDestroyed(service, &unregistered);
  // The registry holds this data source weakly, so this drops the last reference and runs the
  // destructor. The service is then called with an object whose count has already reached zero,
  // and must still find its entry and remove it.
  owned = nullptr;
  ASSERT_TRUE(destroyed);
  EXPECT_EQ(unregistered, NS_OK);
  nsCOMPtr<nsIRDFDataSource> found;
  EXPECT_TRUE(NS_FAILED(service->GetDataSource("rdf:self", getter_AddRefs(found))));
}

// A resource of another implementation, registered by its owner.
class ForeignResource final : public nsIRDFResource {
 public:
  NS_DECL_ISUPPORTS
  nsresult EqualsNode(nsIRDFNode* node, bool* result) override {
    *result = node == this;
    return NS_OK;
  }
  nsresult GetValue(char** uri) override {
    *uri = NS_strdup("urn:foreign");
    return NS_OK;
  }
  nsresult GetValueUTF8(nsACString& uri) override {
    uri = "urn:foreign";
    return NS_OK;
  }
  // Points at a string literal, which lives as long as the program, so the caller must not free
  // it. GetValue above hands out a copy that the caller owns.
  nsresult GetValueConst(const char** uri) override {
    *uri = "urn:foreign";
    return NS_OK;
  }
  nsresult EqualsString(const char* uri, bool* result) override {
    *result = std::string_view(uri) == "urn:foreign";
    return NS_OK;
  }

 private:
  // Private, so that the object can be destroyed only through Release and not by a stray delete or
  // as a local variable.
  ~ForeignResource() override = default;
};
// The base interface nsIRDFNode is listed as well, so that a query for either interface succeeds.
NS_IMPL_ISUPPORTS(ForeignResource, nsIRDFResource, nsIRDFNode)

TEST(RDFServiceTest, RegisteredForeignResourceAnswersItsURI) {
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  nsCOMPtr<nsIRDFResource> foreign = new ForeignResource();
  ASSERT_EQ(service->RegisterResource(foreign, false), NS_OK);
  nsCOMPtr<nsIRDFResource> found;
  ASSERT_EQ(service->GetResource("urn:foreign", getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), foreign.get());
  ASSERT_EQ(service->UnregisterResource(foreign), NS_OK);
  ASSERT_EQ(service->GetResource("urn:foreign", getter_AddRefs(found)), NS_OK);
  // With the registration gone the service makes a resource of its own for the URI. foreign is
  // still held here, so its address can't have been reused and the comparison means something.
  EXPECT_NE(found.get(), foreign.get());
}

// The tests below reach the service through the component manager and use files under mRoot, so
// they run on the platform fixture.
class RDFServiceComponentTest : public PlatformTest {};

TEST_F(RDFServiceComponentTest, DeadRegistrationOfANamedDataSourceGivesWayToANewInstance) {
  nsCOMPtr<nsIRDFService> service = do_GetService(NS_RDF_SERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  nsCOMPtr<nsIRDFDataSource> named = new NamedDataSource("rdf:in-memory-datasource");
  ASSERT_EQ(service->RegisterDataSource(named, false), NS_OK);
  nsCOMPtr<nsIRDFDataSource> found;
  ASSERT_EQ(service->GetDataSource("rdf:in-memory-datasource", getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(URIOf(found), "rdf:in-memory-datasource");
  found = nullptr;
  // Both references are gone now, which leaves a dead entry under a name that the service can also
  // create by itself.
  named = nullptr;
  // A new in-memory data source, which has no URI of its own.
  ASSERT_EQ(service->GetDataSource("rdf:in-memory-datasource", getter_AddRefs(found)), NS_OK);
  ASSERT_TRUE(found);
  // The empty URI tells the new instance from the NamedDataSource, which answered its name.
  EXPECT_EQ(URIOf(found), "");
}

TEST_F(RDFServiceComponentTest, PlatformDataSourcesAreRegisteredWithoutBeingKept) {
  nsCOMPtr<nsIRDFService> service = do_GetService(NS_RDF_SERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  const std::string fileURL = "file://" + (mRoot / "kept.rdf").string();
  for (const char* contract :
       {NS_RDF_COMPOSITEDATASOURCE_CONTRACTID, NS_RDF_XMLDATASOURCE_CONTRACTID}) {
    SCOPED_TRACE(contract);
    nsCOMPtr<nsIRDFDataSource> dataSource = do_CreateInstance(contract);
    ASSERT_TRUE(dataSource);
    nsCOMPtr<nsIRDFRemoteDataSource> remote = do_QueryInterface(dataSource);
    // Only a data source that offers the remote interface is given a file URL; any other is
    // registered as it was created.
    if (remote) {
      ASSERT_EQ(remote->Init(fileURL.c_str()), NS_OK);
    }
    // remote is a second counted reference to the same object and would keep it alive past the
    // check below.
    remote = nullptr;
    ASSERT_EQ(service->RegisterDataSource(dataSource, false), NS_OK);
    nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(dataSource);
    ASSERT_TRUE(weak);
    dataSource = nullptr;
    nsCOMPtr<nsIRDFDataSource> alive = do_QueryReferent(weak);
    // The weak reference gives null once its object is gone, which shows that registering added no
    // lasting reference.
    EXPECT_FALSE(alive);
  }
}

TEST_F(RDFServiceComponentTest, FileDataSourceIsSharedWhileSomebodyHoldsIt) {
  nsCOMPtr<nsIRDFService> service = do_GetService(NS_RDF_SERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  const std::string fileURL = "file://" + (mRoot / "shared.rdf").string();
  nsCOMPtr<nsIRDFDataSource> first;
  ASSERT_EQ(service->GetDataSource(fileURL.c_str(), getter_AddRefs(first)), NS_OK);
  nsCOMPtr<nsIRDFDataSource> second;
  ASSERT_EQ(service->GetDataSource(fileURL.c_str(), getter_AddRefs(second)), NS_OK);
  EXPECT_EQ(first.get(), second.get());
  // A weak reference is used to see the object go, because a bare address could be taken again by
  // the next data source.
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(first);
  first = nullptr;
  second = nullptr;
  nsCOMPtr<nsIRDFDataSource> alive = do_QueryReferent(weak);
  EXPECT_FALSE(alive);
  // The next look-up reads the file again, into a new data source.
  nsCOMPtr<nsIRDFDataSource> again;
  ASSERT_EQ(service->GetDataSource(fileURL.c_str(), getter_AddRefs(again)), NS_OK);
  EXPECT_EQ(URIOf(again), fileURL);
}

TEST_F(RDFServiceComponentTest, ServiceAndNamedDataSourcesThroughTheComponentManager) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIRDFService> service = do_GetService(NS_RDF_SERVICE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsIRDFService> again = do_GetService(NS_RDF_SERVICE_CID, &rv);
  // The contract ID and the class ID must lead to one and the same service object, or callers
  // would work with separate registries.
  EXPECT_EQ(service.get(), again.get());

  nsCOMPtr<nsIRDFDataSource> memory;
  ASSERT_EQ(service->GetDataSource("rdf:in-memory-datasource", getter_AddRefs(memory)), NS_OK);
  ASSERT_TRUE(memory);
  nsCOMPtr<nsIRDFDataSource> unknown;
  EXPECT_TRUE(NS_FAILED(service->GetDataSource("rdf:no-such-name", getter_AddRefs(unknown))));
  // A name that nobody registered and that the service can't create fails and leaves the result
  // null.
  EXPECT_FALSE(unknown);
  EXPECT_EQ(service->GetDataSource(nullptr, getter_AddRefs(unknown)), NS_ERROR_NULL_POINTER);
}

}  // namespace
