// A CLAP plug-in behind the format-neutral host::Plugin, in VST 2.4's terms:
// parameters by index with values 0..1 (the bypass parameter is left to the host
// and not listed), the saved state as the chunk, and the VST 2.4 unique id that
// the file's state converter names for it, so presets move between the formats.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ClapInstance.h"
#include "Plugin.h"

namespace mb2::host {

class ClapEffect : public Plugin {
 public:
  // Loads the file and creates its first plug-in. Throws PluginError.
  explicit ClapEffect(const std::string& path);
  ~ClapEffect() override;

  ClapInstance& instance() noexcept { return *instance_; }

  const std::string& path() const noexcept override { return path_; }

  std::string effectName() override;
  std::string vendorString() override;
  std::string productString() override;
  VstIntPtr vendorVersion() override;
  VstInt32 version() const override;
  VstInt32 uniqueId() const override { return uniqueId_; }
  VstIntPtr vstVersion() override { return 0; }
  VstIntPtr category() override;

  VstInt32 numInputs() const override { return inputs_; }
  VstInt32 numOutputs() const override { return outputs_; }
  VstInt32 numParameters() const override { return static_cast<VstInt32>(parameters_.size()); }
  VstInt32 numPrograms() const override { return 0; }
  VstInt32 flags() const override { return flags_; }
  VstInt32 initialDelay() const override;

  float parameter(VstInt32 index) const override;
  void setParameter(VstInt32 index, float value) override;
  std::string parameterName(VstInt32 index) override;
  std::string parameterLabel(VstInt32) override { return {}; }
  std::string parameterDisplay(VstInt32 index) override;

  std::string programName() override { return {}; }
  void setProgramName(const std::string&) override {}
  VstInt32 currentProgram() override { return 0; }
  void setProgram(VstInt32) override {}
  std::vector<unsigned char> chunk(bool isPreset = false) override;
  // Throws PluginError when the plug-in refuses the state.
  VstIntPtr setChunk(const void* data, std::size_t size, bool isPreset = false) override;
  using Plugin::setChunk;

  void setSampleRate(float rate) override;
  void setBlockSize(VstInt32 frames) override;
  void setProcessLevel(VstInt32) noexcept override {}
  void setMainsOn(bool on) override;
  void processFloat(float* const* inputs, float* const* outputs, VstInt32 frames) override;
  void processDouble(double* const* inputs, double* const* outputs, VstInt32 frames) override;

 private:
  const clap_param_info_t& info(VstInt32 index) const;

  std::string path_;
  std::unique_ptr<ClapInstance> instance_;
  std::vector<clap_param_info_t> parameters_;
  VstInt32 uniqueId_ = 0;
  VstInt32 inputs_ = 0;
  VstInt32 outputs_ = 0;
  VstInt32 flags_ = 0;
  float sampleRate_ = 44100.0f;
  VstInt32 blockSize_ = 1024;
};

}  // namespace mb2::host
