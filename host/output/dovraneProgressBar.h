#ifndef DOVRANE_PROGRESS_BAR_H
#define DOVRANE_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

// A one-line progress bar for a terminal: a label, the bar, the share done,
// the bytes done and in all (sizes as DovraneSizeText shows them), the rate
// and the time left, redrawn in place at most ten times a second. Write it
// to a terminal only; one thread.
class DovraneProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DovraneProgressBar(std::ostream& terminal, int width = 80);
  ~DovraneProgressBar();  // ends a line still drawn

  // `done` of `total` bytes (total 0: not known yet) under `label`. A new
  // label starts the rate afresh. `now` is for tests; callers leave it.
  void Update(const std::string& label, std::uint64_t done, std::uint64_t total,
              Clock::time_point now = Clock::now());
  // Draws the last state once more and ends the line.
  void Finish();

  // The line for a state, without the carriage return (what Update draws).
  static std::string Line(const std::string& label, std::uint64_t done, std::uint64_t total,
                          double bytesPerSecond, int width);
  // 75 -> "1:15", 3725 -> "1:02:05".
  static std::string Duration(std::uint64_t seconds);

 private:
  void Draw(Clock::time_point now);

  std::ostream& mTerminal;
  int mWidth;                        // columns to fill at most
  std::string mLabel;                // what the bar is about
  std::uint64_t mDone = 0;           // bytes done
  std::uint64_t mTotal = 0;          // bytes in all; 0 while not known
  double mRate = 0;                  // bytes per second, smoothed
  std::uint64_t mRateBytes = 0;      // bytes done at the last rate sample
  Clock::time_point mRateTime{};     // when that sample was taken
  Clock::time_point mDrawnAt{};      // when the line was last drawn
  bool mDrawn = false;               // a line is on the terminal, not ended
};

#endif
