// The Audio Unit face of the effect: ten global parameters described to the host
// with the plug-in core's ranges, text and tail, and one Marrowbox2Kernel per
// output channel. Formats, buffers, rendering, bypass, parameter storage (values
// stored as given, the core's storedValue rule) and the saved state's dictionary
// are the effect base's. The class keeps the name the exported entry points are
// made from (Marrowbox2Entry, Marrowbox2Factory).
#pragma once

#include "AUEffectBase.h"

class Marrowbox2 : public AUEffectBase {
 public:
  explicit Marrowbox2(ComponentInstance component);
  ~Marrowbox2() override = default;

  OSStatus Version() override;
  OSStatus Initialize() override;
  OSStatus GetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                           AudioUnitElement inElement, UInt32& outDataSize,
                           Boolean& outWritable) override;
  OSStatus GetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope, AudioUnitElement inElement,
                       void* outData) override;
  OSStatus GetParameterInfo(AudioUnitScope inScope, AudioUnitParameterID inParameterID,
                            AudioUnitParameterInfo& outParameterInfo) override;
  OSStatus GetParameterValueStrings(AudioUnitScope inScope, AudioUnitParameterID inParameterID,
                                    CFArrayRef* outStrings) override;

  Float64 GetLatency() override;
  Float64 GetTailTime() override;
  bool SupportsTail() override { return true; }
  AUKernelBase* NewKernel() override;
};

static constexpr OSStatus kMarrowbox2Version = 0x00010000;  // 1.0.0
