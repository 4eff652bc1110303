// Bit-for-bit comparison of engine records, field by field, so that padding bytes
// never count and -0.0 differs from 0.0.
#pragma once

#include <cstring>

#include "Engine.h"

namespace mb2::test {

// Compares the object representation, so T must have no padding of its own. An array argument
// binds as an array, not a pointer, so sizeof spans all its elements. A NaN equals another NaN
// with the same bits, which == would deny.
template <class T>
bool sameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

inline bool sameState(const SlopeHistory& a, const SlopeHistory& b) {
  return sameBits(a.excess, b.excess) && sameBits(a.diff1, b.diff1) && sameBits(a.diff2, b.diff2) &&
         sameBits(a.diff3, b.diff3);
}

inline bool sameState(const ClipState& a, const ClipState& b) {
  return sameBits(a.clipLast, b.clipLast) && a.wasHigh == b.wasHigh && a.wasLow == b.wasLow &&
         sameBits(a.clipHistory, b.clipHistory) && sameState(a.outSlope, b.outSlope);
}

inline bool sameState(const ChannelState& a, const ChannelState& b) {
  // Stops at the first pass that differs. noiseState counts as well, so two channels with equal
  // passes and clip state but different noiseState are unequal.
  for (int p = 0; p < kNumPasses; ++p) {
    const PassState& x = a.passes[p];
    const PassState& y = b.passes[p];
    if (!sameState(x.slope, y.slope) || !sameBits(x.stageLevel, y.stageLevel) ||
        !sameBits(x.stageDelta, y.stageDelta))
      return false;
  }
  return sameState(a.clip, b.clip) && a.noiseState == b.noiseState;
}

inline bool sameState(const StereoEngine& a, const StereoEngine& b) {
  return sameState(a.left, b.left) && sameState(a.right, b.right);
}

// The fields are listed by hand, here and in the overloads above: a field added to a record must
// be added to its comparison too, or differences in it go unseen.
inline bool sameCoefficients(const BlockCoefficients& a, const BlockCoefficients& b) {
  return sameBits(a.overallScale, b.overallScale) && a.clipSpacing == b.clipSpacing &&
         sameBits(a.bandWeight, b.bandWeight) && sameBits(a.passGain, b.passGain) &&
         sameBits(a.outputTrim, b.outputTrim) && sameBits(a.firstStageCoeff, b.firstStageCoeff) &&
         sameBits(a.stageRatio, b.stageRatio);
}

}  // namespace mb2::test
