/*
 * Compares the component table with a written-out copy, then tests what constructors do when they
 * refuse or fail. The table tests walk the record from amAppCoreModuleInfo() by index, so the
 * order of its entries matters. The constructor tests use Counted, which tracks its live instances
 * in gLive and takes its Init() answer from gInitResult, to show what becomes of the object and
 * the result pointer on each path.
 */
#include "appcore/module/amComponentTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "appcore/module/amComponentIDs.h"
#include "appcore/module/amConstructors.h"
#include "platform/xpcom/nsISupportsImpl.h"

namespace {

const std::string kVendor = AM_VENDOR_DOMAIN;

TEST(ModuleTable, RecordCarriesTheFourteenComponentsInOrder) {
  const nsModuleInfo* info = amAppCoreModuleInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mVersion, 0x00015000u);
  EXPECT_STREQ(info->mModuleName, "amAppCoreModule");
  // Fatal, because the loop below runs to mCount while indexing the fourteen rows; a larger count
  // would read past their end.
  ASSERT_EQ(info->mCount, 14u);
  EXPECT_EQ(info->mCtor, nullptr);
  EXPECT_EQ(info->mDtor, nullptr);

  struct Row {
    const char* name;
    const char* cid;
    std::string contract;
    // True when the component has both a register and an unregister step; the two must come as a
    // pair.
    bool hasSteps;
  };
  // Row i is matched with mComponents[i], so a component added or moved needs the same change
  // here, and may shift the indices used in EveryConstructorRefusesAggregation.
  const Row rows[] = {
      {"amApplicationService", "{17126f3c-8a41-4708-bf0e-cda912ed4dd0}",
       "@" + kVendor + "/appshell/component/dovrane;1", true},
      {"amApplicationBootstrap", "{cf1dffa8-c1e0-44d2-ba7d-aacd8de60b78}",
       "@" + kVendor + "/appshell/windowservice;1", false},
      {"amStubMetaInfo", "{e84901d6-f5c3-4ae3-a427-74d0405d5276}",
       "@" + kVendor + "/metainf/stub;1", true},
      {"amStubMetaInfoEntry", "{1567ab77-bfec-4df0-aa4b-260c77c06477}",
       "@" + kVendor + "/metainf/stub/entry;1", false},
      {"amStubMetaInfoPointer", "{c6c208c4-b72a-4805-b689-3d5582a0dd10}",
       "@" + kVendor + "/metainf/stub/pointer;1", true},
      {"amParcelDirectoryProvider", "{e799e076-2a53-4c87-b908-863f56a10159}",
       "@" + kVendor + "/apps/parcel/directory;1", true},
      {"amParcelManager", "{c0cc0f84-6fad-4e82-9fbb-47116703f2e7}",
       "@" + kVendor + "/apps/parcel-manager;1", true},
      {"amParcelTrackerMetaInfo", "{47241a3b-b84e-4fe6-9053-180dbbd1dff6}",
       "@" + kVendor + "/apps/parctrack/metainf;1", true},
      {"amParcelSummaryMetaInfo", "{5fa5b088-90ac-411f-a730-a507e042a673}",
       "@" + kVendor + "/summarizer/parctrack/metainf;1", true},
      {"amParcelTrackerDataSource", "{b0066153-ae86-4efb-bde1-cf7c7a3d477a}",
       "@mozilla.org/rdf/datasource;1?name=parctrack", false},
      {"amTransferManager", "{bc0550d0-00fa-4d95-b964-5d881379c34d}",
       "@" + kVendor + "/runtime/transfer-manager;1", true},
      {"amTransferProxy", "{d757a98e-8833-4e3b-b45c-6e525c533742}",
       "@" + kVendor + "/runtime/transfer;1", false},
      {"amTransferMetaInfo", "{3f31f7c4-a317-404d-8162-2585b9c8420b}",
       "@" + kVendor + "/runtime/transfer/metainf;1", true},
      {"amTransferPersist", "{f5682266-7ea2-4d6e-88d7-23fcddc57764}",
       "@" + kVendor + "/runtime/transfer-persist;1", false},
  };
  for (std::uint32_t i = 0; i < info->mCount; ++i) {
    const nsModuleComponentInfo& entry = info->mComponents[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(entry.mDescription, rows[i].name);
    EXPECT_EQ(entry.mCID.ToString(), rows[i].cid);
    EXPECT_EQ(entry.mContractID, rows[i].contract);
    EXPECT_NE(entry.mConstructor, nullptr);
    EXPECT_EQ(entry.mRegisterSelfProc != nullptr, rows[i].hasSteps);
    EXPECT_EQ(entry.mUnregisterSelfProc != nullptr, rows[i].hasSteps);
    EXPECT_EQ(entry.mFactoryDestructor, nullptr);
    EXPECT_EQ(entry.mGetInterfacesProc, nullptr);
    EXPECT_EQ(entry.mGetLanguageHelperProc, nullptr);
    EXPECT_EQ(entry.mClassInfoGlobal, nullptr);
    EXPECT_EQ(entry.mFlags, 0u);
  }
  // Entries 0 and 1 build the same class with the same constructor.
  EXPECT_EQ(info->mComponents[0].mConstructor, info->mComponents[1].mConstructor);
}

TEST(ModuleTable, EveryConstructorRefusesAggregation) {
  const nsModuleInfo* info = amAppCoreModuleInfo();
  // Any pointer will do as the outer object: the constructors must refuse it
  // without touching it.
  void* sentinel = nullptr;
  for (std::uint32_t i = 0; i < info->mCount; ++i) {
    const nsModuleComponentInfo& entry = info->mComponents[i];
    SCOPED_TRACE(entry.mDescription);
    // Set again on each pass to a non-null address, so that clearing the result can be told from
    // leaving it alone.
    void* result = &sentinel;
    nsresult rv = entry.mConstructor(reinterpret_cast<nsISupports*>(&sentinel),
                                     NS_GET_IID(nsISupports), &result);
    EXPECT_EQ(rv, NS_ERROR_NO_AGGREGATION);
    // Plain constructors clear the result first; the manager and data-source
    // constructors leave it as the caller had it.
    const bool keepsResult = i == 6 || i == 9 || i == 10;
    if (keepsResult) {
      EXPECT_EQ(result, &sentinel);
    } else {
      EXPECT_EQ(result, nullptr);
    }
  }
}

#define TEST_ICOUNTED_IID \
  { 0x0fd4a8e2, 0x51a4, 0x4a55, { 0x8e, 0x0b, 0x3c, 0x8d, 0x1c, 0x2b, 0x7e, 0x01 } }
// Differs from the ID above in the last byte alone, 0x02 against 0x01, which is enough to make it
// another interface.
#define TEST_IOTHER_IID \
  { 0x0fd4a8e2, 0x51a4, 0x4a55, { 0x8e, 0x0b, 0x3c, 0x8d, 0x1c, 0x2b, 0x7e, 0x02 } }

class ICounted : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(TEST_ICOUNTED_IID)
};
// Counted does not implement this interface, so asking for it makes the query fail.
class IOther : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(TEST_IOTHER_IID)
};

