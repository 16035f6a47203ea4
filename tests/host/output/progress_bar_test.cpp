/*
 * Tests the progress bar in two layers: the static Duration and Line, which turn numbers into
 * text, and Update, which decides when such a line is drawn to a stream. Update is handed its time
 * by the caller, so the test sets the pace with made-up times and never sleeps.
 */
#include "host/output/dovraneProgressBar.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(DovraneProgressBar, DurationsReadAsPeopleWriteThem) {
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the minutes get two digits only once there
  // are hours.
  const std::pair<std::uint64_t, const char*> durations[] = {
      {0, "0:00"}, {59, "0:59"}, {75, "1:15"}, {3599, "59:59"}, {3725, "1:02:05"},
  };
  for (const auto& [seconds, text] : durations) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(DovraneProgressBar::Duration(seconds), text);
  }
}

TEST(DovraneProgressBar, TheLineShowsTheShareTheBytesTheRateAndTheTimeLeft) {
  // 50 of 100 MB at 10 MB a second leave 50 MB, hence 5 seconds. The last argument is the width
  // the whole line must fit in.
  const std::string half = DovraneProgressBar::Line("downloading", 50u << 20, 100u << 20,
                                                    10u << 20, 80);
  EXPECT_EQ(half.rfind("downloading [", 0), 0u) << half;
  EXPECT_NE(half.find(" 50% 50.0 MB / 100.0 MB"), std::string::npos) << half;
  EXPECT_NE(half.find("10.0 MB/s"), std::string::npos) << half;
  EXPECT_NE(half.find("0:05 left"), std::string::npos) << half;
  const std::size_t open = half.find('[');
  const std::size_t close = half.find(']');
  const std::string bar = half.substr(open + 1, close - open - 1);
  // The bar's width depends on the text around it, so the expected fill is taken from the bar
  // itself, rounded down if its width is odd.
  EXPECT_EQ(std::count(bar.begin(), bar.end(), '#'), static_cast<long>(bar.size() / 2))
      << "half the bar filled: " << bar;
  EXPECT_LE(half.size(), 80u);

  // Nothing known yet, done, and more done than announced.
  const std::string unknown = DovraneProgressBar::Line("packing", 2048, 0, 0, 80);
  // A total of 0 means the total is not known: the bytes done are shown, but no share and no time
  // left.
  EXPECT_NE(unknown.find("] 2 KB"), std::string::npos) << unknown;
  EXPECT_EQ(unknown.find('%'), std::string::npos) << unknown;
  EXPECT_EQ(unknown.find("left"), std::string::npos) << unknown;
  const std::string done = DovraneProgressBar::Line("checking", 300, 300, 100, 80);
  EXPECT_NE(done.find(" 100% "), std::string::npos) << done;
  EXPECT_EQ(done.find("left"), std::string::npos) << done;
  // More done than the total reads the same as exactly done, so 900 of 300 cannot overfill the
  // bar.
  EXPECT_EQ(DovraneProgressBar::Line("x", 900, 300, 0, 80),
            DovraneProgressBar::Line("x", 300, 300, 0, 80));
}

TEST(DovraneProgressBar, RedrawsInPlaceAtMostTenTimesASecondAndEndsTheLine) {
  std::ostringstream terminal;
  const auto start = DovraneProgressBar::Clock::now();
  {
    DovraneProgressBar bar(terminal);
    bar.Update("downloading", 0, 1000, start);
    bar.Update("downloading", 10, 1000, start + 10ms);   // too soon: not drawn
    bar.Update("downloading", 500, 1000, start + 500ms);  // drawn, with a rate
    bar.Update("downloading", 1000, 1000, start + 510ms); // the end is always drawn
    const std::string drawn = terminal.str();
    // Each drawing begins with one carriage return, so the three are those at 0, 500 and 510 ms.
    // The last comes 10 ms after the one before it and is drawn only because it completes the
    // total.
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\r'), 3) << drawn;
    EXPECT_EQ(drawn.find('\n'), std::string::npos);
    EXPECT_NE(drawn.find("1 KB/s"), std::string::npos) << "500 bytes in half a second: " << drawn;
    bar.Update("checking", 1, 2, start + 600ms);  // a new phase ends the line first
    const std::string ended = terminal.str();
    EXPECT_EQ(std::count(ended.begin(), ended.end(), '\n'), 1);
  }
  // The inner scope has ended the bar by now, while the stream, declared before it, still holds
  // the text. One line end came from the change of phase, the other from the destructor.
  const std::string all = terminal.str();
  EXPECT_EQ(all.back(), '\n') << "the destructor ends the last line";
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
}

}  // namespace
