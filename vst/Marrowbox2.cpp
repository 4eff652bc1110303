/*
 * Maps the host's VST 2.4 calls onto one engine. Audio calls run a block through it under a
 * floating-point mode guard, while parameter and chunk calls read or write the same engine.params.
 * Index checks come before the parameter table or the engine is touched, so a bad index from the
 * host changes nothing. The program name lives apart from the engine, in atomic characters.
 */
#include "Marrowbox2.h"

#include <string_view>

#include "FloatingPointMode.h"

namespace {

// Indexes count as unsigned, so a negative one is out of range too.
bool isValidParameter(VstInt32 index) noexcept {
  // For example, -1 becomes 4294967295 and fails the comparison.
  return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(mb2::kNumParameters);
}

}  // namespace

Marrowbox2::Marrowbox2(audioMasterCallback audioMasterIn)
    : AudioEffectX(audioMasterIn, 0, mb2::kNumParameters) {
  canDoSet.insert("plugAsChannelInsert");
  canDoSet.insert("plugAsSend");
  canDoSet.insert("x2in2out");
  setNumInputs(2);
  setNumOutputs(2);
  setUniqueID(vstFourCharCode('m', 'r', 'w', '2'));
  canProcessReplacing(true);
  canDoubleReplacing(true);
  programsAreChunks(true);
  // A writable array, because setProgramName takes a plain char*.
  char name[] = "Default";
  setProgramName(name);
}

Marrowbox2::~Marrowbox2() = default;

void Marrowbox2::processReplacing(float** inputs, float** outputs,
                                  VstInt32 sampleFrames) MB2_NONBLOCKING {
  // A named local, so the mode lasts until the block is done.
  const mb2::StereoFloatingPointMode mode;
  mb2::processFloatBlock(engine, static_cast<double>(getSampleRate()), inputs, outputs,
                         sampleFrames);
}

void Marrowbox2::processDoubleReplacing(double** inputs, double** outputs,
                                        VstInt32 sampleFrames) MB2_NONBLOCKING {
  const mb2::StereoFloatingPointMode mode;
  mb2::processDoubleBlock(engine, static_cast<double>(getSampleRate()), inputs, outputs,
                          sampleFrames);
}

void Marrowbox2::setParameter(VstInt32 index, float value) {
  if (isValidParameter(index)) engine.params.set(index, value);
}

float Marrowbox2::getParameter(VstInt32 index) {
  return isValidParameter(index) ? engine.params.get(index) : 0.0f;
}

void Marrowbox2::setProgramName(char* name) {
  VstInt32 i = 0;
  // Copies at most kVstMaxProgNameLen characters, which leaves the final slot at its initial zero.
  for (; i < kVstMaxProgNameLen && name[i] != '\0'; ++i)
    programName[i].store(name[i], std::memory_order_relaxed);
  // Characters of a longer, older name may remain behind this terminator.
  if (i < kVstMaxProgNameLen) programName[i].store('\0', std::memory_order_relaxed);
}

// Copies slot by slot before handing the text over. A name set meanwhile can come out as a mix of
// old and new characters, but it is still terminated.
void Marrowbox2::getProgramName(char* name) {
  char copy[kVstMaxProgNameLen + 1];
  for (VstInt32 i = 0; i <= kVstMaxProgNameLen; ++i)
    copy[i] = programName[i].load(std::memory_order_relaxed);
  vstCopyString(name, copy, kVstMaxProgNameLen);
}

void Marrowbox2::getParameterLabel(VstInt32 index, char* label) {
  if (isValidParameter(index))
    vstCopyString(label, mb2::kParameters[index].label, kVstMaxParamStrLen);
}

void Marrowbox2::getParameterDisplay(VstInt32 index, char* text) {
  if (isValidParameter(index)) float2string(engine.params.get(index), text, kVstMaxParamStrLen);
}

void Marrowbox2::getParameterName(VstInt32 index, char* text) {
  if (isValidParameter(index))
    vstCopyString(text, mb2::kParameters[index].name, kVstMaxParamStrLen);
}

VstInt32 Marrowbox2::getChunk(void** data, bool) {
  // Kept in a member because the host reads through the pointer after this call has returned.
  chunkBlock = mb2::encodeChunk(engine.params);
  *data = chunkBlock.data();
  return static_cast<VstInt32>(chunkBlock.size());
}

VstInt32 Marrowbox2::setChunk(void* data, VstInt32 byteSize, bool) {
  // Tested before the cast, where a negative size would turn into a huge one.
  if (data == nullptr || byteSize <= 0) return 0;
  mb2::restoreChunkPrefix(engine.params, data, static_cast<std::size_t>(byteSize));
  return 0;
}

bool Marrowbox2::getEffectName(char* name) {
  vstCopyString(name, "Marrowbox2", kVstMaxEffectNameLen);
  return true;
}

bool Marrowbox2::getVendorString(char* text) {
  vstCopyString(text, "fenwright", kVstMaxVendorStrLen);
  return true;
}

bool Marrowbox2::getProductString(char* text) {
  vstCopyString(text, "fenwright Marrowbox2", kVstMaxProductStrLen);
  return true;
}

VstInt32 Marrowbox2::getVendorVersion() { return 1000; }

VstInt32 Marrowbox2::canDo(char* text) {
  // An unlisted capability gets -1, a definite no; 0 would mean "don't know".
  return canDoSet.find(std::string_view(text)) != canDoSet.end() ? 1 : -1;
}

VstPlugCategory Marrowbox2::getPlugCategory() { return kPlugCategEffect; }
