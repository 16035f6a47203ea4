/*
 * Checks how a composite data source presents several member sources as one. Reads merge the
 * members in the order they were added, writes go to the first member that accepts them, and a
 * removal is applied to all members or, where one refuses, hidden by a negative statement. The
 * fixture adds three empty in-memory members, and the tests fill them directly so that they know
 * which member holds what. Others build their own composites around a member that rejects writes.
 * The last tests follow change notices through the composite and the lifetime of members that
 * outlive it.
 */
#include "platform/rdf/nsRDFCompositeDataSource.h"

#include <gtest/gtest.h>

#include "platform/rdf/nsRDFInMemoryDataSource.h"
#include "tests/platform/rdf_test_support.h"

namespace {

// A member that refuses every write.
class ReadOnlyDataSource final : public nsRDFInMemoryDataSource {
 public:
  // Refuses without storing anything, which makes a composite move on to its next member. Reads
  // are inherited and work as usual.
  nsresult Assert(nsIRDFResource*, nsIRDFResource*, nsIRDFNode*, bool) override {
    return NS_RDF_ASSERTION_REJECTED;
  }
  nsresult Unassert(nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    return NS_RDF_ASSERTION_REJECTED;
  }
  // Lets the test fill it.
  nsresult Seed(nsIRDFResource* s, nsIRDFResource* p, nsIRDFNode* t) {
    // The qualified name calls the base method directly; a plain Assert would end in the override
    // above and be refused.
    return nsRDFInMemoryDataSource::Assert(s, p, t, true);
  }
};

class CompositeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of adding matters: members[0] comes first in lookups and members[2] last.
    for (auto& member : members) {
      member = new nsRDFInMemoryDataSource();
      ASSERT_EQ(composite->AddDataSource(member), NS_OK);
    }
  }

  // Has to be declared before the resources below, because their initialisers call it and fields
  // are initialised in order of declaration.
  RDFNodes n;
  nsCOMPtr<nsIRDFCompositeDataSource> composite = new nsRDFCompositeDataSource();
  nsCOMPtr<nsIRDFDataSource> members[3];
  nsCOMPtr<nsIRDFResource> parcel = n.Res("file:///p/x.stub");
  nsCOMPtr<nsIRDFResource> summary = n.Res("urn:summary#progress");
  nsCOMPtr<nsIRDFResource> status = n.Res("urn:tracker#status");
  nsCOMPtr<nsIRDFResource> filename = n.Res("urn:stub#filename");
  nsCOMPtr<nsIRDFResource> shared = n.Res("urn:common#name");
};

