/*
 * Connects an Audio Unit host's parameter and property calls to the engine's parameter table. The
 * constructor sizes the global parameter storage and fills it with the table's defaults.
 * GetParameterInfo tells the host that values have texts, and the host then gets them through
 * GetPropertyInfo, for the size, and GetProperty, for the conversion. Properties other than the
 * two text conversions go to AUEffectBase. No audio is processed here: NewKernel supplies the
 * object that does it.
 */
#include "AudioUnitShell.h"

#include <cmath>
#include <optional>

#include "Marrowbox2Kernel.h"
#include "PluginParameters.h"

// Marrowbox2Entry for Component Manager hosts, Marrowbox2Factory for the rest.
AUDIOCOMPONENT_ENTRY(AUBaseFactory, Marrowbox2)

namespace {
// Constant strings, handed to the host without a retain. CFSTR takes only a
// literal, so each name is written out here and checked against the engine's table.
constexpr bool sameText(const char* a, const char* b) {
  // Runs until both strings have ended, so a prefix is no match: "Top" against "To" differs at
  // index 2, before either pointer passes its terminator.
  for (; *a != '\0' || *b != '\0'; ++a, ++b)
    if (*a != *b) return false;
  return true;
}
// A name changed only here or only in the table stops the build, so the host can't be shown a text
// the engine doesn't use.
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

// GetParameterInfo indexes this by parameter ID, so the order must be that of the kParam
// constants. The assertions above check each text, not its place here.
const CFStringRef kParameterNames[mb2::kNumParameters] = {
    kParameterAName, kParameterBName, kParameterCName, kParameterDName, kParameterEName,
    kParameterFName, kParameterGName, kParameterHName, kParameterIName, kParameterJName};
}  // namespace

// The true tells the base that the effect can work in place, so a kernel's source and destination
// may be the same buffer.
Marrowbox2::Marrowbox2(ComponentInstance component) : AUEffectBase(component, true) {
  // The order matters: the global element must exist before Globals() is used, and its indexed
  // storage before values are set.
  CreateElements();
  Globals()->UseIndexedParameters(mb2::kNumParameters);
  for (int id = 0; id < mb2::kNumParameters; ++id)
    AUEffectBase::SetParameter(static_cast<AudioUnitParameterID>(id),
                               mb2::kParameters[id].defaultValue);
}

OSStatus Marrowbox2::Version() { return kMarrowbox2Version; }

OSStatus Marrowbox2::Initialize() {
  const OSStatus result = AUEffectBase::Initialize();
  // Reset reaches the kernels, which clear their channels, so it runs only once the base has
  // initialized.
  if (result == noErr) Reset(kAudioUnitScope_Global, 0);
  return result;
}

namespace {

bool isTextProperty(AudioUnitPropertyID id) {
  return id == kAudioUnitProperty_ParameterStringFromValue ||
         id == kAudioUnitProperty_ParameterValueFromString;
}

}  // namespace

// The value texts are the core's, as every format shows them.
OSStatus Marrowbox2::GetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                     AudioUnitElement inElement, UInt32& outDataSize,
                                     Boolean& outWritable) {
  if (isTextProperty(inID)) {
    if (inScope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    outDataSize = inID == kAudioUnitProperty_ParameterStringFromValue
                      ? sizeof(AudioUnitParameterStringFromValue)
                      : sizeof(AudioUnitParameterValueFromString);
    // Not writable even for text to value: the host puts its question into the struct and reads
    // the answer from it, all through GetProperty.
    outWritable = false;
    return noErr;
  }
  return AUEffectBase::GetPropertyInfo(inID, inScope, inElement, outDataSize, outWritable);
}

OSStatus Marrowbox2::GetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                 AudioUnitElement inElement, void* outData) {
  if (!isTextProperty(inID)) return AUEffectBase::GetProperty(inID, inScope, inElement, outData);
  if (inScope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  if (outData == nullptr) return kAudio_ParamError;
  if (inID == kAudioUnitProperty_ParameterStringFromValue) {
    auto& request = *static_cast<AudioUnitParameterStringFromValue*>(outData);
    if (!mb2::isTableParameter(request.inParamID)) return kAudioUnitErr_InvalidParameter;
    // A null inValue asks for the text of the parameter's current value.
    const AudioUnitParameterValue value =
        request.inValue != nullptr ? *request.inValue : GetParameter(request.inParamID);
    mb2::DisplayText text;
    if (!mb2::displayText(request.inParamID, value, text)) return kAudio_ParamError;
    // The new string's one reference passes to the host, which has to release it, unlike the
    // constant names.
    request.outString = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    if (request.outString == nullptr) return kAudio_MemFullError;
    return noErr;
  }
  auto& request = *static_cast<AudioUnitParameterValueFromString*>(outData);
  if (!mb2::isTableParameter(request.inParamID)) return kAudioUnitErr_InvalidParameter;
  // Holds 63 UTF-8 bytes and the terminator. Longer text makes the conversion fail and is refused,
  // not cut short.
  char typed[64] = {};
  if (request.inString == nullptr ||
      !CFStringGetCString(request.inString, typed, sizeof typed, kCFStringEncodingUTF8))
    return kAudio_ParamError;
  const std::optional<float> value = mb2::parseText(request.inParamID, typed);
  if (!value) return kAudio_ParamError;
  request.outValue = *value;
  return noErr;
}

OSStatus Marrowbox2::GetParameterInfo(AudioUnitScope inScope, AudioUnitParameterID inParameterID,
                                      AudioUnitParameterInfo& outParameterInfo) {
  // Assigned, not OR-ed, so whatever the caller left in flags is gone before the later lines add
  // theirs.
  outParameterInfo.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
  if (inScope != kAudioUnitScope_Global || inParameterID >= mb2::kNumParameters)
    return kAudioUnitErr_InvalidParameter;

  const CFStringRef name = kParameterNames[inParameterID];
  outParameterInfo.cfNameString = name;
  outParameterInfo.flags |= kAudioUnitParameterFlag_HasCFNameString;
  // Hosts ask for the core's value texts (ParameterStringFromValue) only when told.
  outParameterInfo.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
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
// The core's endless tail. An Audio Unit gives its tail in seconds, and the SDK
// base counts it down in 32-bit frames, so the longest it can hold stands for it.
Float64 Marrowbox2::GetTailTime() {
  if (!mb2::kTailIsEndless) return 0.0;
  const Float64 rate = GetSampleRate();
  // Rounded down so that the frame count still fits: at 44100 Hz, 97391 s is 4294943100 frames,
  // while 97392 s would exceed 4294967295. A rate of zero gives no tail instead of a division by
  // zero.
  return rate > 0.0 ? std::floor(4294967295.0 / rate) : 0.0;
}

// The base takes ownership of the kernel and deletes it.
AUKernelBase* Marrowbox2::NewKernel() { return new Marrowbox2Kernel(this); }
