#include "Reference.h"

#include <cmath>
#include <cstddef>

#include "ExtendedPrecision.h"

namespace mb2::reference {

namespace {
// Guard, passes and output stage of one channel for one sample, recovering from a
// non-finite result so that one bad sample cannot silence the instance for good.
inline double runChain(ChannelState& ch, const BlockCoefficients& c, double x,
                       double limit) noexcept {
  x = denormalGuard(sanitizeInput(x), ch.noiseState);
  x = processPassChain(ch.passes, c, x);
  double y = processOutputStage(ch.clip, c, x);
  if (!fitsOutput(y, limit)) {
    clearFilterState(ch);
    y = 0.0;
  }
  return y;
}
}  // namespace

void processFloatBlock(StereoEngine& engine, double sampleRate, const float* const* inputs,
                       float* const* outputs, std::int32_t sampleFrames) noexcept {
  engine.coefficients = computeBlockCoefficients(sampleRate, engine.params);
  if (sampleFrames <= 0) return;
  const BlockCoefficients& c = engine.coefficients;
  ChannelState& L = engine.left;
  ChannelState& R = engine.right;
  for (std::int32_t n = 0; n < sampleFrames; ++n) {
    const double xL = inputs[0][n];
    const double xR = inputs[1][n];
    double yL = runChain(L, c, xL, kFloatOutputLimit);
    double yR = runChain(R, c, xR, kFloatOutputLimit);
    advanceNoise(L.noiseState);
    yL = addDither(yL, L.noiseState);
    advanceNoise(R.noiseState);
    separateNoise(R.noiseState, L.noiseState);
    yR = addDither(yR, R.noiseState);
    outputs[0][n] = static_cast<float>(yL);
    outputs[1][n] = static_cast<float>(yR);
  }
}

void processDoubleBlock(StereoEngine& engine, double sampleRate, const double* const* inputs,
                        double* const* outputs, std::int32_t sampleFrames) noexcept {
  engine.coefficients = computeBlockCoefficients(sampleRate, engine.params);
  if (sampleFrames <= 0) return;
  const BlockCoefficients& c = engine.coefficients;
  ChannelState& L = engine.left;
  ChannelState& R = engine.right;
  for (std::int32_t n = 0; n < sampleFrames; ++n) {
    const double xL = inputs[0][n];
    const double xR = inputs[1][n];
    const double yL = runChain(L, c, xL, kDoubleOutputLimit);
    const double yR = runChain(R, c, xR, kDoubleOutputLimit);
    advanceNoise(L.noiseState);
    advanceNoise(R.noiseState);
    separateNoise(R.noiseState, L.noiseState);
    outputs[0][n] = yL;
    outputs[1][n] = yR;
  }
}

void processChannelBlockExtended(ChannelState& ch, const BlockCoefficients& c, const float* source,
                                 float* destination, std::uint32_t frames,
                                 std::uint32_t stride) noexcept {
  for (std::uint32_t n = 0; n < frames; ++n) {
    const std::size_t at = static_cast<std::size_t>(n) * stride;
    double x = denormalGuard(sanitizeInput(static_cast<double>(source[at])), ch.noiseState);
    x = processPassChainExtended(ch.passes, c, x);
    double y = processOutputStage(ch.clip, c, x);
    if (!fitsOutput(y, kFloatOutputLimit)) {
      clearFilterState(ch);
      y = 0.0;
    }
    advanceNoise(ch.noiseState);
    y = addDitherExtended(y, ch.noiseState);
    destination[at] = static_cast<float>(y);
  }
}

}  // namespace mb2::reference
