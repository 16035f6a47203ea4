/*
 * Tests RDF node interning and the in-memory statement store that works on those nodes. The tests
 * make their nodes through an RDFNodes helper; equal values give the same node while it is
 * referenced, so a statement stored with one n.Lit call can be found again with another.
 * Statements go in and change through Assert, Change, Move and Unassert and are read back from
 * both ends, targets from a source and sources from a target. Where several results are compared
 * by name they are sorted first, so no order is relied on. The observer tests compare recorded
 * lines with the changes made, in order.
 */
#include "platform/rdf/nsRDFInMemoryDataSource.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/rdf/internal/nsRDFNodes.h"
#include "tests/platform/rdf_test_support.h"

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with a store that
// holds no statements.
class InMemoryDataSourceTest : public ::testing::Test {
 protected:
  // Declared before the resources because their initialisers call it, and members are initialised
  // in declaration order.
  RDFNodes n;
  nsCOMPtr<nsIRDFDataSource> ds = new nsRDFInMemoryDataSource();
  nsCOMPtr<nsIRDFResource> a = n.Res("urn:a"), b = n.Res("urn:b"), c = n.Res("urn:c");
  nsCOMPtr<nsIRDFResource> name = n.Res("urn:p#name"), size = n.Res("urn:p#size");
};

TEST(RDFNodesTest, OneNodePerValueWhileReferenced) {
  RDFNodes n;
  // Both temporaries live until the comparison is done, so the two look-ups overlap and must meet
  // in one node. Without a live reference the node could be dropped and made anew.
  EXPECT_EQ(n.Res("urn:x").get(), n.Res("urn:x").get());
  nsCOMPtr<nsIRDFResource> x = n.Res("urn:x");
  EXPECT_NE(x.get(), n.Res("urn:y").get());
  EXPECT_EQ(n.Lit(u"t").get(), n.Lit(u"t").get());
  EXPECT_EQ(n.Int(7).get(), n.Int(7).get());
  EXPECT_NE(n.Int(7).get(), n.Int(8).get());
  EXPECT_EQ(n.Date(1234567).get(), n.Date(1234567).get());
  // A literal "7" is not the integer 7.
  EXPECT_NE(n.Lit(u"7").get(), n.Int(7).get());

  bool equal = false;
  EXPECT_EQ(x->EqualsNode(n.Res("urn:x"), &equal), NS_OK);
  EXPECT_TRUE(equal);
  // The literal has the same text as the URI of x, yet must not be equal: the kind of node counts
  // as well as its text.
  EXPECT_EQ(x->EqualsNode(n.Lit(u"urn:x"), &equal), NS_OK);
  EXPECT_FALSE(equal);
  EXPECT_EQ(x->EqualsString("urn:x", &equal), NS_OK);
  EXPECT_TRUE(equal);

  std::int32_t value = 0;
  // The integer's value is read through nsIRDFInt, so the node is queried for that interface
  // first. A negative number shows that the sign survives the round trip.
  nsCOMPtr<nsIRDFInt> integer = do_QueryInterface(n.Int(-5));
  ASSERT_TRUE(integer);
  EXPECT_EQ(integer->GetValue(&value), NS_OK);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(integer->GetValue(nullptr), NS_ERROR_NULL_POINTER);

  nsCOMPtr<nsIRDFResource> empty;
  EXPECT_EQ(n.service()->GetResource("", getter_AddRefs(empty)), NS_ERROR_INVALID_ARG);
}

TEST(RDFNodesTest, AnonymousResourcesAreDistinctAndRecognised) {
  RDFNodes n;
  nsCOMPtr<nsIRDFResource> first, second;
  ASSERT_EQ(n.service()->GetAnonymousResource(getter_AddRefs(first)), NS_OK);
  ASSERT_EQ(n.service()->GetAnonymousResource(getter_AddRefs(second)), NS_OK);
  EXPECT_NE(first.get(), second.get());
  bool anonymous = false;
  EXPECT_EQ(n.service()->IsAnonymousResource(first, &anonymous), NS_OK);
  EXPECT_TRUE(anonymous);
  // The flag is still true from the call above, so reading false shows that the service wrote a
  // new answer.
  EXPECT_EQ(n.service()->IsAnonymousResource(n.Res("urn:named"), &anonymous), NS_OK);
  EXPECT_FALSE(anonymous);
}

