// Small helpers shared by the fuzz targets.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace mb2::fuzz {

// Any 32-bit pattern, NaNs, infinities and denormals included.
inline float anyFloat(FuzzedDataProvider& in) {
  return std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
}
inline double anyDouble(FuzzedDataProvider& in) {
  return std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
}

// A sample rate: mostly one a host would use, sometimes any bit pattern.
inline double anySampleRate(FuzzedDataProvider& in) {
  constexpr double kRates[] = {8000.0,   11025.0,  22050.0,  44100.0,   48000.0, 96000.0,
                               192000.0, 384000.0, 768000.0, 1234.5678, 0.0,     -44100.0};
  return in.ConsumeBool() ? in.PickValueInArray(kRates) : anyDouble(in);
}

// An invariant broke: stop here so libFuzzer keeps the input.
#define MB2_FUZZ_CHECK(condition)       \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

}  // namespace mb2::fuzz
