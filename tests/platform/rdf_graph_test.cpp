/*
 * Checks nsRDFGraph through its public calls: adding, finding, moving and removing statements, and
 * walking them from a source or a target. The parameterized tests run twice, on a graph small
 * enough to stay flat and on one that filler has pushed past the limit into its indexed form, and
 * expect the same answers from both. Walks collect raw node pointers, which are compared with
 * nodes the tests keep alive. A further test grows one graph from flat to indexed.
 */
#include "platform/rdf/internal/nsRDFGraph.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/rdf/internal/nsRDFNodes.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

nsCOMPtr<nsIRDFResource> Resource(const std::string& uri) {
  nsCOMPtr<nsIRDFResource> resource;
  resource.adopt(RDF_InternResource(uri));
  return resource;
}

nsCOMPtr<nsIRDFNode> Literal(const std::u16string& text) {
  nsCOMPtr<nsIRDFNode> literal;
  literal.adopt(static_cast<nsIRDFLiteral*>(RDF_InternLiteral(text)));
  return literal;
}

// The references held on a node besides the caller's.
nsrefcnt Held(nsISupports* node) {
  // AddRef answers the count with this extra reference in it, so two come off: this one and the
  // caller's. A count of 5 here means 3 held elsewhere.
  nsrefcnt count = node->AddRef();
  node->Release();
  return count - 2;
}

// One store's statements of one source, and what every walk answers for
// them, in a graph that holds `filler` more statements of other sources
// before them: none keeps it flat, more than the flat limit builds the
// indexes. Both forms must answer the same.
struct Form {
  const char* mName;
  std::size_t mFiller;
  bool mIndexed;
};

class RDFGraphTest : public ::testing::TestWithParam<Form> {
 protected:
  // Filler sources differ by number but share the property mA and the target mT[0]. A walk by that
  // pair would meet filler too, so the tests ask for sources by mT[1] instead.
  void Fill(nsRDFGraph& graph) {
    for (std::size_t i = 0; i < GetParam().mFiller; ++i) {
      graph.Add(Resource("urn:filler:" + std::to_string(i)), mA, mT[0], true);
    }
  }

  nsCOMPtr<nsIRDFResource> mS = Resource("urn:graph:source");
  nsCOMPtr<nsIRDFResource> mOther = Resource("urn:graph:other");
  nsCOMPtr<nsIRDFResource> mA = Resource("urn:graph:a");
  nsCOMPtr<nsIRDFResource> mB = Resource("urn:graph:b");
  nsCOMPtr<nsIRDFResource> mC = Resource("urn:graph:c");
  nsCOMPtr<nsIRDFNode> mT[4] = {Literal(u"t0"), Literal(u"t1"), Literal(u"t2"),
                                Resource("urn:graph:t3")};
};

