// marrowbox2 demo: synthesizes three short signals, renders each at the default settings and
// through two contrasting presets, and prints the levels of every file.
#include <sndfile.h>

#include <filesystem>
#include <iomanip>
#include <sstream>

#include "AudioFile.h"
#include "Commands.h"
#include "DemoSignals.h"
#include "OutputFile.h"
#include "PluginControl.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

// Both the synthesis and the duration in each table heading use this rate, so 132300 frames read
// as 3.0 s.
constexpr int kDemoSampleRate = 44100;

// The name doubles as the .fxp file name and as the suffix of each render's file, so it must be
// unique in the table and usable in a path. The settings are NAME=VALUE strings, applied in order.
struct DemoPreset {
  const char* name;
  const char* description;
  std::vector<std::string> settings;
};

// Two ends of the tilt: one leaning on the top bands, one on the low and middle bands with
// more drive into the passes.
const DemoPreset kPresets[] = {
    {"bright", "top bands up, bottom down", {"Top=1", "Bottom=0.1", "Fizz=0.9", "Pick=0.8"}},
    {"heavy",
     "bottom and middle bands up, more drive",
     {"Top=0.15", "Bottom=1", "Satan=0.85", "Danger=0.85", "L Meat=1", "Swing=0.8"}},
};

struct DemoSignal {
  const char* name;
  const char* description;
  StereoSignal (*synthesize)(int);
};

const DemoSignal kSignals[] = {
    {"pluck", "plucked strings", synthesizePluck},
    {"drums", "kick, snare and hi-hat", synthesizeDrums},
    {"sweep", "sine sweep 20 Hz to 20 kHz", synthesizeSweep},
};

// Writes 32-bit float stereo WAV. The commit comes last, after the writer has closed, so an
// exception while writing or closing never reaches it.
void writeSignal(const std::string& path, const StereoSignal& signal) {
  OutputFile file(path);
  AudioWriter writer(file.takeDescriptor(), path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2,
                     signal.sampleRate);
  writer.write(signal.samples.data(), signal.frames());
  writer.close();
  file.commit();
}

// Reads the whole file into memory as interleaved samples, so peak and RMS cover all channels
// together: 3 s of stereo at 44100 Hz is 264600 values.
LevelFigures measureFile(const std::string& path) {
  AudioReader reader(path);
  std::vector<double> samples(static_cast<std::size_t>(reader.frames()) *
                              static_cast<std::size_t>(reader.channels()));
  reader.read(samples.data(), static_cast<std::size_t>(reader.frames()));
  return measureLevels(samples);
}

// Every file the demo writes, in its folder.
std::vector<std::string> demoFileNames() {
  // These names must match the ones runDemo builds, because its check for existing files looks at
  // nothing else. Two presets and three signals give 2 + 3 * (2 + 2) = 14 names.
  std::vector<std::string> names;
  for (const auto& preset : kPresets) names.push_back(std::string(preset.name) + ".fxp");
  for (const auto& signal : kSignals) {
    names.push_back(std::string(signal.name) + ".wav");
    names.push_back(std::string(signal.name) + "-default.wav");
    for (const auto& preset : kPresets) {
      names.push_back(std::string(signal.name) + "-" + preset.name + ".wav");
    }
  }
  return names;
}

std::string joinSettings(const std::vector<std::string>& settings) {
  std::string text;
  for (const auto& s : settings) {
    if (!text.empty()) text += ", ";
    text += s;
  }
  return text;
}

}  // namespace

