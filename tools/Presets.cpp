// marrowbox2 preset save / show, and loading presets for a render.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "Commands.h"
#include "OutputFile.h"
#include "PluginControl.h"
#include "PresetFile.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Compares case exactly, so callers lower the name first to accept "A.FXP".
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Runs before anything is sent to the plug-in, so a preset with another id leaves its state as it
// was.
void checkOwner(host::Plugin& plugin, const Preset& preset, const std::string& path) {
  if (preset.pluginId != plugin.uniqueId()) {
    throw ToolError(path + ": preset is for plug-in '" + fourCharCode(preset.pluginId) +
                    "', not for " + displayName(plugin) + " ('" + fourCharCode(plugin.uniqueId()) +
                    "')");
  }
}

// Both checks finish before the first setParameter: a preset with a wrong count or one bad value
// changes no parameter, rather than leaving the first few set.
void applyValues(host::Plugin& plugin, const std::vector<float>& values, const std::string& path) {
  if (static_cast<int>(values.size()) != plugin.numParameters()) {
    throw ToolError(path + ": preset holds " + std::to_string(values.size()) + " values, " +
                    displayName(plugin) + " has " + std::to_string(plugin.numParameters()) +
                    " parameters");
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!(values[i] >= 0.0f && values[i] <= 1.0f)) {
      throw ToolError(path + ": damaged preset (value " + std::to_string(i) + " is " +
                      std::to_string(values[i]) + ", outside 0..1)");
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i)
    plugin.setParameter(static_cast<int>(i), values[i]);
}

// At most `limit` bytes are shown, with " ..." when more follow: 0a ff 10 with a limit of 2 gives
// "0a ff ...".
std::string hexBytes(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
  std::string out;
  char hex[4];
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    if (i) out += ' ';
    out += hex;
  }
  if (bytes.size() > limit) out += " ...";
  return out;
}

// The first pass finds the longest name so that the second can align the columns. setw holds for
// one item only, but left and right stay in force, so each row sets them again.
void printParameterTable(host::Plugin& plugin, std::ostream& out) {
  std::size_t width = 4;
  for (int i = 0; i < plugin.numParameters(); ++i)
    width = std::max(width, plugin.parameterName(i).size());
  for (int i = 0; i < plugin.numParameters(); ++i) {
    out << std::right << std::setw(4) << i << "  " << std::left
        << std::setw(static_cast<int>(width)) << plugin.parameterName(i) << "  "
        << formatParameterValue(plugin.parameter(i)) << "  " << plugin.parameterDisplay(i);
    const std::string label = plugin.parameterLabel(i);
    if (!label.empty()) out << ' ' << label;
    out << '\n';
  }
}

}  // namespace

void loadPresetInto(host::Plugin& plugin, const std::string& path) {
  const Preset preset = readPresetFile(path);
  checkOwner(plugin, preset, path);
  switch (preset.kind) {
    case PresetKind::ProgramChunk:
    case PresetKind::BankChunk:
      if (!plugin.hasFlag(effFlagsProgramChunks)) {
        throw ToolError(path + ": preset holds a state chunk, but " + displayName(plugin) +
                        " does not take chunks");
      }
      // The second argument is true for a single program and false for a whole bank, the same
      // sense that writePreset uses when it asks for the chunk.
      plugin.setChunk(preset.chunk, preset.kind == PresetKind::ProgramChunk);
      return;
    case PresetKind::ProgramValues:
      applyValues(plugin, preset.values, path);
      return;
    case PresetKind::BankValues: {
      if (preset.programs.empty())
        throw ToolError(path + ": damaged preset (a bank without programs)");
      // A plug-in with programs gets every one of them; one without gets the bank's current
      // program as its settings.
      if (plugin.numPrograms() >= static_cast<int>(preset.programs.size()) &&
          plugin.numPrograms() > 1) {
        // Values and name go to the selected program, so setProgram must come first in each round.
        // The range check runs per program: if the third one is damaged, the first two have
        // already been changed.
        for (std::size_t i = 0; i < preset.programs.size(); ++i) {
          plugin.setProgram(static_cast<int>(i));
          applyValues(plugin, preset.programs[i].values, path);
          plugin.setProgramName(preset.programs[i].name);
        }
        // The loop leaves the last program selected; this selects the one the bank names as
        // current.
        plugin.setProgram(preset.currentProgram);
      } else {
        // Also taken when the plug-in has fewer programs than the file: with 16 against 64, only
        // the bank's current program is applied, to whichever program is selected, and its name is
        // not set. The index must lie within `programs`; the empty case is ruled out above, so the
        // default of 0 is valid.
        applyValues(plugin, preset.programs[static_cast<std::size_t>(preset.currentProgram)].values,
                    path);
      }
      return;
    }
  }
}

