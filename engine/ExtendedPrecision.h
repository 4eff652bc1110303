// The one-channel chain of an Audio Unit kernel. It matches the stereo float path
// except that the sine polynomial and the dither run in the processor's extended
// precision (80-bit x87 on x86), with every result rounded back to double.
#pragma once

#include <cstdint>

#include "Engine.h"

namespace mb2 {

double sineSeriesExtended(double x) noexcept;
double addDitherExtended(double y, std::uint32_t state) noexcept;
double processPassExtended(PassState& state, const BlockCoefficients& coefficients, double x) noexcept;
double processPassChainExtended(PassChain& passes, const BlockCoefficients& coefficients,
                                double x) noexcept;

// One channel, samples at multiples of stride; source and destination may be the
// same memory. No separation rule: a kernel never looks at another's generator.
void processChannelBlockExtended(ChannelState& channel, const BlockCoefficients& coefficients,
                                 const float* source, float* destination, std::uint32_t frames,
                                 std::uint32_t stride) noexcept;

}  // namespace mb2