TEST(RDFNodesTest, InterningFromManyThreadsKeepsOneNodePerValue) {
  // Nodes are made and dropped concurrently; no look-up may revive a dying node.
  std::vector<std::thread> threads;
  // Four threads share only seven URIs and five integers, so they keep asking for the same values
  // at the same time.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) {
        nsCOMPtr<nsIRDFResource> r;
        // The intern call hands over a reference and adopt takes it without adding another. r and
        // v then release theirs at the end of each turn, so a node can lose its last reference on
        // one thread while another thread looks it up.
        r.adopt(RDF_InternResource("urn:shared" + std::to_string(i % 7)));
        nsCOMPtr<nsIRDFInt> v;
        v.adopt(RDF_InternInt(i % 5));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  RDFNodes n;
  // The threads compare nothing themselves. This look-up after the join checks that the shared
  // table still gives one node per value.
  EXPECT_EQ(n.Res("urn:shared3").get(), n.Res("urn:shared3").get());
}

TEST_F(InMemoryDataSourceTest, AssertThenQueryBothWays) {
  ASSERT_EQ(ds->Assert(a, name, n.Lit(u"alpha"), true), NS_OK);
  ASSERT_EQ(ds->Assert(b, name, n.Lit(u"alpha"), true), NS_OK);
  ASSERT_EQ(ds->Assert(a, size, n.Int(3), true), NS_OK);

  nsCOMPtr<nsIRDFNode> target;
  EXPECT_EQ(ds->GetTarget(a, size, true, getter_AddRefs(target)), NS_OK);
  EXPECT_EQ(Describe(target), "int:3");
  // target still holds int:3 from the query above, so the check below also shows that an
  // unanswered query leaves no earlier result behind.
  EXPECT_EQ(ds->GetTarget(c, size, true, getter_AddRefs(target)), NS_RDF_NO_VALUE);
  EXPECT_FALSE(target);

  std::vector<std::string> sources = Describe(Sources(ds, name, n.Lit(u"alpha")));
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<std::string>{"res:urn:a", "res:urn:b"}));

  nsCOMPtr<nsIRDFResource> source;
  EXPECT_EQ(ds->GetSource(size, n.Int(3), true, getter_AddRefs(source)), NS_OK);
  EXPECT_EQ(source.get(), a.get());
  EXPECT_EQ(ds->GetSource(size, n.Int(4), true, getter_AddRefs(source)), NS_RDF_NO_VALUE);
  EXPECT_FALSE(source);

  bool has = false;
  EXPECT_EQ(ds->HasAssertion(a, name, n.Lit(u"alpha"), true, &has), NS_OK);
  EXPECT_TRUE(has);
  // The truth value is part of the question: a statement held as true does not answer a query for
  // false.
  EXPECT_EQ(ds->HasAssertion(a, name, n.Lit(u"alpha"), false, &has), NS_OK);
  EXPECT_FALSE(has);

  // Asserting the same statement again adds nothing.
  ASSERT_EQ(ds->Assert(a, name, n.Lit(u"alpha"), true), NS_OK);
  EXPECT_EQ(Targets(ds, a, name).size(), 1u);
}

TEST_F(InMemoryDataSourceTest, NegativeStatementsAnswerOnlyFalseQueries) {
  ASSERT_EQ(ds->Assert(a, name, n.Lit(u"no"), false), NS_OK);
  nsCOMPtr<nsIRDFNode> target;
  EXPECT_EQ(ds->GetTarget(a, name, true, getter_AddRefs(target)), NS_RDF_NO_VALUE);
  EXPECT_EQ(ds->GetTarget(a, name, false, getter_AddRefs(target)), NS_OK);
  EXPECT_EQ(Describe(target), "lit:no");
  EXPECT_TRUE(Sources(ds, name, n.Lit(u"no"), true).empty());
  // Asserting it true flips it.
  ASSERT_EQ(ds->Assert(a, name, n.Lit(u"no"), true), NS_OK);
  // One true source and no false ones: the flip changes the statement already there and does not
  // add a second beside it.
  EXPECT_EQ(Sources(ds, name, n.Lit(u"no"), true).size(), 1u);
  EXPECT_TRUE(Sources(ds, name, n.Lit(u"no"), false).empty());
}