// Checks for existing files, then loads the plug-in, then writes presets and finally signals with
// their renders. The presets must come before the renders that load them. An exception ends the
// demo, and nothing here removes files written earlier.
void runDemo(const DemoOptions& o, Console& console) {
  std::ostringstream discarded;
  auto& out = o.quiet ? discarded : console.out;
  // An empty folder would turn every path below into one at the filesystem root, such as
  // /drums.wav.
  const std::string folder = o.folder.empty() ? "demo-output" : o.folder;
  // The demo's names are common ones (drums.wav); a folder the user already keeps files in
  // is left alone unless --force says otherwise.
  if (!o.force) {
    // Collects every clash before throwing, so one message names them all.
    std::vector<std::string> taken;
    for (const auto& name : demoFileNames()) {
      if (pathExists(folder + "/" + name)) taken.push_back(folder + "/" + name);
    }
    if (!taken.empty()) {
      std::string list;
      for (const auto& path : taken) list += (list.empty() ? "" : ", ") + path;
      throw ToolError("demo: " + list + (taken.size() == 1 ? " exists" : " exist") +
                      "; nothing written (--force replaces the demo's files)");
    }
  }
  const std::string pluginPath = resolvePluginPath(o.pluginPath, console);
  std::string pluginName;
  {
    // This instance lives only for the block; the name is copied out because it is printed later.
    const auto plugin = loadPlugin(pluginPath);  // fails early, before anything is written
    pluginName = displayName(*plugin);
  }
  createFolder(folder);  // only once the plug-in is known to load

  out << pluginName << " demo: three signals at " << kDemoSampleRate
      << " Hz stereo, each rendered at the default settings and through two presets\n"
      << "Plug-in: " << pluginPath << "\nFolder:  " << folder << "/\n";
  for (const auto& preset : kPresets) {
    PresetSaveOptions save;
    save.file = folder + "/" + preset.name + ".fxp";
    save.pluginPath = pluginPath;
    save.settings = preset.settings;
    save.quiet = true;  // the demo's own line says more
    // savePreset would refuse an existing file here even under --force, since save.force stays
    // false; the check above already covers the destination.
    writePreset(save, console);
    out << "Preset:  " << preset.name << ".fxp (" << preset.description << ": "
        << joinSettings(preset.settings) << ")\n";
  }

  for (const auto& signal : kSignals) {
    const std::string input = folder + "/" + signal.name + ".wav";
    const StereoSignal samples = signal.synthesize(kDemoSampleRate);
    writeSignal(input, samples);

    struct Row {
      std::string file;
      LevelFigures levels;
    };
    // The input is measured from its file, just as the renders are, so the rows compare like with
    // like.
    std::vector<Row> rows{{std::string(signal.name) + ".wav (input)", measureFile(input)}};
    // An empty preset path means no preset, which leaves the plug-in at its default settings.
    // Variant "bright" of "pluck" becomes pluck-bright.wav.
    std::vector<std::pair<std::string, std::string>> variants{{"default", ""}};
    for (const auto& preset : kPresets) {
      variants.emplace_back(preset.name, folder + "/" + preset.name + ".fxp");
    }
    for (const auto& [variant, presetPath] : variants) {
      RenderOptions render;
      render.input = input;
      render.output = folder + "/" + signal.name + "-" + variant + ".wav";
      render.pluginPath = pluginPath;
      render.presetPath = presetPath;
      render.quiet = o.quiet;
      render.summary = false;  // the demo's table says more
      renderFile(render, console);
      rows.push_back(
          {std::string(signal.name) + "-" + variant + ".wav", measureFile(render.output)});
    }

    char heading[160];
    std::snprintf(heading, sizeof heading, "\n%s: %s, %.1f s\n", signal.name, signal.description,
                  static_cast<double>(samples.frames()) / kDemoSampleRate);
    out << heading;
    // The widths 22, 11, 11 and 10 must match those of the rows below. setw applies to the next
    // item only, while left and right persist, hence the switching.
    out << "  " << std::left << std::setw(22) << "file" << std::right << std::setw(11)
        << "peak dBFS" << std::setw(11) << "RMS dBFS" << std::setw(10) << "crest dB" << '\n';
    // A silent render shows -inf for peak and RMS and 0.00 for crest; a normalized input peaks at
    // about -3.00.
    for (const auto& row : rows) {
      out << "  " << std::left << std::setw(22) << row.file << std::right << std::setw(11)
          << formatDb(row.levels.peakDb()) << std::setw(11) << formatDb(row.levels.rmsDb())
          << std::setw(10) << formatDb(row.levels.crestDb()) << '\n';
    }
  }
  out << "\nListen to the files in " << folder << "/ and compare each signal with its renders.\n";
}

}  // namespace mb2::cli
