#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "Analyze.h"
#include "Commands.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

constexpr const char* kUsage =
    R"(marrowbox2: renders audio files through a VST 2.4 effect (Marrowbox2 by default)

Usage:
  marrowbox2 render IN OUT [--plugin PATH] [--preset FILE] [--set NAME=VALUE]...
                    [--block N] [--precision 32|64] [--tail SECONDS] [--format FMT] [--quiet]
  marrowbox2 info [--plugin PATH] [--json]
  marrowbox2 preset save FILE.fxp|FILE.fxb [--plugin PATH] [--preset FILE] [--set NAME=VALUE]...
                    [--name NAME]
  marrowbox2 preset show FILE [--plugin PATH]
  marrowbox2 demo [DIR] [--plugin PATH] [--quiet]
  marrowbox2 analyze -o REPORT.png|REPORT.svg [--plugin PATH] [--preset FILE] [--set NAME=VALUE]...
                    [--compare NAME=V1,V2,...] [--rate HZ] [--csv]

Options:
  --plugin PATH      the VST 2.4 plug-in (.so); default: Marrowbox2.so beside this program
  --preset FILE      load a .fxp program or .fxb bank before the --set values
  --set NAME=VALUE   a parameter by name (any case) or index, VALUE from 0 to 1; repeatable
  --block N          frames per process call (default 512)
  --precision 32|64  32-bit or 64-bit samples through the plug-in (default 32)
  --tail SECONDS     silence fed after the input, for the effect to ring out (default 0)
  --format FMT       wav, aiff, flac or ogg, optionally with an encoding: wav:pcm16, wav:pcm24,
                     wav:float, flac:pcm24, ... (default: OUT's extension, else the input's)
  --quiet            no progress bar
  --json             info as JSON
  --name NAME        program name stored in the preset (default: the file's name)
  -o, --output FILE  analyze: the picture (.png or .svg); with --csv the numbers (default stdout)
  --compare NAME=V1,V2,...  analyze: one curve per value of one parameter (up to 8 values)
  --rate HZ          analyze: the sample rate, a whole number of hertz (default 48000)
  --csv              analyze: the figures as CSV rows panel,curve,x,y instead of a picture

IN is any file libsndfile reads, mono or stereo. OUT is written completely or not at all.

analyze draws three panels: the transfer curve (997 Hz, -60 to +12 dBFS in 1 dB steps), the
harmonic spectrum of a -6 dBFS 997 Hz sine with its THD (harmonics up to 20 kHz) and the
frequency response at -40 dBFS (1/12-octave steps, 20 Hz to 20 kHz). Every point is a stepped
sine in 32-bit float: 0.25 s to settle (discarded), then a 1 s capture holding whole cycles,
read with a rectangular-window FFT (FFTW) in 1 Hz bins, which leaks nothing between bins; one
capture per point, no averaging. 997 Hz stands for 1 kHz, off the sample rate's
sub-multiples. 0 dBFS is a sine of peak 1.0; the left output is read.
)";

struct OptionSpec {
  const char* name;
  bool takesValue;
};

struct ParsedArguments {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> values;

  bool has(const std::string& name) const { return values.count(name) != 0; }
  std::string last(const std::string& name, const std::string& fallback = {}) const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second.back();
  }
  std::vector<std::string> all(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? std::vector<std::string>{} : it->second;
  }
};

ParsedArguments parseArguments(const std::vector<std::string>& args, std::size_t first,
                               const std::string& command,
                               std::initializer_list<OptionSpec> specs) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const auto equals = arg.find('=');
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* spec = nullptr;
    for (const auto& s : specs) {
      if (name == s.name) spec = &s;
    }
    if (!spec)
      throw UsageError(command + ": unknown option --" + name + " (see marrowbox2 --help)");
    if (!spec->takesValue) {
      if (equals != std::string::npos)
        throw UsageError(command + ": --" + name + " takes no value");
      parsed.values[name].push_back("");
    } else if (equals != std::string::npos) {
      parsed.values[name].push_back(arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      parsed.values[name].push_back(args[++i]);
    } else {
      throw UsageError(command + ": --" + name + " needs a value");
    }
  }
  return parsed;
}

void expectPositional(const ParsedArguments& parsed, std::size_t min, std::size_t max,
                      const std::string& command, const char* what) {
  if (parsed.positional.size() < min || parsed.positional.size() > max) {
    throw UsageError(command + ": expected " + what + " (see marrowbox2 --help)");
  }
}

int parseInteger(const std::string& option, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < -1000000000 || value > 1000000000) {
    throw UsageError(option + " " + text + ": not a whole number");
  }
  return static_cast<int>(value);
}

double parseNumber(const std::string& option, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
    throw UsageError(option + " " + text + ": not a number");
  }
  return value;
}

