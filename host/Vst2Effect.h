// Host side of the VST 2.4 interface, part 2: one effect instance, driven the way
// a host drives it. Works for any VST 2.4 effect, not only ours.
//
//   auto library = std::make_shared<mb2::host::Vst2Library>(path);
//   mb2::host::Vst2Effect effect(library);
//   effect.setSampleRate(48000.0f);
//   effect.setBlockSize(512);
//   effect.open();
//   effect.setMainsOn(true);
//   effect.processFloat(inputs, outputs, 512);   // arrays of numInputs()/numOutputs() channels
//   effect.close();                              // or let the destructor do it
//
// Requests go to the effect in the order they are called; nothing is sent behind
// the caller's back except, on close(), the switch-off before effClose that hosts
// send. Methods throw PluginError when the effect is closed or lacks an entry;
// none is safe to call concurrently with close(). The callback the effect receives
// answers the common host requests (see hostCallback below).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Plugin.h"
#include "Vst2Library.h"
#include "AEffect.h"

namespace mb2::host {

// What the host callback answers, per instance.
struct HostState;

// The host callback given to every effect this library creates:
//   audioMasterVersion 2400; audioMasterCurrentId 0;
//   audioMasterGetSampleRate / GetBlockSize: the values last set on the instance
//     (44100 and 1024 before that);
//   audioMasterGetCurrentProcessLevel: the instance's process level (realtime by
//     default, see setProcessLevel) during processFloat/processDouble on the calling
//     thread, "user" otherwise;
//   audioMasterGetTime: a VstTimeInfo with the frames processed so far, the sample
//     rate, 120 BPM, 4/4 and the transport playing;
//   audioMasterGetVendorString / GetProductString / GetVendorVersion: "Marrowbox2",
//     "Marrowbox2 host", 1000; audioMasterGetLanguage: English;
//   audioMasterGetAutomationState: off; audioMasterGetDirectory: the library's folder;
//   audioMasterCanDo: 1 for "sendVstTimeInfo", 0 ("don't know") for everything else
//     (some plug-ins read any nonzero answer as yes, so no -1);
//   audioMasterPinConnected: 0 (connected) for the effect's pins;
//   anything else, automation and edit gestures included: 0.
VstIntPtr VSTCALLBACK hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                   VstIntPtr value, void* ptr, float opt);

class Vst2Effect : public Plugin {
 public:
  // Calls the library's entry with hostCallback and checks the descriptor it
  // returns (not null, right magic). Sends no request. Throws PluginError.
  explicit Vst2Effect(std::shared_ptr<const Vst2Library> library);
  // Closes the effect if close() was not called.
  ~Vst2Effect() override;

  Vst2Effect(const Vst2Effect&) = delete;
  Vst2Effect& operator=(const Vst2Effect&) = delete;

  // The descriptor; null once closed.
  AEffect* effect() const noexcept { return effect_; }
  const Vst2Library& library() const noexcept { return *library_; }
  const std::string& path() const noexcept override { return library_->path(); }

  // Any request, passed on unchanged.
  VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                     float opt = 0.0f);

  // Lifecycle
  void open();
  // Switches the effect off if it is on, then sends effClose and returns its
  // answer (1 from a conforming effect). The descriptor is gone afterwards.
  VstIntPtr close();
  bool isClosed() const noexcept { return effect_ == nullptr; }
  void setSampleRate(float rate) override;      // effSetSampleRate; also what the callback reports
  void setBlockSize(VstInt32 frames) override;  // effSetBlockSize; also what the callback reports
  void setMainsOn(bool on) override;            // effMainsChanged 1 (resume) or 0 (suspend)
  bool mainsOn() const noexcept { return mainsOn_; }
  float sampleRate() const noexcept;
  VstInt32 blockSize() const noexcept;
  // Process level the callback reports during processing (kVstProcessLevel*),
  // e.g. kVstProcessLevelOffline for rendering files.
  void setProcessLevel(VstInt32 level) noexcept override;

  // Descriptor fields
  VstInt32 uniqueId() const override;
  VstInt32 version() const override;
  VstInt32 numInputs() const override;
  VstInt32 numOutputs() const override;
  VstInt32 numParameters() const override;
  VstInt32 numPrograms() const override;
  VstInt32 flags() const override;
  VstInt32 initialDelay() const override;

  // Identity; texts are read from a generous buffer, so a plug-in that overruns
  // its limit does no harm here (the tests check limits themselves).
  std::string effectName() override;
  std::string vendorString() override;
  std::string productString() override;
  VstIntPtr vendorVersion() override;
  VstIntPtr category() override;
  VstIntPtr vstVersion() override;
  VstIntPtr canDo(const std::string& capability);

  // Parameters
  float parameter(VstInt32 index) const override;
  void setParameter(VstInt32 index, float value) override;
  std::string parameterName(VstInt32 index) override;
  std::string parameterLabel(VstInt32 index) override;
  std::string parameterDisplay(VstInt32 index) override;

  // Program name and state
  std::string programName() override;
  void setProgramName(const std::string& name) override;
  // effGetChunk, copied at once (the effect owns the memory); empty when the effect
  // has no chunk. isPreset selects a single program (index 1) over a bank (index 0).
  std::vector<unsigned char> chunk(bool isPreset = false) override;
  // effSetChunk with the bytes given; returns the effect's answer.
  VstIntPtr setChunk(const void* data, std::size_t size, bool isPreset = false) override;
  using Plugin::setChunk;
  // effGetProgram / effSetProgram
  VstInt32 currentProgram() override;
  void setProgram(VstInt32 index) override;

  // Processing: arrays of numInputs() input and numOutputs() output channel
  // pointers, each with `frames` samples. Throw PluginError when the effect has no
  // such entry (processDouble needs effFlagsCanDoubleReplacing).
  void processFloat(float* const* inputs, float* const* outputs, VstInt32 frames) override;
  void processDouble(double* const* inputs, double* const* outputs, VstInt32 frames) override;

 private:
  AEffect* checkedEffect() const;
  std::string readText(VstInt32 opcode, VstInt32 index = 0);

  std::shared_ptr<const Vst2Library> library_;
  std::unique_ptr<HostState> state_;
  AEffect* effect_ = nullptr;
  bool mainsOn_ = false;
};

}  // namespace mb2::host
