#include "Marrowbox2.h"

#include "Marrowbox2Kernel.h"
#include "engine/Engine.h"

// Marrowbox2Entry for Component Manager hosts, Marrowbox2Factory for the rest.
AUDIOCOMPONENT_ENTRY(AUBaseFactory, Marrowbox2)

namespace {
// Constant strings, handed to the host without a retain.
const CFStringRef kParameterAName = CFSTR("Top");
const CFStringRef kParameterBName = CFSTR("Fizz");
const CFStringRef kParameterCName = CFSTR("Pick");
const CFStringRef kParameterDName = CFSTR("Satan");
const CFStringRef kParameterEName = CFSTR("Danger");
const CFStringRef kParameterFName = CFSTR("Crtical");
const CFStringRef kParameterGName = CFSTR("H Meat");
const CFStringRef kParameterHName = CFSTR("L Meat");
const CFStringRef kParameterIName = CFSTR("Swing");
const CFStringRef kParameterJName = CFSTR("Bottom");

const CFStringRef kParameterNames[mb2::kNumParameters] = {
    kParameterAName, kParameterBName, kParameterCName, kParameterDName, kParameterEName,
    kParameterFName, kParameterGName, kParameterHName, kParameterIName, kParameterJName};

constexpr AudioUnitParameterValue kMinimumValue = 0.0f;
constexpr AudioUnitParameterValue kMaximumValue = 1.0f;
}  // namespace

Marrowbox2::Marrowbox2(ComponentInstance component) : AUEffectBase(component, true) {
  CreateElements();
  Globals()->UseIndexedParameters(mb2::kNumParameters);
  for (int id = 0; id < mb2::kNumParameters; ++id)
    AUEffectBase::SetParameter(static_cast<AudioUnitParameterID>(id), mb2::kDefaultParameterValue);
}

OSStatus Marrowbox2::Version() { return kMarrowbox2Version; }

OSStatus Marrowbox2::Initialize() {
  const OSStatus result = AUEffectBase::Initialize();
  if (result == noErr) Reset(kAudioUnitScope_Global, 0);
  return result;
}

OSStatus Marrowbox2::GetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                     AudioUnitElement inElement, UInt32& outDataSize,
                                     Boolean& outWritable) {
  return AUEffectBase::GetPropertyInfo(inID, inScope, inElement, outDataSize, outWritable);
}

OSStatus Marrowbox2::GetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                 AudioUnitElement inElement, void* outData) {
  return AUEffectBase::GetProperty(inID, inScope, inElement, outData);
}

OSStatus Marrowbox2::GetParameterInfo(AudioUnitScope inScope, AudioUnitParameterID inParameterID,
                                      AudioUnitParameterInfo& outParameterInfo) {
  outParameterInfo.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
  if (inScope != kAudioUnitScope_Global || inParameterID >= mb2::kNumParameters)
    return kAudioUnitErr_InvalidParameter;

  const CFStringRef name = kParameterNames[inParameterID];
  outParameterInfo.cfNameString = name;
  outParameterInfo.flags |= kAudioUnitParameterFlag_HasCFNameString;
  CFStringGetCString(name, outParameterInfo.name, sizeof(outParameterInfo.name),
                     kCFStringEncodingUTF8);
  outParameterInfo.unit = kAudioUnitParameterUnit_Generic;
  outParameterInfo.minValue = kMinimumValue;
  outParameterInfo.maxValue = kMaximumValue;
  outParameterInfo.defaultValue = mb2::kDefaultParameterValue;
  return noErr;
}

OSStatus Marrowbox2::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, CFArrayRef*) {
  return kAudioUnitErr_InvalidProperty;
}

// Zero sample periods, in seconds.
Float64 Marrowbox2::GetLatency() { return (1.0 / GetSampleRate()) * 0.0; }
Float64 Marrowbox2::GetTailTime() { return (1.0 / GetSampleRate()) * 0.0; }

AUKernelBase* Marrowbox2::NewKernel() { return new Marrowbox2Kernel(this); }