int runRender(const std::vector<std::string>& args, Console& console) {
  const auto parsed = parseArguments(args, 1, "render",
                                     {{"plugin", true},
                                      {"preset", true},
                                      {"set", true},
                                      {"block", true},
                                      {"precision", true},
                                      {"tail", true},
                                      {"format", true},
                                      {"quiet", false}});
  expectPositional(parsed, 2, 2, "render", "IN and OUT");
  RenderOptions o;
  o.input = parsed.positional[0];
  o.output = parsed.positional[1];
  o.pluginPath = parsed.last("plugin");
  o.presetPath = parsed.last("preset");
  o.settings = parsed.all("set");
  if (parsed.has("block")) o.blockSize = parseInteger("--block", parsed.last("block"));
  if (parsed.has("precision")) o.precision = parseInteger("--precision", parsed.last("precision"));
  if (parsed.has("tail")) o.tailSeconds = parseNumber("--tail", parsed.last("tail"));
  o.format = parsed.last("format");
  o.quiet = parsed.has("quiet");
  renderFile(o, console);
  return kExitSuccess;
}

int runInfo(const std::vector<std::string>& args, Console& console) {
  const auto parsed = parseArguments(args, 1, "info", {{"plugin", true}, {"json", false}});
  expectPositional(parsed, 0, 0, "info", "no file names");
  showInfo({parsed.last("plugin"), parsed.has("json")}, console);
  return kExitSuccess;
}

int runPreset(const std::vector<std::string>& args, Console& console) {
  const std::string action = args.size() > 1 ? args[1] : "";
  if (action == "save") {
    const auto parsed =
        parseArguments(args, 2, "preset save",
                       {{"plugin", true}, {"preset", true}, {"set", true}, {"name", true}});
    expectPositional(parsed, 1, 1, "preset save", "one FILE.fxp or FILE.fxb");
    PresetSaveOptions o;
    o.file = parsed.positional[0];
    o.pluginPath = parsed.last("plugin");
    o.basePreset = parsed.last("preset");
    o.settings = parsed.all("set");
    o.name = parsed.last("name");
    savePreset(o, console);
    return kExitSuccess;
  }
  if (action == "show") {
    const auto parsed = parseArguments(args, 2, "preset show", {{"plugin", true}});
    expectPositional(parsed, 1, 1, "preset show", "one preset FILE");
    showPreset({parsed.positional[0], parsed.last("plugin")}, console);
    return kExitSuccess;
  }
  throw UsageError("preset: expected save or show (see marrowbox2 --help)");
}

int runDemoCommand(const std::vector<std::string>& args, Console& console) {
  const auto parsed = parseArguments(args, 1, "demo", {{"plugin", true}, {"quiet", false}});
  expectPositional(parsed, 0, 1, "demo", "at most one folder");
  DemoOptions o;
  if (!parsed.positional.empty()) o.folder = parsed.positional[0];
  o.pluginPath = parsed.last("plugin");
  o.quiet = parsed.has("quiet");
  runDemo(o, console);
  return kExitSuccess;
}

int runAnalyzeCommand(std::vector<std::string> args, Console& console) {
  for (auto& arg : args) {
    if (arg == "-o") arg = "--output";
  }
  const auto parsed = parseArguments(args, 1, "analyze",
                                     {{"output", true},
                                      {"plugin", true},
                                      {"preset", true},
                                      {"set", true},
                                      {"compare", true},
                                      {"rate", true},
                                      {"csv", false}});
  expectPositional(parsed, 0, 0, "analyze", "no file names but -o REPORT");
  AnalyzeOptions o;
  o.output = parsed.last("output");
  o.pluginPath = parsed.last("plugin");
  o.presetPath = parsed.last("preset");
  o.settings = parsed.all("set");
  o.compare = parsed.last("compare");
  if (parsed.has("rate")) o.sampleRate = parseInteger("--rate", parsed.last("rate"));
  o.csv = parsed.has("csv");
  runAnalyze(o, console);
  return kExitSuccess;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, Console& console) {
  try {
    const std::string command = args.empty() ? "" : args[0];
    if (command == "render") return runRender(args, console);
    if (command == "info") return runInfo(args, console);
    if (command == "preset") return runPreset(args, console);
    if (command == "demo") return runDemoCommand(args, console);
    if (command == "analyze") return runAnalyzeCommand(args, console);
    if (command == "help" || command == "--help" || command == "-h") {
      console.out << kUsage;
      return kExitSuccess;
    }
    if (command.empty()) {
      console.err << kUsage;
      return kExitUsage;
    }
    throw UsageError("unknown command \"" + command +
                     "\" (commands: render, info, preset, demo, analyze, help)");
  } catch (const ToolError& e) {
    console.err << "marrowbox2: " << e.what() << '\n';
    return e.exitStatus();
  } catch (const std::exception& e) {
    console.err << "marrowbox2: " << e.what() << '\n';
    return kExitFailure;
  }
}

}  // namespace mb2::cli
