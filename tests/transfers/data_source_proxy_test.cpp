/*
 * Tests the writer that wraps an RDF data source so that changes reach it on the main thread,
 * whichever thread asks for them. An observer on the wrapped source counts notifications by
 * thread, while the tests write through the wrapper and then check results, counts and stored
 * values. For writes from a worker, the main thread has to keep running events until they are
 * done.
 */
#include "appcore/transfers/amDataSourceProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/rdf/nsIRDFObserver.h"
#include "tests/transfers/transfers_test_support.h"

namespace {

using namespace transfers_test;

// Notes on which thread the data source told it about a change.
class ThreadRecorder final : public nsIRDFObserver {
 public:
  NS_DECL_ISUPPORTS
  nsresult OnAssert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*) override {
    Note();
    return NS_OK;
  }
  nsresult OnUnassert(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*,
                      nsIRDFNode*) override {
    Note();
    return NS_OK;
  }
  nsresult OnChange(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFNode*,
                    nsIRDFNode*) override {
    Note();
    return NS_OK;
  }
  nsresult OnMove(nsIRDFDataSource*, nsIRDFResource*, nsIRDFResource*, nsIRDFResource*,
                  nsIRDFNode*) override {
    Note();
    return NS_OK;
  }
  // Batch notices are not counted, so the totals reflect changes to the data alone.
  nsresult OnBeginUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }
  nsresult OnEndUpdateBatch(nsIRDFDataSource*) override { return NS_OK; }

  // Atomic because a notification could arrive on any thread while the main thread polls the
  // count.
  std::atomic<int> mOnMain{0};
  std::atomic<int> mElsewhere{0};

 private:
  ~ThreadRecorder() override = default;
  // The conditional picks one of the two counters itself, not a copy, and the increment applies to
  // that one.
  void Note() { (NS_IsMainThread() ? mOnMain : mElsewhere)++; }
};
NS_IMPL_ISUPPORTS(ThreadRecorder, nsIRDFObserver)

class DataSourceProxyTest : public TransfersTest {
 protected:
  void SetUp() override {
    TransfersTest::SetUp();
    mDataSource = do_CreateInstance(NS_RDF_INMEMORYDATASOURCE_CONTRACTID);
    ASSERT_TRUE(mDataSource);
    mRecorder = new ThreadRecorder();
    ASSERT_EQ(mDataSource->AddObserver(mRecorder), NS_OK);
    ASSERT_EQ(amNewDataSourceWriter(mDataSource, getter_AddRefs(mWriter)), NS_OK);
    ASSERT_TRUE(mWriter);
  }
  void TearDown() override {
    mWriter = nullptr;
    // TearDown runs even when an assertion in SetUp failed, so the data source may be null here.
    if (mDataSource) mDataSource->RemoveObserver(mRecorder);
    mDataSource = nullptr;
    mRecorder = nullptr;
    TransfersTest::TearDown();
  }

  nsCOMPtr<nsIRDFDataSource> mDataSource;
  nsCOMPtr<nsIRDFDataSource> mWriter;
  nsCOMPtr<ThreadRecorder> mRecorder;
};

TEST_F(DataSourceProxyTest, AWriteFromTheMainThreadGoesStraightThrough) {
  EXPECT_NE(mWriter.get(), mDataSource.get());
  ASSERT_EQ(mWriter->Assert(Res("urn:s"), Res("urn:p"), Int(1), true), NS_OK);
  // Synchronous on the UI thread: done before the call returned.
  EXPECT_EQ(mRecorder->mOnMain.load(), 1);
  nsCOMPtr<nsIRDFNode> target;
  ASSERT_EQ(mWriter->GetTarget(Res("urn:s"), Res("urn:p"), true, getter_AddRefs(target)), NS_OK);
  // Compares node identity, not value: the test relies on Int(1) giving the same object each time.
  EXPECT_EQ(target.get(), Int(1).get());
}

TEST_F(DataSourceProxyTest, WritesFromAnotherThreadRunOnTheMainThreadAndAreWaitedFor) {
  // Nodes are made here: the RDF service belongs to the main thread.
  nsCOMPtr<nsIRDFResource> subject = Res("urn:s");
  nsCOMPtr<nsIRDFResource> property = Res("urn:p");
  nsCOMPtr<nsIRDFNode> one = Int(1);
  nsCOMPtr<nsIRDFNode> two = Int(2);
  // Both results start as errors, so a call that never ran cannot pass for a success.
  nsresult assertResult = NS_ERROR_UNEXPECTED;
  nsresult changeResult = NS_ERROR_UNEXPECTED;
  bool seenBetween = false;
  // The worker blocks in each write until the main thread has run it. Joining before running
  // events would therefore deadlock.
  std::thread worker([&] {
    assertResult = mWriter->Assert(subject, property, one, true);
    // The write has run by the time the call returns.
    bool has = false;
    // Reads between the two writes: the first value must be visible now, since Change replaces it
    // next.
    mWriter->HasAssertion(subject, property, one, true, &has);
    seenBetween = has;
    changeResult = mWriter->Change(subject, property, one, two);
  });
  // Both writes are made by events the main loop runs.
  EXPECT_TRUE(NS_ProcessEventsUntil([&] { return mRecorder->mOnMain.load() == 2; },
                                    std::chrono::seconds(10)));
  // The second notification can be counted before Change has returned on the worker, so the plain
  // variables it fills are read only after the join.
  worker.join();
  EXPECT_EQ(assertResult, NS_OK);
  EXPECT_EQ(changeResult, NS_OK);
  EXPECT_TRUE(seenBetween);
  // One OnAssert and one OnChange make 2; a change carried out as a removal plus an addition would
  // make 3.
  EXPECT_EQ(mRecorder->mOnMain.load(), 2);
  EXPECT_EQ(mRecorder->mElsewhere.load(), 0);
  nsCOMPtr<nsIRDFNode> target;
  ASSERT_EQ(mDataSource->GetTarget(subject, property, true, getter_AddRefs(target)), NS_OK);
  EXPECT_EQ(target.get(), two.get());
}

// A missing source and a missing place for the result are both reported as null pointer errors.
TEST_F(DataSourceProxyTest, RefusesNullArguments) {
  nsCOMPtr<nsIRDFDataSource> writer;
  EXPECT_EQ(amNewDataSourceWriter(nullptr, getter_AddRefs(writer)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(amNewDataSourceWriter(mDataSource, nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
