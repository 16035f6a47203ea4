/*
 * Tests the transfer proxy, an object with the transfer and the transfer-record interfaces that
 * adds a transfer to the manager when initialised and from then on passes calls to that live
 * transfer. Some tests run it against the fixture's manager and check effects on the real
 * transfer: type, persist, status, rebinding and failed initialisation. The forwarding test swaps
 * in a manager that hands out a recording transfer, then sends one call per forwarded operation
 * through the proxy. The name table, the recorder and the case table share one set of operation
 * names, and each name's place in the table determines the result code expected back. A new
 * forwarded operation therefore needs an entry in all three.
 */
#include "appcore/transfers/amTransferProxy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/net/nsICancelable.h"
#include "tests/transfers/transfer_manager_fixture.h"

namespace {

using namespace transfers_test;
using Info = amITransferInfo;

// Something that can be cancelled but is no persist.
class PlainCancelable final : public nsICancelable {
 public:
  NS_DECL_ISUPPORTS
  nsresult Cancel(nsresult) override { return NS_OK; }

 private:
  // Private, so the object can only live on the heap and goes away with its last Release; tests
  // hold it in an nsCOMPtr.
  ~PlainCancelable() override = default;
};
NS_IMPL_ISUPPORTS(PlainCancelable, nsICancelable)

// A code of each forwarded operation's own, so a result handed back from
// another one shows.
nsresult CodeOf(const std::string& operation);

// One argument as it reached the live transfer: a pointer's address (also
// of a reference: the proxy must hand on the caller's own object) or an
// integer's value.
template <typename T>
std::int64_t Seen(const T& argument) {
  // Two pointers to one object differ here if they point at different base subobjects. Both sides
  // of a comparison must therefore have the same static type, which is why the expectations cast
  // to the parameter's interface first.
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(argument));
  } else if constexpr (std::is_integral_v<T>) {
    // Widening to 64 bits keeps sign and value, so arguments of different widths fit in one vector
    // and compare as plain numbers.
    return static_cast<std::int64_t>(argument);
  } else {
    // Strings end up here. The address means something only if the argument came by reference all
    // the way, so nothing between the caller and this function may take it by value. Equal text in
    // another string object counts as a difference.
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&argument));
  }
}

// A live transfer that records every call (the operation and its
// arguments, never looked into) and answers each with its own code.
class RecordingTransfer final : public amITransfer, public amITransferInfo {
 public:
  // Both base interfaces bring in nsISupports; this one set of methods overrides both, so there is
  // a single reference count whichever interface a caller holds.
  NS_DECL_ISUPPORTS
  struct Call {
    // The name from kForwarded, or "Init" or "InitTransfer", which are not in that table.
    std::string operation;
    // In parameter order, each reduced to a number by Seen. Empty for the two initialisers, whose
    // arguments are not recorded.
    std::vector<std::int64_t> arguments;
  };
  // Grows with each call until the test clears it. The test empties it before each case, so that
  // exactly one entry afterwards proves one forward and no side calls.
  std::vector<Call> mCalls;

