// The commands behind the command line, callable on their own (the demo renders through
// the same code a render command uses).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Plugin.h"

namespace mb2::cli {

// Loads a .fxp program or .fxb bank into the plug-in. Throws ToolError naming the file when
// it is damaged or belongs to another plug-in.
void loadPresetInto(host::Plugin& plugin, const std::string& path);

// How a --preset (none when empty) and the --set values reach a plug-in, in every command and
// through every format: the preset first, then each setting in order. Each format's host
// class delivers them to the processing side before it processes or saves its state.
void applyPresetAndSettings(host::Plugin& plugin, const std::string& presetPath,
                            const std::vector<std::string>& settings);

// The plug-in to load: the one given, else the first Marrowbox2.so in pluginSearchFolders().
// Throws ToolError naming the folders when there is none.
std::string resolvePluginPath(const std::string& given, const Console& console);

// Where our plug-in is looked for, in order: beside the program, each absolute folder of
// VST_PATH (colon-separated), ~/.vst, /usr/local/lib/vst and /usr/lib/vst.
std::vector<std::string> pluginSearchFolders(const std::string& executablePath);

constexpr int kMaxBlockSize = 65536;
constexpr double kMaxTailSeconds = 3600.0;
constexpr int kMaxJobs = 64;

struct RenderOptions {
  std::string input;
  std::string output;
  std::string pluginPath;
  std::string presetPath;
  std::vector<std::string> settings;  // "NAME=VALUE", applied after the preset
  int blockSize = 512;
  int precision = 32;
  double tailSeconds = 0.0;
  std::string format;   // empty: as the input, or as OUT's extension names
  int outputRate = 0;   // OUT's sample rate, resampled after the plug-in; 0: the input's
  bool quiet = false;   // no progress bar and no summary
  bool summary = true;  // the one-line summary at the end, unless quiet
};

struct RenderSummary {
  std::int64_t frames = 0;  // written, tail included
  int channels = 0;
  int sampleRate = 0;
  int format = 0;
  double peak = 0.0;           // largest magnitude written, 1 = full scale
  std::int64_t clipped = 0;    // samples cut at full scale (integer encodings)
  std::int64_t nonFinite = 0;  // NaN and infinities from the plug-in, written as 0
  double seconds = 0.0;        // wall-clock time of the render
};

// Renders one file through a plug-in started as in a new process (loadPluginAsNewProcess), so
// the file is the same from a render of its own, a batch or the demo; warns on console.err
// about non-finite and clipped samples and, unless quiet, ends with a one-line summary there.
RenderSummary renderFile(const RenderOptions& options, Console& console);

struct BatchOptions {
  std::string folder;  // where the outputs go, under the inputs' names
  std::vector<std::string> inputs;
  int jobs = 0;  // files at once; 0: the number of cores
};

// Renders every input with `options` (input and output ignored), each job with its own plug-in
// instance; one file's failure does not stop the others. Returns the exit status: 1 when any
// file failed.
int renderBatch(const RenderOptions& options, const BatchOptions& batch, Console& console);

struct InfoOptions {
  std::string pluginPath;
  std::string presetPath;             // loaded first, as a render would
  std::vector<std::string> settings;  // then these
  bool json = false;
  bool quiet = false;  // print nothing; the exit status tells whether all of it loads
};
void showInfo(const InfoOptions& options, Console& console);

struct PresetSaveOptions {
  std::string file;  // .fxb writes a bank, anything else a program
  std::string pluginPath;
  std::string basePreset;  // loaded before the settings
  std::vector<std::string> settings;
  std::string name;    // program name; the file's base name when empty
  bool force = false;  // replace an existing preset file
  bool quiet = false;  // no "Saved" line
};

// Refuses a name without .fxp or .fxb (UsageError), and an existing file that is not a preset,
// or is one and `force` is not given (ToolError).
void checkPresetDestination(const std::string& file, bool force);
void savePreset(const PresetSaveOptions& options, Console& console);
// savePreset without the checks of the destination, for a caller that made its own.
void writePreset(const PresetSaveOptions& options, Console& console);

struct PresetShowOptions {
  std::string file;
  std::string pluginPath;
  bool quiet = false;  // print nothing; the exit status tells whether the preset loads
};
void showPreset(const PresetShowOptions& options, Console& console);

struct DemoOptions {
  std::string folder = "demo-output";
  std::string pluginPath;
  bool quiet = false;  // no table, no progress and no summaries
  bool force = false;  // replace files of the same names in the folder
};
void runDemo(const DemoOptions& options, Console& console);

}  // namespace mb2::cli