TEST_P(RDFGraphTest, EveryWalkAnswersInTheOrderStatementsCameIn) {
  nsRDFGraph graph;
  Fill(graph);
  // Property a, then b, then a again: the walks group a's targets.
  EXPECT_EQ(graph.Add(mS, mA, mT[1], true), nsRDFGraph::AddResult::kAdded);
  EXPECT_EQ(graph.Add(mS, mB, mT[2], true), nsRDFGraph::AddResult::kAdded);
  EXPECT_EQ(graph.Add(mS, mA, mT[3], true), nsRDFGraph::AddResult::kAdded);
  EXPECT_EQ(graph.Add(mS, mA, mT[0], false), nsRDFGraph::AddResult::kAdded);
  EXPECT_EQ(graph.Add(mOther, mA, mT[1], true), nsRDFGraph::AddResult::kAdded);
  // The same triple with the same truth adds nothing, so six calls leave five statements, and two
  // sources, besides the filler.
  EXPECT_EQ(graph.Add(mS, mA, mT[1], true), nsRDFGraph::AddResult::kUnchanged);
  EXPECT_EQ(graph.Indexed(), GetParam().mIndexed);
  EXPECT_EQ(graph.StatementCount(), GetParam().mFiller + 5);
  EXPECT_EQ(graph.SourceCount(), GetParam().mFiller + 2);

  std::vector<std::pair<nsIRDFNode*, bool>> targets;
  // The callback answers true at each target and the walk goes on to the last. The statement with
  // truth false is walked too, with its truth handed along.
  graph.ForEachTarget(mS, mA, [&](nsIRDFNode* target, bool truth) {
    targets.emplace_back(target, truth);
    return true;
  });
  EXPECT_EQ(targets, (std::vector<std::pair<nsIRDFNode*, bool>>{
                         {mT[1], true}, {mT[3], true}, {mT[0], false}}));

  std::vector<nsIRDFResource*> arcs;
  graph.ForEachArcOut(mS, [&](nsIRDFResource* property) { arcs.push_back(property); });
  EXPECT_EQ(arcs, (std::vector<nsIRDFResource*>{mA, mB}));

  // Grouped by property in order of first use: a came in first, third and fourth, b second, so a's
  // three come before b's one.
  std::vector<std::pair<nsIRDFResource*, nsIRDFNode*>> statements;
  graph.ForEachStatementOf(mS, [&](nsIRDFResource* property, nsIRDFNode* target, bool) {
    statements.emplace_back(property, target);
  });
  EXPECT_EQ(statements, (std::vector<std::pair<nsIRDFResource*, nsIRDFNode*>>{
                            {mA, mT[1]}, {mA, mT[3]}, {mA, mT[0]}, {mB, mT[2]}}));

  std::vector<nsIRDFResource*> sources;
  graph.ForEachSource(mA, mT[1], [&](nsIRDFResource* source, bool) {
    sources.push_back(source);
    return true;
  });
  EXPECT_EQ(sources, (std::vector<nsIRDFResource*>{mS, mOther}));

  std::vector<nsIRDFResource*> arcsIn;
  graph.ForEachArcIn(mT[2], [&](nsIRDFResource* property) { arcsIn.push_back(property); });
  EXPECT_EQ(arcsIn, (std::vector<nsIRDFResource*>{mB}));

  // Starts as true, so the false expected below can only come from Find.
  bool truth = true;
  EXPECT_TRUE(graph.Find(mS, mA, mT[0], &truth));
  EXPECT_FALSE(truth);
  EXPECT_FALSE(graph.Find(mS, mB, mT[1], &truth));
  EXPECT_TRUE(graph.HasArcOut(mS, mB));
  EXPECT_FALSE(graph.HasArcOut(mOther, mB));
  EXPECT_TRUE(graph.HasArcIn(mT[3], mA));
  EXPECT_FALSE(graph.HasArcIn(mT[3], mB));
  EXPECT_TRUE(graph.HasSource(mOther));
  EXPECT_FALSE(graph.HasSource(mC));

  // The triple decides identity and truth is only a value on it: the statement changes rather than
  // gaining a twin.
  EXPECT_EQ(graph.Add(mS, mA, mT[0], true), nsRDFGraph::AddResult::kTruthChanged);
  EXPECT_TRUE(graph.Find(mS, mA, mT[0], &truth));
  EXPECT_TRUE(truth);
}

TEST_P(RDFGraphTest, RemovingAndMovingChangeOnlyTheirStatement) {
  nsRDFGraph graph;
  Fill(graph);
  graph.Add(mS, mA, mT[1], true);
  graph.Add(mS, mB, mT[2], true);
  graph.Add(mS, mC, mT[3], true);

  // A renumbering step: b's statement moves to a property it had not.
  EXPECT_EQ(graph.Move(mS, mB, Resource("urn:graph:d"), mT[2]), nsRDFGraph::AddResult::kAdded);
  EXPECT_FALSE(graph.HasArcOut(mS, mB));
  EXPECT_TRUE(graph.Find(mS, Resource("urn:graph:d"), mT[2], nullptr));
  // Onto a statement that is there already: one statement is left.
  graph.Add(mS, mA, mT[3], true);
  graph.Move(mS, mC, mA, mT[3]);
  EXPECT_FALSE(graph.HasArcOut(mS, mC));
  // Three statements, a fourth added as a to t3, then c's merged into it: a-t1, d-t2 and a-t3 are
  // left.
  EXPECT_EQ(graph.StatementCount(), GetParam().mFiller + 3);

  EXPECT_TRUE(graph.Remove(mS, mA, mT[1]));
  EXPECT_FALSE(graph.Remove(mS, mA, mT[1]));
  std::vector<nsIRDFNode*> left;
  graph.ForEachTarget(mS, mA, [&](nsIRDFNode* target, bool) {
    left.push_back(target);
    return true;
  });
  EXPECT_EQ(left, (std::vector<nsIRDFNode*>{mT[3]}));
  EXPECT_EQ(graph.StatementCount(), GetParam().mFiller + 2);
}

