// One channel of the effect: the same chain as the stereo float path, with the
// sine polynomial and the dither in extended precision (x87 on x86; on every other
// processor, Apple Silicon included, the double evaluation: mb2::kExtendedIsX87),
// and no noise separation rule (a kernel never looks at another kernel's generator).
#pragma once

#include "AUEffectBase.h"
#include "Engine.h"
#include "Nonblocking.h"

class Marrowbox2Kernel : public AUKernelBase {
 public:
  explicit Marrowbox2Kernel(AUEffectBase* inAudioUnit) : AUKernelBase(inAudioUnit) {}
  ~Marrowbox2Kernel() override = default;

  // Clears the channel and seeds its generator from rand().
  void Reset() override;
  // Reads the rate and the ten parameters once, then runs every frame; ioSilence
  // is left as the base set it.
  void Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
               UInt32 inNumChannels, bool& ioSilence) MB2_NONBLOCKING override;

 private:
  mb2::ChannelState channelState;
  mb2::BlockCoefficients coefficients;
};