  nsresult OnStateChange(nsIWebProgress* p, nsIRequest* r, PRUint32 flags, nsresult status) override {
    // The status is cast to PRUint32 so that it is recorded as an unsigned number; the expected
    // arguments use the same cast. A failure code has its top bit set and would otherwise risk
    // comparing as a negative value.
    return Record("OnStateChange", p, r, flags, static_cast<PRUint32>(status));
  }
  nsresult OnProgressChange(nsIWebProgress* p, nsIRequest* r, PRInt32 a, PRInt32 b, PRInt32 c,
                            PRInt32 d) override {
    return Record("OnProgressChange", p, r, a, b, c, d);
  }
  nsresult OnLocationChange(nsIWebProgress* p, nsIRequest* r, nsIURI* location) override {
    return Record("OnLocationChange", p, r, location);
  }
  nsresult OnStatusChange(nsIWebProgress* p, nsIRequest* r, nsresult status,
                          const char16_t* message) override {
    // The message is recorded as a pointer, so a proxy that passed on a copy of the text would be
    // noticed.
    return Record("OnStatusChange", p, r, static_cast<PRUint32>(status), message);
  }
  nsresult OnSecurityChange(nsIWebProgress* p, nsIRequest* r, PRUint32 state) override {
    return Record("OnSecurityChange", p, r, state);
  }
  nsresult OnProgressChange64(nsIWebProgress* p, nsIRequest* r, PRInt64 a, PRInt64 b, PRInt64 c,
                              PRInt64 d) override {
    return Record("OnProgressChange64", p, r, a, b, c, d);
  }
  // The proxy is expected to go to the manager and not to call this. Should it do so, the entry
  // shows in mCalls, which the test requires to be empty after initialisation, and the name,
  // absent from kForwarded, is answered with NS_ERROR_UNEXPECTED.
  nsresult Init(nsIURI*, nsIURI*, const nsAString&, nsISupports*, PRTime, nsILocalFile*,
                nsICancelable*) override {
    return Record("Init");
  }
  // The getters here only note where the result should go and never write to it. The caller's
  // variable stays as it was, and the proxy has only the result code and the address to pass on.
  nsresult GetTargetFile(nsILocalFile** file) override { return Record("GetTargetFile", file); }
  nsresult GetPercentComplete(PRInt32* percent) override {
    return Record("GetPercentComplete", percent);
  }
  nsresult GetAmountTransferred(PRInt64* amount) override {
    return Record("GetAmountTransferred", amount);
  }
  nsresult GetSize(PRInt64* size) override { return Record("GetSize", size); }
  nsresult GetSource(nsIURI** source) override { return Record("GetSource", source); }
  nsresult GetTarget(nsIURI** target) override { return Record("GetTarget", target); }
  nsresult GetCancelable(nsICancelable** cancelable) override {
    return Record("GetCancelable", cancelable);
  }
  nsresult GetDisplayName(nsAString& name) override { return Record("GetDisplayName", name); }
  nsresult GetStartTime(PRInt64* time) override { return Record("GetStartTime", time); }
  nsresult GetMIMEInfo(nsISupports** info) override { return Record("GetMIMEInfo", info); }
  // Both interfaces have a GetStatus and a GetTransferType, told apart only by the width of the
  // out parameter. The suffix in the recorded name reveals a proxy that forwards the 16-bit
  // reading to the 32-bit one or the other way round.
  nsresult GetStatus(PRInt16* status) override { return Record("GetStatus16", status); }
  nsresult GetTransferType(PRInt16* type) override { return Record("GetTransferType16", type); }
  nsresult GetResumeOffset(PRInt64* offset) override { return Record("GetResumeOffset", offset); }
  nsresult GetTotalSize(PRInt64* size) override { return Record("GetTotalSize", size); }
  nsresult GetRetryTime(PRTime* time) override { return Record("GetRetryTime", time); }
  nsresult GetPersist(nsIWebBrowserPersist** persist) override {
    return Record("GetPersist", persist);
  }
  // Left out of kForwarded like Init, and for the same reason: a call here would mean that the
  // proxy initialised the transfer itself.
  nsresult InitTransfer(nsIURI*, nsIURI*, const nsACString&, const nsAString&, nsISupports*,
                        nsIWebBrowserPersist*) override {
    return Record("InitTransfer");
  }

  nsresult GetURI(nsACString& uri) override { return Record("GetURI", uri); }
  nsresult SetURI(const nsACString& uri) override { return Record("SetURI", uri); }
  nsresult GetLocalURL(nsIURL** url) override { return Record("GetLocalURL", url); }
  nsresult SetLocalURL(nsIURL* url) override { return Record("SetLocalURL", url); }
  nsresult GetRemoteURL(nsIURL** url) override { return Record("GetRemoteURL", url); }
  nsresult SetRemoteURL(nsIURL* url) override { return Record("SetRemoteURL", url); }
  nsresult GetIconURL(nsIURL** url) override { return Record("GetIconURL", url); }
  nsresult SetIconURL(nsIURL* url) override { return Record("SetIconURL", url); }
  nsresult GetMetaInfoName(nsACString& name) override { return Record("GetMetaInfoName", name); }
  nsresult SetMetaInfoName(const nsACString& name) override {
    return Record("SetMetaInfoName", name);
  }
  nsresult GetFileName(nsAString& name) override { return Record("GetFileName", name); }
  nsresult SetFileName(const nsAString& name) override { return Record("SetFileName", name); }
  nsresult GetFileSize(PRUint32* size) override { return Record("GetFileSize", size); }
  nsresult SetFileSize(PRUint32 size) override { return Record("SetFileSize", size); }
  nsresult GetTransferred(PRUint32* bytes) override { return Record("GetTransferred", bytes); }
  nsresult SetTransferred(PRUint32 bytes) override { return Record("SetTransferred", bytes); }
  nsresult GetTransferType(PRInt32* type) override { return Record("GetTransferType32", type); }
  nsresult SetTransferType(PRInt32 type) override { return Record("SetTransferType", type); }
  // Answers with a different code from GetStatus16: 0x80AC0128 for place 40 in kForwarded, against
  // 0x80AC0110 for place 16.
  nsresult GetStatus(PRInt32* status) override { return Record("GetStatus32", status); }
  nsresult SetStatus(PRInt32 status) override { return Record("SetStatus", status); }
  nsresult GetStarted(PRTime* started) override { return Record("GetStarted", started); }
  nsresult SetStarted(PRTime started) override { return Record("SetStarted", started); }
  nsresult GetCompleted(PRTime* completed) override { return Record("GetCompleted", completed); }
  nsresult SetCompleted(PRTime completed) override { return Record("SetCompleted", completed); }

