/*
 * Formats the progress of a run and keeps it on a single terminal line. update passes the counts
 * and the time since its first call to formatProgressLine, then overwrites the line shown before;
 * shownWidth_ records how much erase has to blank out.
 */
#include "general/progress.h"

#include <algorithm>
#include <cmath>

namespace aor::general {

std::string formatDuration(double seconds) {
  // Rounding comes before the choice of units, so 59.6 becomes 60 and reads "1 min 0 s", not "60
  // s".
  const auto whole = static_cast<int64_t>(std::llround(std::max(seconds, 0.0)));
  char text[48];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole % 3600 / 60));
  } else if (whole >= 60) {
    std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(whole));
  }
  return text;
}

std::string formatProgressLine(int64_t done, int64_t total, double elapsedSeconds) {
  // An empty total counts as complete. The percentage is rounded down, so 15999 of 16000 still
  // shows 99%.
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  std::string line = "sketch copies " + std::to_string(done) + "/" + std::to_string(total) + " (" +
                     std::to_string(static_cast<int>(std::floor(100.0 * share))) + "%)";
  if (done > 0 && done < total) {
    // 400 of 16000 copies in 5 s leave 5 * 15600 / 400 = 195 s, shown as "3 min 15 s".
    const double left =
        elapsedSeconds * static_cast<double>(total - done) / static_cast<double>(done);
    line += ", about " + formatDuration(left) + " left";
  }
  return line;
}

ProgressDisplay::ProgressDisplay(std::FILE* stream, bool enabled)
    : stream_(stream), enabled_(enabled) {}

ProgressDisplay::~ProgressDisplay() {
  erase();
}

void ProgressDisplay::update(int64_t done, int64_t total) {
  if (!enabled_) {
    return;
  }
  const Clock::time_point now = Clock::now();
  // The first call skips the interval test, as lastShown_ has no value yet. A call with done >=
  // total skips it too, or the line might stay on screen.
  if (!started_) {
    started_ = true;
    start_ = now;
  } else if (done < total && now - lastShown_ < std::chrono::milliseconds(250)) {
    return;
  }
  if (done >= total) {
    erase();
    return;
  }
  lastShown_ = now;
  const std::string line =
      formatProgressLine(done, total, std::chrono::duration<double>(now - start_).count());
  // Blanks cover the rest of a longer line shown before.
  const std::size_t padding = shownWidth_ > line.size() ? shownWidth_ - line.size() : 0;
  std::fprintf(stream_, "\r%s%*s", line.c_str(), static_cast<int>(padding), "");
  // Without a line feed a buffered stream could hold the text back.
  std::fflush(stream_);
  shownWidth_ = line.size();
}

void ProgressDisplay::erase() {
  if (!enabled_ || shownWidth_ == 0) {
    return;
  }
  std::fprintf(stream_, "\r%*s\r", static_cast<int>(shownWidth_), "");
  std::fflush(stream_);
  shownWidth_ = 0;
}

}  // namespace aor::general
