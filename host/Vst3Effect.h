// Host side of VST 3, part 2: one effect from a bundle (Vst3Library.h), driven the way
// hosts drive it. Works for any VST 3 audio effect with a main input and output.
//
//   host::Vst3Effect effect("/path/Marrowbox2.vst3");   // loads and initializes
//   effect.setSampleRate(48000.0f);
//   effect.setBlockSize(512);
//   effect.setMainsOn(true);                           // setupProcessing, activate
//   effect.processFloat(inputs, outputs, 512);
//
// Parameters set between blocks reach the processor as points at offset 0 of the
// next block, and the controller through setParamNormalized, as a host's
// automation does. Each block comes with a ProcessContext (the sample rate, the
// frames processed so far as project and continuous time, 120 BPM, 4/4, playing)
// and with empty output parameter changes and event lists. Throws PluginError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Plugin.h"
#include "Vst3HostObjects.h"
#include "Vst3Library.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace mb2::host {

class Vst3Effect final : public Plugin {
 public:
  // The most channels a main bus may have; more is taken for a broken answer.
  static constexpr int kMaxChannels = 64;

  // Loads the module and creates, initialises and connects its first audio effect.
  // Everything the module hands over is checked before use: a missing or null
  // factory or object, a failed call, an interface with an empty entry, main buses
  // without a sensible channel count. Throws PluginError naming the file and what.
  explicit Vst3Effect(const std::string& path);
  ~Vst3Effect() override;

  Steinberg::Vst::IComponent& component() const noexcept { return *component_; }
  Steinberg::Vst::IAudioProcessor& processor() const noexcept { return *processor_; }
  Steinberg::Vst::IEditController& controller() const noexcept { return *controller_; }
  const Vst3Library& library() const noexcept { return *library_; }
  // The processor's class id, and the controller's (empty when the component is its own).
  const std::string& classId() const noexcept { return classId_; }
  const std::string& controllerClassId() const noexcept { return controllerClassId_; }
  // The class's sub-categories, "Fx|Distortion".
  const std::string& subCategories() const noexcept { return subCategories_; }
  Steinberg::Vst::ParamID parameterId(VstInt32 index) const;

  const std::string& path() const noexcept override { return path_; }
  std::string effectName() override { return name_; }
  std::string vendorString() override { return vendor_; }
  std::string productString() override { return name_; }
  VstIntPtr vendorVersion() override { return version_; }
  // VST 3 has no descriptor version; a preset records the VST 2.4 plug-in's (see Plugin).
  VstInt32 version() const override { return kPresetVersion; }
  // The VST 2 unique id inside a class id made by Steinberg's VST 2 rule; 0 otherwise.
  VstInt32 uniqueId() const override;
  VstIntPtr vstVersion() override { return 3000; }
  VstIntPtr category() override;

  VstInt32 numInputs() const override { return inputs_; }
  VstInt32 numOutputs() const override { return outputs_; }
  // The parameters a user sets: all but the bypass.
  VstInt32 numParameters() const override { return static_cast<VstInt32>(ids_.size()); }
  VstInt32 numPrograms() const override { return 0; }
  VstInt32 flags() const override;
  VstInt32 initialDelay() const override;

  float parameter(VstInt32 index) const override;
  void setParameter(VstInt32 index, float value) override;
  std::string parameterName(VstInt32 index) override;
  std::string parameterLabel(VstInt32 index) override;
  std::string parameterDisplay(VstInt32 index) override;

  std::string programName() override { return programName_; }
  void setProgramName(const std::string& name) override { programName_ = name; }
  VstInt32 currentProgram() override { return 0; }
  void setProgram(VstInt32) override {}
  // The component's state, after the values set since the last block reach the processor as
  // a flush (a block of no frames), and loading one into the component and the controller.
  std::vector<unsigned char> chunk(bool isPreset = false) override;
  VstIntPtr setChunk(const void* data, std::size_t size, bool isPreset = false) override;
  using Plugin::setChunk;

  void setSampleRate(float rate) override { sampleRate_ = rate; }
  void setBlockSize(VstInt32 frames) override { blockSize_ = frames; }
  void setProcessLevel(VstInt32 level) noexcept override;
  void setMainsOn(bool on) override;
  void processFloat(float* const* inputs, float* const* outputs, VstInt32 frames) override;
  void processDouble(double* const* inputs, double* const* outputs, VstInt32 frames) override;

  // Sets a parameter by id, through the next block and the controller.
  void setParameterById(Steinberg::Vst::ParamID id, double value);

 private:
  // Switches off, disconnects, terminates and releases, in the order hosts do.
  void shutDown() noexcept;
  void check(Steinberg::tresult result, const char* what) const;
  void setUp(Steinberg::int32 sampleSize);
  void deliverPendingChanges();
  template <typename Sample>
  void process(Sample* const* inputs, Sample* const* outputs, VstInt32 frames);
  Steinberg::Vst::ParameterInfo info(VstInt32 index) const;

  std::string path_;
  std::unique_ptr<Vst3Library> library_;
  host::vst3::HostApplication host_;
  host::vst3::ParameterChanges pending_;
  host::vst3::ParameterChanges outputChanges_;
  host::vst3::EventList inputEvents_, outputEvents_;
  // Frames processed so far: the transport position of the next block.
  Steinberg::int64 position_ = 0;
  static constexpr double kTempo = 120.0;
  Steinberg::Vst::IComponent* component_ = nullptr;
  Steinberg::Vst::IAudioProcessor* processor_ = nullptr;
  Steinberg::Vst::IEditController* controller_ = nullptr;
  Steinberg::Vst::IConnectionPoint* componentPoint_ = nullptr;
  Steinberg::Vst::IConnectionPoint* controllerPoint_ = nullptr;
  bool controllerIsComponent_ = false;
  bool componentInitialized_ = false;
  bool controllerInitialized_ = false;
  bool connected_ = false;
  std::string classId_, controllerClassId_, name_, vendor_, subCategories_, programName_;
  VstInt32 version_ = 0;
  VstInt32 inputs_ = 0, outputs_ = 0;
  std::vector<Steinberg::Vst::ParamID> ids_;
  float sampleRate_ = 44100.0f;
  VstInt32 blockSize_ = 1024;
  Steinberg::int32 processMode_ = Steinberg::Vst::kRealtime;
  Steinberg::int32 sampleSize_ = -1;  // what the processor is set up for; -1: switched off
};

}  // namespace mb2::host
