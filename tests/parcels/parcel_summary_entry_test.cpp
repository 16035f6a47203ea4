/*
 * Checks that a summary entry keeps its nine texts and its URI apart, by running one table of
 * getter and setter pairs through three passes: read all while empty, set all, read all back.
 */
#include <gtest/gtest.h>

#include <string>

#include "appcore/parcels/amParcelSummaryEntry.h"
#include "platform/xpcom/nsCOMPtr.h"

namespace {

using Getter = nsresult (amIParcelSummaryEntry::*)(nsAString&);
using Setter = nsresult (amIParcelSummaryEntry::*)(const nsAString&);

struct Text {
  const char* mName;
  Getter mGet;
  Setter mSet;
};

// The test walks this table, so a new text attribute is covered once it has a row here.
const Text kTexts[] = {
    {"ActivityDay", &amIParcelSummaryEntry::GetActivityDay, &amIParcelSummaryEntry::SetActivityDay},
    {"ActivityTime", &amIParcelSummaryEntry::GetActivityTime,
     &amIParcelSummaryEntry::SetActivityTime},
    {"ActivitySummary", &amIParcelSummaryEntry::GetActivitySummary,
     &amIParcelSummaryEntry::SetActivitySummary},
    {"ContentSummary", &amIParcelSummaryEntry::GetContentSummary,
     &amIParcelSummaryEntry::SetContentSummary},
    {"ProgressSummary", &amIParcelSummaryEntry::GetProgressSummary,
     &amIParcelSummaryEntry::SetProgressSummary},
    {"ExpirySummary", &amIParcelSummaryEntry::GetExpirySummary,
     &amIParcelSummaryEntry::SetExpirySummary},
    {"Created", &amIParcelSummaryEntry::GetCreated, &amIParcelSummaryEntry::SetCreated},
    {"Expires", &amIParcelSummaryEntry::GetExpires, &amIParcelSummaryEntry::SetExpires},
    {"ExpiresShort", &amIParcelSummaryEntry::GetExpiresShort,
     &amIParcelSummaryEntry::SetExpiresShort},
};

TEST(ParcelSummaryEntry, EachTextIsItsOwnAttribute) {
  nsCOMPtr<amIParcelSummaryEntry> entry = new amParcelSummaryEntry();
  for (const Text& text : kTexts) {
    // Starts non-empty, so a getter that leaves its argument alone is noticed.
    nsString read = u"not cleared";
    ASSERT_EQ((entry.get()->*text.mGet)(read), NS_OK);
    EXPECT_TRUE(read.empty()) << text.mName;
  }
  // Each attribute gets a text of its own; reading any other back would show.
  for (const Text& text : kTexts) {
    // Setting must be finished before the reading loop starts: if two attributes shared a field,
    // the later text would win and the earlier name would read back wrong. Setting and reading in
    // one loop would hide that. The leading letter is outside ASCII, so a narrowing conversion
    // would show as well.
    ASSERT_EQ((entry.get()->*text.mSet)(u"\u00c5 " + NS_ConvertASCIItoUTF16(text.mName)), NS_OK);
  }
  for (const Text& text : kTexts) {
    SCOPED_TRACE(text.mName);
    nsString read;
    ASSERT_EQ((entry.get()->*text.mGet)(read), NS_OK);
    EXPECT_EQ(read, u"\u00c5 " + NS_ConvertASCIItoUTF16(text.mName));
  }
  ASSERT_EQ(entry->SetURI("file:///p/x.stub"), NS_OK);
  nsCString uri;
  entry->GetURI(uri);
  EXPECT_EQ(uri, "file:///p/x.stub");
}

}  // namespace
