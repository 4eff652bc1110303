// The plain block processors, the independent check on the engine: the chain's
// arithmetic written out literally, one frame at a time, one channel after the
// other. They share only the parameter and state records with the engine and none
// of its steps or constants, so a fault in a step the fast processors share fails
// the comparison with them.
#pragma once

#include <cstdint>

#include "Engine.h"

namespace mb2::reference {

// How the Audio Unit kernel's sine polynomial and dither are evaluated: in the x87
// unit's extended precision (only where there is one; elsewhere this is kDouble),
// or in plain double arithmetic.
enum class KernelPrecision { kExtended, kDouble };

BlockCoefficients computeBlockCoefficients(double sampleRate, const ParameterSet& params) noexcept;

void processFloatBlock(StereoEngine& engine, double sampleRate, const float* const* inputs,
                       float* const* outputs, std::int32_t sampleFrames) noexcept;
void processDoubleBlock(StereoEngine& engine, double sampleRate, const double* const* inputs,
                        double* const* outputs, std::int32_t sampleFrames) noexcept;

// One Audio Unit kernel call: coefficients from the rate and parameters, then the
// one-channel chain over samples at multiples of stride.
void processChannelBlock(ChannelState& channel, double sampleRate, const ParameterSet& params,
                         const float* source, float* destination, std::uint32_t frames,
                         std::uint32_t stride,
                         KernelPrecision precision = KernelPrecision::kExtended) noexcept;

// The output stage on one sample, for the tests of the fast processors' body.
double processOutputStage(ClipState& clip, const BlockCoefficients& coefficients,
                          double x) noexcept;

// A kernel reset: everything cleared, the generator seeded from rand().
void resetChannel(ChannelState& channel) noexcept;

}  // namespace mb2::reference
