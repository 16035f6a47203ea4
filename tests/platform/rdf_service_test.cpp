#include "platform/rdf/nsRDFService.h"

#include <gtest/gtest.h>

#include "platform/components/nsComponentManagerUtils.h"
#include "platform/rdf/nsRDFInMemoryDataSource.h"
#include "tests/platform/platform_fixture.h"
#include "tests/platform/rdf_test_support.h"
#include "platform/xpcom/nsMemory.h"

namespace {

// An in-memory data source that answers a URI of its own.
class NamedDataSource final : public nsRDFInMemoryDataSource {
 public:
  explicit NamedDataSource(std::string uri) : mURI(std::move(uri)) {}
  nsresult GetURI(char** uri) override {
    if (!uri) return NS_ERROR_NULL_POINTER;
    *uri = NS_strdup(mURI);
    return NS_OK;
  }

 private:
  std::string mURI;
};

TEST(RDFServiceTest, RegistersDataSourcesWithAndWithoutReplace) {
  nsCOMPtr<nsIRDFService> service = new nsRDFService();
  nsCOMPtr<nsIRDFDataSource> first = new NamedDataSource("rdf:test");
  nsCOMPtr<nsIRDFDataSource> second = new NamedDataSource("rdf:test");
  nsCOMPtr<nsIRDFDataSource> nameless = new nsRDFInMemoryDataSource();

  EXPECT_EQ(service->RegisterDataSource(first, false), NS_OK);
  EXPECT_EQ(service->RegisterDataSource(first, false), NS_OK);  // same one again
  EXPECT_EQ(service->RegisterDataSource(second, false), NS_ERROR_FAILURE);
  EXPECT_EQ(service->RegisterDataSource(nameless, false), NS_ERROR_INVALID_ARG);

  nsCOMPtr<nsIRDFDataSource> found;
  ASSERT_EQ(service->GetDataSource("rdf:test", getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), first.get());

  EXPECT_EQ(service->RegisterDataSource(second, true), NS_OK);
  ASSERT_EQ(service->GetDataSource("rdf:test", getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), second.get());

  // Only the registered one can be unregistered.
  EXPECT_EQ(service->UnregisterDataSource(first), NS_ERROR_FAILURE);
  EXPECT_EQ(service->UnregisterDataSource(second), NS_OK);
  EXPECT_EQ(service->UnregisterDataSource(second), NS_ERROR_FAILURE);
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
  nsresult GetValueConst(const char** uri) override {
    *uri = "urn:foreign";
    return NS_OK;
  }
  nsresult EqualsString(const char* uri, bool* result) override {
    *result = std::string_view(uri) == "urn:foreign";
    return NS_OK;
  }

 private:
  ~ForeignResource() override = default;
};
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
  EXPECT_NE(found.get(), foreign.get());
}

class RDFServiceComponentTest : public PlatformTest {};

TEST_F(RDFServiceComponentTest, ServiceAndNamedDataSourcesThroughTheComponentManager) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIRDFService> service = do_GetService(NS_RDF_SERVICE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsIRDFService> again = do_GetService(NS_RDF_SERVICE_CID, &rv);
  EXPECT_EQ(service.get(), again.get());

  nsCOMPtr<nsIRDFDataSource> memory;
  ASSERT_EQ(service->GetDataSource("rdf:in-memory-datasource", getter_AddRefs(memory)), NS_OK);
  ASSERT_TRUE(memory);
  nsCOMPtr<nsIRDFDataSource> unknown;
  EXPECT_TRUE(NS_FAILED(service->GetDataSource("rdf:no-such-name", getter_AddRefs(unknown))));
  EXPECT_FALSE(unknown);
  EXPECT_EQ(service->GetDataSource(nullptr, getter_AddRefs(unknown)), NS_ERROR_NULL_POINTER);
}

}  // namespace