TEST_F(InMemoryDataSourceTest, UnassertChangeAndMove) {
  ASSERT_EQ(ds->Assert(a, name, n.Lit(u"one"), true), NS_OK);
  // Change swaps the target of an existing statement. Both directions are checked after it,
  // because the old target must also forget its source.
  EXPECT_EQ(ds->Change(a, name, n.Lit(u"one"), n.Lit(u"two")), NS_OK);
  EXPECT_EQ(Describe(Targets(ds, a, name)), std::vector<std::string>{"lit:two"});
  EXPECT_TRUE(Sources(ds, name, n.Lit(u"one")).empty());
  // There is no statement with this old target, so the change is rejected and must not add the new
  // target either; "two" stays the only one.
  EXPECT_EQ(ds->Change(a, name, n.Lit(u"absent"), n.Lit(u"x")), NS_RDF_ASSERTION_REJECTED);
  EXPECT_EQ(Describe(Targets(ds, a, name)), std::vector<std::string>{"lit:two"});

  EXPECT_EQ(ds->Move(a, b, name, n.Lit(u"two")), NS_OK);
  EXPECT_TRUE(Targets(ds, a, name).empty());
  EXPECT_EQ(Describe(Targets(ds, b, name)), std::vector<std::string>{"lit:two"});
  // The statement left a with the first move, so the same move has nothing to work on and is
  // rejected.
  EXPECT_EQ(ds->Move(a, b, name, n.Lit(u"two")), NS_RDF_ASSERTION_REJECTED);

  EXPECT_EQ(ds->Unassert(b, name, n.Lit(u"two")), NS_OK);
  EXPECT_TRUE(Targets(ds, b, name).empty());
  EXPECT_EQ(ds->Unassert(b, name, n.Lit(u"two")), NS_OK);  // already gone
  // StatementCount is reached through the concrete class, hence the cast. One assert, one change,
  // one move and one unassert must end at zero, so neither the change nor the move may leave an
  // extra statement.
  EXPECT_EQ(static_cast<nsRDFInMemoryDataSource*>(ds.get())->StatementCount(), 0u);
}

TEST_F(InMemoryDataSourceTest, ArcLabelsAndAllResources) {
  ASSERT_EQ(ds->Assert(a, name, b, true), NS_OK);
  ASSERT_EQ(ds->Assert(a, size, n.Int(1), true), NS_OK);
  // A second arc with the same label into b: ArcLabelsIn below must still list that label once.
  ASSERT_EQ(ds->Assert(c, name, b, true), NS_OK);

  nsCOMPtr<nsISimpleEnumerator> labels;
  ASSERT_EQ(ds->ArcLabelsOut(a, getter_AddRefs(labels)), NS_OK);
  std::vector<std::string> out = Describe(Drain(labels));
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"res:urn:p#name", "res:urn:p#size"}));
  ASSERT_EQ(ds->ArcLabelsIn(b, getter_AddRefs(labels)), NS_OK);
  EXPECT_EQ(Describe(Drain(labels)), std::vector<std::string>{"res:urn:p#name"});

  bool has = false;
  EXPECT_EQ(ds->hasArcOut(a, size, &has), NS_OK);
  EXPECT_TRUE(has);
  EXPECT_EQ(ds->hasArcOut(c, size, &has), NS_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(ds->hasArcIn(b, name, &has), NS_OK);
  EXPECT_TRUE(has);
  EXPECT_EQ(ds->hasArcIn(b, size, &has), NS_OK);
  EXPECT_FALSE(has);

  nsCOMPtr<nsISimpleEnumerator> all;
  ASSERT_EQ(ds->GetAllResources(getter_AddRefs(all)), NS_OK);
  std::vector<std::string> resources = Describe(Drain(all));
  std::sort(resources.begin(), resources.end());
  // Only resources with outgoing arcs are expected. b is a target and nothing more, so it is left
  // out, and a appears once although it has two statements.
  EXPECT_EQ(resources, (std::vector<std::string>{"res:urn:a", "res:urn:c"}));
}

