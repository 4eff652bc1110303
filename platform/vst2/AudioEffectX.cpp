/*
 * Supplies the VST 2.x layer of the effect base: it decodes an opcode's untyped arguments, calls
 * the matching virtual and packs the answer into the integer the host reads. Opcodes outside the
 * switch go on to AudioEffect::dispatcher with their arguments unchanged. The virtuals at the end
 * hold the fallback answers, so a derived class can override just those it supports and leave the
 * decoding alone.
 */
#include "AudioEffectX.h"

AudioEffectX::AudioEffectX(audioMasterCallback audioMasterIn, VstInt32 numProgramsIn,
                           VstInt32 numParamsIn)
    : AudioEffect(audioMasterIn, numProgramsIn, numParamsIn) {}

AudioEffectX::~AudioEffectX() = default;

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) {
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effCanBeAutomated:
      return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
      // Unlike the name requests, this one passes a null text through, so an override must test it
      // before reading.
      return string2parameter(index, text) ? 1 : 0;
    case effGetProgramNameIndexed:
      // The category travels in value and the program in index, so the call swaps them: index 3
      // with value -1 becomes getProgramNameIndexed(-1, 3, text).
      return text != nullptr && getProgramNameIndexed(static_cast<VstInt32>(value), index, text)
                 ? 1
                 : 0;
    case effGetPlugCategory:
      return getPlugCategory();
    case effSetBypass:
      return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
      return text != nullptr && getEffectName(text) ? 1 : 0;
    case effGetVendorString:
      return text != nullptr && getVendorString(text) ? 1 : 0;
    case effGetProductString:
      return text != nullptr && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
      return getVendorVersion();
    case effCanDo:
      // A missing text is no capability at all: "don't know".
      return text != nullptr ? canDo(text) : 0;
    case effGetTailSize:
      return getGetTailSize();
    case effGetVstVersion:
      return getVstVersion();
    case effGetCurrentMidiProgram:
      return -1;  // no MIDI programs
    case effSetTotalSampleToProcess:
      return value;
    case effSetProcessPrecision:
      return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetSpeakerArrangement:
      // Both arguments would be pointers to fill, but one of them travels in the
      // integer argument, which nothing can check. Answering "not filled" without
      // writing anywhere is the safe default.
      return 0;
    default:
      return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
  }
}

void AudioEffectX::resume() {
  // An instrument skips the query, since || stops at the flag. Otherwise canDo must answer exactly
  // 1; both -1 and 0 leave MIDI unrequested. The literal loses its const here, so an override of
  // canDo must not write to its argument. An override of resume has to call this one to keep the
  // request.
  if ((cEffect.flags & effFlagsIsSynth) != 0 ||
      canDo(const_cast<char*>("receiveVstMidiEvent")) == 1) {
    if (audioMaster != nullptr) audioMaster(&cEffect, audioMasterWantMidi, 0, 1, nullptr, 0.0f);
  }
}

bool AudioEffectX::getEffectName(char*) { return false; }
bool AudioEffectX::getVendorString(char*) { return false; }
bool AudioEffectX::getProductString(char*) { return false; }

VstPlugCategory AudioEffectX::getPlugCategory() {
  return (cEffect.flags & effFlagsIsSynth) != 0 ? kPlugCategSynth : kPlugCategUnknown;
}

VstInt32 AudioEffectX::canDo(char*) { return 0; }
bool AudioEffectX::canParameterBeAutomated(VstInt32) { return true; }
bool AudioEffectX::string2parameter(VstInt32, char*) { return false; }
bool AudioEffectX::getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }
bool AudioEffectX::setBypass(bool) { return false; }
bool AudioEffectX::setProcessPrecision(VstInt32) { return false; }
