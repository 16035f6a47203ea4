/*
 * Exercises the object model from the client side: interface queries, owning and weak pointers, id
 * parsing and string conversion. The two small classes report their own destruction through an int
 * that the test passes in, so a test can tell both that an object died and exactly when. The
 * pointer tests follow one reference at a time, from creation through copies, moves and queries to
 * the last release. The weak reference tests then check what is answered while the object lives,
 * during its destructor and after it, and when several threads ask together.
 */
#include "platform/xpcom/nsCOMPtr.h"
#include "platform/xpcom/nsISupportsImpl.h"
#include "platform/xpcom/nsStringTypes.h"
#include "platform/xpcom/nsWeakReference.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The three ids differ in their last byte alone (01, 02, 03), so a comparison that stopped before
// the sixteenth byte would take one interface for another.
#define TEST_IALPHA_IID \
  { 0x6a1d3b7e, 0x0c52, 0x4e0a, { 0x9b, 0x33, 0x51, 0x2e, 0x77, 0x10, 0xaa, 0x01 } }
#define TEST_IBETA_IID \
  { 0x6a1d3b7e, 0x0c52, 0x4e0a, { 0x9b, 0x33, 0x51, 0x2e, 0x77, 0x10, 0xaa, 0x02 } }
#define TEST_IGAMMA_IID \
  { 0x6a1d3b7e, 0x0c52, 0x4e0a, { 0x9b, 0x33, 0x51, 0x2e, 0x77, 0x10, 0xaa, 0x03 } }

class IAlpha : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(TEST_IALPHA_IID)
  virtual int Alpha() = 0;
};
class IBeta : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(TEST_IBETA_IID)
  virtual int Beta() = 0;
};
// No class here implements it, which makes it the id to use for a query that has to fail.
class IGamma : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(TEST_IGAMMA_IID)
};

// Inherits nsISupports twice, once through each interface. A plain conversion to nsISupports is
// therefore ambiguous, and the two base pointers have different addresses, which is what makes the
// identity check meaningful.
class Both final : public IAlpha, public IBeta {
 public:
  NS_DECL_ISUPPORTS
  explicit Both(int* destroyed) : mDestroyed(destroyed) {}
  int Alpha() override { return 1; }
  int Beta() override { return 2; }
  // Reads the counter directly, so that checking the count does not change it.
  nsrefcnt Count() const { return mRefCnt.load(); }

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; it goes through
  // Release().
  ~Both() override { ++*mDestroyed; }
  int* mDestroyed;
};
NS_IMPL_ISUPPORTS(Both, IAlpha, IBeta)

