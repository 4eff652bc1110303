/*
 * Runs one channel's chain with the sine and dither in extended precision where x86 offers it, and
 * through the double functions elsewhere. The passes share their template with the stereo engine,
 * and whole blocks go to the processor that fast::activeFunctions supplies.
 */
#include "ExtendedPrecision.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ChainConstants.h"
#include "FastPath.h"

namespace mb2::detail {
#include "ChainSteps.h"
}  // namespace mb2::detail

namespace mb2 {

#if defined(__x86_64__) || defined(__i386__)

// Square, powers and terms in extended precision; the running sum is rounded to
// extended after each addition and then to double before the next term.
double sineSeriesExtended(double x) noexcept {
  const ExtendedFloat xe = x;
  const ExtendedFloat x2 = xe * xe;
  ExtendedFloat p = x2 * xe;
  // A double on purpose: keeping the sum in extended precision would skip the rounding between
  // terms and change the low bits.
  double s = x;
  for (int k = 0; k < 10; ++k) {
    // p already holds the cube for the first term; each later term raises the power by two, up to
    // 21 at k = 9.
    if (k > 0) p = p * x2;
    const ExtendedFloat term = p * static_cast<ExtendedFloat>(kSineCoefficients[k]);
    const ExtendedFloat sum =
        (k % 2 == 0) ? static_cast<ExtendedFloat>(s) - term : static_cast<ExtendedFloat>(s) + term;
    s = static_cast<double>(sum);
  }
  return s;
}

double addDitherExtended(double y, std::uint32_t state) noexcept {
  int exponent = 0;
  std::frexp(static_cast<double>(static_cast<float>(y)), &exponent);
  // Unlike addDither, the scale is left out here and multiplied in extended precision below, so
  // the noise is rounded to double only once, together with the sample.
  const double t = static_cast<double>(state) - kDitherCentre;
  const ExtendedFloat d =
      static_cast<ExtendedFloat>(t) * kDitherScaleExtended *
      static_cast<ExtendedFloat>(std::pow(2.0, exponent + kDitherExponentOffset));
  return static_cast<double>(static_cast<ExtendedFloat>(y) + d);
}
#else
// No wider format here: the double evaluations.
double sineSeriesExtended(double x) noexcept { return sineSeries(x); }
double addDitherExtended(double y, std::uint32_t state) noexcept { return addDither(y, state); }
#endif

double processPassExtended(PassState& state, const BlockCoefficients& c, double x) noexcept {
  return detail::processPass<sineSeriesExtended>(state, c, x);
}

double processPassChainExtended(PassChain& passes, const BlockCoefficients& c, double x) noexcept {
  for (auto& pass : passes) x = processPassExtended(pass, c, x);
  return x;
}

// The caller computes the coefficients beforehand, unlike in the stereo block functions, and must
// refresh them itself after a change of rate or parameters.
void processKernelBlock(ChannelState& ch, const BlockCoefficients& c, const float* source,
                        float* destination, std::uint32_t frames, std::uint32_t stride) noexcept {
  if (frames == 0) return;
  fast::activeFunctions().kernelBlock(ch, c, source, destination, frames, stride);
}

}  // namespace mb2
