// A loaded VST 2.4 effect as the command-line host uses it: identity, parameters, state
// chunks and processing, with every failure turned into a one-line ToolError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mb2::cli {

class Plugin {
 public:
  // Loads the library and creates one effect. Throws ToolError naming `path` when it is
  // missing, not a shared library, has no VST entry, or returns no valid effect.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& path() const noexcept { return path_; }

  std::int32_t uniqueId() const;
  std::int32_t version() const;
  int numInputs() const;
  int numOutputs() const;
  int numParameters() const;
  int numPrograms() const;
  std::int32_t flags() const;
  int initialDelay() const;
  bool canProcessDouble() const;
  bool programsAreChunks() const;

  std::string effectName();
  std::string vendor();
  std::string product();
  std::int64_t vendorVersion();
  std::int64_t vstVersion();
  std::int64_t category();
  // The effect name, or the file name when the plug-in gives none.
  std::string displayName();

  std::string parameterName(int index);
  std::string parameterLabel(int index);
  std::string parameterDisplay(int index);
  float parameter(int index);
  void setParameter(int index, float value);

  std::string programName();
  void setProgramName(const std::string& name);
  int currentProgram();
  void setProgram(int index);
  // The state chunk of the current program (`program`) or of the whole bank.
  std::vector<std::uint8_t> chunk(bool program);
  void setChunk(const std::vector<std::uint8_t>& bytes, bool program);

  void setSampleRate(float sampleRate);
  void setBlockSize(int frames);
  void resume();
  void suspend();
  void process(float* const* inputs, float* const* outputs, int frames);
  void process(double* const* inputs, double* const* outputs, int frames);

 private:
  struct Impl;
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

// The parameter a --set key names: a display name (any case) or an index. Throws ToolError
// listing the names when none matches.
int findParameter(Plugin& plugin, const std::string& key);

// Applies "NAME=VALUE" (VALUE in 0..1); throws ToolError naming the value or listing choices.
void applySetting(Plugin& plugin, const std::string& setting);

// The plug-in that sits beside the running program (dist/<platform>/Marrowbox2.so).
std::string defaultPluginPath(const std::string& executablePath);

}  // namespace mb2::cli
