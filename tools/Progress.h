// A one-line progress bar with the time left, redrawn in place on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace mb2::cli {

class ProgressBar {
 public:
  // Draws nothing unless `enabled` (stderr is a terminal and --quiet is not given). The line
  // fits in `columns`; with a `unit` ("files") it shows "done/total unit" in place of a percentage.
  ProgressBar(std::ostream& out, bool enabled, std::int64_t total, std::string label,
              int columns = 80, std::string unit = {});
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(std::int64_t done);
  // Clears the line for a message; the next update draws the bar again.
  void clear();
  // Clears the line, so the next message starts at the left edge.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& out_;
  bool enabled_;
  bool drawn_ = false;
  std::int64_t total_;
  std::string label_;
  int columns_;
  std::string unit_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

// "1:05" for 65 seconds, "1:02:03" past an hour.
std::string formatDuration(double seconds);

}  // namespace mb2::cli
