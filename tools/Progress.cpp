/*
 * Draws one terminal line with a bar, a count and the estimated time left. The caller passes
 * absolute progress to update, which returns early when too little time has gone by, and otherwise
 * builds a line that fits the terminal and writes it over the last one. A flag records whether a
 * line is on screen: clear and finish erase only then, and only finish stops later drawing.
 * Nothing here locks, so threads sharing a bar must take turns.
 */
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mb2::cli {
namespace {

constexpr int kMaxBarWidth = 40;
constexpr int kMinBarWidth = 5;
// Redrawing more often than this only costs time on a slow terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Short renders finish before a bar would help; it appears only after this long.
constexpr auto kFirstDrawDelay = std::chrono::milliseconds(300);

}  // namespace

std::string formatDuration(double seconds) {
  // Rounding comes before the split into units, so 3599.6 seconds shows as "1:00:00".
  const auto s = static_cast<long long>(std::max(0.0, std::round(seconds)));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

// A total of zero or less disables the bar, so update never divides by zero.
ProgressBar::ProgressBar(std::ostream& out, bool enabled, std::int64_t total, std::string label,
                         int columns, std::string unit)
    : out_(out),
      enabled_(enabled && total > 0),
      total_(total),
      label_(std::move(label)),
      columns_(columns),
      unit_(std::move(unit)),
      start_(Clock::now()),
      lastDraw_(start_) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(std::int64_t done) {
  if (!enabled_) return;
  const auto now = Clock::now();
  if (now - start_ < kFirstDrawDelay || (drawn_ && now - lastDraw_ < kRedrawInterval)) return;
  lastDraw_ = now;
  drawn_ = true;
  const double fraction =
      std::clamp(static_cast<double>(done) / static_cast<double>(total_), 0.0, 1.0);
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string left = "--:--";
  // Assumes the pace so far holds: 10 s at a fraction of 0.25 means 40 s in all, so 30 s are left.
  if (fraction > 0.0) left = formatDuration(elapsed / fraction - elapsed);
  char count[64];
  if (unit_.empty()) {
    std::snprintf(count, sizeof count, "%3d%%", static_cast<int>(fraction * 100.0));
  } else {
    std::snprintf(count, sizeof count, "%lld/%lld %s", static_cast<long long>(done),
                  static_cast<long long>(total_), unit_.c_str());
  }
  const std::string tail = std::string(count) + "  " + left + " left";
  // The whole line stays one short of the width, so the terminal never wraps it.
  const int room = columns_ - 1 - static_cast<int>(label_.size() + tail.size()) - 4;
  // The 4 columns taken off above are the brackets and spaces around the bar. With 80 columns,
  // "rendering" and a 15-character tail, the room is 51 and the bar gets 40.
  const int width = std::min(kMaxBarWidth, room);
  std::string line = label_;
  if (width >= kMinBarWidth) {
    std::string bar(static_cast<std::size_t>(fraction * width), '#');
    bar.resize(static_cast<std::size_t>(width), '-');
    line += " [" + bar + "] ";
  } else {
    line += ' ';
  }
  line += tail;
  if (columns_ > 1 && static_cast<int>(line.size()) > columns_ - 1)
    line.resize(static_cast<std::size_t>(columns_ - 1));
  // The escape sequence erases to the end of the line, removing what a longer previous line left
  // there.
  out_ << '\r' << line << "\x1b[K" << std::flush;
}

void ProgressBar::clear() {
  if (drawn_) out_ << "\r\x1b[K" << std::flush;
  // Also lets the next update skip the redraw interval.
  drawn_ = false;
}

void ProgressBar::finish() {
  if (drawn_) out_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
  enabled_ = false;
}

}  // namespace mb2::cli