TEST_F(CompositeTest, ShowsThePropertiesOfAllMembersInMemberOrder) {
  // Six statements under four properties. The shared property has one value in members[1] and two
  // in members[2], one of which repeats the value from members[1].
  members[0]->Assert(parcel, summary, n.Lit(u"half way"), true);
  members[1]->Assert(parcel, status, n.Int(256), true);
  members[2]->Assert(parcel, filename, n.Lit(u"report.pdf"), true);
  members[1]->Assert(parcel, shared, n.Lit(u"from tracker"), true);
  members[2]->Assert(parcel, shared, n.Lit(u"from stub"), true);
  members[2]->Assert(parcel, shared, n.Lit(u"from tracker"), true);

  nsCOMPtr<nsISimpleEnumerator> labels;
  ASSERT_EQ(composite->ArcLabelsOut(parcel, getter_AddRefs(labels)), NS_OK);
  // Labels come member by member, each listed once: members[1] gives status and shared, and
  // members[2] then adds only filename, as shared is already there.
  EXPECT_EQ(Describe(Drain(labels)),
            (std::vector<std::string>{"res:urn:summary#progress", "res:urn:tracker#status",
                                      "res:urn:common#name", "res:urn:stub#filename"}));

  nsCOMPtr<nsIRDFNode> target;
  ASSERT_EQ(composite->GetTarget(parcel, shared, true, getter_AddRefs(target)), NS_OK);
  EXPECT_EQ(Describe(target), "lit:from tracker");  // the earlier member wins
  ASSERT_EQ(composite->GetTarget(parcel, filename, true, getter_AddRefs(target)), NS_OK);
  EXPECT_EQ(Describe(target), "lit:report.pdf");
  EXPECT_EQ(composite->GetTarget(parcel, n.Res("urn:none"), true, getter_AddRefs(target)),
            NS_RDF_NO_VALUE);

  // Duplicates across members are listed once, unless asked otherwise.
  EXPECT_EQ(Describe(Targets(composite, parcel, shared)),
            (std::vector<std::string>{"lit:from tracker", "lit:from stub"}));
  ASSERT_EQ(composite->SetCoalesceDuplicateArcs(false), NS_OK);
  // All three stored values now show: one from members[1] and two from members[2], "from tracker"
  // being counted twice.
  EXPECT_EQ(Targets(composite, parcel, shared).size(), 3u);

  EXPECT_EQ(Describe(Sources(composite, status, n.Int(256))),
            std::vector<std::string>{"res:file:///p/x.stub"});
  bool has = false;
  EXPECT_EQ(composite->HasAssertion(parcel, filename, n.Lit(u"report.pdf"), true, &has), NS_OK);
  EXPECT_TRUE(has);
  EXPECT_EQ(composite->hasArcOut(parcel, status, &has), NS_OK);
  EXPECT_TRUE(has);

  nsCOMPtr<nsISimpleEnumerator> listed;
  ASSERT_EQ(composite->GetDataSources(getter_AddRefs(listed)), NS_OK);
  std::vector<nsCOMPtr<nsISupports>> order;
  bool more = false;
  while (NS_SUCCEEDED(listed->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    listed->GetNext(getter_AddRefs(next));
    order.push_back(next);
  }
  ASSERT_EQ(order.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Objects are compared through their nsISupports pointers, since COM promises one fixed
    // identity pointer per object while its other interface pointers may differ.
    nsCOMPtr<nsISupports> expected = do_QueryInterface(members[i]);
    EXPECT_EQ(order[i].get(), expected.get());
  }
}

TEST_F(CompositeTest, WritesGoToTheFirstMemberThatTakesThem) {
  nsCOMPtr<nsIRDFCompositeDataSource> other = new nsRDFCompositeDataSource();
  nsCOMPtr<ReadOnlyDataSource> readOnly = new ReadOnlyDataSource();
  nsCOMPtr<nsIRDFDataSource> writable = new nsRDFInMemoryDataSource();
  other->AddDataSource(readOnly);
  other->AddDataSource(writable);
  // The read-only member is asked first and refuses, so the statement lands in the second. The two
  // checks below look at the members themselves to confirm it.
  EXPECT_EQ(other->Assert(parcel, status, n.Int(1), true), NS_OK);
  EXPECT_EQ(Targets(writable, parcel, status).size(), 1u);
  EXPECT_TRUE(Targets(readOnly, parcel, status).empty());
  EXPECT_EQ(other->Change(parcel, status, n.Int(1), n.Int(2)), NS_OK);
  EXPECT_EQ(Describe(Targets(writable, parcel, status)), std::vector<std::string>{"int:2"});
  // No member holds the value 7, so there is nothing to change and 8 is not added.
  EXPECT_EQ(other->Change(parcel, status, n.Int(7), n.Int(8)), NS_RDF_ASSERTION_REJECTED);

  // What a read-only member will not give up is hidden by a negative
  // statement in an earlier member.
  nsCOMPtr<nsIRDFCompositeDataSource> hiding = new nsRDFCompositeDataSource();
  nsCOMPtr<nsIRDFDataSource> front = new nsRDFInMemoryDataSource();
  nsCOMPtr<ReadOnlyDataSource> back = new ReadOnlyDataSource();
  hiding->AddDataSource(front);
  hiding->AddDataSource(back);
  back->Seed(parcel, filename, n.Lit(u"fixed"));
  // The back member refuses the removal, so the front one records that the statement does not
  // hold. Being earlier, it overrules the back member in the reads that follow.
  EXPECT_EQ(hiding->Unassert(parcel, filename, n.Lit(u"fixed")), NS_OK);
  // Starts as true so that the false checked below must have been written by the call.
  bool has = true;
  EXPECT_EQ(hiding->HasAssertion(parcel, filename, n.Lit(u"fixed"), true, &has), NS_OK);
  EXPECT_FALSE(has);
  EXPECT_TRUE(Targets(hiding, parcel, filename).empty());
  nsCOMPtr<nsIRDFNode> target;
  EXPECT_EQ(hiding->GetTarget(parcel, filename, true, getter_AddRefs(target)), NS_RDF_NO_VALUE);

  // Without negative statements the read-only member shows through again.
  hiding->SetAllowNegativeAssertions(false);
  EXPECT_EQ(hiding->HasAssertion(parcel, filename, n.Lit(u"fixed"), true, &has), NS_OK);
  EXPECT_TRUE(has);
  EXPECT_EQ(Targets(hiding, parcel, filename).size(), 1u);

  // No member at all takes nothing.
  nsCOMPtr<nsIRDFCompositeDataSource> empty = new nsRDFCompositeDataSource();
  EXPECT_EQ(empty->Assert(parcel, status, n.Int(1), true), NS_RDF_ASSERTION_REJECTED);
}

TEST_F(CompositeTest, UnassertRemovesFromEveryMember) {
  members[0]->Assert(parcel, shared, n.Lit(u"x"), true);
  members[2]->Assert(parcel, shared, n.Lit(u"x"), true);
  // A removal does not stop at the first member that accepts it: with a copy left in members[2],
  // the value would still show.
  EXPECT_EQ(composite->Unassert(parcel, shared, n.Lit(u"x")), NS_OK);
  EXPECT_TRUE(Targets(composite, parcel, shared).empty());
  // Asks the member itself, because an empty answer from the composite could also come from a
  // negative statement hiding the value.
  EXPECT_TRUE(Targets(members[2], parcel, shared).empty());
}

TEST_F(CompositeTest, ObserversHearEveryMemberThroughTheComposite) {
  nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
  composite->AddObserver(observer);
  members[1]->Assert(parcel, status, n.Int(1), true);
  EXPECT_EQ(observer->mLines,
            std::vector<std::string>{"assert res:file:///p/x.stub res:urn:tracker#status int:1"});
  // The observer is told that the change came from the composite, not from the member that was
  // written to.
  EXPECT_EQ(observer->mLastSource, static_cast<nsIRDFDataSource*>(composite.get()));

  observer->mLines.clear();
  composite->beginUpdateBatch();
  members[2]->Assert(parcel, filename, n.Lit(u"a"), true);
  composite->endUpdateBatch();
  // Three lines are the opening of the batch, the one assertion and the close. The batch is opened
  // on the composite, yet the member's change is reported inside it.
  EXPECT_EQ(observer->mLines.size(), 3u);
  EXPECT_EQ(observer->mLines.front(), "begin");
  EXPECT_EQ(observer->mLines.back(), "end");

  observer->mLines.clear();
  // Must cut both paths: the member's later changes are no longer reported, and its statements,
  // including the "a" added earlier, no longer show.
  composite->RemoveDataSource(members[2]);
  members[2]->Assert(parcel, filename, n.Lit(u"b"), true);
  EXPECT_TRUE(observer->mLines.empty());
  EXPECT_EQ(Targets(composite, parcel, filename).size(), 0u);
}

TEST_F(CompositeTest, AMemberOutlivesItsComposite) {
  // This extra reference keeps the first member alive when the fixture's pointers are cleared
  // below.
  nsCOMPtr<nsIRDFDataSource> member = members[0];
  composite = nullptr;  // must go although the member still lives
  for (auto& m : members) m = nullptr;
  // The write would notify the composite if the member still had it as an observer, so it shows
  // that the composite withdrew before it was destroyed.
  EXPECT_EQ(member->Assert(parcel, status, n.Int(3), true), NS_OK);  // no observer left
}

}  // namespace