TEST(ObjectModel, QueryAnswersListedInterfacesAndOneIdentity) {
  int destroyed = 0;
  nsCOMPtr<Both> object = new Both(&destroyed);
  // The cast chooses one of the two paths to nsISupports.
  nsCOMPtr<IAlpha> alpha = do_QueryInterface(static_cast<IAlpha*>(object.get()));
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<IBeta> beta = do_QueryInterface(alpha, &rv);
  ASSERT_EQ(rv, NS_OK);
  ASSERT_TRUE(alpha && beta);
  EXPECT_EQ(alpha->Alpha(), 1);
  EXPECT_EQ(beta->Beta(), 2);

  // The two queries start from different base addresses. Identity holds only if both end at the
  // same nsISupports pointer, which is how callers tell whether two interfaces belong to one
  // object.
  nsCOMPtr<nsISupports> viaAlpha = do_QueryInterface(alpha);
  nsCOMPtr<nsISupports> viaBeta = do_QueryInterface(beta);
  EXPECT_EQ(viaAlpha.get(), viaBeta.get());

  nsCOMPtr<IGamma> gamma = do_QueryInterface(alpha, &rv);
  EXPECT_EQ(rv, NS_NOINTERFACE);
  EXPECT_FALSE(gamma);

  // Starts as a non-null value, so the null check below proves that the failing call wrote to the
  // result.
  void* raw = reinterpret_cast<void*>(1);
  EXPECT_EQ(alpha->QueryInterface(NS_GET_IID(IGamma), &raw), NS_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(alpha->QueryInterface(NS_GET_IID(IBeta), nullptr), NS_ERROR_NULL_POINTER);

  EXPECT_EQ(object->Count(), 5u);  // object, alpha, beta, viaAlpha, viaBeta
  // Four of the five references go first, which takes the count from 5 to 1 and must not destroy
  // anything; the fifth release does.
  object = nullptr;
  alpha = nullptr;
  beta = nullptr;
  viaAlpha = nullptr;
  EXPECT_EQ(destroyed, 0);
  viaBeta = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(ObjectModel, PointerHandsReferencesOnWithoutLeaks) {
  int destroyed = 0;
  IAlpha* handed = nullptr;
  {
    nsCOMPtr<Both> object = new Both(&destroyed);
    nsCOMPtr<Both> copy = object;
    // Moving passes the reference on instead of adding one, so `object` and `moved` make 2 and
    // `copy` is left empty.
    nsCOMPtr<Both> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(object->Count(), 2u);
    nsCOMPtr<IAlpha> out;
    ASSERT_EQ(object->QueryInterface(NS_GET_IID(IAlpha), getter_AddRefs(out)), NS_OK);
    // Gives up the pointer without a Release(). When the block ends the smart pointers drop their
    // references and exactly one remains, which the test has to release by hand.
    out.forget(&handed);
  }
  EXPECT_EQ(destroyed, 0);  // `handed` still owns one reference
  EXPECT_EQ(handed->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

// What a destructor saw when it resolved the object's weak reference after
// clearing it, as code run from a destructor would.
struct SeenWhileGoing {
  // Both results start as NS_OK, which differs from the errors expected later, so a destructor
  // that never probed would fail the test.
  nsresult mQueryReferent = NS_OK;
  bool mNullResult = false;
  nsresult mGetWeakReference = NS_OK;
};

// Hands out weak references; clears them first thing in its destructor.
class Weakly final : public IAlpha, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  explicit Weakly(int* destroyed, SeenWhileGoing* seen = nullptr)
      : mDestroyed(destroyed), mSeen(seen) {}
  int Alpha() override { return 3; }

 private:
  // The clearing has to come before anything else. The count has already reached zero here, so a
  // weak reference that still resolved would hand out a pointer to an object that is going away.
  ~Weakly() override {
    ClearWeakReferences();
    if (mSeen && mProbe) {
      void* raw = reinterpret_cast<void*>(1);
      mSeen->mQueryReferent = mProbe->QueryReferent(NS_GET_IID(IAlpha), &raw);
      mSeen->mNullResult = raw == nullptr;
      nsCOMPtr<nsIWeakReference> late;
      mSeen->mGetWeakReference = GetWeakReference(getter_AddRefs(late));
    }
    ++*mDestroyed;
  }

 public:
  // Points back at its own object. Being weak it makes no cycle, so the last owning reference
  // still destroys the object.
  nsCOMPtr<nsIWeakReference> mProbe;  // resolved by the destructor when mSeen is set

 private:
  // Both targets are written from the destructor, so they must outlive the object; the tests
  // declare them before the pointer that owns it.
  int* mDestroyed;
  SeenWhileGoing* mSeen;
};
NS_IMPL_ISUPPORTS(Weakly, IAlpha, nsISupportsWeakReference)

TEST(ObjectModel, WeakReferenceFollowsTheObjectWithoutKeepingIt) {
  int destroyed = 0;
  nsCOMPtr<Weakly> object = new Weakly(&destroyed);
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(static_cast<IAlpha*>(object), &rv);
  ASSERT_EQ(rv, NS_OK);
  ASSERT_TRUE(weak);
  // One shared weak reference, whoever asks.
  EXPECT_EQ(do_GetWeakReference(static_cast<IAlpha*>(object)).get(), weak.get());
  EXPECT_EQ(object->GetWeakReference(nullptr), NS_ERROR_NULL_POINTER);

  nsCOMPtr<IAlpha> alpha = do_QueryReferent(weak, &rv);
  EXPECT_EQ(rv, NS_OK);
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->Alpha(), 3);
  // The object is alive but lacks this interface, which gives NS_NOINTERFACE; a dead object gives
  // NS_ERROR_NULL_POINTER below. Callers can tell the two apart.
  nsCOMPtr<IBeta> beta = do_QueryReferent(weak, &rv);
  EXPECT_EQ(rv, NS_NOINTERFACE);
  EXPECT_FALSE(beta);
  // This is an owning reference obtained from the weak one. If it were kept, the next step would
  // leave the object alive and `destroyed` at 0.
  alpha = nullptr;

  object = nullptr;  // the weak references do not keep it
  EXPECT_EQ(destroyed, 1);
  alpha = do_QueryReferent(weak, &rv);
  EXPECT_EQ(rv, NS_ERROR_NULL_POINTER);
  EXPECT_FALSE(alpha);
  void* raw = reinterpret_cast<void*>(1);
  EXPECT_EQ(weak->QueryReferent(NS_GET_IID(IAlpha), &raw), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(weak->QueryReferent(NS_GET_IID(IAlpha), nullptr), NS_ERROR_NULL_POINTER);
}

TEST(ObjectModel, DestructorThatClearedItsWeakReferencesCannotBeReachedThroughThem) {
  int destroyed = 0;
  SeenWhileGoing seen;
  nsCOMPtr<Weakly> object = new Weakly(&destroyed, &seen);
  object->mProbe = do_GetWeakReference(static_cast<IAlpha*>(object));
  ASSERT_TRUE(object->mProbe);
  // Runs the destructor with the probe set; its findings land in `seen`, which is still there to
  // be checked.
  object = nullptr;
  ASSERT_EQ(destroyed, 1);
  EXPECT_EQ(seen.mQueryReferent, NS_ERROR_NULL_POINTER);
  EXPECT_TRUE(seen.mNullResult);
  EXPECT_EQ(seen.mGetWeakReference, NS_ERROR_NOT_AVAILABLE);
}

TEST(ObjectModel, ObjectsWithoutWeakReferencesAndNullObjectsGiveNone) {
  int destroyed = 0;
  nsCOMPtr<Both> plain = new Both(&destroyed);
  // Starts as success, so the error below must have been written by the call.
  nsresult rv = NS_OK;
  EXPECT_FALSE(do_GetWeakReference(static_cast<IAlpha*>(plain), &rv));
  EXPECT_EQ(rv, NS_NOINTERFACE);
  EXPECT_FALSE(do_GetWeakReference(static_cast<nsISupports*>(nullptr), &rv));
  EXPECT_EQ(rv, NS_ERROR_NULL_POINTER);
  nsCOMPtr<IAlpha> none = do_QueryReferent(nullptr, &rv);
  EXPECT_EQ(rv, NS_ERROR_NULL_POINTER);
  EXPECT_FALSE(none);
}

TEST(ObjectModel, ThreadsAskingAtOnceShareOneWeakReference) {
  int destroyed = 0;
  // The race exists only while an object has no weak reference yet, so each round needs a new
  // object.
  for (int round = 0; round < 20; ++round) {
    nsCOMPtr<Weakly> object = new Weakly(&destroyed);
    // Sized before the threads start, because they hold references to the slots and growth would
    // move them. Each thread writes its own slot, so the vector needs no lock.
    std::vector<nsCOMPtr<nsIWeakReference>> got(8);
    std::vector<std::thread> threads;
    for (auto& slot : got) {
      threads.emplace_back([&object, &slot] { object->GetWeakReference(getter_AddRefs(slot)); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& weak : got) EXPECT_EQ(weak.get(), got[0].get());
  }
  EXPECT_EQ(destroyed, 20);
}

TEST(ObjectModel, IdsParseAndPrintTheBracedForm) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Braces are optional but must come in pairs, and either letter case is read. The failing rows
  // have a digit too few, a missing dash, a letter outside hex, an unclosed brace and no text.
  const Case cases[] = {
      {"{ec7711d3-8841-48fd-89e7-36211aa9d340}", true},
      {"EC7711D3-8841-48FD-89E7-36211AA9D340", true},
      {"{ec7711d3-8841-48fd-89e7-36211aa9d34}", false},
      {"{ec7711d3-8841-48fd-89e736211aa9d340}", false},
      {"{ec7711d3-8841-48fd-89e7-36211aa9d34g}", false},
      {"{ec7711d3-8841-48fd-89e7-36211aa9d340", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    nsID id{};
    EXPECT_EQ(id.Parse(c.text), c.ok);
    if (c.ok) {
      // Both accepted spellings print alike: lower case, with braces.
      EXPECT_EQ(id.ToString(), "{ec7711d3-8841-48fd-89e7-36211aa9d340}");
      EXPECT_EQ(id.m0, 0xec7711d3u);
      EXPECT_EQ(id.m3[7], 0x40);
    } else {
      // After a failure the id still equals an all-zero one, so no half-read value is left in it.
      EXPECT_TRUE(id.Equals(nsID{}));
    }
  }
}

TEST(ObjectModel, StringsConvertBetweenUtf8AndUtf16) {
  // The literal is split after \x9F because a hex escape takes in all hex digits that follow, and
  // the "e" would count as one.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x93\xA6";  // "Grüße 📦"
  const nsString wide = NS_ConvertUTF8toUTF16(utf8);
  // The last character lies above U+FFFF, so its four UTF-8 bytes become two UTF-16 units: 12
  // bytes in, 8 units out.
  EXPECT_EQ(wide, u"Gr\u00fc\u00dfe \U0001F4E6");
  EXPECT_EQ(NS_ConvertUTF16toUTF8(wide), utf8);
  // One invalid byte turns into one U+FFFD and the text after it is kept. The unpaired surrogate
  // on the next line gets the same replacement, EF BF BD in UTF-8.
  EXPECT_EQ(NS_ConvertUTF8toUTF16("bad \xFF byte"), u"bad \uFFFD byte");
  EXPECT_EQ(NS_ConvertUTF16toUTF8(nsString(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(NS_ConvertUTF8toUTF16(""), u"");
  EXPECT_EQ(NS_LossyConvertUTF16toASCII(u"a\u00e9b"), "a?b");
  EXPECT_EQ(NS_ConvertASCIItoUTF16("slip"), u"slip");
}

}  // namespace