 private:
  ~RecordingTransfer() override = default;
  // Takes the arguments by const reference because Seen needs the address of the caller's own
  // strings; by value it would see copies made here.
  template <typename... Arguments>
  nsresult Record(const char* operation, const Arguments&... arguments) {
    // The inner braces make a list of elements, not a size: SetTransferType(512) is stored as one
    // element of value 512, not as 512 zeros. With no arguments the list is empty.
    mCalls.push_back({operation, {Seen(arguments)...}});
    return CodeOf(operation);
  }
};
// Lists both interface families, so a query on the amITransfer pointer that the manager hands out
// also finds amITransferInfo, the interface through which the record operations arrive.
NS_IMPL_ISUPPORTS(RecordingTransfer, amITransfer, nsIDownload, nsITransfer,
                  nsIWebProgressListener2, nsIWebProgressListener, amITransferInfo,
                  amIMetaInfoEntry)

// A transfer manager whose AddTransfer hands out one recording transfer and
// remembers what it was asked.
class HandingOutManager final : public amITransferManager {
 public:
  NS_DECL_ISUPPORTS
  explicit HandingOutManager(amITransfer* transfer) : mTransfer(transfer) {}
  // Replaced as a whole by each AddTransfer, so it describes the latest call only.
  std::vector<std::int64_t> mAdded;  // AddTransfer's arguments but the out one

