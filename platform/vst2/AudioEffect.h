// Plug-in side base class of a VST 2.4 effect: owns the descriptor, turns host
// requests into virtual operations and answers every request a derived effect
// leaves alone with the interface's default.
#pragma once

#include <atomic>

#include "AEffect.h"

// Copies at most maxLen characters of src and zero-fills the rest, then writes a
// terminator at dst[maxLen]: always exactly maxLen + 1 bytes, as hosts size their
// buffers that way.
void vstCopyString(char* dst, const char* src, VstInt32 maxLen) noexcept;

class AudioEffect {
 public:
  AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
  virtual ~AudioEffect();

  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  // The descriptor handed to the host; lives as long as this object.
  AEffect* getAeffect() noexcept { return &cEffect; }

  // One host request. Derived classes extend it for requests of their own and pass
  // the rest on.
  virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt);

  // Lifecycle
  virtual void open() {}
  virtual void close() {}
  virtual void suspend() {}
  virtual void resume() {}

  // Processing; audio thread.
  virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames);
  virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames);

  // Parameters
  virtual void setParameter(VstInt32 index, float value);
  virtual float getParameter(VstInt32 index);
  virtual void getParameterLabel(VstInt32 index, char* label);
  virtual void getParameterDisplay(VstInt32 index, char* text);
  virtual void getParameterName(VstInt32 index, char* text);

  // Programs and state
  virtual void setProgram(VstInt32 program);
  virtual VstInt32 getProgram() { return curProgram.load(std::memory_order_relaxed); }
  virtual void setProgramName(char* name);
  virtual void getProgramName(char* name);
  virtual VstInt32 getChunk(void** data, bool isPreset);
  virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset);

  // Host settings
  virtual void setSampleRate(float sampleRate);
  virtual void setBlockSize(VstInt32 blockSize);
  float getSampleRate() const noexcept { return sampleRate.load(std::memory_order_relaxed); }
  VstInt32 getBlockSize() const noexcept { return blockSize.load(std::memory_order_relaxed); }

  // Descriptor setters, for the derived constructor.
  void setUniqueID(VstInt32 id) noexcept { cEffect.uniqueID = id; }
  void setNumInputs(VstInt32 count) noexcept { cEffect.numInputs = count; }
  void setNumOutputs(VstInt32 count) noexcept { cEffect.numOutputs = count; }
  void setInitialDelay(VstInt32 samples) noexcept { cEffect.initialDelay = samples; }
  void setEffectVersion(VstInt32 version) noexcept { cEffect.version = version; }
  void canProcessReplacing(bool state = true) noexcept { setFlag(effFlagsCanReplacing, state); }
  void canDoubleReplacing(bool state = true) noexcept {
    setFlag(effFlagsCanDoubleReplacing, state);
  }
  void programsAreChunks(bool state = true) noexcept { setFlag(effFlagsProgramChunks, state); }
  void isSynth(bool state = true) noexcept { setFlag(effFlagsIsSynth, state); }
  void noTail(bool state = true) noexcept { setFlag(effFlagsNoSoundInStop, state); }

  // Display text of a value: sign, integer digits, point, then truncated fraction
  // digits up to 8 characters in all ("0.500000", "-0.50000"). NaN, infinities and
  // magnitudes of a million or more, which have no such form within 8 characters,
  // show as "nan", "inf", "-inf" and a short exponent form ("1.23e+09",
  // "-1.2e+09"). Writes maxLen characters at most, plus a terminator.
  static void float2string(float value, char* text, VstInt32 maxLen) noexcept;

 protected:
  audioMasterCallback audioMaster;
  AEffect cEffect;
  VstInt32 numPrograms;
  VstInt32 numParams;
  std::atomic<VstInt32> curProgram{0};
  // Stored by the host's thread, read by the audio thread once per block.
  std::atomic<float> sampleRate{44100.0f};
  std::atomic<VstInt32> blockSize{1024};

 private:
  void setFlag(VstInt32 flag, bool state) noexcept;

  // The descriptor's entries: find the object through AEffect::object.
  static VstIntPtr VSTCALLBACK dispatchEffect(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                              VstIntPtr value, void* ptr, float opt);
  static void VSTCALLBACK accumulatingProcess(AEffect* effect, float** inputs, float** outputs,
                                              VstInt32 sampleFrames);
  static void VSTCALLBACK replacingProcess(AEffect* effect, float** inputs, float** outputs,
                                           VstInt32 sampleFrames);
  static void VSTCALLBACK doubleReplacingProcess(AEffect* effect, double** inputs, double** outputs,
                                                 VstInt32 sampleFrames);
  static void VSTCALLBACK setParameterEntry(AEffect* effect, VstInt32 index, float value);
  static float VSTCALLBACK getParameterEntry(AEffect* effect, VstInt32 index);
};
static_assert(std::atomic<float>::is_always_lock_free &&
              std::atomic<VstInt32>::is_always_lock_free);
