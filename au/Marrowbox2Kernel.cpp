#include "Marrowbox2Kernel.h"

#include "FloatingPointMode.h"
#include "ExtendedPrecision.h"

void Marrowbox2Kernel::Reset() { mb2::resetChannel(channelState); }

void Marrowbox2Kernel::Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
                               UInt32 inNumChannels, bool&) MB2_NONBLOCKING {
  // The host's render may run with flush-to-zero (and, on x86, a shorter x87
  // precision); the output must not depend on it.
  const mb2::KernelFloatingPointMode exactMode;

  const Float64 sampleRate = GetSampleRate();
  mb2::ParameterSet parameters;
  for (int id = 0; id < mb2::kNumParameters; ++id)
    parameters.set(id, GetParameter(static_cast<AudioUnitParameterID>(id)));
  coefficients = mb2::computeBlockCoefficients(sampleRate, parameters);

  // Sample n of this channel is at n * inNumChannels: one interleaved buffer gives
  // each kernel its own offset and the channel count as the stride.
  mb2::processKernelBlock(channelState, coefficients, inSourceP, inDestP, inFramesToProcess,
                          inNumChannels);
}
