// The VST 2.x extensions of the effect base: identity, capabilities and the
// requests added after 1.0, each with the interface's default answer.
#pragma once

#include "AudioEffect.h"

class AudioEffectX : public AudioEffect {
 public:
  AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
  ~AudioEffectX() override;

  VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                       float opt) override;

  // Asks the host for MIDI when the effect is an instrument or takes MIDI events.
  void resume() override;

  // Identity; the text operations write into buffers of the kVstMax*Len limits
  // plus one byte and answer whether they did.
  virtual bool getEffectName(char* name);
  virtual bool getVendorString(char* text);
  virtual bool getProductString(char* text);
  virtual VstInt32 getVendorVersion() { return 0; }
  virtual VstPlugCategory getPlugCategory();

  // Capability query: 1 yes, -1 no, 0 unknown.
  virtual VstInt32 canDo(char* text);

  virtual bool canParameterBeAutomated(VstInt32 index);
  virtual bool string2parameter(VstInt32 index, char* text);
  virtual bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text);
  virtual bool setBypass(bool onOff);
  virtual bool setProcessPrecision(VstInt32 precision);
  virtual VstInt32 getGetTailSize() { return 0; }
  virtual VstInt32 getVstVersion() { return kVstVersion; }
};
