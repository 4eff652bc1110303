// The slope weighting and the output stage, inline so the fast block processors
// run the very same operations as the plain ones without a call per sample.
#pragma once

#include <cmath>

#include "Engine.h"

namespace mb2::detail {

constexpr double kClipInputBound = 4.0;
constexpr double kClipThreshold = 0.9549925859;
constexpr double kFollowWeight = 0.2609148;
constexpr double kFollowOffset = 0.7058208;
constexpr double kReleaseWeight = 0.7390851;
constexpr double kReleaseOffset = 0.2491717;

// Differences are previous minus current. The factor rises with |d2| and with the
// change of d3, and falls with |d3|; a constant or a straight ramp gives 1.
inline double weighSlope(SlopeHistory& h, double value) noexcept {
  const double d1 = h.excess - value;
  h.excess = value;
  const double d2 = h.diff1 - d1;
  h.diff1 = d1;
  const double d3 = h.diff2 - d2;
  h.diff2 = d2;
  const double old = h.diff3;
  h.diff3 = d3;
  return ((std::fabs(d2) * 0.0618 + 1.0) - std::fabs(d3) * 0.05982) + std::fabs(old - d3) * 0.0206;
}

inline double runOutputStage(ClipState& clip, const BlockCoefficients& c, double x) noexcept {
  const bool trim = c.outputTrim < 1.0;
  if (trim) x = x * c.outputTrim;
  double b = x > kClipInputBound ? kClipInputBound : x < -kClipInputBound ? -kClipInputBound : x;

  if (clip.wasHigh) {
    if (b < clip.clipLast)
      clip.clipLast = b * kFollowWeight + kFollowOffset;
    else
      clip.clipLast = clip.clipLast * kReleaseWeight + kReleaseOffset;
  }
  clip.wasHigh = false;
  if (b > kClipThreshold) {
    clip.wasHigh = true;
    b = clip.clipLast * kFollowWeight + kFollowOffset;
  }

  if (clip.wasLow) {
    if (b > clip.clipLast)
      clip.clipLast = b * kFollowWeight - kFollowOffset;
    else
      clip.clipLast = clip.clipLast * kReleaseWeight - kReleaseOffset;
  }
  clip.wasLow = false;
  if (b < -kClipThreshold) {
    clip.wasLow = true;
    b = clip.clipLast * kFollowWeight - kFollowOffset;
  }

  // The newest value enters at clipSpacing and is emitted clipSpacing samples later.
  const int spacing = c.clipSpacing;
  clip.clipHistory[spacing] = b;
  const double clipOut = clip.clipLast;
  for (int i = 0; i < spacing; ++i) clip.clipHistory[i] = clip.clipHistory[i + 1];
  clip.clipLast = clip.clipHistory[0];

  double y = clipOut * weighSlope(clip.outSlope, x - clipOut);
  if (trim) y = y * c.outputTrim;
  return y;
}

}  // namespace mb2::detail
