#include "platform/rdf/nsRDFContainer.h"

#include <gtest/gtest.h>

#include "platform/rdf/nsRDFContainerUtils.h"
#include "platform/rdf/nsRDFInMemoryDataSource.h"
#include "platform/rdf/nsRDFVocabulary.h"
#include "tests/platform/rdf_test_support.h"

namespace {

class ContainerTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(utils->MakeSeq(ds, seq, getter_AddRefs(container)), NS_OK);
    ASSERT_TRUE(container);
  }

  // The elements in index order, as their URIs' last letter ("abc").
  std::string Elements() {
    nsCOMPtr<nsISimpleEnumerator> elements;
    EXPECT_EQ(container->GetElements(getter_AddRefs(elements)), NS_OK);
    std::string letters;
    for (const auto& node : Drain(elements)) letters += Describe(node).back();
    return letters;
  }
  std::int32_t Count() {
    std::int32_t count = -1;
    EXPECT_EQ(container->GetCount(&count), NS_OK);
    return count;
  }
  // Every slot 1..count holds exactly one element: the indices are dense.
  void ExpectDense() {
    std::int32_t count = Count();
    for (std::int32_t i = 1; i <= count; ++i) {
      nsCOMPtr<nsIRDFResource> ordinal;
      ASSERT_EQ(utils->IndexToOrdinalResource(i, getter_AddRefs(ordinal)), NS_OK);
      EXPECT_EQ(Targets(ds, seq, ordinal).size(), 1u) << "slot " << i;
    }
    nsCOMPtr<nsIRDFResource> past;
    ASSERT_EQ(utils->IndexToOrdinalResource(count + 1, getter_AddRefs(past)), NS_OK);
    EXPECT_TRUE(Targets(ds, seq, past).empty());
  }
  nsCOMPtr<nsIRDFNode> E(char letter) { return nsCOMPtr<nsIRDFNode>(n.Res(std::string("urn:e:") + letter).get()); }

  RDFNodes n;
  nsCOMPtr<nsIRDFDataSource> ds = new nsRDFInMemoryDataSource();
  nsCOMPtr<nsIRDFContainerUtils> utils = new nsRDFContainerUtils();
  nsCOMPtr<nsIRDFResource> seq = n.Res("urn:seq");
  nsCOMPtr<nsIRDFContainer> container;
};

