// What the command-line host needs of an effect, whatever its format: one
// interface with the VST 2.4 host class behind it and the VST 3 one beside it,
// chosen by the path (openPlugin). It speaks VST 2.4's terms (flags, category,
// unique id, chunks), which the tool's outputs and preset files use; another
// format's class maps its own onto them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "AEffect.h"
#include "PluginError.h"

namespace mb2::host {

// The version a preset records for an effect whose format has no VST 2.4 descriptor.
constexpr VstInt32 kPresetVersion = 1;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The path the effect was loaded from, as given.
  virtual const std::string& path() const noexcept = 0;

  // Identity
  virtual std::string effectName() = 0;
  virtual std::string vendorString() = 0;
  virtual std::string productString() = 0;
  virtual VstIntPtr vendorVersion() = 0;
  // The VST 2.4 descriptor's version, which preset files record. VST 3 and CLAP have
  // none and answer kPresetVersion, what ours and most VST 2.4 effects give, so a preset of
  // the same settings is the same bytes through every format.
  virtual VstInt32 version() const = 0;
  virtual VstInt32 uniqueId() const = 0;
  virtual VstIntPtr vstVersion() = 0;
  virtual VstIntPtr category() = 0;

  // Shape
  virtual VstInt32 numInputs() const = 0;
  virtual VstInt32 numOutputs() const = 0;
  virtual VstInt32 numParameters() const = 0;
  virtual VstInt32 numPrograms() const = 0;
  virtual VstInt32 flags() const = 0;  // effFlags*
  bool hasFlag(VstInt32 flag) const { return (flags() & flag) != 0; }
  virtual VstInt32 initialDelay() const = 0;

  // Parameters, by index, values 0..1. In every format a value set here is what the next
  // block processes and what chunk() saves, as a host's parameter change would be.
  virtual float parameter(VstInt32 index) const = 0;
  virtual void setParameter(VstInt32 index, float value) = 0;
  virtual std::string parameterName(VstInt32 index) = 0;
  virtual std::string parameterLabel(VstInt32 index) = 0;
  virtual std::string parameterDisplay(VstInt32 index) = 0;

  // Programs and state
  virtual std::string programName() = 0;
  virtual void setProgramName(const std::string& name) = 0;
  virtual VstInt32 currentProgram() = 0;
  virtual void setProgram(VstInt32 index) = 0;
  // The effect's saved state; empty when it has none.
  virtual std::vector<unsigned char> chunk(bool isPreset = false) = 0;
  // Loads a saved state; returns the effect's answer (VST 2.4: effSetChunk's).
  virtual VstIntPtr setChunk(const void* data, std::size_t size, bool isPreset = false) = 0;
  VstIntPtr setChunk(const std::vector<unsigned char>& data, bool isPreset = false) {
    return setChunk(data.data(), data.size(), isPreset);
  }

  // Processing, set up while switched off
  virtual void setSampleRate(float rate) = 0;
  virtual void setBlockSize(VstInt32 frames) = 0;
  // kVstProcessLevelOffline for rendering files, realtime otherwise.
  virtual void setProcessLevel(VstInt32 level) noexcept = 0;
  virtual void setMainsOn(bool on) = 0;
  // numInputs() and numOutputs() channel pointers of `frames` samples each.
  virtual void processFloat(float* const* inputs, float* const* outputs, VstInt32 frames) = 0;
  virtual void processDouble(double* const* inputs, double* const* outputs, VstInt32 frames) = 0;
};

// Loads the effect at `path` and opens it: a `.vst3` bundle as VST 3, a `.clap`
// file as CLAP, anything else as a VST 2.4 library. Throws PluginError.
std::unique_ptr<Plugin> openPlugin(const std::string& path);
// Whether openPlugin takes `path` for VST 3: it ends in ".vst3", in any case.
bool isVst3Path(std::string path);
// Whether openPlugin takes `path` for CLAP: it ends in ".clap", in any case.
bool isClapPath(const std::string& path);

}  // namespace mb2::host