TEST_F(InMemoryDataSourceTest, ManyArcsOnOneNodeStayConsistent) {
  // Past the size where the per-node lists get their hash index, removal in
  // any order must keep every look-up right.
  std::vector<nsCOMPtr<nsIRDFResource>> props;
  // Every property is different but the targets are only 0, 1 and 2, so a gets 200 outgoing arcs
  // while int:0 and int:1 get 67 incoming arcs each and int:2 gets 66. Both kinds of list grow
  // long.
  for (int i = 0; i < 200; ++i) {
    props.push_back(n.Res("urn:p#" + std::to_string(i)));
    ASSERT_EQ(ds->Assert(a, props.back(), n.Int(i % 3), true), NS_OK);
  }
  // Removes the even-numbered arcs, which lie scattered through the lists, so the remaining
  // entries have to stay reachable around the gaps.
  for (int i = 0; i < 200; i += 2) ASSERT_EQ(ds->Unassert(a, props[i], n.Int(i % 3)), NS_OK);
  for (int i = 0; i < 200; ++i) {
    nsCOMPtr<nsIRDFNode> target;
    nsresult rv = ds->GetTarget(a, props[i], true, getter_AddRefs(target));
    if (i % 2 == 0) {
      EXPECT_EQ(rv, NS_RDF_NO_VALUE) << i;
    } else {
      // For example, props[5] survives and its target is 5 % 3, so int:2 is expected.
      EXPECT_EQ(Describe(target), "int:" + std::to_string(i % 3)) << i;
    }
  }
  EXPECT_EQ(Sources(ds, props[1], n.Int(1)).size(), 1u);
  std::size_t total = 0;
  // The same check from the target side: each of the 100 odd-numbered properties must still find
  // its one source.
  for (int i = 1; i < 200; i += 2) total += Sources(ds, props[i], n.Int(i % 3)).size();
  EXPECT_EQ(total, 100u);
}