// Settings come after the preset so that they override it, and they are applied in order, so the
// last of two for one parameter wins.
void applyPresetAndSettings(host::Plugin& plugin, const std::string& presetPath,
                            const std::vector<std::string>& settings) {
  if (!presetPath.empty()) loadPresetInto(plugin, presetPath);
  for (const auto& setting : settings) applySetting(plugin, setting);
}

void checkPresetDestination(const std::string& file, bool force) {
  const std::string name = lower(file);
  if (!endsWith(name, ".fxp") && !endsWith(name, ".fxb")) {
    throw UsageError(file + ": a preset file ends in .fxp (program) or .fxb (bank)");
  }
  if (!pathExists(file)) return;
  // Whatever is there goes only if it is a preset itself, and the user says so. Only a
  // regular file is read to find out: a FIFO would wait for a writer.
  struct stat st {};
  // The type is looked at only when stat succeeded, and the file is opened below only when both
  // tests hold.
  bool isPreset = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  try {
    // The parsed preset is thrown away; what counts is whether reading it throws, which makes the
    // file something other than a preset.
    if (isPreset) readPresetFile(file);
  } catch (const ToolError&) {
    isPreset = false;
  }
  // Tested before `force`, so --force replaces presets and nothing else.
  if (!isPreset) throw ToolError(file + ": exists and is not a preset; not overwritten");
  if (!force) throw ToolError(file + ": exists; not overwritten (--force replaces it)");
}

// Checks the destination before the plug-in is loaded. writePreset does not check for an existing
// file itself, so whoever calls it directly must have done so.
void savePreset(const PresetSaveOptions& o, Console& console) {
  checkPresetDestination(o.file, o.force);
  writePreset(o, console);
}

void writePreset(const PresetSaveOptions& o, Console& console) {
  // Only the extension chooses between bank and program; any name that does not end in .fxb is
  // written as a program.
  const bool bank = endsWith(lower(o.file), ".fxb");
  const auto loaded = loadPlugin(resolvePluginPath(o.pluginPath, console));
  auto& plugin = *loaded;
  // Must come before the chunk or values are read below, since those reads take the plug-in's
  // state as it then is.
  applyPresetAndSettings(plugin, o.basePreset, o.settings);

  Preset preset;
  preset.pluginId = plugin.uniqueId();
  preset.pluginVersion = plugin.version();
  preset.numParams = plugin.numParameters();
  preset.numPrograms = plugin.numPrograms();
  // Without --name, "dir/Warm Pad.fxp" is named "Warm Pad".
  const std::string name = o.name.empty() ? stem(o.file) : o.name;
  // Counted in bytes: 27 fit and 28 are refused, before any file is written.
  if (name.size() > kPresetNameCapacity) {
    throw UsageError("--name " + name + ": longer than " + std::to_string(kPresetNameCapacity) +
                     " characters");
  }
  // A plug-in that takes chunks gets a chunk file in both forms; value lists are written only for
  // the others.
  if (plugin.hasFlag(effFlagsProgramChunks)) {
    // A bank's chunk is the plug-in's to fill; it need not hold a program name.
    if (bank && !o.name.empty()) {
      throw UsageError("--name " + o.name + ": a bank of " + displayName(plugin) +
                       " holds its state chunk, which stores no name; name a program (.fxp)");
    }
    preset.kind = bank ? PresetKind::BankChunk : PresetKind::ProgramChunk;
    // Set before the chunk is fetched, so that a plug-in that stores its program name in the chunk
    // can include the new one.
    if (!bank) plugin.setProgramName(name);
    preset.chunk = plugin.chunk(!bank);
  } else if (!bank) {
    preset.kind = PresetKind::ProgramValues;
    // Kept in index order and complete, because applyValues matches values to parameters by
    // position and refuses another count.
    for (int i = 0; i < plugin.numParameters(); ++i) preset.values.push_back(plugin.parameter(i));
  } else {
    // Every program of the plug-in; the settings went into the current one.
    preset.kind = PresetKind::BankValues;
    // Remembered before the loop, which selects each program in turn. The name below must also be
    // set before it, while the current program is still selected.
    const int current = plugin.currentProgram();
    preset.currentProgram = current;
    // --name names the current program, as it does in a program file.
    if (!o.name.empty() && plugin.numPrograms() > 1) plugin.setProgramName(o.name);
    // A plug-in that reports no programs still yields one, so the bank is never empty, which
    // loadPresetInto would refuse.
    const int programs = std::max(1, plugin.numPrograms());
    for (int p = 0; p < programs; ++p) {
      if (plugin.numPrograms() > 1) plugin.setProgram(p);
      // With a single program no selection is made, and its name is the one from --name or the
      // file.
      PresetProgram program{plugin.numPrograms() > 1 ? plugin.programName() : name, {}};
      for (int i = 0; i < plugin.numParameters(); ++i)
        program.values.push_back(plugin.parameter(i));
      preset.programs.push_back(std::move(program));
    }
    if (plugin.numPrograms() > 1) plugin.setProgram(current);
  }
  preset.name = name;
  writePresetFile(o.file, preset);
  if (o.quiet) return;
  console.out << "Saved " << o.file << ": " << describeKind(preset.kind) << " for "
              << displayName(plugin) << " ('" << fourCharCode(preset.pluginId) << "')\n";
}