TEST_F(ContainerTest, MakeSeqMarksTheResourceAndStartsEmpty) {
  bool flag = false;
  EXPECT_EQ(utils->IsSeq(ds, seq, &flag), NS_OK);
  EXPECT_TRUE(flag);
  EXPECT_EQ(utils->IsContainer(ds, seq, &flag), NS_OK);
  EXPECT_TRUE(flag);
  EXPECT_EQ(utils->IsBag(ds, seq, &flag), NS_OK);
  EXPECT_FALSE(flag);
  EXPECT_EQ(utils->IsEmpty(ds, seq, &flag), NS_OK);
  EXPECT_TRUE(flag);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(Describe(Targets(ds, seq, n.Res(RDF_NEXTVAL_URI))), std::vector<std::string>{"lit:1"});

  // Making it again keeps what it holds.
  container->AppendElement(E('a'));
  nsCOMPtr<nsIRDFContainer> again;
  ASSERT_EQ(utils->MakeSeq(ds, seq, getter_AddRefs(again)), NS_OK);
  std::int32_t count = 0;
  again->GetCount(&count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(utils->IsEmpty(ds, seq, &flag), NS_OK);
  EXPECT_FALSE(flag);

  // A plain resource is no container, and a container object refuses it.
  nsCOMPtr<nsIRDFContainer> plain = new nsRDFContainer();
  EXPECT_EQ(plain->Init(ds, n.Res("urn:plain")), NS_ERROR_FAILURE);
  std::int32_t unused = 0;
  EXPECT_EQ(plain->GetCount(&unused), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(ContainerTest, OrdinalHelpers) {
  struct Case {
    const char* uri;
    std::int32_t index;  // 0: not ordinal
  };
  const Case cases[] = {
      {RDF_NAMESPACE_URI "_1", 1},   {RDF_NAMESPACE_URI "_42", 42},
      {RDF_NAMESPACE_URI "_0", 0},   {RDF_NAMESPACE_URI "_01", 0},
      {RDF_NAMESPACE_URI "_", 0},    {RDF_NAMESPACE_URI "_1x", 0},
      {RDF_NAMESPACE_URI "li", 0},   {"urn:x#_1", 0},
      {RDF_NAMESPACE_URI "_99999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    bool ordinal = false;
    EXPECT_EQ(utils->IsOrdinalProperty(n.Res(c.uri), &ordinal), NS_OK);
    EXPECT_EQ(ordinal, c.index > 0);
    std::int32_t index = 0;
    EXPECT_EQ(utils->OrdinalResourceToIndex(n.Res(c.uri), &index),
              c.index > 0 ? NS_OK : NS_ERROR_UNEXPECTED);
    if (c.index > 0) {
      EXPECT_EQ(index, c.index);
    }
  }
  nsCOMPtr<nsIRDFResource> ordinal;
  EXPECT_EQ(utils->IndexToOrdinalResource(0, getter_AddRefs(ordinal)), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(utils->IndexToOrdinalResource(3, getter_AddRefs(ordinal)), NS_OK);
  EXPECT_EQ(ordinal.get(), n.Res(RDF_NAMESPACE_URI "_3").get());
}

TEST_F(ContainerTest, EditsKeepIndexOrderAndDenseIndices) {
  // Each step runs on the container left by the previous one.
  struct Step {
    const char* what;
    std::function<nsresult(ContainerTest&)> run;
    const char* elements;  // afterwards, in index order
  };
  const Step steps[] = {
      {"append a b c", [](ContainerTest& t) {
         t.container->AppendElement(t.E('a'));
         t.container->AppendElement(t.E('b'));
         return t.container->AppendElement(t.E('c'));
       }, "abc"},
      {"insert d at the head", [](ContainerTest& t) { return t.container->InsertElementAt(t.E('d'), 1, true); }, "dabc"},
      {"insert e in the middle", [](ContainerTest& t) { return t.container->InsertElementAt(t.E('e'), 3, true); }, "daebc"},
      {"insert f past the end", [](ContainerTest& t) { return t.container->InsertElementAt(t.E('f'), 6, true); }, "daebcf"},
      {"remove at the head", [](ContainerTest& t) { return t.container->RemoveElementAt(1, true, nullptr); }, "aebcf"},
      {"remove b by element", [](ContainerTest& t) { return t.container->RemoveElement(t.E('b'), true); }, "aecf"},
      {"re-insert b where it was", [](ContainerTest& t) { return t.container->InsertElementAt(t.E('b'), 3, true); }, "aebcf"},
      {"remove the last", [](ContainerTest& t) { return t.container->RemoveElementAt(5, true, nullptr); }, "aebc"},
      {"remove a missing element", [](ContainerTest& t) { return t.container->RemoveElement(t.E('z'), true); }, "aebc"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.run(*this), NS_OK);
    EXPECT_EQ(Elements(), step.elements);
    EXPECT_EQ(Count(), static_cast<std::int32_t>(std::string(step.elements).size()));
    ExpectDense();
  }
  std::int32_t index = 0;
  EXPECT_EQ(container->IndexOf(E('b'), &index), NS_OK);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(container->IndexOf(E('z'), &index), NS_OK);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(utils->IndexOf(ds, seq, E('c'), &index), NS_OK);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(utils->IndexOf(ds, n.Res("urn:other"), E('c'), &index), NS_OK);
  EXPECT_EQ(index, -1);
}

TEST_F(ContainerTest, WithoutRenumberingSlotsKeepTheirIndices) {
  for (char letter : std::string("abc")) container->AppendElement(E(letter));
  nsCOMPtr<nsIRDFNode> removed;
  ASSERT_EQ(container->RemoveElementAt(2, false, getter_AddRefs(removed)), NS_OK);
  EXPECT_EQ(removed.get(), E('b').get());
  EXPECT_EQ(Count(), 3);  // the slot stays, empty
  EXPECT_EQ(Elements(), "ac");
  std::int32_t index = 0;
  container->IndexOf(E('c'), &index);
  EXPECT_EQ(index, 3);
  // Filling the hole without renumbering.
  ASSERT_EQ(container->InsertElementAt(E('d'), 2, false), NS_OK);
  EXPECT_EQ(Elements(), "adc");
  EXPECT_EQ(Count(), 3);
  ExpectDense();
}

TEST_F(ContainerTest, OutOfRangeIndicesAreRefused) {
  container->AppendElement(E('a'));
  EXPECT_EQ(container->InsertElementAt(E('b'), 0, true), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(container->InsertElementAt(E('b'), 3, true), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(container->RemoveElementAt(0, true, nullptr), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(container->RemoveElementAt(2, true, nullptr), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(container->AppendElement(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(Elements(), "a");
}

TEST_F(ContainerTest, ACountMissingFromTheStoreIsWorkedOut) {
  // A sequence written by another program may carry no rdf:nextVal.
  nsCOMPtr<nsIRDFResource> foreign = n.Res("urn:foreign-seq");
  ds->Assert(foreign, n.Res(RDF_TYPE_URI), n.Res(RDF_SEQ_URI), true);
  ds->Assert(foreign, n.Res(RDF_NAMESPACE_URI "_1"), E('a'), true);
  ds->Assert(foreign, n.Res(RDF_NAMESPACE_URI "_2"), E('b'), true);
  nsCOMPtr<nsIRDFContainer> other = new nsRDFContainer();
  ASSERT_EQ(other->Init(ds, foreign), NS_OK);
  std::int32_t count = 0;
  EXPECT_EQ(other->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(other->InsertElementAt(E('c'), 1, true), NS_OK);
  EXPECT_EQ(other->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 3);
  std::int32_t index = 0;
  other->IndexOf(E('b'), &index);
  EXPECT_EQ(index, 3);
}

}  // namespace
