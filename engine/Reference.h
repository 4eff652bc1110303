// The plain block processors, kept as the reference the fast paths are checked
// against: one frame at a time, one channel after the other, every operation in
// the order the maths reads. Same state records, same results, bit for bit.
#pragma once

#include <cstdint>

#include "Engine.h"

namespace mb2::reference {

void processFloatBlock(StereoEngine& engine, double sampleRate, const float* const* inputs,
                       float* const* outputs, std::int32_t sampleFrames) noexcept;
void processDoubleBlock(StereoEngine& engine, double sampleRate, const double* const* inputs,
                        double* const* outputs, std::int32_t sampleFrames) noexcept;
void processChannelBlockExtended(ChannelState& channel, const BlockCoefficients& coefficients,
                                 const float* source, float* destination, std::uint32_t frames,
                                 std::uint32_t stride) noexcept;

}  // namespace mb2::reference