void showPreset(const PresetShowOptions& o, Console& console) {
  const Preset preset = readPresetFile(o.file);
  // Quiet output goes to a stream nobody reads, so every step still runs and a damaged preset
  // still fails.
  std::ostringstream discarded;
  auto& out = o.quiet ? discarded : console.out;
  out << "File         " << o.file << '\n';
  out << "Kind         " << describeKind(preset.kind) << '\n';
  out << "Plug-in id   " << fourCharCode(preset.pluginId) << '\n';
  out << "Version      " << preset.pluginVersion << '\n';
  if (!preset.isBank()) out << "Program      " << preset.name << '\n';
  if (preset.kind == PresetKind::BankValues) {
    out << "Programs     " << preset.programs.size() << " (current " << preset.currentProgram
        << ")\n";
  }
  if (preset.hasChunk()) {
    out << "Chunk        " << preset.chunk.size() << " bytes: " << hexBytes(preset.chunk, 48)
        << '\n';
  }

  // The values a chunk stands for are known only to its plug-in: read them back from it.
  std::unique_ptr<host::Plugin> plugin;
  std::string why;
  // A plug-in that cannot be loaded does not end the command: the reason is kept for the last line
  // and the values are shown without names.
  try {
    plugin = loadPlugin(resolvePluginPath(o.pluginPath, console));
    // loadPresetInto would throw for another id, so the plug-in is dropped here and the raw
    // listing is used instead.
    if (plugin->uniqueId() != preset.pluginId) {
      why = pluginPath(*plugin) + " is '" + fourCharCode(plugin->uniqueId()) + "'";
      plugin.reset();
    }
  } catch (const ToolError& e) {
    why = e.what();
  }
  if (plugin) {
    // Reads the file again and stands outside the try block, so a preset that its own plug-in
    // refuses ends the command with that error.
    loadPresetInto(*plugin, o.file);
    out << "\nValues, as " << displayName(*plugin) << " reads them:\n";
    printParameterTable(*plugin, out);
    return;
  }
  // Chunk presets match neither branch below: without their plug-in, the hex bytes above are all
  // that is shown of their content.
  if (preset.kind == PresetKind::ProgramValues) {
    out << "\nValues:\n";
    for (std::size_t i = 0; i < preset.values.size(); ++i) {
      out << std::right << std::setw(4) << i << "  " << formatParameterValue(preset.values[i])
          << '\n';
    }
  } else if (preset.kind == PresetKind::BankValues) {
    for (std::size_t p = 0; p < preset.programs.size(); ++p) {
      out << "\nProgram " << p << " \"" << preset.programs[p].name << "\":\n";
      for (std::size_t i = 0; i < preset.programs[p].values.size(); ++i) {
        out << std::right << std::setw(4) << i << "  "
            << formatParameterValue(preset.programs[p].values[i]) << '\n';
      }
    }
  }
  // Reached only without a plug-in, and both ways of getting here have filled `why`.
  out << "\n(parameter names need the plug-in: " << why << ")\n";
}

}  // namespace mb2::cli
