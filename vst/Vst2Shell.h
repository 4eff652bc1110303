// The VST 2.4 effect: a thin shell that hands host requests to the plug-in core.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <set>
#include <string>

#include "EffectProcessor.h"
#include "Nonblocking.h"
#include "AudioEffectX.h"

class Vst2Shell : public AudioEffectX {
 public:
  explicit Vst2Shell(audioMasterCallback audioMaster);
  ~Vst2Shell() override;

  void processReplacing(float** inputs, float** outputs,
                        VstInt32 sampleFrames) MB2_NONBLOCKING override;
  void processDoubleReplacing(double** inputs, double** outputs,
                              VstInt32 sampleFrames) MB2_NONBLOCKING override;

  void setSampleRate(float rate) override;
  void setParameter(VstInt32 index, float value) override;
  float getParameter(VstInt32 index) override;

  void setProgramName(char* name) override;
  void getProgramName(char* name) override;

  void getParameterLabel(VstInt32 index, char* label) override;
  void getParameterDisplay(VstInt32 index, char* text) override;
  void getParameterName(VstInt32 index, char* text) override;

  VstInt32 getChunk(void** data, bool isPreset) override;
  VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;

  bool getEffectName(char* name) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  VstInt32 getVendorVersion() override;
  VstInt32 canDo(char* text) override;
  VstPlugCategory getPlugCategory() override;

 private:
  // Host threads may set and read the name at the same time, so each character is
  // a relaxed atomic; the last slot is never written and always terminates it.
  std::array<std::atomic<char>, kVstMaxProgNameLen + 1> programName{};
  // Filled in the constructor, only read afterwards; looked up without copying.
  std::set<std::string, std::less<>> canDoSet;
  mb2::EffectProcessor processor;
  // Handed to the host by getChunk; valid until the next getChunk.
  mb2::Chunk chunkBlock{};
};

static_assert(sizeof(float) == 4);
