/*
 * Checks that an RDF sequence container keeps its slots, count and indices right through appends,
 * insertions, removals, moves and removal batches. ContainerFixture builds a data source and a
 * container over it, then reads the result back twice over: through the container and straight
 * from the statements. The TEST_P cases run once for each Kind, so both ways of editing must give
 * the same answers. Random edits are compared with SlotModel, a plain in-memory list of slots. The
 * last tests watch what observers are told and compare saved files. A batch must be ended, or its
 * container released, before its gaps close.
 */
#include "platform/rdf/nsRDFContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "platform/io/nsLocalFile.h"
#include "platform/net/nsNetUtil.h"
#include "platform/rdf/internal/nsRDFGraphAccess.h"
#include "platform/rdf/nsRDFCompositeDataSource.h"
#include "platform/rdf/nsRDFContainerUtils.h"
#include "platform/rdf/nsRDFInMemoryDataSource.h"
#include "platform/rdf/nsRDFVocabulary.h"
#include "platform/rdf/nsRDFXMLDataSource.h"
#include "tests/platform/platform_fixture.h"
#include "tests/platform/rdf_test_support.h"

namespace {

// The data source a container lives in: one of ours, which the container
// edits directly, or one it reaches only through nsIRDFDataSource (a
// composite over one of ours).
enum class Kind { kGraph, kInterface };

// GoogleTest finds this by argument lookup and uses it to print the parameter in failure messages,
// where it would otherwise show the raw bytes of the enum.
void PrintTo(Kind kind, std::ostream* out) {
  *out << (kind == Kind::kGraph ? "a data source of ours" : "the data source interface");
}

// The result becomes part of the test name, so it has to be unique for each parameter and hold
// nothing but letters, digits and underscores. That rules out the phrases PrintTo writes.
std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kGraph ? "Graph" : "Interface";
}

nsCOMPtr<nsIRDFDataSource> MakeDataSource(Kind kind) {
  // Both kinds store their statements in an in-memory source. For kInterface it sits behind a
  // composite, so what a test reads through ds passes through the composite first.
  nsCOMPtr<nsIRDFDataSource> memory = new nsRDFInMemoryDataSource();
  if (kind == Kind::kGraph) return memory;
  nsCOMPtr<nsIRDFCompositeDataSource> composite = new nsRDFCompositeDataSource();
  EXPECT_EQ(composite->AddDataSource(memory), NS_OK);
  return nsCOMPtr<nsIRDFDataSource>(composite.get());
}

// Asks the object for the internal graph interface, which is how the two kinds can be told apart
// from outside.
bool HasDirectAccess(nsIRDFDataSource* ds) {
  void* access = nullptr;
  if (NS_FAILED(ds->QueryInterface(NS_GET_IID(nsRDFGraphAccess), &access)) || !access) return false;
  // A successful QueryInterface hands over a reference. The pointer itself is not needed, so the
  // reference is given back at once through ds; without this the data source would leak.
  ds->Release();
  return true;
}

// A container and what reads it. Elements are resources "urn:e:" + a
// letter; a container reads as its slots' letters ("ab_c": slot 3 empty,
// "a[bc]": slot 2 holds two elements).
class ContainerFixture {
 public:
  // Relies on the order in which the members are declared: n has to exist before seq is made from
  // it, and utils before the body calls MakeSeq. Tests that build several fixtures pass their own
  // URI for each.
  explicit ContainerFixture(Kind kind, const std::string& uri = "urn:seq")
      : ds(MakeDataSource(kind)), seq(n.Res(uri)) {
    EXPECT_EQ(utils->MakeSeq(ds, seq, getter_AddRefs(container)), NS_OK);
  }

  nsCOMPtr<nsIRDFNode> E(char letter) {
    return nsCOMPtr<nsIRDFNode>(n.Res(std::string("urn:e:") + letter).get());
  }
  std::int32_t Count() { return CountOf(container); }
  static std::int32_t CountOf(nsIRDFContainer* view) {
    // Starts at a value no count can have, so a call that fails to write its result shows up in
    // the comparison.
    std::int32_t count = -1;
    EXPECT_EQ(view->GetCount(&count), NS_OK);
    return count;
  }
  // The elements in index order, as their letters ("abc").
  std::string Elements() { return ElementsOf(container); }
  // Takes a view as argument and is static, so a test can read the sequence through a second
  // container object, for instance from inside an observer callback.
  static std::string ElementsOf(nsIRDFContainer* view) {
    nsCOMPtr<nsISimpleEnumerator> elements;
    EXPECT_EQ(view->GetElements(getter_AddRefs(elements)), NS_OK);
    std::string letters;
    // The last character of the description is the element's letter, as in "res:urn:e:b" giving
    // 'b'. This works just for nodes made by E().
    for (const auto& node : Drain(elements)) letters += Describe(node).back();
    return letters;
  }
  // Every slot 1..count, as described above, read straight from the data
  // source.
  std::string Slots() {
    // Takes the upper bound from the container but the contents from the statements, so a
    // container whose own reading hides a gap is still caught. Slots holding a, nothing, and both
    // c and b read as "a_[bc]".
    std::string text;
    for (std::int32_t i = 1; i <= Count(); ++i) {
      std::string letters;
      for (const auto& node : Targets(ds, seq, Ordinal(i))) letters += Describe(node).back();
      // The two targets of one slot may come back in either order; sorting gives one text for
      // both.
      std::sort(letters.begin(), letters.end());
      text += letters.empty() ? "_" : letters.size() == 1 ? letters : "[" + letters + "]";
    }
    return text;
  }
  // Lets a container with an open batch be compared with one that renumbers at once: "a_cd" and
  // "acd" both give "acd".
  std::string SlotsWithoutGaps() {
    std::string text = Slots();
    std::erase(text, '_');
    return text;
  }
  nsCOMPtr<nsIRDFResource> Ordinal(std::int32_t index) {
    nsCOMPtr<nsIRDFResource> ordinal;
    EXPECT_EQ(utils->IndexToOrdinalResource(index, getter_AddRefs(ordinal)), NS_OK);
    return ordinal;
  }
  std::int32_t IndexOf(char letter) {
    // A missing element is an answer, not an error: the call still succeeds and writes -1.
    // Starting from 0 keeps an unwritten result apart from both a real index and -1.
    std::int32_t index = 0;
    EXPECT_EQ(container->IndexOf(E(letter), &index), NS_OK);
    return index;
  }
  void Append(const std::string& letters) {
    // A failed ASSERT here leaves this helper but not the test that called it, so the test goes on
    // with a shorter sequence and the failure already recorded.
    for (char letter : letters) ASSERT_EQ(container->AppendElement(E(letter)), NS_OK);
  }

