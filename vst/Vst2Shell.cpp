/*
 * Answers a VST 2.4 host's calls by passing them on to one EffectProcessor, which holds the
 * parameter values, renders the audio in both sample widths and makes and restores the saved
 * chunk. Parameter indices are checked against the table before they reach the core, and text goes
 * back through vstCopyString with the VST length limit for its kind. The class itself keeps just
 * the program name, the canDo answers and the last chunk.
 */
#include "Vst2Shell.h"

#include <string_view>

#include "PluginParameters.h"

namespace {

// VST 2.4 has no bypass parameter: its ids are the table's.
bool isValidParameter(VstInt32 index) noexcept { return mb2::isTableParameter(index); }

}  // namespace

Vst2Shell::Vst2Shell(audioMasterCallback audioMasterIn)
    : AudioEffectX(audioMasterIn, 0, mb2::kNumParameters) {
  canDoSet.insert("plugAsChannelInsert");
  canDoSet.insert("plugAsSend");
  canDoSet.insert("x2in2out");
  setNumInputs(2);
  setNumOutputs(2);
  setUniqueID(vstFourCharCode('m', 'r', 'w', '2'));
  canProcessReplacing(true);
  canDoubleReplacing(true);
  // Makes the host save through getChunk and setChunk instead of storing the parameter values one
  // by one.
  programsAreChunks(true);
  char name[] = "Default";
  setProgramName(name);
}

Vst2Shell::~Vst2Shell() = default;

// VST 2.4 hands its changes over between blocks, so each block has none.
void Vst2Shell::processReplacing(float** inputs, float** outputs,
                                 VstInt32 sampleFrames) MB2_NONBLOCKING {
  processor.process(inputs, outputs, sampleFrames, mb2::kNoChanges);
}

void Vst2Shell::processDoubleReplacing(double** inputs, double** outputs,
                                       VstInt32 sampleFrames) MB2_NONBLOCKING {
  processor.process(inputs, outputs, sampleFrames, mb2::kNoChanges);
}

// The rate is a float in VST 2.4; the core takes it as the float's value.
void Vst2Shell::setSampleRate(float rate) {
  AudioEffectX::setSampleRate(rate);
  processor.setSampleRate(static_cast<double>(getSampleRate()));
}

void Vst2Shell::setParameter(VstInt32 index, float value) {
  if (isValidParameter(index)) processor.storeParameter(index, value);
}

float Vst2Shell::getParameter(VstInt32 index) {
  return isValidParameter(index) ? processor.parameter(index) : 0.0f;
}

void Vst2Shell::setProgramName(char* name) {
  VstInt32 i = 0;
  // Stops at the terminator or after kVstMaxProgNameLen characters. "Default" fills slots 0 to 6
  // and line-ending zero goes to slot 7; older characters behind it stay but are no longer part of
  // the name.
  for (; i < kVstMaxProgNameLen && name[i] != '\0'; ++i)
    programName[i].store(name[i], std::memory_order_relaxed);
  if (i < kVstMaxProgNameLen) programName[i].store('\0', std::memory_order_relaxed);
}

void Vst2Shell::getProgramName(char* name) {
  char copy[kVstMaxProgNameLen + 1];
  // Copied to a plain array first, because vstCopyString takes ordinary characters and not
  // atomics.
  for (VstInt32 i = 0; i <= kVstMaxProgNameLen; ++i)
    copy[i] = programName[i].load(std::memory_order_relaxed);
  vstCopyString(name, copy, kVstMaxProgNameLen);
}

void Vst2Shell::getParameterLabel(VstInt32 index, char* label) {
  if (isValidParameter(index))
    vstCopyString(label, mb2::kParameters[index].label, kVstMaxParamStrLen);
}

void Vst2Shell::getParameterDisplay(VstInt32 index, char* text) {
  mb2::DisplayText shown;
  if (isValidParameter(index) && mb2::displayText(index, processor.parameter(index), shown))
    vstCopyString(text, shown, kVstMaxParamStrLen);
}

void Vst2Shell::getParameterName(VstInt32 index, char* text) {
  if (isValidParameter(index))
    vstCopyString(text, mb2::kParameters[index].name, kVstMaxParamStrLen);
}

VstInt32 Vst2Shell::getChunk(void** data, bool) {
  // Kept in a member because the host receives only a pointer; a local block would be gone on
  // return. The flag is ignored, so a preset and a bank get the same data.
  chunkBlock = processor.saveChunk();
  *data = chunkBlock.data();
  return static_cast<VstInt32>(chunkBlock.size());
}

VstInt32 Vst2Shell::setChunk(void* data, VstInt32 byteSize, bool) {
  // Tested before the cast below, which would turn a negative size into a huge one.
  if (data == nullptr || byteSize <= 0) return 0;
  processor.restoreChunk(data, static_cast<std::size_t>(byteSize));
  return 0;
}

bool Vst2Shell::getEffectName(char* name) {
  vstCopyString(name, "Marrowbox2", kVstMaxEffectNameLen);
  return true;
}

bool Vst2Shell::getVendorString(char* text) {
  vstCopyString(text, "fenwright", kVstMaxVendorStrLen);
  return true;
}

bool Vst2Shell::getProductString(char* text) {
  vstCopyString(text, "fenwright Marrowbox2", kVstMaxProductStrLen);
  return true;
}

VstInt32 Vst2Shell::getVendorVersion() { return 1000; }

VstInt32 Vst2Shell::canDo(char* text) {
  // In VST 2.4, 1 means yes and -1 means no.
  return canDoSet.find(std::string_view(text)) != canDoSet.end() ? 1 : -1;
}

VstPlugCategory Vst2Shell::getPlugCategory() { return kPlugCategEffect; }
