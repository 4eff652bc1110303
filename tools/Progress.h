// A one-line progress bar with the time left, redrawn in place on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace mb2::cli {

class ProgressBar {
 public:
  // Draws nothing unless `enabled` (stderr is a terminal and --quiet is not given).
  ProgressBar(std::ostream& out, bool enabled, std::int64_t total, std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(std::int64_t done);
  // Clears the line, so the next message starts at the left edge.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& out_;
  bool enabled_;
  bool drawn_ = false;
  std::int64_t total_;
  std::string label_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

// "1:05" for 65 seconds, "1:02:03" past an hour.
std::string formatDuration(double seconds);

}  // namespace mb2::cli
