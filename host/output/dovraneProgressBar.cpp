/*
 * Draws byte progress as a single terminal line that is rewritten in place. Update stores the
 * latest state, takes a rate sample when enough time has passed and decides whether a redraw is
 * due; Draw then writes what Line builds from that state. Finish ends the line and forgets the
 * label, so the next Update with a label starts a new line and a new rate.
 */
#include "host/output/dovraneProgressBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "host/output/dovraneSizes.h"

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr auto kRateSample = std::chrono::milliseconds(250);

}  // namespace

DovraneProgressBar::DovraneProgressBar(std::ostream& terminal, int width)
    : mTerminal(terminal), mWidth(std::max(width, 40)) {}

DovraneProgressBar::~DovraneProgressBar() {
  if (mDrawn) mTerminal << "\n" << std::flush;
}

std::string DovraneProgressBar::Duration(std::uint64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

std::string DovraneProgressBar::Line(const std::string& label, std::uint64_t done,
                                     std::uint64_t total, double bytesPerSecond, int width) {
  std::string tail;
  if (total > 0) {
    // Capped because `done` may pass `total`; the share then stays at 100%.
    const std::uint64_t shown = std::min(done, total);
    const int percent = static_cast<int>(static_cast<double>(shown) * 100.0 /
                                         static_cast<double>(total));
    tail = " " + std::to_string(percent) + "% " + DovraneSizeText(shown) + " / " +
           DovraneSizeText(total);
  } else {
    tail = " " + DovraneSizeText(done);
  }
  if (bytesPerSecond > 0) {
    tail += "  " + DovraneSizeText(static_cast<std::uint64_t>(bytesPerSecond)) + "/s";
    // Keeps the unsigned subtraction below from wrapping, and leaves the time out while the total
    // is unknown. 2500 bytes left at 1000 a second are 2.5 seconds, rounded up to "0:03".
    if (total > done) {
      const double left = static_cast<double>(total - done) / bytesPerSecond;
      tail += "  " + Duration(static_cast<std::uint64_t>(std::ceil(left))) + " left";
    }
  }
  // The bar takes what the label and the numbers leave, within reason.
  const int room = width - static_cast<int>(label.size() + tail.size()) - 3;
  // The 3 taken off above are the space and the two brackets. The lower bound also keeps a
  // negative room from becoming a huge string size.
  const int barWidth = std::clamp(room, 10, 40);
  std::string bar(static_cast<std::size_t>(barWidth), ' ');
  if (total > 0) {
    const auto filled = static_cast<std::size_t>(static_cast<double>(std::min(done, total)) *
                                                 barWidth / static_cast<double>(total));
    std::fill_n(bar.begin(), filled, '#');
  }
  return label + " [" + bar + "]" + tail;
}

void DovraneProgressBar::Update(const std::string& label, std::uint64_t done,
                                std::uint64_t total, Clock::time_point now) {
  if (label != mLabel) {
    // Must come before the new label is stored, since Finish clears mLabel.
    if (mDrawn) Finish();
    mLabel = label;
    mRate = 0;
    mRateBytes = done;
    mRateTime = now;
  } else if (now - mRateTime >= kRateSample && done >= mRateBytes) {
    // At least a quarter of a second here, so the division is sound. A rate of 1000 and a sample
    // of 2000 give 1300.
    const double seconds = std::chrono::duration<double>(now - mRateTime).count();
    const double sample = static_cast<double>(done - mRateBytes) / seconds;
    // Smoothed, so the time left does not jump about.
    mRate = mRate <= 0 ? sample : 0.7 * mRate + 0.3 * sample;
    mRateBytes = done;
    mRateTime = now;
  }
  mDone = done;
  mTotal = total;
  const bool complete = total > 0 && done >= total;
  // The first and the completed state skip the wait, so a short job still shows its end.
  if (!mDrawn || complete || now - mDrawnAt >= kRedraw) Draw(now);
}

void DovraneProgressBar::Draw(Clock::time_point now) {
  // The escape sequence clears to the end of the line, or a shorter text would leave the tail of a
  // longer one behind.
  mTerminal << "\r" << Line(mLabel, mDone, mTotal, mRate, mWidth) << "\x1b[K" << std::flush;
  mDrawn = true;
  mDrawnAt = now;
}

void DovraneProgressBar::Finish() {
  // After one Finish both are unset, so a second call prints nothing.
  if (mLabel.empty() && !mDrawn) return;
  if (!mDrawn) Draw(Clock::now());
  mTerminal << "\n" << std::flush;
  mDrawn = false;
  mLabel.clear();
}