TEST_F(InMemoryDataSourceTest, NullArgumentsAreRefused) {
  nsCOMPtr<nsIRDFNode> target;
  nsCOMPtr<nsIRDFResource> source;
  nsCOMPtr<nsISimpleEnumerator> list;
  bool flag = false;
  EXPECT_EQ(ds->GetTarget(nullptr, name, true, getter_AddRefs(target)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ds->GetTarget(a, name, true, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ds->GetSource(name, nullptr, true, getter_AddRefs(source)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ds->GetTargets(a, nullptr, true, getter_AddRefs(list)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ds->Assert(a, name, nullptr, true), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ds->Unassert(nullptr, name, b), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ds->Change(a, name, b, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ds->HasAssertion(a, name, b, true, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ds->AddObserver(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ds->ArcLabelsOut(a, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ds->hasArcIn(nullptr, name, &flag), NS_ERROR_NULL_POINTER);
  // Starts as a non-null pointer that is only compared, so the null seen below must have been
  // written by GetURI. A plain in-memory data source has no URI, and that counts as success.
  char* uri = reinterpret_cast<char*>(1);
  EXPECT_EQ(ds->GetURI(&uri), NS_OK);
  EXPECT_EQ(uri, nullptr);
}

TEST_F(InMemoryDataSourceTest, ObserversHearEveryChangeInOrder) {
  nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
  ASSERT_EQ(ds->AddObserver(observer), NS_OK);
  ds->beginUpdateBatch();
  ds->Assert(a, name, n.Lit(u"x"), true);
  ds->Assert(a, name, n.Lit(u"x"), true);  // no change, no notification
  // A change and a move are each reported as one event of their own kind, not as an unassert
  // followed by an assert.
  ds->Change(a, name, n.Lit(u"x"), n.Lit(u"y"));
  ds->Move(a, b, name, n.Lit(u"y"));
  ds->Unassert(b, name, n.Lit(u"y"));
  ds->Unassert(b, name, n.Lit(u"y"));  // nothing there
  ds->endUpdateBatch();
  EXPECT_EQ(observer->mLines,
            (std::vector<std::string>{"begin", "assert res:urn:a res:urn:p#name lit:x",
                                      "change res:urn:a res:urn:p#name lit:x lit:y",
                                      "move res:urn:a res:urn:b res:urn:p#name lit:y",
                                      "unassert res:urn:b res:urn:p#name lit:y", "end"}));
  EXPECT_EQ(observer->mLastSource, ds.get());

  ASSERT_EQ(ds->RemoveObserver(observer), NS_OK);
  ds->Assert(a, name, n.Lit(u"z"), true);
  // The six lines are begin, four changes and end. The assert after the removal adds none.
  EXPECT_EQ(observer->mLines.size(), 6u);
}

TEST_F(InMemoryDataSourceTest, ObserverRemovedDuringANotificationIsNotCalledAgain) {
  nsCOMPtr<RecordingObserver> first = new RecordingObserver();
  nsCOMPtr<RecordingObserver> second = new RecordingObserver();
  nsCOMPtr<RecordingObserver> third = new RecordingObserver();
  ds->AddObserver(first);
  ds->AddObserver(second);
  ds->AddObserver(third);
  // The first removes itself and the second; the second must not hear the
  // change under way, the third must.
  nsIRDFDataSource* raw = ds.get();
  // The callback belongs to first, so a counted pointer to first inside it would be a reference
  // cycle and keep the observer alive.
  RecordingObserver* rawFirst = first.get();
  RecordingObserver* rawSecond = second.get();
  first->mAfter = [raw, rawFirst, rawSecond] {
    raw->RemoveObserver(rawFirst);
    raw->RemoveObserver(rawSecond);
  };
  first = nullptr;  // the data source held the only other reference
  // The callback drops the registration that holds first while first is still running, so the data
  // source has to keep the observer alive until the call returns.
  ds->Assert(a, name, b, true);
  EXPECT_TRUE(second->mLines.empty());
  EXPECT_EQ(third->mLines.size(), 1u);
  // A further change shows that the list is still in order after the removals: third hears it and
  // second stays silent.
  ds->Assert(a, name, c, true);
  EXPECT_EQ(third->mLines.size(), 2u);
  EXPECT_TRUE(second->mLines.empty());
}

TEST_F(InMemoryDataSourceTest, ObserversAddedOrRemovedInNestedNotifications) {
  // The first, hearing the first change, adds a third observer and makes a
  // second change; the second observer removes itself when it hears that
  // second change. The third was added before the second change began, so
  // it hears that one, not the first.
  nsCOMPtr<RecordingObserver> first = new RecordingObserver();
  nsCOMPtr<RecordingObserver> second = new RecordingObserver();
  nsCOMPtr<RecordingObserver> third = new RecordingObserver();
  nsIRDFDataSource* raw = ds.get();
  // first also hears the change it makes itself. Without this flag it would register third again
  // on each change it hears.
  bool acted = false;
  first->mAfter = [&] {
    if (acted) return;
    acted = true;
    raw->AddObserver(third);
    raw->Assert(b, name, c, true);
  };
  RecordingObserver* rawSecond = second.get();
  second->mAfter = [&] {
    // The nested change reaches second before the outer one does, so the first line it records is
    // already the one for urn:b, and it removes itself there.
    if (rawSecond->mLines.back().find("urn:b") != std::string::npos) raw->RemoveObserver(rawSecond);
  };
  ds->AddObserver(first);
  ds->AddObserver(second);
  ds->Assert(a, name, b, true);
  ds->Assert(c, name, a, true);
  const std::string one = "assert res:urn:a res:urn:p#name res:urn:b";
  const std::string two = "assert res:urn:b res:urn:p#name res:urn:c";
  const std::string three = "assert res:urn:c res:urn:p#name res:urn:a";
  EXPECT_EQ(first->mLines, (std::vector<std::string>{one, two, three}));
  // It removed itself in the nested walk: the outer one skips it.
  EXPECT_EQ(second->mLines, (std::vector<std::string>{two}));
  EXPECT_EQ(third->mLines, (std::vector<std::string>{two, three}));
  // Removing one of two registrations of an observer keeps the other.
  ds->AddObserver(third);
  ds->RemoveObserver(third);
  ds->Unassert(c, name, a);
  // third had two lines and one registration left, so the unassert adds exactly one. With both
  // registrations in place it would have been two.
  EXPECT_EQ(third->mLines.size(), 3u);
  ds->RemoveObserver(third);
  ds->RemoveObserver(first);
  ds->Assert(c, name, a, true);
  EXPECT_EQ(third->mLines.size(), 3u);
  // first heard the three asserts and the unassert, then was removed before the last assert.
  EXPECT_EQ(first->mLines.size(), 4u);
}

}  // namespace
