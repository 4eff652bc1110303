// The one-channel chain of an Audio Unit kernel. It matches the stereo float path
// except that the sine polynomial and the dither run in the processor's extended
// precision, with every result rounded back to double.
#pragma once

#include <cstdint>

#include "Engine.h"

namespace mb2 {

// Which format "extended precision" is: the x87 unit's 80-bit format on x86, and
// plain double on every other processor. There the two steps are the double
// evaluations of sineSeries and addDither, bit for bit. A software wider format is
// never used: on arm64 long double is double on macOS but a slow 128-bit emulation
// on Linux, and neither matches the x87 bits anyway.
#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool kExtendedIsX87 = true;
using ExtendedFloat = long double;
static_assert(sizeof(long double) > sizeof(double), "x87 extended precision");
#else
inline constexpr bool kExtendedIsX87 = false;
using ExtendedFloat = double;
#endif

double sineSeriesExtended(double x) noexcept;
double addDitherExtended(double y, std::uint32_t state) noexcept;
double processPassExtended(PassState& state, const BlockCoefficients& coefficients,
                           double x) noexcept;
double processPassChainExtended(PassChain& passes, const BlockCoefficients& coefficients,
                                double x) noexcept;

// One channel, samples at multiples of stride; source and destination may be the
// same memory. No separation rule: a kernel never looks at another's generator.
void processKernelBlock(ChannelState& channel, const BlockCoefficients& coefficients,
                        const float* source, float* destination, std::uint32_t frames,
                        std::uint32_t stride) noexcept;

}  // namespace mb2
