// The dither of the fast processors: addDither and addDitherExtended with the
// float's exponent read from the bits of the double and the power of two built from
// bits, in place of frexp and pow, two library calls per sample. The same values:
// a test pins them against the library-call versions over every float exponent.
#pragma once

#include <cstdint>
#include <cstring>

#include "ChainConstants.h"

namespace mb2::fast {

// frexp's exponent of the float the sample becomes: 0 for zero, infinity and NaN.
inline int floatExponent(double y) noexcept {
  const double d = static_cast<double>(static_cast<float>(y));  // a float is always a normal double
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  return biased == 0 || biased == 0x7ff ? 0 : biased - 1022;
}

// 2^e for the exponents the dither uses (-86..190), exactly as pow(2.0, e) gives it.
inline double powerOfTwo(int e) noexcept {
  const std::uint64_t bits = static_cast<std::uint64_t>(e + 1023) << 52;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// addDither.
inline double addDitherBits(double y, std::uint32_t state) noexcept {
  const int exponent = floatExponent(y);
  const double t = (static_cast<double>(state) - kDitherCentre) * kDitherScale;
  const double d = powerOfTwo(exponent + kDitherExponentOffset) * t;
  return y + d;
}

// The Audio Unit kernel's dither (addDitherExtended): in x87 extended precision on
// x86, and where there is no wider format than double, the double dither.
inline double addDitherExtendedBits(double y, std::uint32_t state) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  const int exponent = floatExponent(y);
  const double t = static_cast<double>(state) - kDitherCentre;
  const long double d = static_cast<long double>(t) * kDitherScaleExtended *
                        static_cast<long double>(powerOfTwo(exponent + kDitherExponentOffset));
  return static_cast<double>(static_cast<long double>(y) + d);
#else
  return addDitherBits(y, state);
#endif
}

}  // namespace mb2::fast
