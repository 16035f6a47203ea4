/*
 * Tests how the window watcher turns an open call into a request, passes it to the installed hook
 * and hands back a window. The fixture installs a hook that records each request and answers with
 * a result the test can set. Arguments go in as boxed strings or arrays of them and are compared
 * as the plain texts the hook receives. The hook is global and refers to the fixture, so teardown
 * has to remove it.
 */
#include "platform/app/nsWindowWatcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/app/nsIDOMWindow.h"
#include "platform/components/nsComponentManagerUtils.h"
#include "platform/services/nsISupportsArray.h"
#include "platform/xpcom/nsISupportsPrimitives.h"
#include "tests/platform/platform_fixture.h"

namespace {

using Strings = std::vector<std::string>;

nsCOMPtr<nsISupportsArray> NewArray() {
  nsCOMPtr<nsISupportsArray> array;
  EXPECT_EQ(NS_NewISupportsArray(getter_AddRefs(array)), NS_OK);
  return array;
}

class WindowWatcherTest : public PlatformTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because the watcher is fetched as a service from the platform it
    // sets up.
    PlatformTest::SetUp();
    nsresult rv = NS_OK;
    mWatcher = do_GetService(NS_WINDOWWATCHER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    NS_SetWindowOpenHook([this](const nsWindowOpenRequest& request) {
      mRequests.push_back(request);
      return mHookResult;
    });
  }
  void TearDown() override {
    // The hook captured this fixture, so it is removed before the object goes away. The service
    // reference is dropped next, ahead of the base teardown.
    NS_SetWindowOpenHook({});
    mWatcher = nullptr;
    PlatformTest::TearDown();
  }
  static nsCOMPtr<nsISupports> CString(const char* text) {
    nsCOMPtr<nsISupportsCString> boxed = do_CreateInstance("@mozilla.org/supports-cstring;1");
    EXPECT_NE(boxed, nullptr);
    EXPECT_EQ(boxed->SetData(text), NS_OK);
    // Building a new pointer from the raw one takes a reference of its own, so the box survives
    // when the local pointer is released.
    return nsCOMPtr<nsISupports>(boxed.get());
  }
  static nsCOMPtr<nsISupports> WideString(const char16_t* text) {
    nsCOMPtr<nsISupportsString> boxed = do_CreateInstance("@mozilla.org/supports-string;1");
    EXPECT_NE(boxed, nullptr);
    EXPECT_EQ(boxed->SetData(text), NS_OK);
    return nsCOMPtr<nsISupports>(boxed.get());
  }

  nsCOMPtr<nsIWindowWatcher> mWatcher;
  // Copies of the requests in call order, including those the hook answered with a failure.
  std::vector<nsWindowOpenRequest> mRequests;
  nsresult mHookResult = NS_OK;
};

TEST_F(WindowWatcherTest, HookReceivesTheRequestWithTwoStringArgumentsInOrder) {
  nsCOMPtr<nsISupportsArray> arguments = NewArray();
  arguments->AppendElement(CString("first"));
  arguments->AppendElement(CString("second"));
  nsCOMPtr<nsIDOMWindow> window;
  ASSERT_EQ(mWatcher->OpenWindow(nullptr, "chrome://dovrane/content/dovrane.xul", "_blank",
                                 "chrome,dialog=no", arguments, getter_AddRefs(window)),
            NS_OK);
  ASSERT_EQ(mRequests.size(), 1u);
  const nsWindowOpenRequest& request = mRequests[0];
  EXPECT_EQ(request.mURL, "chrome://dovrane/content/dovrane.xul");
  EXPECT_EQ(request.mName, "_blank");
  EXPECT_EQ(request.mFeatures, "chrome,dialog=no");
  EXPECT_EQ(request.mArguments, (Strings{"first", "second"}));

  ASSERT_NE(window, nullptr);
  std::string text;
  ASSERT_EQ(window->GetLocation(text), NS_OK);
  EXPECT_EQ(text, "chrome://dovrane/content/dovrane.xul");
  ASSERT_EQ(window->GetName(text), NS_OK);
  EXPECT_EQ(text, "_blank");
  // Starts as true so the check proves that the call wrote false.
  bool closed = true;
  ASSERT_EQ(window->GetClosed(&closed), NS_OK);
  EXPECT_FALSE(closed);
  ASSERT_EQ(window->Close(), NS_OK);
  ASSERT_EQ(window->GetClosed(&closed), NS_OK);
  EXPECT_TRUE(closed);
}

TEST_F(WindowWatcherTest, ArgumentsOfEveryShape) {
  nsCOMPtr<nsISupportsArray> mixed = NewArray();
  // The wide text arrives as UTF-8, so U+00E9 becomes the two bytes C3 A9. Null and non-string
  // elements turn into empty texts instead of being skipped, which keeps "narrow" at position 3.
  mixed->AppendElement(WideString(u"wide \u00e9"));
  mixed->AppendElement(nullptr);
  mixed->AppendElement(NewArray());  // not a string
  mixed->AppendElement(CString("narrow"));
  struct Case {
    const char* what;
    nsCOMPtr<nsISupports> arguments;
    Strings texts;
  };
  const Case cases[] = {
      {"none", nullptr, {}},
      {"a single string", CString("alone"), {"alone"}},
      {"mixed array", nsCOMPtr<nsISupports>(mixed.get()), {"wide \xc3\xa9", "", "", "narrow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The hook appends, so without this the size check would fail from the second case on.
    mRequests.clear();
    nsCOMPtr<nsIDOMWindow> window;
    ASSERT_EQ(mWatcher->OpenWindow(nullptr, nullptr, nullptr, nullptr, c.arguments,
                                   getter_AddRefs(window)),
              NS_OK);
    ASSERT_EQ(mRequests.size(), 1u);
    EXPECT_EQ(mRequests[0].mArguments, c.texts);
    // Compares identity only: the hook gets the caller's own object next to the extracted texts.
    // The case table keeps that object alive.
    EXPECT_EQ(mRequests[0].mRawArguments, c.arguments.get());
    EXPECT_EQ(mRequests[0].mURL, "") << "null texts count as empty";
  }
}

TEST_F(WindowWatcherTest, FailuresAndTheMissingHook) {
  // The hook's failure must reach the caller unchanged, and no window may be handed out.
  mHookResult = NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsIDOMWindow> window;
  EXPECT_EQ(mWatcher->OpenWindow(nullptr, "u", "n", "f", nullptr, getter_AddRefs(window)),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(mWatcher->OpenWindow(nullptr, "u", "n", "f", nullptr, nullptr), NS_ERROR_NULL_POINTER);

  // Without a hook the window still opens.
  nsWindowOpenHook previous = NS_SetWindowOpenHook({});
  EXPECT_TRUE(static_cast<bool>(previous)) << "the replaced hook is handed back";
  ASSERT_EQ(mWatcher->OpenWindow(nullptr, "u", "n", "f", nullptr, getter_AddRefs(window)), NS_OK);
  EXPECT_NE(window, nullptr);
  // Only the first call reached the hook: the one with a null result pointer was refused
  // beforehand, and the last ran with no hook installed.
  EXPECT_EQ(mRequests.size(), 1u);
}

}  // namespace