  // Everything but AddTransfer reports failure, so that a proxy relying on another manager
  // operation gets an error and not a plausible answer.
  nsresult GetListener(amITransferProgressListener**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult SetListener(amITransferProgressListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetTimerCallback(nsITimerCallback**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult SetTimerCallback(nsITimerCallback*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetCanCleanUp(bool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetIncompleteDownloadCount(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetActiveTransferCount(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetActiveTransfers(nsISupportsArray**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult GetTransferStore(amIMetaInfo**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult AddTransfer(nsIURI* source, nsIURI* target, PRInt16 type,
                       const nsACString& metaInfoName, const nsAString& displayName,
                       nsISupports* mimeInfo, nsIWebBrowserPersist* persist,
                       amITransfer** transfer) override {
    // Noted before the out pointer is checked, so a refused call leaves its arguments behind too.
    // The two strings are noted by address, which makes the caller keep them alive until the
    // comparison.
    mAdded = {Seen(source),      Seen(target),   Seen(type),   Seen(metaInfoName),
              Seen(displayName), Seen(mimeInfo), Seen(persist)};
    if (!transfer) return NS_ERROR_NULL_POINTER;
    // The temporary takes a reference of its own and forget gives that one to the caller, who must
    // release it. Calling forget on mTransfer itself would empty the manager, and a second
    // AddTransfer would hand out null.
    nsCOMPtr<amITransfer>(mTransfer).forget(transfer);
    return NS_OK;
  }
  nsresult GetTransfer(const nsACString&, amITransfer**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult CancelTransfer(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult RemoveTransfer(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult PauseTransfer(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult ResumeTransfer(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult RetryTransfer(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult CleanUp() override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult SaveTransferProgress() override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~HandingOutManager() override = default;
  // A strong reference: the recording transfer lives at least as long as the manager that hands it
  // out.
  nsCOMPtr<amITransfer> mTransfer;
};
NS_IMPL_ISUPPORTS(HandingOutManager, amITransferManager)

// Every operation the proxy forwards, in the order of its interfaces; the
// two readings that both interfaces name carry their width.
const char* const kForwarded[] = {
    "OnStateChange", "OnProgressChange", "OnLocationChange", "OnStatusChange",
    "OnSecurityChange", "OnProgressChange64",
    "GetTargetFile", "GetPercentComplete", "GetAmountTransferred", "GetSize", "GetSource",
    "GetTarget", "GetCancelable", "GetDisplayName", "GetStartTime", "GetMIMEInfo",
    "GetStatus16", "GetTransferType16", "GetResumeOffset", "GetTotalSize", "GetRetryTime",
    "GetPersist",
    "GetURI", "SetURI", "GetLocalURL", "SetLocalURL", "GetRemoteURL", "SetRemoteURL",
    "GetIconURL", "SetIconURL", "GetMetaInfoName", "SetMetaInfoName", "GetFileName",
    "SetFileName", "GetFileSize", "SetFileSize", "GetTransferred", "SetTransferred",
    "GetTransferType32", "SetTransferType", "GetStatus32", "SetStatus", "GetStarted",
    "SetStarted", "GetCompleted", "SetCompleted",
};

// Searches kForwarded and adds the place found to a base: "OnStateChange" at 0 gives 0x80AC0100,
// "OnProgressChange" at 1 gives 0x80AC0101. Defined below the table it reads, but declared above
// the recorder that calls it. Reordering the table changes the codes on both the answering and the
// expecting side, so they stay in step.
nsresult CodeOf(const std::string& operation) {
  for (std::size_t i = 0; i < std::size(kForwarded); ++i) {
    // The top bit of the base is set, so each of these codes is a failure. The forwarding test
    // thus also shows that a failing result comes back as it is, not replaced by a general error.
    if (operation == kForwarded[i]) return static_cast<nsresult>(0x80AC0100u + i);
  }
  // Reached for a name outside the table, such as "Init"; no listed operation shares this code.
  return NS_ERROR_UNEXPECTED;
}

// Adds to the manager fixture a way to create proxies through the component manager, by contract
// id, and not by calling a constructor.
class TransferProxyTest : public TransferManagerTest {
 protected:
  // Asks for the fixture's manager before creating the proxy, then returns a proxy not yet bound
  // to a transfer. The forwarding test creates its proxy directly instead, since it puts a manager
  // of its own in place.
  nsCOMPtr<amITransfer> NewProxy() {
    Manager();
    nsresult rv = NS_OK;
    nsCOMPtr<amITransfer> proxy = do_CreateInstance(AM_TRANSFERPROXY_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return proxy;
  }
};

TEST_F(TransferProxyTest, InitMakesADownloadOrAnUploadByTheTargetScheme) {
  struct Case {
    std::string mTarget;
    PRInt16 mType;
  };
  // The source is the same in each case, so only the target can decide the type. The parcel target
  // shows that a download need not go to a local path.
  const std::vector<Case> cases = {
      {LocalSpec("down.zip"), Info::TYPE_DOWNLOAD},
      {"parcel://peer/f00d/p.stub", Info::TYPE_DOWNLOAD},
      {RemoteSpec("up.zip"), Info::TYPE_UPLOAD},
      {"http://elsewhere.example/up", Info::TYPE_UPLOAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mTarget);
    // A new proxy per case, so a type left from the case before cannot make this one pass.
    nsCOMPtr<amITransfer> proxy = NewProxy();
    ASSERT_EQ(proxy->Init(URL(RemoteSpec("src.zip")), URL(c.mTarget), u"Shown", nullptr, 0,
                          nullptr, nullptr),
              NS_OK);
    PRInt16 type = 0;
    ASSERT_EQ(proxy->GetTransferType(&type), NS_OK);
    EXPECT_EQ(type, c.mType);
    nsCOMPtr<amITransfer> live;
    // The manager files the transfer under the target's spec. What it returns must be another
    // object than the proxy, which only stands in front of it.
    ASSERT_EQ(Manager()->GetTransfer(c.mTarget, getter_AddRefs(live)), NS_OK);
    EXPECT_NE(live.get(), proxy.get());
    nsString name;
    live->GetDisplayName(name);
    EXPECT_EQ(name, u"Shown");
    // Init names no parcel.
    nsCOMPtr<amITransferInfo> record = do_QueryInterface(proxy);
    ASSERT_TRUE(record);
    // Filled beforehand, so the check below fails if the getter leaves the string untouched
    // instead of clearing it.
    nsCString metaInfoName = "junk";
    record->GetMetaInfoName(metaInfoName);
    EXPECT_TRUE(metaInfoName.empty());
  }
}

// The cancelable argument is optional in effect: an object that does not offer the persist
// interface is dropped without an error, and the transfer then has neither persist nor cancelable.
TEST_F(TransferProxyTest, ACancelableThatIsNoPersistStillMakesTheTransfer) {
  nsCOMPtr<amITransfer> proxy = NewProxy();
  nsCOMPtr<nsICancelable> cancelable = new PlainCancelable();
  ASSERT_EQ(proxy->Init(URL(RemoteSpec("c.zip")), URL(LocalSpec("c.zip")), u"c", nullptr, 0,
                        nullptr, cancelable),
            NS_OK);
  nsCOMPtr<nsIWebBrowserPersist> persist;
  // Having no persist is a success with a null result, whereas asking for the cancelable in the
  // same state is an error.
  ASSERT_EQ(proxy->GetPersist(getter_AddRefs(persist)), NS_OK);
  EXPECT_FALSE(persist);
  nsCOMPtr<nsICancelable> none;
  EXPECT_EQ(proxy->GetCancelable(getter_AddRefs(none)), NS_ERROR_FAILURE);

  // A persist given as the cancelable becomes the transfer's, and hears it.
  nsCOMPtr<amITransfer> second = NewProxy();
  nsCOMPtr<amTransferPersist> real = new amTransferPersist();
  // The cast picks the interface through which the persist is passed as a cancelable, and the
  // comparison further down uses the same one so that the two addresses can match.
  ASSERT_EQ(second->Init(URL(RemoteSpec("d.zip")), URL(LocalSpec("d.zip")), u"d", nullptr, 0,
                         nullptr, static_cast<nsIWebBrowserPersist*>(real.get())),
            NS_OK);
  ASSERT_EQ(second->GetPersist(getter_AddRefs(persist)), NS_OK);
  EXPECT_EQ(persist.get(), static_cast<nsIWebBrowserPersist*>(real.get()));
  nsCOMPtr<nsIWebProgressListener> listener;
  real->GetProgressListener(getter_AddRefs(listener));
  nsCOMPtr<amITransfer> live;
  Manager()->GetTransfer(LocalSpec("d.zip"), getter_AddRefs(live));
  // The listener is the live transfer and not the proxy, so progress from the persist reaches the
  // transfer without passing through the proxy.
  EXPECT_EQ(listener.get(), static_cast<nsIWebProgressListener*>(live.get()));
}

TEST_F(TransferProxyTest, EveryCallGoesToTheLiveTransfer) {
  nsCOMPtr<amITransfer> proxy = NewProxy();
  nsCOMPtr<amITransferInfo> record = do_QueryInterface(proxy);
  ASSERT_TRUE(record);
  ASSERT_EQ(proxy->InitTransfer(URL(RemoteSpec("f.zip")), URL(LocalSpec("f.zip")),
                                "file:///p/f.stub", u"f", nullptr, nullptr),
            NS_OK);
  nsCOMPtr<amITransfer> live;
  ASSERT_EQ(Manager()->GetTransfer(LocalSpec("f.zip"), getter_AddRefs(live)), NS_OK);
  // The concrete type lets the test read the state directly, so that a write through the proxy is
  // checked by a path that does not involve the proxy.
  amTransfer* transfer = static_cast<amTransfer*>(live.get());

  // Reading through the proxy reads the live transfer.
  Advance(200);
  PRInt16 status = 0;
  ASSERT_EQ(proxy->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, Info::STATUS_RESOLVING);
  // The same state read through the other interface's 32-bit overload; both widths must lead to
  // the one live transfer.
  PRInt32 wideStatus = 0;
  ASSERT_EQ(record->GetStatus(&wideStatus), NS_OK);
  EXPECT_EQ(wideStatus, Info::STATUS_RESOLVING);
  nsCString name;
  record->GetMetaInfoName(name);
  EXPECT_EQ(name, "file:///p/f.stub");
  // Writing through the record interface writes the live transfer.
  ASSERT_EQ(record->SetCompleted(kNow + 5 * kSecond), NS_OK);
  PRTime completed = 0;
  transfer->GetCompleted(&completed);
  EXPECT_EQ(completed, kNow + 5 * kSecond);
  // Progress reported to the proxy moves the live transfer.
  ASSERT_EQ(proxy->OnProgressChange64(nullptr, nullptr, 10, 40, 10, 40), NS_OK);
  // The byte count alone moves the transfer from resolving to downloading; no start state was
  // reported to the proxy.
  EXPECT_EQ(transfer->Status(), Info::STATUS_DOWNLOADING);
  PRInt32 percent = 0;
  proxy->GetPercentComplete(&percent);
  // 10 of 40 bytes are done, and 10 * 100 / 40 = 25.
  EXPECT_EQ(percent, 25);
  // A stop with NS_OK is what completes the transfer; after it, the status must agree whether read
  // directly or through the proxy.
  ASSERT_EQ(proxy->OnStateChange(nullptr, nullptr, nsIWebProgressListener::STATE_STOP, NS_OK),
            NS_OK);
  EXPECT_EQ(transfer->Status(), Info::STATUS_COMPLETE);
  ASSERT_EQ(proxy->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, Info::STATUS_COMPLETE);

  // A second initialisation rebinds the proxy to a new transfer.
  ASSERT_EQ(proxy->InitTransfer(URL(RemoteSpec("g.zip")), URL(LocalSpec("g.zip")), "", u"g",
                                nullptr, nullptr),
            NS_OK);
  nsCString uri;
  // The record pointer was obtained before the second initialisation and is still good: it belongs
  // to the proxy, which now passes its calls to the new transfer.
  record->GetURI(uri);
  EXPECT_EQ(uri, LocalSpec("g.zip"));
}

// Samples both interfaces, with getters, a setter and a listener call, since an unbound proxy has
// nothing to forward to and must say so and not succeed quietly.
TEST_F(TransferProxyTest, BeforeInitialisationEveryCallFails) {
  nsCOMPtr<amITransfer> proxy = NewProxy();
  nsCOMPtr<amITransferInfo> record = do_QueryInterface(proxy);
  ASSERT_TRUE(record);
  PRInt16 status = 0;
  PRInt32 number = 0;
  PRInt64 big = 0;
  nsCString text;
  nsCOMPtr<nsIURL> url;
  EXPECT_EQ(proxy->GetStatus(&status), NS_ERROR_FAILURE);
  EXPECT_EQ(proxy->GetAmountTransferred(&big), NS_ERROR_FAILURE);
  EXPECT_EQ(proxy->OnStateChange(nullptr, nullptr, 0, NS_OK), NS_ERROR_FAILURE);
  EXPECT_EQ(record->GetURI(text), NS_ERROR_FAILURE);
  EXPECT_EQ(record->GetStatus(&number), NS_ERROR_FAILURE);
  EXPECT_EQ(record->SetLocalURL(URL("file:///x")), NS_ERROR_FAILURE);
  EXPECT_EQ(record->GetLocalURL(getter_AddRefs(url)), NS_ERROR_FAILURE);
  // Refused initialisations leave it empty.
  EXPECT_EQ(proxy->Init(nullptr, URL("file:///x"), u"", nullptr, 0, nullptr, nullptr),
            NS_ERROR_NULL_POINTER);
  EXPECT_EQ(proxy->InitTransfer(URL("file:///x"), nullptr, "", u"", nullptr, nullptr),
            NS_ERROR_NULL_POINTER);
  // Neither the null source nor the null target may leave the proxy half bound, so the same
  // reading fails as it did at the start.
  EXPECT_EQ(proxy->GetStatus(&status), NS_ERROR_FAILURE);
  // Each creation is a new, empty proxy.
  nsCOMPtr<amITransfer> other = NewProxy();
  // The contract id yields an instance, not a shared service; otherwise two downloads would fight
  // over one binding.
  EXPECT_NE(other.get(), proxy.get());
}

// Initialising again must replace the binding only once the manager has accepted the new transfer.
// A proxy bound to k.zip keeps it when adding l.zip fails, and one that was never bound stays
// unbound.
TEST_F(TransferProxyTest, AManagerFailureLeavesTheProxyAsItWas) {
  nsCOMPtr<amITransfer> proxy = NewProxy();
  ASSERT_EQ(proxy->Init(URL(RemoteSpec("k.zip")), URL(LocalSpec("k.zip")), u"k", nullptr, 0,
                        nullptr, nullptr),
            NS_OK);
  // Without a transfer manager nothing can be added.
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  ASSERT_EQ(registrar->UnregisterFactory(AM_TRANSFERMANAGER_CID, nullptr), NS_OK);
  // This proxy has already reached the manager once. That it now reports the missing factory shows
  // that the manager is looked up again for each initialisation and not kept from the first.
  EXPECT_EQ(proxy->Init(URL(RemoteSpec("l.zip")), URL(LocalSpec("l.zip")), u"l", nullptr, 0,
                        nullptr, nullptr),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  nsCOMPtr<amITransferInfo> record = do_QueryInterface(proxy);
  nsCString uri;
  ASSERT_EQ(record->GetURI(uri), NS_OK);
  EXPECT_EQ(uri, LocalSpec("k.zip"));
  nsCOMPtr<amITransfer> empty = NewProxy();
  EXPECT_EQ(empty->Init(URL(RemoteSpec("m.zip")), URL(LocalSpec("m.zip")), u"m", nullptr, 0,
                        nullptr, nullptr),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  PRInt16 status = 0;
  EXPECT_EQ(empty->GetStatus(&status), NS_ERROR_FAILURE);
}

TEST_F(TransferProxyTest, EveryForwardGoesToTheSameOperationOfTheLiveTransferUnchanged) {
  // The proxy is bound to a recording transfer by a manager that hands it out.
  nsCOMPtr<RecordingTransfer> live = new RecordingTransfer();
  nsCOMPtr<HandingOutManager> manager = new HandingOutManager(live);
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  // The fixture's manager gives up its class id first, and the handing-out one is registered under
  // the same id before the proxy is initialised, which is when the proxy looks for it.
  ASSERT_EQ(registrar->UnregisterFactory(AM_TRANSFERMANAGER_CID, nullptr), NS_OK);
  RegisterService(AM_TRANSFERMANAGER_CID, AM_TRANSFERMANAGER_CONTRACTID, manager);
  nsCOMPtr<amITransfer> proxy = do_CreateInstance(AM_TRANSFERPROXY_CONTRACTID);
  ASSERT_TRUE(proxy);
  nsCOMPtr<amITransferInfo> record = do_QueryInterface(proxy);
  ASSERT_TRUE(record);

  // Initialisation hands every argument on to the manager in its place.
  nsCOMPtr<nsIURL> source = URL(RemoteSpec("s.zip")), target = URL(LocalSpec("t.zip"));
  nsCOMPtr<amTransferPersist> persist = new amTransferPersist();
  // Any object will do as the MIME info: it is only passed along, and its address is all that is
  // checked.
  nsCOMPtr<nsISupports> mime = new PlainCancelable();
  const nsCString parcel = "file:///p/t.stub";
  const nsString shown = u"Shown";
  ASSERT_EQ(proxy->InitTransfer(source, target, parcel, shown, mime,
                                static_cast<nsIWebBrowserPersist*>(persist.get())),
            NS_OK);
  // The order is AddTransfer's: source, target, type, parcel name, display name, MIME info,
  // persist. The type is the one value the proxy works out itself, here a download because the
  // target is local.
  EXPECT_EQ(manager->mAdded,
            (std::vector<std::int64_t>{Seen(static_cast<nsIURI*>(source.get())),
                                       Seen(static_cast<nsIURI*>(target.get())),
                                       Info::TYPE_DOWNLOAD, Seen(parcel), Seen(shown),
                                       Seen(mime.get()),
                                       Seen(static_cast<nsIWebBrowserPersist*>(persist.get()))}));
  // Binding must not touch the transfer, so whatever is recorded from here on comes from the cases
  // below.
  EXPECT_TRUE(live->mCalls.empty());

  // Distinct values in every place, so a swapped or dropped argument shows.
  char slots[3] = {};
  auto* progress = reinterpret_cast<nsIWebProgress*>(&slots[0]);
  auto* request = reinterpret_cast<nsIRequest*>(&slots[1]);
  nsIURI* location = target.get();
  nsIURL* url = source.get();
  const char16_t* message = u"message";
  // Several cases share one out variable, as with int64. That works because the recorder notes
  // only the address, and the operation's name and code tell those cases apart.
  nsILocalFile* file = nullptr;
  nsIURI* uri = nullptr;
  nsICancelable* cancelable = nullptr;
  nsISupports* info = nullptr;
  nsIWebBrowserPersist* persistOut = nullptr;
  nsIURL* urlOut = nullptr;
  PRInt16 short16 = 0;
  PRInt32 int32 = 0;
  PRUint32 uint32 = 0;
  PRInt64 int64 = 0;
  nsCString narrow;
  nsString wide;
  using Call = std::function<nsresult()>;
  using Seens = std::vector<std::int64_t>;
  // Plain interface pointers settle which family a call goes through, and with it which GetStatus
  // or GetTransferType overload is meant.
  amITransfer* t = proxy;
  amITransferInfo* r = record;
  // One row per forward. The values that matter for width are too large for 32 bits: 5LL << 33 is
  // 42949672960, whose low 32 bits are all zero, so a proxy that narrowed it on the way would
  // deliver 0.
  const struct {
    const char* operation;
    Call call;
    // What the recorder must have noted, in the same order and reduced by the same Seen.
    Seens arguments;
  } cases[] = {
      {"OnStateChange", [&] { return t->OnStateChange(progress, request, 0x11, NS_BINDING_ABORTED); },
       {Seen(progress), Seen(request), 0x11, static_cast<PRUint32>(NS_BINDING_ABORTED)}},
      {"OnProgressChange", [&] { return t->OnProgressChange(progress, request, 1, 2, 3, 4); },
       {Seen(progress), Seen(request), 1, 2, 3, 4}},
      {"OnLocationChange", [&] { return t->OnLocationChange(progress, request, location); },
       {Seen(progress), Seen(request), Seen(location)}},
      {"OnStatusChange",
       [&] { return t->OnStatusChange(progress, request, NS_ERROR_ABORT, message); },
       {Seen(progress), Seen(request), static_cast<PRUint32>(NS_ERROR_ABORT), Seen(message)}},
      {"OnSecurityChange", [&] { return t->OnSecurityChange(progress, request, 0x22); },
       {Seen(progress), Seen(request), 0x22}},
      {"OnProgressChange64",
       [&] { return t->OnProgressChange64(progress, request, 5LL << 33, 6, 7LL << 34, 8); },
       {Seen(progress), Seen(request), 5LL << 33, 6, 7LL << 34, 8}},
      {"GetTargetFile", [&] { return t->GetTargetFile(&file); }, {Seen(&file)}},
      {"GetPercentComplete", [&] { return t->GetPercentComplete(&int32); }, {Seen(&int32)}},
      {"GetAmountTransferred", [&] { return t->GetAmountTransferred(&int64); }, {Seen(&int64)}},
      {"GetSize", [&] { return t->GetSize(&int64); }, {Seen(&int64)}},
      {"GetSource", [&] { return t->GetSource(&uri); }, {Seen(&uri)}},
      {"GetTarget", [&] { return t->GetTarget(&uri); }, {Seen(&uri)}},
      {"GetCancelable", [&] { return t->GetCancelable(&cancelable); }, {Seen(&cancelable)}},
      {"GetDisplayName", [&] { return t->GetDisplayName(wide); }, {Seen(wide)}},
      {"GetStartTime", [&] { return t->GetStartTime(&int64); }, {Seen(&int64)}},
      {"GetMIMEInfo", [&] { return t->GetMIMEInfo(&info); }, {Seen(&info)}},
      {"GetStatus16", [&] { return t->GetStatus(&short16); }, {Seen(&short16)}},
      {"GetTransferType16", [&] { return t->GetTransferType(&short16); }, {Seen(&short16)}},
      {"GetResumeOffset", [&] { return t->GetResumeOffset(&int64); }, {Seen(&int64)}},
      {"GetTotalSize", [&] { return t->GetTotalSize(&int64); }, {Seen(&int64)}},
      {"GetRetryTime", [&] { return t->GetRetryTime(&int64); }, {Seen(&int64)}},
      {"GetPersist", [&] { return t->GetPersist(&persistOut); }, {Seen(&persistOut)}},
      {"GetURI", [&] { return r->GetURI(narrow); }, {Seen(narrow)}},
      {"SetURI", [&] { return r->SetURI(parcel); }, {Seen(parcel)}},
      {"GetLocalURL", [&] { return r->GetLocalURL(&urlOut); }, {Seen(&urlOut)}},
      {"SetLocalURL", [&] { return r->SetLocalURL(url); }, {Seen(url)}},
      {"GetRemoteURL", [&] { return r->GetRemoteURL(&urlOut); }, {Seen(&urlOut)}},
      {"SetRemoteURL", [&] { return r->SetRemoteURL(url); }, {Seen(url)}},
      {"GetIconURL", [&] { return r->GetIconURL(&urlOut); }, {Seen(&urlOut)}},
      {"SetIconURL", [&] { return r->SetIconURL(url); }, {Seen(url)}},
      {"GetMetaInfoName", [&] { return r->GetMetaInfoName(narrow); }, {Seen(narrow)}},
      {"SetMetaInfoName", [&] { return r->SetMetaInfoName(parcel); }, {Seen(parcel)}},
      {"GetFileName", [&] { return r->GetFileName(wide); }, {Seen(wide)}},
      {"SetFileName", [&] { return r->SetFileName(shown); }, {Seen(shown)}},
      {"GetFileSize", [&] { return r->GetFileSize(&uint32); }, {Seen(&uint32)}},
      {"SetFileSize", [&] { return r->SetFileSize(0xF11E); }, {0xF11E}},
      {"GetTransferred", [&] { return r->GetTransferred(&uint32); }, {Seen(&uint32)}},
      {"SetTransferred", [&] { return r->SetTransferred(0xB17E); }, {0xB17E}},
      {"GetTransferType32", [&] { return r->GetTransferType(&int32); }, {Seen(&int32)}},
      {"SetTransferType", [&] { return r->SetTransferType(512); }, {512}},
      {"GetStatus32", [&] { return r->GetStatus(&int32); }, {Seen(&int32)}},
      {"SetStatus", [&] { return r->SetStatus(13); }, {13}},
      {"GetStarted", [&] { return r->GetStarted(&int64); }, {Seen(&int64)}},
      {"SetStarted", [&] { return r->SetStarted(kNow + 1); }, {kNow + 1}},
      {"GetCompleted", [&] { return r->GetCompleted(&int64); }, {Seen(&int64)}},
      {"SetCompleted", [&] { return r->SetCompleted(kNow + 2); }, {kNow + 2}},
  };
  // Stops the test on a mismatch, because the loop uses one index for both arrays.
  ASSERT_EQ(std::size(cases), std::size(kForwarded));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& one = cases[i];
    SCOPED_TRACE(one.operation);
    // The rows must follow kForwarded's order; together with the equal sizes this shows that no
    // operation is left out or listed twice.
    EXPECT_STREQ(one.operation, kForwarded[i]) << "every forward, each once";
    live->mCalls.clear();
    // The call is made here, so the recorder must be cleared before this line and inspected after
    // it.
    EXPECT_EQ(one.call(), CodeOf(one.operation)) << "the live transfer's result, unchanged";
    // An assertion and not an expectation, as the next lines read the first entry, which would not
    // exist had the proxy forwarded nothing.
    ASSERT_EQ(live->mCalls.size(), 1u);
    EXPECT_EQ(live->mCalls[0].operation, one.operation);
    EXPECT_EQ(live->mCalls[0].arguments, one.arguments);
  }
}

}  // namespace
