// A one-line progress display of the sketch copies, with an estimate of the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace aor::general {

// "sketch copies 400/16000 (2%), about 3 min 15 s left"; the estimate assumes the copies
// still to come take as long as those done so far, and is left out before the first one.
std::string formatProgressLine(int64_t done, int64_t total, double elapsedSeconds);

// "3 h 02 min", "3 min 15 s", "42 s".
std::string formatDuration(double seconds);

// Rewrites one line of `stream` in place (carriage return, no line feed), at most a few
// times a second, and erases it when the copies are complete or the display is destroyed.
// Does nothing when disabled.
class ProgressDisplay {
 public:
  ProgressDisplay(std::FILE* stream, bool enabled);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Copies done out of `total`; the first call starts the clock.
  void update(int64_t done, int64_t total);
  void erase();

 private:
  using Clock = std::chrono::steady_clock;

  std::FILE* stream_;
  bool enabled_;
  bool started_ = false;
  std::size_t shownWidth_ = 0;
  Clock::time_point start_;
  Clock::time_point lastShown_;
};

}  // namespace aor::general