TEST_P(RDFGraphTest, TheGraphHoldsItsNodesUntilItDropsThem) {
  nsCOMPtr<nsIRDFResource> source = Resource("urn:graph:held-source");
  nsCOMPtr<nsIRDFResource> property = Resource("urn:graph:held-property");
  nsCOMPtr<nsIRDFNode> target = Literal(u"held target");
  // Taken before the graph exists, since other holders may have references too; only differences
  // from these counts are checked.
  const nsrefcnt before[] = {Held(source), Held(property), Held(target)};
  {
    nsRDFGraph graph;
    Fill(graph);
    graph.Add(source, property, target, true);
    EXPECT_GT(Held(source), before[0]);
    EXPECT_GT(Held(property), before[1]);
    EXPECT_EQ(Held(target), before[2] + 1);
    // Growing past the flat limit hands the references to the indexes.
    for (std::size_t i = 0; i <= nsRDFGraph::kFlatLimit; ++i) {
      graph.Add(Resource("urn:graph:grow:" + std::to_string(i)), property, target, true);
    }
    EXPECT_TRUE(graph.Indexed());
    EXPECT_TRUE(graph.Find(source, property, target, nullptr));
    // One statement from before the loop and kFlatLimit + 1 from inside it, all with this target.
    // A handover that dropped or doubled references would miss this number.
    EXPECT_EQ(Held(target), before[2] + nsRDFGraph::kFlatLimit + 2);
    EXPECT_TRUE(graph.Remove(source, property, target));
  }
  // The graph is gone here with its grow statements still in it, so its destructor must have let
  // go of their nodes too.
  EXPECT_EQ(Held(source), before[0]);
  EXPECT_EQ(Held(property), before[1]);
  EXPECT_EQ(Held(target), before[2]);
}

// Filler of kFlatLimit + 1 makes the second form indexed before a test adds anything of its own.
// The form's name becomes the ending of the test's name.
INSTANTIATE_TEST_SUITE_P(Forms, RDFGraphTest,
                         ::testing::Values(Form{"Flat", 0, false},
                                           Form{"Indexed", nsRDFGraph::kFlatLimit + 1, true}),
                         [](const ::testing::TestParamInfo<Form>& form) {
                           return std::string(form.param.mName);
                         });

TEST(RDFGraphGrowthTest, AReserveForALargeStoreBuildsTheIndexesAtOnce) {
  nsRDFGraph small;
  small.Reserve(10);
  EXPECT_FALSE(small.Indexed());
  nsRDFGraph large;
  large.Reserve(nsRDFGraph::kFlatLimit + 1);
  EXPECT_TRUE(large.Indexed());

  // Growing keeps every statement and the order of each walk.
  nsCOMPtr<nsIRDFResource> source = Resource("urn:graph:grown");
  std::vector<nsCOMPtr<nsIRDFNode>> targets;
  for (std::size_t i = 0; i < 2 * nsRDFGraph::kFlatLimit; ++i) {
    SCOPED_TRACE(i);
    targets.push_back(Literal(u"grown " + std::u16string(1, static_cast<char16_t>(u'a' + i))));
    small.Add(source, source, targets.back(), true);
    // After step i the graph holds i + 1 statements. The one added at i == kFlatLimit is the first
    // beyond the limit and switches the form.
    EXPECT_EQ(small.Indexed(), i >= nsRDFGraph::kFlatLimit);
  }
  std::vector<nsIRDFNode*> walked;
  small.ForEachTarget(source, source, [&](nsIRDFNode* target, bool) {
    walked.push_back(target);
    return true;
  });
  ASSERT_EQ(walked.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(walked[i], targets[i].get());
}

}  // namespace