// Instances of Counted now alive. The tests share it and expect it back at 0 when they end.
int gLive = 0;
// What Counted::Init() answers. It is shared, so a test that sets a failure must put NS_OK back.
nsresult gInitResult = NS_OK;

class Counted final : public ICounted {
 public:
  NS_DECL_ISUPPORTS
  Counted() { ++gLive; }
  nsresult Init() { return gInitResult; }

 private:
  // Private, so a test has to end an instance through Release() and cannot delete it directly.
  ~Counted() override { --gLive; }
};
NS_IMPL_ISUPPORTS(Counted, ICounted)

TEST(ModuleConstructors, PlainConstructorDestroysTheInstanceWhenTheQueryFails) {
  // Starts non-null, so the null checked below must have been written by the constructor.
  void* result = reinterpret_cast<void*>(1);
  EXPECT_EQ(amPlainConstructor<Counted>(nullptr, NS_GET_IID(IOther), &result), NS_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  // The caller got no pointer to release, so the constructor must not leave an instance alive.
  EXPECT_EQ(gLive, 0);

  ASSERT_EQ(amPlainConstructor<Counted>(nullptr, NS_GET_IID(ICounted), &result), NS_OK);
  EXPECT_EQ(gLive, 1);
  // Drops the one reference the caller holds, which takes gLive from 1 back to 0.
  static_cast<ICounted*>(result)->Release();
  EXPECT_EQ(gLive, 0);
}

TEST(ModuleConstructors, InitConstructorAnswersTheInitialisationFailure) {
  void* result = reinterpret_cast<void*>(1);
  // The constructor must pass this code on unchanged.
  gInitResult = NS_ERROR_FILE_CORRUPTED;
  EXPECT_EQ(amInitConstructor<Counted>(nullptr, NS_GET_IID(ICounted), &result),
            NS_ERROR_FILE_CORRUPTED);
  EXPECT_EQ(result, reinterpret_cast<void*>(1));  // left as the caller had it
  EXPECT_EQ(gLive, 0);

  // Without this, Init() would fail again in the call below.
  gInitResult = NS_OK;
  ASSERT_EQ(amInitConstructor<Counted>(nullptr, NS_GET_IID(ICounted), &result), NS_OK);
  EXPECT_EQ(gLive, 1);
  static_cast<ICounted*>(result)->Release();
  EXPECT_EQ(gLive, 0);
}

}  // namespace