  // Has to stay ahead of seq, whose initialiser calls n.Res().
  RDFNodes n;
  nsCOMPtr<nsIRDFDataSource> ds;
  nsCOMPtr<nsIRDFContainerUtils> utils = new nsRDFContainerUtils();
  nsCOMPtr<nsIRDFResource> seq;
  nsCOMPtr<nsIRDFContainer> container;
};

// Joins the fixture with GoogleTest's parameter. ContainerFixture stays a class of its own so that
// a test can also build extra ones, each with its own data source.
class ContainerTest : public ::testing::TestWithParam<Kind>, public ContainerFixture {
 public:
  ContainerTest() : ContainerFixture(GetParam()) {}
  void SetUp() override {
    ASSERT_TRUE(container);
    // Proves that the parameter selects the path it claims to. If a composite began to answer for
    // the internal interface, both runs would exercise the same code and the second would prove
    // nothing.
    ASSERT_EQ(HasDirectAccess(ds), GetParam() == Kind::kGraph);
  }

  // Every slot 1..count holds exactly one element: the indices are dense.
  void ExpectDense() {
    std::int32_t count = Count();
    for (std::int32_t i = 1; i <= count; ++i) {
      EXPECT_EQ(Targets(ds, seq, Ordinal(i)).size(), 1u) << "slot " << i;
    }
    // The slot after the last must be empty too, or a count that is too low would pass while
    // elements lie beyond it.
    EXPECT_TRUE(Targets(ds, seq, Ordinal(count + 1)).empty());
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerTest, ::testing::Values(Kind::kGraph, Kind::kInterface),
                         KindName);

TEST_P(ContainerTest, MakeSeqMarksTheResourceAndStartsEmpty) {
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
  // rdf:nextVal holds the next free index, not the count, so an empty sequence stores 1 and a
  // sequence of five stores 6.
  EXPECT_EQ(Describe(Targets(ds, seq, n.Res(RDF_NEXTVAL_URI))), std::vector<std::string>{"lit:1"});

  // Making it again keeps what it holds.
  container->AppendElement(E('a'));
  // A second container object over the same resource. It must see the element added through the
  // first, since the sequence lives in the data source and not in the object.
  nsCOMPtr<nsIRDFContainer> again;
  ASSERT_EQ(utils->MakeSeq(ds, seq, getter_AddRefs(again)), NS_OK);
  std::int32_t count = 0;
  again->GetCount(&count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(utils->IsEmpty(ds, seq, &flag), NS_OK);
  EXPECT_FALSE(flag);

  // A plain resource is no container, and a container object refuses it.
  nsCOMPtr<nsIRDFContainer> plain = new nsRDFContainer();
  // Init looks for the container mark on the resource. After it refuses, the object stays unusable
  // and the calls below report that it is not initialised instead of touching the data source.
  EXPECT_EQ(plain->Init(ds, n.Res("urn:plain")), NS_ERROR_FAILURE);
  std::int32_t unused = 0;
  EXPECT_EQ(plain->GetCount(&unused), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(plain->MoveElementAt(1, 1), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(plain->BeginRemovalBatch(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(plain->EndRemovalBatch(), NS_ERROR_NOT_INITIALIZED);
}

TEST_P(ContainerTest, OrdinalHelpers) {
  struct Case {
    const char* uri;
    std::int32_t index;  // 0: not ordinal
  };
  // An ordinal is the RDF namespace, an underscore and a positive decimal number with no sign,
  // leading zero or trailing text. It must also fit a signed 32-bit integer: 2147483647 is
  // accepted, while 2147483648 and longer numbers must be refused and not wrap round.
  const Case cases[] = {
      {RDF_NAMESPACE_URI "_1", 1},   {RDF_NAMESPACE_URI "_42", 42},
      {RDF_NAMESPACE_URI "_0", 0},   {RDF_NAMESPACE_URI "_01", 0},
      {RDF_NAMESPACE_URI "_", 0},    {RDF_NAMESPACE_URI "_1x", 0},
      {RDF_NAMESPACE_URI "li", 0},   {"urn:x#_1", 0},
      {RDF_NAMESPACE_URI "_-1", 0},  {RDF_NAMESPACE_URI "_+1", 0},
      {RDF_NAMESPACE_URI "_2147483647", 2147483647},
      {RDF_NAMESPACE_URI "_2147483648", 0},
      {RDF_NAMESPACE_URI "_99999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    bool ordinal = false;
    // The question succeeds with false for a property that is not ordinal, whereas the conversion
    // below returns an error for the same input. Callers have to treat the two differently.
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
  // Compares pointers, not text: the helper must return the very object that n.Res() gives for
  // this URI.
  EXPECT_EQ(ordinal.get(), n.Res(RDF_NAMESPACE_URI "_3").get());
  EXPECT_EQ(utils->IndexToOrdinalResource(2147483647, getter_AddRefs(ordinal)), NS_OK);
  EXPECT_EQ(ordinal.get(), n.Res(RDF_NAMESPACE_URI "_2147483647").get());
}

TEST_P(ContainerTest, EditsKeepIndexOrderAndDenseIndices) {
  // Each step runs on the container left by the previous one.
  struct Step {
    const char* what;
    std::function<nsresult(ContainerTest&)> run;
    const char* elements;  // afterwards, in index order
  };
  // Indices count from 1, and the true argument asks for the slots behind to be renumbered.
  // Inserting e at 3 in "dabc" pushes b and c back, giving "daebc". Inserting at 6 when there are
  // five elements is one past the end and simply appends. Removing an element that is absent
  // succeeds and changes nothing.
  const Step steps[] = {
      {"append a b c", [](ContainerTest& t) {
         // The results of the first two calls are dropped; if either failed, the comparison with
         // "abc" would show it.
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
      {"move the last to the head", [](ContainerTest& t) { return t.container->MoveElementAt(4, 1); }, "caeb"},
      {"move the head to the end", [](ContainerTest& t) { return t.container->MoveElementAt(1, 4); }, "aebc"},
  };
  // The steps are not independent. One that goes wrong makes the later ones fail as well, so the
  // first failure reported is the one to look at.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.run(*this), NS_OK);
    EXPECT_EQ(Elements(), step.elements);
    // Every letter stands for one slot here because renumbering leaves no gaps, so the length of
    // the text is the expected count.
    EXPECT_EQ(Count(), static_cast<std::int32_t>(std::string(step.elements).size()));
    ExpectDense();
  }
  EXPECT_EQ(IndexOf('b'), 3);
  EXPECT_EQ(IndexOf('z'), -1);
  std::int32_t index = 0;
  EXPECT_EQ(utils->IndexOf(ds, seq, E('c'), &index), NS_OK);
  EXPECT_EQ(index, 4);
  // A resource that holds no sequence is not an error for IndexOf; it answers -1, just as for an
  // element that is absent.
  EXPECT_EQ(utils->IndexOf(ds, n.Res("urn:other"), E('c'), &index), NS_OK);
  EXPECT_EQ(index, -1);
}

TEST_P(ContainerTest, WithoutRenumberingSlotsKeepTheirIndices) {
  Append("abc");
  nsCOMPtr<nsIRDFNode> removed;
  // With false the slot is emptied but stays in the count, so c keeps index 3. The third argument
  // receives the element that was removed; other tests pass nullptr when they do not want it.
  ASSERT_EQ(container->RemoveElementAt(2, false, getter_AddRefs(removed)), NS_OK);
  EXPECT_EQ(removed.get(), E('b').get());
  EXPECT_EQ(Count(), 3);  // the slot stays, empty
  EXPECT_EQ(Elements(), "ac");
  EXPECT_EQ(IndexOf('c'), 3);
  // Filling the hole without renumbering.
  ASSERT_EQ(container->InsertElementAt(E('d'), 2, false), NS_OK);
  // Inserting without renumbering put d into the empty slot 2 and left a and c where they were, so
  // the count is still 3.
  EXPECT_EQ(Elements(), "adc");
  EXPECT_EQ(Count(), 3);
  ExpectDense();
}

TEST_P(ContainerTest, OutOfRangeIndicesAreRefused) {
  container->AppendElement(E('a'));
  // With one element, insertion accepts 1 and 2, the second meaning append, while removal accepts
  // 1 alone. Hence 3 is the first index refused for insertion and 2 the first refused for removal.
  EXPECT_EQ(container->InsertElementAt(E('b'), 0, true), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(container->InsertElementAt(E('b'), 3, true), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(container->RemoveElementAt(0, true, nullptr), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(container->RemoveElementAt(2, true, nullptr), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_EQ(container->AppendElement(nullptr), NS_ERROR_NULL_POINTER);
  // A refused call must leave the sequence as it was.
  EXPECT_EQ(Elements(), "a");
}

TEST_P(ContainerTest, ACountMissingFromTheStoreIsWorkedOut) {
  // A sequence written by another program may carry no rdf:nextVal.
  nsCOMPtr<nsIRDFResource> foreign = n.Res("urn:foreign-seq");
  // Writes the statements by hand and skips MakeSeq, which would have stored a next value.
  ds->Assert(foreign, n.Res(RDF_TYPE_URI), n.Res(RDF_SEQ_URI), true);
  ds->Assert(foreign, n.Res(RDF_NAMESPACE_URI "_1"), E('a'), true);
  ds->Assert(foreign, n.Res(RDF_NAMESPACE_URI "_2"), E('b'), true);
  nsCOMPtr<nsIRDFContainer> other = new nsRDFContainer();
  ASSERT_EQ(other->Init(ds, foreign), NS_OK);
  std::int32_t count = 0;
  EXPECT_EQ(other->GetCount(&count), NS_OK);
  // Worked out from the ordinals that are present: _1 and _2 give 2.
  EXPECT_EQ(count, 2);
  ASSERT_EQ(other->InsertElementAt(E('c'), 1, true), NS_OK);
  EXPECT_EQ(other->GetCount(&count), NS_OK);
  EXPECT_EQ(count, 3);
  std::int32_t index = 0;
  other->IndexOf(E('b'), &index);
  // The insertion at 1 has to shift both old elements, so b goes from 2 to 3. This shows that the
  // count worked out above is good enough for edits too.
  EXPECT_EQ(index, 3);
}

TEST_P(ContainerTest, MoveElementAtMovesOnlyWhatLiesBetween) {
  struct Case {
    std::int32_t from;
    std::int32_t to;
    nsresult result;
    const char* slots;    // afterwards
    const char* touched;  // the slots whose statements changed, as digits
  };
  // The target is the index the element has afterwards. Moving 2 to 5 in "abcdef" takes b out,
  // lets c, d and e drop to 2, 3 and 4, and puts b at 5, giving "acdebf". Slots 1 and 6 keep their
  // statements. A move onto itself and a refused move must change none.
  const Case cases[] = {
      {6, 1, NS_OK, "fabcde", "123456"}, {1, 6, NS_OK, "bcdefa", "123456"},
      {2, 5, NS_OK, "acdebf", "2345"},   {5, 2, NS_OK, "aebcdf", "2345"},
      {4, 3, NS_OK, "abdcef", "34"},     {3, 3, NS_OK, "abcdef", ""},
      {0, 1, NS_ERROR_ILLEGAL_VALUE, "abcdef", ""},
      {1, 0, NS_ERROR_ILLEGAL_VALUE, "abcdef", ""},
      {7, 1, NS_ERROR_ILLEGAL_VALUE, "abcdef", ""},
      {1, 7, NS_ERROR_ILLEGAL_VALUE, "abcdef", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    ContainerFixture t(GetParam(), "urn:seq:" + std::to_string(c.from) + "-" + std::to_string(c.to));
    t.Append("abcdef");
    nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
    // Added after the appends, so the recorded lines belong to the move alone.
    t.ds->AddObserver(observer);
    EXPECT_EQ(t.container->MoveElementAt(c.from, c.to), c.result);
    t.ds->RemoveObserver(observer);
    EXPECT_EQ(t.Slots(), c.slots);
    std::set<char> touched;
    for (const std::string& line : observer->mLines) {
      const std::string ordinal = "res:" RDF_NAMESPACE_URI "_";
      // Each recorded line must name an ordinal. A line about rdf:nextVal has none and fails the
      // assertion, which is how the test proves that a move does not rewrite the count.
      std::size_t at = line.find(ordinal);
      ASSERT_NE(at, std::string::npos) << line;  // the count does not change
      // Reads a single digit, which is enough for six slots; a longer sequence would need the
      // whole number. The set removes repeats and sorts, so the digits compare directly with the
      // expected text.
      touched.insert(line[at + ordinal.size()]);
    }
    EXPECT_EQ(std::string(touched.begin(), touched.end()), c.touched);
  }
}

TEST_P(ContainerTest, MovesOfEmptySharedAndTwiceHeldSlots) {
  struct Case {
    const char* what;
    std::function<void(ContainerFixture&)> arrange;
    std::int32_t from;
    std::int32_t to;
    const char* slots;
  };
  // A move works on slots, not on elements. In "exe", moving 3 to 1 must take the second e and
  // give "eex"; a move that looked the element up would find slot 1 and change nothing. Slots that
  // are empty or hold two elements travel whole.
  const Case cases[] = {
      {"an empty slot moves as a gap",
       [](ContainerFixture& t) {
         t.Append("abc");
         t.container->RemoveElementAt(2, false, nullptr);
       },
       2, 3, "ac_"},
      {"a slot holding two moves both",
       [](ContainerFixture& t) {
         t.Append("abc");
         t.container->InsertElementAt(t.E('x'), 3, false);
       },
       3, 1, "[cx]ab"},
      {"an element held twice moves from the slot asked",
       [](ContainerFixture& t) { t.Append("exe"); },
       3, 1, "eex"},
      {"an element held twice moves past its other slot",
       [](ContainerFixture& t) { t.Append("exey"); },
       1, 4, "xeye"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerFixture t(GetParam(), "urn:seq:" + std::to_string(round++));
    c.arrange(t);
    ASSERT_EQ(t.container->MoveElementAt(c.from, c.to), NS_OK);
    EXPECT_EQ(t.Slots(), c.slots);
  }
}

// What the container should hold: slots of element letters, as Slots()
// reads them, kept by the same rules as the container's operations.
class SlotModel {
 public:
  // Affects the lowest slot that holds the element and then stops, so a second copy further on
  // stays. The slot itself goes only if that emptied it: taking a from a slot holding a and x
  // leaves x in place and shifts nothing.
  void RemoveElement(char e, bool renumber) {
    for (std::size_t i = 0; i < mSlots.size(); ++i) {
      if (!mSlots[i].count(e)) continue;
      mSlots[i].erase(e);
      if (renumber && mSlots[i].empty()) mSlots.erase(mSlots.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
  // Clears the whole slot, both elements if it holds two, unlike RemoveElement. The index counts
  // from 1 and must lie within the list, as nothing here checks it.
  void RemoveAt(std::size_t index, bool renumber) {
    mSlots[index - 1].clear();
    if (renumber) mSlots.erase(mSlots.begin() + static_cast<std::ptrdiff_t>(index - 1));
  }
  // An index one past the end appends whatever renumber says. Otherwise renumber opens a new slot,
  // and without it the element joins the slot already there. Because a slot is a set, adding an
  // element it already holds changes nothing.
  void InsertAt(char e, std::size_t index, bool renumber) {
    if (index == mSlots.size() + 1) {
      mSlots.push_back({e});
    } else if (renumber) {
      mSlots.insert(mSlots.begin() + static_cast<std::ptrdiff_t>(index - 1), std::set<char>{e});
    } else {
      mSlots[index - 1].insert(e);
    }
  }
  void Append(char e) { mSlots.push_back({e}); }
  // Erasing first makes the target an index in the final list, so no correction is needed when
  // moving towards the end. With "abcdef" and 2 to 5, the list becomes "acdef" and b goes in
  // fifth, giving "acdebf".
  void Move(std::size_t from, std::size_t to) {
    std::set<char> moving = mSlots[from - 1];
    mSlots.erase(mSlots.begin() + static_cast<std::ptrdiff_t>(from - 1));
    mSlots.insert(mSlots.begin() + static_cast<std::ptrdiff_t>(to - 1), moving);
  }
  // The lowest slot holding e, or 0.
  std::size_t IndexOf(char e) const {
    for (std::size_t i = 0; i < mSlots.size(); ++i) {
      if (mSlots[i].count(e)) return i + 1;
    }
    return 0;
  }
  std::size_t size() const { return mSlots.size(); }
  std::string Text() const {
    std::string text;
    for (const auto& slot : mSlots) {
      // The set iterates in sorted order, so the letters match the sorted ones in Slots() without
      // a sort here.
      std::string letters(slot.begin(), slot.end());
      text += letters.empty() ? "_" : letters.size() == 1 ? letters : "[" + letters + "]";
    }
    return text;
  }

 private:
  std::vector<std::set<char>> mSlots;
};

// Random edits, each checked against the model: every operation of the
// container on a container that comes to hold gaps, slots with two
// elements and elements held twice.
TEST_P(ContainerTest, EveryEditMatchesTheModel) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Uses a plain remainder because the output of the standard distributions may differ between
    // libraries, while that of mt19937 is fixed. A seed therefore names the same run everywhere.
    // The argument must be above zero.
    auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    ContainerFixture t(GetParam(), "urn:seq:" + std::to_string(seed));
    SlotModel model;
    for (int step = 0; step < 60; ++step) {
      // Eight letters over sixty steps make repeats likely, which is what brings about elements
      // held twice.
      const char e = static_cast<char>('a' + pick(8));
      const bool renumber = pick(5) != 0;
      const std::size_t size = model.size();
      std::string what;
      nsresult rv = NS_OK;
      // On an empty model just appending and inserting are drawn. The later cases pick an existing
      // slot, and pick(0) would divide by zero.
      switch (pick(size ? 6 : 2)) {
        case 0:
          what = std::string("append ") + e;
          rv = t.container->AppendElement(t.E(e));
          model.Append(e);
          break;
        case 1: {
          // Runs from 1 to size + 1, so appending through InsertElementAt is covered as well.
          const std::size_t index = 1 + static_cast<std::size_t>(pick(static_cast<int>(size) + 1));
          what = std::string("insert ") + e + " at " + std::to_string(index) + (renumber ? "" : " in place");
          rv = t.container->InsertElementAt(t.E(e), static_cast<std::int32_t>(index), renumber);
          model.InsertAt(e, index, renumber);
          break;
        }
        // Two numbers share this case, which doubles its share of the draws. The letter may be
        // absent, and the call must still succeed.
        case 2:
        case 3:
          what = std::string("remove ") + e + (renumber ? "" : " in place");
          rv = t.container->RemoveElement(t.E(e), renumber);
          model.RemoveElement(e, renumber);
          break;
        case 4: {
          const std::size_t index = 1 + static_cast<std::size_t>(pick(static_cast<int>(size)));
          what = "remove at " + std::to_string(index) + (renumber ? "" : " in place");
          rv = t.container->RemoveElementAt(static_cast<std::int32_t>(index), renumber, nullptr);
          model.RemoveAt(index, renumber);
          break;
        }
        default: {
          const std::size_t from = 1 + static_cast<std::size_t>(pick(static_cast<int>(size)));
          const std::size_t to = 1 + static_cast<std::size_t>(pick(static_cast<int>(size)));
          what = "move " + std::to_string(from) + " to " + std::to_string(to);
          rv = t.container->MoveElementAt(static_cast<std::int32_t>(from), static_cast<std::int32_t>(to));
          model.Move(from, to);
          break;
        }
      }
      // Asserting after each step stops at the first difference, so the label names the edit that
      // caused it and not a later consequence.
      ASSERT_EQ(rv, NS_OK) << what;
      ASSERT_EQ(t.Slots(), model.Text()) << "after " << what;
      // The model answers 0 for an absent element and the container -1, so one is translated into
      // the other.
      ASSERT_EQ(t.IndexOf(e), model.IndexOf(e) ? static_cast<std::int32_t>(model.IndexOf(e)) : -1)
          << "after " << what;
    }
  }
}

// The same removals one by one and inside a removal batch leave the same
// slots, whatever the container held: gaps, slots with two elements,
// elements held twice, removals of an element that is not there, and
// elements appended during the batch.
TEST_P(ContainerTest, ABatchOfRemovalsLeavesWhatRemovalsOneByOneLeave) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed * 7919);
    auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    ContainerFixture single(GetParam(), "urn:single");
    ContainerFixture batch(GetParam(), "urn:batch");
    SlotModel model;
    // The same start in both.
    const int length = 1 + pick(14);
    for (int i = 0; i < length; ++i) {
      const char e = static_cast<char>('a' + pick(10));
      for (ContainerFixture* t : {&single, &batch}) ASSERT_EQ(t->container->AppendElement(t->E(e)), NS_OK);
      model.Append(e);
      if (pick(6) == 0) {  // a slot that holds two
        const char x = static_cast<char>('a' + pick(10));
        for (ContainerFixture* t : {&single, &batch}) {
          // The slot just appended is the last, so its index equals the model's size. Passing
          // false makes x join it instead of opening a new slot.
          t->container->InsertElementAt(t->E(x), static_cast<std::int32_t>(model.size()), false);
        }
        model.InsertAt(x, model.size(), false);
      }
      if (pick(8) == 0) {  // a gap
        for (ContainerFixture* t : {&single, &batch}) {
          t->container->RemoveElementAt(static_cast<std::int32_t>(model.size()), false, nullptr);
        }
        model.RemoveAt(model.size(), false);
      }
    }
    // Checked before the batch begins, so a later difference can be put down to the removals and
    // not to the setup.
    ASSERT_EQ(single.Slots(), model.Text());
    ASSERT_EQ(batch.Slots(), model.Text());

    ASSERT_EQ(batch.container->BeginRemovalBatch(), NS_OK);
    const int edits = 1 + pick(12);
    for (int i = 0; i < edits; ++i) {
      const char e = static_cast<char>('a' + pick(11));  // 'k' is never there
      const bool renumber = pick(4) != 0;
      switch (pick(5)) {
        case 0: {  // appended during the batch
          const char added = static_cast<char>('a' + pick(10));
          ASSERT_EQ(single.container->AppendElement(single.E(added)), NS_OK);
          ASSERT_EQ(batch.container->AppendElement(batch.E(added)), NS_OK);
          model.Append(added);
          break;
        }
        case 1:
        case 2: {  // the slot that holds e, as each container numbers it
          // The same element can have different indices in the two containers. After a is removed
          // from "abc" with renumbering, b is at 1 in the single one but still at 2 in the batch,
          // whose gap is open. Using one index for both would remove different elements.
          const std::int32_t inSingle = single.IndexOf(e);
          const std::int32_t inBatch = batch.IndexOf(e);
          ASSERT_EQ(inSingle > 0, inBatch > 0);
          // Leaves the switch and not the loop, so the comparison after it still runs for this
          // edit.
          if (inSingle < 1) break;
          ASSERT_EQ(single.container->RemoveElementAt(inSingle, renumber, nullptr), NS_OK);
          ASSERT_EQ(batch.container->RemoveElementAt(inBatch, renumber, nullptr), NS_OK);
          model.RemoveAt(model.IndexOf(e), renumber);
          break;
        }
        default:
          ASSERT_EQ(single.container->RemoveElement(single.E(e), renumber), NS_OK);
          ASSERT_EQ(batch.container->RemoveElement(batch.E(e), renumber), NS_OK);
          model.RemoveElement(e, renumber);
          break;
      }
      // During the batch, the same elements in the same slots, bar the gaps.
      ASSERT_EQ(batch.SlotsWithoutGaps(), single.SlotsWithoutGaps());
    }
    // Until here the batch may hold gaps the other container lacks. Closing must remove just those
    // made by removals that asked for renumbering; gaps from before the batch, or made with false,
    // have to remain as in the model.
    ASSERT_EQ(batch.container->EndRemovalBatch(), NS_OK);
    EXPECT_EQ(single.Slots(), model.Text());
    EXPECT_EQ(batch.Slots(), model.Text());
    // Slots() reads no further than the count, so the two counts are compared on their own as
    // well.
    EXPECT_EQ(batch.Count(), single.Count());
  }
}

TEST_P(ContainerTest, IndicesHoldDuringARemovalBatch) {
  Append("abcdef");
  ASSERT_EQ(container->BeginRemovalBatch(), NS_OK);
  ASSERT_EQ(container->RemoveElement(E('b'), true), NS_OK);
  // Outside a batch c would have moved to 2. Keeping it at 3 lets a caller gather indices first
  // and remove by them afterwards.
  EXPECT_EQ(IndexOf('c'), 3);
  EXPECT_EQ(Count(), 6);
  EXPECT_EQ(Elements(), "acdef");
  EXPECT_EQ(Slots(), "a_cdef");
  // An index read in the batch removes what it named.
  ASSERT_EQ(container->RemoveElementAt(IndexOf('e'), true, nullptr), NS_OK);
  // The slot the batch emptied is gone once, however often it is named.
  ASSERT_EQ(container->RemoveElementAt(2, true, nullptr), NS_OK);
  ASSERT_EQ(container->AppendElement(E('g')), NS_OK);
  EXPECT_EQ(Slots(), "a_cd_fg");
  ASSERT_EQ(container->EndRemovalBatch(), NS_OK);
  // The batch emptied slots 2 and 5 and had seven slots after the append, so five remain. Slot 2
  // was named twice but is subtracted once; counting it again would lose an element or leave the
  // count at 4.
  EXPECT_EQ(Slots(), "acdfg");
  EXPECT_EQ(IndexOf('g'), 5);
  ExpectDense();
  // Begin and End must pair up, and an End with no open batch is reported as an error.
  EXPECT_EQ(container->EndRemovalBatch(), NS_ERROR_UNEXPECTED);
}

TEST_P(ContainerTest, RemovalBatchEdges) {
  struct Case {
    const char* what;
    const char* start;
    std::function<void(ContainerFixture&)> run;  // inside the batch
    const char* during;
    const char* after;
  };
  const Case cases[] = {
      {"the first", "abcd", [](ContainerFixture& t) { t.container->RemoveElement(t.E('a'), true); },
       "_bcd", "bcd"},
      {"the last", "abcd", [](ContainerFixture& t) { t.container->RemoveElementAt(4, true, nullptr); },
       "abc_", "abc"},
      {"everything", "abc",
       [](ContainerFixture& t) {
         // Removes the elements out of index order, so the closing pass cannot depend on the order
         // in which slots were emptied.
         for (char e : std::string("cab")) t.container->RemoveElement(t.E(e), true);
       },
       "___", ""},
      {"an element held twice, twice", "exex",
       [](ContainerFixture& t) {
         // The first call empties slot 1, the lowest that holds e. The second must skip the gap
         // and find slot 3.
         t.container->RemoveElement(t.E('e'), true);
         t.container->RemoveElement(t.E('e'), true);
       },
       "_x_x", "xx"},
      {"one of a slot that holds two", "ab",
       [](ContainerFixture& t) {
         t.container->InsertElementAt(t.E('x'), 1, false);
         // The slot still holds x afterwards, so it must not be marked for closing, although the
         // removal asked for renumbering.
         t.container->RemoveElement(t.E('a'), true);
       },
       "xb", "xb"},
      {"without renumbering", "abc",
       [](ContainerFixture& t) { t.container->RemoveElement(t.E('b'), false); }, "a_c", "a_c"},
      {"an old gap, named", "abc",
       [](ContainerFixture& t) {
         t.container->RemoveElementAt(2, false, nullptr);  // before: a gap that stays
         t.container->BeginRemovalBatch();
         // Slot 3 is emptied with renumbering and slot 2 was not, so the end closes one gap and
         // keeps the other: "a__" becomes "a_". The inner End changes nothing, as the outer batch
         // is still open.
         t.container->RemoveElementAt(3, true, nullptr);
         t.container->EndRemovalBatch();
       },
       "a__", "a_"},
      {"an insertion closes the gaps first", "abcd",
       [](ContainerFixture& t) {
         t.container->RemoveElement(t.E('b'), true);
         // The index counts after closing. Removing b leaves "a_cd", which closes to "acd", and z
         // at 2 gives "azcd". The batch stays open, so the removal of d that follows leaves a gap
         // again.
         t.container->InsertElementAt(t.E('z'), 2, true);
         t.container->RemoveElement(t.E('d'), true);
       },
       "azc_", "azc"},
      {"a move closes the gaps first", "abcd",
       [](ContainerFixture& t) {
         t.container->RemoveElement(t.E('a'), true);
         // Closing "_bcd" first makes slot 3 hold d, so the result is "dbc". In the open numbering
         // slot 3 would have been c.
         t.container->MoveElementAt(3, 1);
       },
       "dbc", "dbc"},
      {"a gap filled meanwhile stays", "abc",
       [](ContainerFixture& t) {
         t.container->RemoveElement(t.E('b'), true);
         // Goes round the container and fills the gap directly in the data source. The closing
         // pass therefore has to look at whether a slot is still empty, not just at its own list,
         // or y would be lost.
         t.ds->Assert(t.seq, t.Ordinal(2), t.E('y'), true);
       },
       "ayc", "ayc"},
      {"nested batches close at the outer end", "abcd",
       [](ContainerFixture& t) {
         t.container->BeginRemovalBatch();
         t.container->RemoveElement(t.E('c'), true);
         // Ends the inner batch only. The gap left by c must survive it, as "_b_d" shows once a is
         // removed too.
         t.container->EndRemovalBatch();
         t.container->RemoveElement(t.E('a'), true);
       },
       "_b_d", "bd"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerFixture t(GetParam(), "urn:seq:" + std::to_string(round++));
    t.Append(c.start);
    ASSERT_EQ(t.container->BeginRemovalBatch(), NS_OK);
    // The results of the calls inside are not checked one by one; the two slot texts before and
    // after the end stand in for them.
    c.run(t);
    EXPECT_EQ(t.Slots(), c.during);
    ASSERT_EQ(t.container->EndRemovalBatch(), NS_OK);
    EXPECT_EQ(t.Slots(), c.after);
  }
}

TEST_P(ContainerTest, AContainerReleasedInABatchClosesItsGaps) {
  Append("abcd");
  nsCOMPtr<nsIRDFContainer> view;
  // A second view of the sequence, so the batch belongs to an object the test can release while
  // the fixture's own container goes on reading.
  ASSERT_EQ(utils->MakeSeq(ds, seq, getter_AddRefs(view)), NS_OK);
  ASSERT_EQ(view->BeginRemovalBatch(), NS_OK);
  ASSERT_EQ(view->RemoveElement(E('b'), true), NS_OK);
  ASSERT_EQ(view->RemoveElement(E('c'), true), NS_OK);
  EXPECT_EQ(Slots(), "a__d");
  // Drops the reference the test holds, with no call to EndRemovalBatch. The gaps at 2 and 3 must
  // still be closed, so d moves from 4 to 2.
  view = nullptr;
  EXPECT_EQ(Slots(), "ad");
  ExpectDense();
}

TEST_P(ContainerTest, ObserversHearARemovalBatchAsDocumented) {
  Append("abcde");
  nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
  ds->AddObserver(observer);
  ASSERT_EQ(container->BeginRemovalBatch(), NS_OK);
  ASSERT_EQ(container->RemoveElement(E('b'), true), NS_OK);
  ASSERT_EQ(container->RemoveElement(E('d'), true), NS_OK);
  ASSERT_EQ(container->EndRemovalBatch(), NS_OK);
  ds->RemoveObserver(observer);
  const std::string seqText = "res:urn:seq res:" RDF_NAMESPACE_URI "_";
  // Each removal is reported when it happens, but the shifting waits for the end. Then c goes from
  // 3 to 2 and e straight from 5 to 3, one move each instead of one for every removal before it; a
  // is not mentioned. The next value is written once, from 6 to 4. The order of the lines is part
  // of what is checked, for both kinds.
  EXPECT_EQ(observer->mLines,
            (std::vector<std::string>{
                "unassert " + seqText + "2 res:urn:e:b",
                "unassert " + seqText + "4 res:urn:e:d",
                // The closing pass: each element that moves, lowest first.
                "unassert " + seqText + "3 res:urn:e:c",
                "assert " + seqText + "2 res:urn:e:c",
                "unassert " + seqText + "5 res:urn:e:e",
                "assert " + seqText + "3 res:urn:e:e",
                "change res:urn:seq res:" RDF_NEXTVAL_URI " lit:6 lit:4",
            }));
}

// On a data source of ours a renumbering moves each statement at once, so
// whatever an observer reads at any notification is a whole sequence: the
// elements not yet removed, in order, with no element missing or doubled.
TEST(ContainerGraphTest, ObserversAlwaysReadAWholeSequence) {
  struct Case {
    const char* what;
    std::function<void(ContainerFixture&)> run;
    char moving;  // the element that is away while it moves, or 0
    const char* after;
  };
  const Case cases[] = {
      {"a removal batch",
       [](ContainerFixture& t) {
         t.container->BeginRemovalBatch();
         for (char e : std::string("bdg")) t.container->RemoveElement(t.E(e), true);
         t.container->EndRemovalBatch();
       },
       0, "acefh"},
      {"a move to the head", [](ContainerFixture& t) { t.container->MoveElementAt(7, 1); }, 'g',
       "gabcdefh"},
      {"a move to the end", [](ContainerFixture& t) { t.container->MoveElementAt(2, 8); }, 'b',
       "acdefghb"},
      {"an insertion at the head",
       [](ContainerFixture& t) { t.container->InsertElementAt(t.E('z'), 1, true); }, 'z',
       "zabcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerFixture t(Kind::kGraph);
    t.Append("abcdefgh");
    nsCOMPtr<nsIRDFContainer> reader;
    ASSERT_EQ(t.utils->MakeSeq(t.ds, t.seq, getter_AddRefs(reader)), NS_OK);
    nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
    std::vector<std::string> seen;
    // Reads the whole sequence from inside each notification, through a second container object,
    // so the read does not lean on state in the container that is in the middle of its edit.
    observer->mAfter = [&] { seen.push_back(ContainerFixture::ElementsOf(reader)); };
    t.ds->AddObserver(observer);
    c.run(t);
    t.ds->RemoveObserver(observer);
    // Without notifications the loop below would check nothing and pass, and seen.back() would
    // have no element to return.
    ASSERT_GT(seen.size(), 2u);
    // What stays, bar the moving one, in its final order.
    const std::string after = c.after;
    auto staying = [&](const std::string& elements) {
      std::string kept;
      for (char e : elements) {
        // Drops the moving letter and those removed by the end. A state "acdefgh" during the batch
        // reduces to "acefh", the same as the final text, while a missing or misplaced survivor
        // would differ. A moving value of 0 matches no letter.
        if (e != c.moving && after.find(e) != std::string::npos) kept += e;
      }
      return kept;
    };
    for (const std::string& elements : seen) {
      std::string sorted = elements;
      std::sort(sorted.begin(), sorted.end());
      // Equal letters become neighbours once sorted, so finding no adjacent pair proves that no
      // element was seen in two slots.
      EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << elements;
      EXPECT_EQ(staying(elements), staying(after)) << elements;
    }
    // The last notification must already show the finished sequence, with nothing left to change
    // after it.
    EXPECT_EQ(seen.back(), after);
    EXPECT_EQ(t.Elements(), after);
  }
}

// The file written after a removal batch is the file written after the
// same removals one by one, and rapper reads it.
class ContainerFileTest : public TempFolderTest {
 protected:
  // The path need not exist yet: the test opens fresh names in its folder and expects success.
  // Refresh(true) loads before returning, so the caller can read or fill the store at once.
  nsCOMPtr<nsRDFXMLDataSource> Open(const std::filesystem::path& path) {
    nsCOMPtr<nsIFile> file = new nsLocalFile(path.string());
    nsCString spec;
    EXPECT_EQ(NS_GetURLSpecFromFile(file, spec), NS_OK);
    nsCOMPtr<nsRDFXMLDataSource> ds = new nsRDFXMLDataSource();
    EXPECT_EQ(ds->Init(spec.c_str()), NS_OK);
    EXPECT_EQ(ds->Refresh(true), NS_OK);
    return ds;
  }
  // A store of `count` members, each with a name, listed in a sequence.
  nsCOMPtr<nsIRDFContainer> Fill(nsIRDFDataSource* ds, int count) {
    nsCOMPtr<nsIRDFContainer> seq;
    EXPECT_EQ(utils->MakeSeq(ds, n.Res("urn:store:members"), getter_AddRefs(seq)), NS_OK);
    for (int i = 0; i < count; ++i) {
      nsCOMPtr<nsIRDFResource> member = Member(i);
      // Gives each member a statement outside the sequence, so the files compared later hold more
      // than the list itself.
      ds->Assert(member, n.Res("urn:store#name"), n.Lit(u"member " + NS_ConvertUTF8toUTF16(std::to_string(i))), true);
      EXPECT_EQ(seq->AppendElement(member), NS_OK);
    }
    return seq;
  }
  nsCOMPtr<nsIRDFResource> Member(int i) { return n.Res("urn:store:member:" + std::to_string(i)); }

  RDFNodes n;
  nsCOMPtr<nsIRDFContainerUtils> utils = new nsRDFContainerUtils();
};

TEST_F(ContainerFileTest, AFileAfterABatchIsTheFileAfterRemovalsOneByOne) {
  const std::filesystem::path single = mRoot / "single.rdf";
  const std::filesystem::path batch = mRoot / "batch.rdf";
  nsCOMPtr<nsRDFXMLDataSource> singleStore = Open(single);
  nsCOMPtr<nsRDFXMLDataSource> batchStore = Open(batch);
  nsCOMPtr<nsIRDFContainer> singleSeq = Fill(singleStore, 40);
  nsCOMPtr<nsIRDFContainer> batchSeq = Fill(batchStore, 40);
  // Covers the first and last members, runs of neighbours and single ones. Eight of forty go,
  // which leaves 32.
  const int doomed[] = {0, 3, 4, 5, 17, 18, 30, 39};
  ASSERT_EQ(batchSeq->BeginRemovalBatch(), NS_OK);
  // Both stores lose the same members in the same order, so the batch is the one difference
  // between them.
  for (int i : doomed) {
    ASSERT_EQ(singleSeq->RemoveElement(Member(i), true), NS_OK);
    ASSERT_EQ(batchSeq->RemoveElement(Member(i), true), NS_OK);
  }
  ASSERT_EQ(batchSeq->EndRemovalBatch(), NS_OK);
  ASSERT_EQ(singleStore->Flush(), NS_OK);
  ASSERT_EQ(batchStore->Flush(), NS_OK);
  const std::string text = ReadFile(batch);
  EXPECT_EQ(text, ReadFile(single));
  // The space after the number ends the element name, so the search matches exactly this ordinal.
  // Having _32 and no _33 shows that the written indices were closed up.
  EXPECT_NE(text.find("<RDF:_32 "), std::string::npos);
  EXPECT_EQ(text.find("<RDF:_33 "), std::string::npos);
  // The outside parser is optional. Where the shell cannot find it the check is skipped, and the
  // test rests on the comparisons alone.
  if (std::system("command -v rapper >/dev/null 2>&1") == 0) {
    const std::string check = "rapper -q -i rdfxml -c '" + batch.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << text;
  }
  // Read back: 32 members in their order.
  nsCOMPtr<nsRDFXMLDataSource> again = Open(batch);
  nsCOMPtr<nsIRDFContainer> seq;
  // MakeSeq on a resource that is already a sequence keeps its contents, so here it merely opens
  // what was read from the file.
  ASSERT_EQ(utils->MakeSeq(again, n.Res("urn:store:members"), getter_AddRefs(seq)), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> elements;
  ASSERT_EQ(seq->GetElements(getter_AddRefs(elements)), NS_OK);
  std::vector<std::string> expected;
  // Removal keeps the order of the rest, so the expected list is the original order without the
  // removed members: it starts at member 1 and ends at member 38.
  for (int i = 0; i < 40; ++i) {
    if (std::find(std::begin(doomed), std::end(doomed), i) == std::end(doomed)) {
      expected.push_back("res:urn:store:member:" + std::to_string(i));
    }
  }
  EXPECT_EQ(Describe(Drain(elements)), expected);
}

}  // namespace
