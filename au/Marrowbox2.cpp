/*
 * Presents the effect to an Audio Unit host while AUEffectBase does the rendering. Construction
 * creates the global parameters and gives them their defaults, Initialize clears the kernels, and
 * the base obtains its per-channel processors through NewKernel. Parameter names exist twice, as
 * CFString constants here and as text in mb2::kParameters, and are tied together at compile time;
 * ranges and defaults come from that table alone.
 */
#include "Marrowbox2.h"

#include "Marrowbox2Kernel.h"
#include "Engine.h"

// Marrowbox2Entry for Component Manager hosts, Marrowbox2Factory for the rest.
AUDIOCOMPONENT_ENTRY(AUBaseFactory, Marrowbox2)

namespace {
// Constant strings, handed to the host without a retain. CFSTR takes only a
// literal, so each name is written out here and checked against the engine's table.
constexpr bool sameText(const char* a, const char* b) {
  // Runs until both strings have ended, so a shorter one fails on its terminator before anything
  // past it is read: "Top" against "Topaz" stops at index 3, '\0' against 'a'.
  for (; *a != '\0' || *b != '\0'; ++a, ++b)
    if (*a != *b) return false;
  return true;
}
#define MB2_PARAMETER_NAME(constant, index, literal)                  \
  static_assert(sameText(literal, mb2::kParameters[mb2::index].name), \
                #constant " must match the parameter table");         \
  const CFStringRef constant = CFSTR(literal)

MB2_PARAMETER_NAME(kParameterAName, kParamA, "Top");
MB2_PARAMETER_NAME(kParameterBName, kParamB, "Fizz");
MB2_PARAMETER_NAME(kParameterCName, kParamC, "Pick");
MB2_PARAMETER_NAME(kParameterDName, kParamD, "Satan");
MB2_PARAMETER_NAME(kParameterEName, kParamE, "Danger");
MB2_PARAMETER_NAME(kParameterFName, kParamF, "Crtical");
MB2_PARAMETER_NAME(kParameterGName, kParamG, "H Meat");
MB2_PARAMETER_NAME(kParameterHName, kParamH, "L Meat");
MB2_PARAMETER_NAME(kParameterIName, kParamI, "Swing");
MB2_PARAMETER_NAME(kParameterJName, kParamJ, "Bottom");
#undef MB2_PARAMETER_NAME

// Indexed directly by parameter ID, so the order must follow the kParam indices. The assertions
// above tie each constant to its index but do not check its place in this array.
const CFStringRef kParameterNames[mb2::kNumParameters] = {
    kParameterAName, kParameterBName, kParameterCName, kParameterDName, kParameterEName,
    kParameterFName, kParameterGName, kParameterHName, kParameterIName, kParameterJName};
}  // namespace

Marrowbox2::Marrowbox2(ComponentInstance component) : AUEffectBase(component, true) {
  // The order matters: Globals() needs the elements to exist, and SetParameter needs the indexed
  // storage that UseIndexedParameters sizes.
  CreateElements();
  Globals()->UseIndexedParameters(mb2::kNumParameters);
  for (int id = 0; id < mb2::kNumParameters; ++id)
    AUEffectBase::SetParameter(static_cast<AudioUnitParameterID>(id),
                               mb2::kParameters[id].defaultValue);
}

OSStatus Marrowbox2::Version() { return kMarrowbox2Version; }

OSStatus Marrowbox2::Initialize() {
  const OSStatus result = AUEffectBase::Initialize();
  // Kernels exist only once the base has initialized, so the reset that clears and seeds them
  // comes after it, and is skipped on failure.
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
  // IDs are unsigned, so this one comparison keeps both table lookups below in range.
  if (inScope != kAudioUnitScope_Global || inParameterID >= mb2::kNumParameters)
    return kAudioUnitErr_InvalidParameter;

  const CFStringRef name = kParameterNames[inParameterID];
  // The host gets a constant string it does not own; the CFNameRelease flag stays unset so that it
  // will not release it.
  outParameterInfo.cfNameString = name;
  outParameterInfo.flags |= kAudioUnitParameterFlag_HasCFNameString;
  CFStringGetCString(name, outParameterInfo.name, sizeof(outParameterInfo.name),
                     kCFStringEncodingUTF8);
  outParameterInfo.unit = kAudioUnitParameterUnit_Generic;
  const mb2::ParameterInfo& parameter = mb2::kParameters[inParameterID];
  outParameterInfo.minValue = parameter.minimum;
  outParameterInfo.maxValue = parameter.maximum;
  outParameterInfo.defaultValue = parameter.defaultValue;
  return noErr;
}

OSStatus Marrowbox2::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, CFArrayRef*) {
  return kAudioUnitErr_InvalidProperty;
}

// Zero sample periods, in seconds.
Float64 Marrowbox2::GetLatency() { return (1.0 / GetSampleRate()) * 0.0; }
Float64 Marrowbox2::GetTailTime() { return (1.0 / GetSampleRate()) * 0.0; }

// The base takes ownership of the returned kernel and deletes it.
AUKernelBase* Marrowbox2::NewKernel() { return new Marrowbox2Kernel(this); }
