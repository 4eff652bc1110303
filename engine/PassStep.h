// One saturating pass, shared by the double and the extended-precision chains.
#pragma once

#include <cmath>

#include "Engine.h"

namespace mb2::detail {

constexpr double kHalfPi = 1.5707963267948966;

// One pass, with the sine polynomial as a parameter so the kernel's extended
// evaluation shares every other step.
template <double (*Sine)(double) noexcept>
inline double runPass(PassState& state, const BlockCoefficients& c, double x) noexcept {
  const double v = x * c.passGain;
  const double b = std::fmin(std::fmax(v, -kHalfPi), kHalfPi);
  const double s = Sine(b);
  const double e = v - s;  // the unbounded v: what the bound and the polynomial shaved off
  const double w = slopeWeight(state.slope, e);
  const double drive = w * s;

  // Fourteen two-state low-pass stages; each stage's band (input minus output)
  // is weighted, and what passes all of them gets bandWeight[14].
  double u = drive;
  double coef = c.firstStageCoeff;
  double sum = 0.0;  // 0.0 + first term: a -0.0 term becomes +0.0, as it must
  for (int j = 0; j < kNumStages; ++j) {
    const double oneMinus = 1.0 - coef;
    state.stageDelta[j] = (u - state.stageLevel[j]) * coef + oneMinus * state.stageDelta[j];
    const double t = (state.stageDelta[j] * coef + state.stageLevel[j]) * oneMinus;
    const double low = u * coef + t;
    state.stageLevel[j] = low * coef + t;
    sum = sum + (u - low) * c.bandWeight[j];
    u = low;
    coef = coef * c.stageRatio;
  }
  return sum + u * c.bandWeight[kNumBands - 1];
}

}  // namespace mb2::detail
