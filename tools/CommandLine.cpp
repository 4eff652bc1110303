/*
 * Turns the words of a command line into a call on one of the tool's commands, and its outcome
 * into an exit status. runCommandLine picks a handler by the first word; the handler answers a
 * help request, has parseArguments sort the remaining words into positionals and named values,
 * checks how many positionals there are, and fills an options struct for the function that does
 * the work. Numbers are converted and range-checked here, while paths, settings and format names
 * pass on as text. Usage mistakes are thrown as UsageError wherever they are noticed, and
 * runCommandLine turns exceptions into a message and a status.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "Analyze.h"
#include "AudioFile.h"
#include "Commands.h"
#include "Resampler.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

// Printed on console.out with success when help is asked for, and on console.err with kExitUsage
// when no command is given. As with the other help texts, a closing parenthesis directly followed
// by a double quote would end the raw string early.
constexpr const char* kUsage =
    R"(marrowbox2: renders audio files through a VST 2.4 or VST 3 effect (Marrowbox2 by default)

Usage:
  marrowbox2 render IN OUT [OPTIONS]        one file; IN or OUT "-" is standard input or output
  marrowbox2 render -o DIR IN... [OPTIONS]  many files into DIR, under their own names
  marrowbox2 info [--plugin PATH] [--preset FILE] [--set NAME=VALUE]... [--json]
  marrowbox2 preset save FILE.fxp|FILE.fxb [--plugin PATH] [--preset FILE]
                    [--set NAME=VALUE]... [--name NAME] [-f]
  marrowbox2 preset show FILE [--plugin PATH]
  marrowbox2 demo [DIR] [--plugin PATH] [-q] [-f]
  marrowbox2 analyze -o REPORT.png|REPORT.svg [--plugin PATH] [--preset FILE]
                    [--set NAME=VALUE]... [--compare NAME=V1,V2,...] [--rate HZ] [--csv]
  marrowbox2 COMMAND --help                 the options of one command
  marrowbox2 --version

Exit status: 0 done, 1 a failure while running (a file, the plug-in), 2 a wrong command line.
)";

// Ends in an empty line because runRender prints formatHelp() straight after it. Limits such as
// 1..65536 are typed out as text while the parser checks against constants such as kMaxBlockSize,
// so a changed constant needs a change here too.
constexpr const char* kRenderHelp =
    R"(Usage:
  marrowbox2 render IN OUT [OPTIONS]
  marrowbox2 render -o DIR IN... [OPTIONS]

Renders IN through the plug-in into OUT. IN is any file libsndfile reads, mono or stereo;
"-" reads standard input. OUT "-" writes standard output (WAV unless --format says
otherwise). A regular OUT appears only once complete; a device or FIFO is written into.

Options:
  --plugin PATH        a VST 2.4 plug-in (.so), VST 3 bundle (.vst3) or CLAP file
                       (.clap); default: the first Marrowbox2.so beside this program,
                       in $VST_PATH, ~/.vst, /usr/local/lib/vst, /usr/lib/vst
  --preset FILE        load a .fxp program or .fxb bank before the --set values
  --set NAME=VALUE     a parameter by name or index, VALUE from 0 to 1; repeatable; names
                       match ignoring case, spaces, _ and - ("H Meat", h_meat, hmeat)
  --block N            frames per process call, 1..65536 (default 512)
  --precision 32|64    32-bit or 64-bit samples through the plug-in (default 32)
  --tail SECONDS       silence fed after the input, for the effect to ring out (default 0)
  --format FMT         CONTAINER[:ENCODING], e.g. wav, flac:pcm24, wav:pcm16, mp3
                       (default: OUT's extension, else the input's container)
  --rate HZ            OUT's sample rate: the plug-in runs at the input's, and its output
                       is resampled (libsoxr, very high quality); default: the input's
  -o, --output-dir DIR render every IN into DIR, under its own name
  -j, --jobs N         files rendered at once with -o (default: the number of cores)
  -q, --quiet          no progress and no summary
  -h, --help           this help

)";

// The --plugin paragraph stands word for word in the help of the other four commands as well, so a
// change to it belongs in all five.
constexpr const char* kInfoHelp =
    R"(Usage:
  marrowbox2 info [--plugin PATH] [--preset FILE] [--set NAME=VALUE]... [--json]

Shows what the plug-in says about itself and its parameters, with the values a render with
the same --preset and --set would use.

Options:
  --plugin PATH        a VST 2.4 plug-in (.so), VST 3 bundle (.vst3) or CLAP file
                       (.clap); default: the first Marrowbox2.so beside this program,
                       in $VST_PATH, ~/.vst, /usr/local/lib/vst, /usr/lib/vst
  --preset FILE        load a .fxp program or .fxb bank first
  --set NAME=VALUE     a parameter by name or index, VALUE from 0 to 1; repeatable
  --json               as JSON
  -h, --help           this help
)";

// One text serves both actions. Of the options listed, show accepts only --plugin and help; the
// rest belong to save.
constexpr const char* kPresetHelp =
    R"(Usage:
  marrowbox2 preset save FILE.fxp|FILE.fxb [--plugin PATH] [--preset FILE]
                    [--set NAME=VALUE]... [--name NAME] [-f]
  marrowbox2 preset show FILE [--plugin PATH]

save writes the plug-in's state as a program (.fxp) or a bank (.fxb). It replaces an
existing preset only with --force, and never a file that is not a preset.
show prints what a preset holds, and its values as the plug-in reads them.

Options:
  --plugin PATH        a VST 2.4 plug-in (.so), VST 3 bundle (.vst3) or CLAP file
                       (.clap); default: the first Marrowbox2.so beside this program,
                       in $VST_PATH, ~/.vst, /usr/local/lib/vst, /usr/lib/vst
  --preset FILE        load a .fxp program or .fxb bank before the --set values
  --set NAME=VALUE     a parameter by name or index, VALUE from 0 to 1; repeatable
  --name NAME          program name stored in the preset (default: the file's name)
  -f, --force          replace an existing preset file
  -h, --help           this help
)";

constexpr const char* kDemoHelp =
    R"(Usage:
  marrowbox2 demo [DIR] [--plugin PATH] [-q] [-f]

Synthesizes three signals into DIR (default demo-output), renders each at the default
settings and through two presets, and prints the levels of every file. Refuses to replace
files of the same names unless --force.

Options:
  --plugin PATH        a VST 2.4 plug-in (.so), VST 3 bundle (.vst3) or CLAP file
                       (.clap); default: the first Marrowbox2.so beside this program,
                       in $VST_PATH, ~/.vst, /usr/local/lib/vst, /usr/lib/vst
  -q, --quiet          no progress and no summaries
  -f, --force          replace files of the same names in DIR
  -h, --help           this help
)";

constexpr const char* kAnalyzeHelp =
    R"(Usage:
  marrowbox2 analyze -o REPORT.png|REPORT.svg [--plugin PATH] [--preset FILE]
                    [--set NAME=VALUE]... [--compare NAME=V1,V2,...] [--rate HZ] [--csv]

Measures the plug-in in memory and draws three panels: the transfer curve (997 Hz, -60 to
+12 dBFS in 1 dB steps), the harmonic spectrum of a -6 dBFS 997 Hz sine with its THD
(harmonics up to 20 kHz) and the frequency response at -40 dBFS (1/12-octave steps, 20 Hz
to 20 kHz). Every point is a stepped sine in 32-bit float: 0.25 s to settle (discarded),
then a 1 s capture holding whole cycles, read with a rectangular-window FFT (FFTW) in 1 Hz
bins, which leaks nothing between bins; one capture per point, no averaging. 997 Hz stands
for 1 kHz, off the sample rate's sub-multiples. 0 dBFS is a sine of peak 1.0; the left
output is read. Nothing but REPORT is written.

Options:
  -o, --output FILE    the picture (.png or .svg); with --csv the numbers (default stdout)
  --plugin PATH        a VST 2.4 plug-in (.so), VST 3 bundle (.vst3) or CLAP file
                       (.clap); default: the first Marrowbox2.so beside this program,
                       in $VST_PATH, ~/.vst, /usr/local/lib/vst, /usr/lib/vst
  --preset FILE        load a .fxp program or .fxb bank before the --set values
  --set NAME=VALUE     a parameter by name or index, VALUE from 0 to 1; repeatable
  --compare NAME=V1,V2,...  one curve per value of one parameter (up to 8 values)
  --rate HZ            the sample rate, a whole number of hertz (default 48000)
  --csv                the figures as CSV rows panel,curve,x,y instead of a picture
  -h, --help           this help
)";

// One option a command accepts. The handlers write these as brace lists, so the order of the
// fields matters: {"set", true, 0, true} is a --set that takes a value, has no short form and may
// be repeated.
struct OptionSpec {
  // The long name without its dashes, which is also the key in ParsedArguments::values.
  const char* name;
  bool takesValue;
  // The letter after a single dash; 0 means there is no short form, as no typed letter equals it.
  char shortName = 0;
  bool repeatable = false;
};

// The sorted words, still as text. Both spellings of an option land under its long name, so -j4
// and --jobs 4 each give values["jobs"] = {"4"}.
struct ParsedArguments {
  std::vector<std::string> positional;
  // An entry is created only by pushing a value, so no list here is empty. A flag such as --quiet
  // holds one empty string, which is enough for has().
  std::map<std::string, std::vector<std::string>> values;

  bool has(const std::string& name) const { return values.count(name) != 0; }
  // An option that is absent and one given an empty value (--name=) both read as "" with the
  // default fallback; a caller that must tell them apart asks has() first.
  std::string value(const std::string& name, const std::string& fallback = {}) const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second.back();
  }
  // Keeps the order of the command line, which lets repeated --set values be passed on in the
  // order they were typed.
  std::vector<std::string> all(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? std::vector<std::string>{} : it->second;
  }
};

// Whether the user asked for help anywhere before "--".
bool asksForHelp(const std::vector<std::string>& args, std::size_t first) {
  // Looks at the raw words before they are parsed, so help is shown even when another option is
  // misspelt or lacks its value. This is also why the option tables have no help entry. A `first`
  // past the end simply finds nothing.
  for (std::size_t i = first; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "-h" || args[i] == "--help") return true;
  }
  return false;
}

// Walks the words once from `first`, resolving each option against `specs` and storing its value
// under the long name. Positionals and options may be mixed in any order until "--", after which
// every word is a positional. Throws UsageError at the first word that does not fit; `command` is
// only used in those messages.
ParsedArguments parseArguments(const std::vector<std::string>& args, std::size_t first,
                               const std::string& command,
                               std::initializer_list<OptionSpec> specs) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The length test comes before arg[0] is read and lets empty words through as positionals,
    // too. It also guarantees that arg[1] exists further down.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);  // "-" included: a stream
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const bool isLong = arg[1] == '-';
    // Only the first "=" splits, so --set=hmeat=0.5 becomes the name "set" and the value
    // "hmeat=0.5". Short options have no "=" form: -j=4 yields the value "=4", which parseInteger
    // then rejects.
    const auto equals = isLong ? arg.find('=') : std::string::npos;
    std::string name;
    const OptionSpec* spec = nullptr;
    if (isLong) {
      // For --format=wav the "=" is at index 8, so 8 - 2 = 6 characters are taken from index 2:
      // "format".
      name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      for (const auto& s : specs) {
        if (name == s.name) spec = &s;
      }
    } else {
      for (const auto& s : specs) {
        if (s.shortName == arg[1]) spec = &s;
      }
      // From here on a short option goes by its long name, which is what lets the duplicate check
      // see -j4 and --jobs 2 as the same option.
      if (spec) name = spec->name;
    }
    if (!spec) {
      // A short option is reported by its first two characters only, so -xyz is named as -x.
      throw UsageError(command + ": unknown option " + (isLong ? "--" + name : arg.substr(0, 2)) +
                       " (see marrowbox2 " + command + " --help)");
    }
    // Has to run before the value is stored, or the first use would already count as a repeat.
    if (!spec->repeatable && parsed.has(name)) {
      throw UsageError(command + ": --" + name + " given twice");
    }
    const std::string shown = isLong ? "--" + name : arg.substr(0, 2);
    if (!spec->takesValue) {
      // Short flags cannot be joined: -qf is read as -q with the value "f" and refused here.
      if (equals != std::string::npos || (!isLong && arg.size() > 2))
        throw UsageError(command + ": " + shown + " takes no value");
      // The empty string only marks the flag as present.
      parsed.values[name].push_back("");
    } else if (equals != std::string::npos) {
      parsed.values[name].push_back(arg.substr(equals + 1));
    } else if (!isLong && arg.size() > 2) {
      parsed.values[name].push_back(arg.substr(2));  // -j4
    } else if (i + 1 < args.size()) {
      // Takes the next word whatever it looks like and steps past it. With --tail -5 the "-5" thus
      // becomes the value and fails on its range, not as an unknown option.
      parsed.values[name].push_back(args[++i]);
    } else {
      throw UsageError(command + ": " + shown + " needs a value");
    }
  }
  return parsed;
}

// Both bounds are inclusive. `what` completes the sentence "expected ..." in the message.
void expectPositional(const ParsedArguments& parsed, std::size_t min, std::size_t max,
                      const std::string& command, const char* what) {
  if (parsed.positional.size() < min || parsed.positional.size() > max) {
    throw UsageError(command + ": expected " + what + " (see marrowbox2 " + command + " --help)");
  }
}

// Accepts a decimal number that fills the whole text and lies in min..max, both included. The
// result is narrowed to int, so the bounds passed in must fit an int.
int parseInteger(const std::string& option, const std::string& text, long min, long max) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Each test catches something different: strtol reads "" as 0 with nothing left over, *end finds
  // leftovers as in "12x", and errno reports a number too large for long. errno is cleared
  // beforehand because strtol does not reset it on success.
  if (text.empty() || *end != '\0' || errno != 0) {
    throw UsageError(option + " " + text + ": not a whole number");
  }
  if (value < min || value > max) {
    throw UsageError(option + " " + text + ": out of range " + std::to_string(min) + ".." +
                     std::to_string(max));
  }
  return static_cast<int>(value);
}

// The floating-point counterpart of parseInteger. `unit` is appended directly to the range in the
// message, so it brings its own leading space, as in " seconds".
double parseNumber(const std::string& option, const std::string& text, double min, double max,
                   const char* unit) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan" as complete numbers, hence the isfinite test.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
    throw UsageError(option + " " + text + ": not a number");
  }
  if (!(value >= min && value <= max)) {
    char range[64];
    // %g drops trailing zeros, so a lower bound of 0.0 is shown as 0.
    std::snprintf(range, sizeof range, "%g..%g", min, max);
    throw UsageError(option + " " + text + ": out of range " + range + unit);
  }
  return value;
}

int runRender(const std::vector<std::string>& args, Console& console) {
  if (asksForHelp(args, 1)) {
    console.out << kRenderHelp << formatHelp();
    return kExitSuccess;
  }
  const auto parsed = parseArguments(args, 1, "render",
                                     {{"plugin", true},
                                      {"preset", true},
                                      {"set", true, 0, true},
                                      {"block", true},
                                      {"precision", true},
                                      {"tail", true},
                                      {"format", true},
                                      {"rate", true},
                                      {"output-dir", true, 'o'},
                                      {"jobs", true, 'j'},
                                      {"quiet", false, 'q'}});
  // Options that were not given leave the struct's initial values alone. The has() tests below are
  // needed for that, and also because parseInteger and parseNumber throw on the empty text an
  // absent option yields.
  RenderOptions o;
  o.pluginPath = parsed.value("plugin");
  o.presetPath = parsed.value("preset");
  o.settings = parsed.all("set");
  if (parsed.has("block"))
    o.blockSize = parseInteger("--block", parsed.value("block"), 1, kMaxBlockSize);
  if (parsed.has("precision")) {
    o.precision = parseInteger("--precision", parsed.value("precision"), 32, 64);
    // The range check alone would let 33 to 63 through; 48, for example, is refused here, while 16
    // already fails above.
    if (o.precision != 32 && o.precision != 64)
      throw UsageError("--precision " + parsed.value("precision") + ": must be 32 or 64");
  }
  if (parsed.has("tail"))
    o.tailSeconds = parseNumber("--tail", parsed.value("tail"), 0.0, kMaxTailSeconds, " seconds");
  o.format = parsed.value("format");
  if (parsed.has("rate"))
    o.outputRate = parseInteger("--rate", parsed.value("rate"), kMinOutputRate, kMaxOutputRate);
  o.quiet = parsed.has("quiet");
  // The presence of -o decides how positionals are read: with it all of them are inputs, without
  // it there must be exactly an input and an output.
  if (parsed.has("output-dir")) {
    // The cast of -1 gives the largest size_t, so there is no upper limit on the number of inputs.
    expectPositional(parsed, 1, static_cast<std::size_t>(-1), "render", "IN... after -o DIR");
    BatchOptions batch;
    batch.folder = parsed.value("output-dir");
    batch.inputs = parsed.positional;
    if (parsed.has("jobs")) batch.jobs = parseInteger("--jobs", parsed.value("jobs"), 1, kMaxJobs);
    // The batch reports its own exit status, unlike renderFile below, where returning without an
    // exception counts as success.
    return renderBatch(o, batch, console);
  }
  // Refused rather than ignored, since a single file leaves nothing to run in parallel.
  if (parsed.has("jobs")) throw UsageError("render: --jobs goes with -o DIR");
  expectPositional(parsed, 2, 2, "render", "IN and OUT, or -o DIR and IN...");
  o.input = parsed.positional[0];
  o.output = parsed.positional[1];
  renderFile(o, console);
  return kExitSuccess;
}

int runInfo(const std::vector<std::string>& args, Console& console) {
  if (asksForHelp(args, 1)) {
    console.out << kInfoHelp;
    return kExitSuccess;
  }
  const auto parsed =
      parseArguments(args, 1, "info",
                     {{"plugin", true}, {"preset", true}, {"set", true, 0, true}, {"json", false}});
  // Catches words such as a preset given without --preset, which would otherwise be dropped
  // silently.
  expectPositional(parsed, 0, 0, "info", "no file names");
  InfoOptions o;
  o.pluginPath = parsed.value("plugin");
  o.presetPath = parsed.value("preset");
  o.settings = parsed.all("set");
  o.json = parsed.has("json");
  showInfo(o, console);
  return kExitSuccess;
}

int runPreset(const std::vector<std::string>& args, Console& console) {
  // The action occupies args[1], so both help search and parsing start at index 2 and the action
  // is not counted as a positional.
  const std::string action = args.size() > 1 ? args[1] : "";
  // The action itself is tested separately because the search starts after it: "preset --help" is
  // caught by the first tests, "preset save --help" by the search.
  if (action == "-h" || action == "--help" || asksForHelp(args, 2)) {
    console.out << kPresetHelp;
    return kExitSuccess;
  }
  if (action == "save") {
    const auto parsed = parseArguments(args, 2, "preset save",
                                       {{"plugin", true},
                                        {"preset", true},
                                        {"set", true, 0, true},
                                        {"name", true},
                                        {"force", false, 'f'}});
    expectPositional(parsed, 1, 1, "preset save", "one FILE.fxp or FILE.fxb");
    PresetSaveOptions o;
    o.file = parsed.positional[0];
    o.pluginPath = parsed.value("plugin");
    o.basePreset = parsed.value("preset");
    o.settings = parsed.all("set");
    o.name = parsed.value("name");
    o.force = parsed.has("force");
    savePreset(o, console);
    return kExitSuccess;
  }
  if (action == "show") {
    const auto parsed = parseArguments(args, 2, "preset show", {{"plugin", true}});
    expectPositional(parsed, 1, 1, "preset show", "one preset FILE");
    // The braces fill the parameter by position: the preset file first, then the plug-in path.
    showPreset({parsed.positional[0], parsed.value("plugin")}, console);
    return kExitSuccess;
  }
  throw UsageError("preset: expected save or show (see marrowbox2 preset --help)");
}

int runDemoCommand(const std::vector<std::string>& args, Console& console) {
  if (asksForHelp(args, 1)) {
    console.out << kDemoHelp;
    return kExitSuccess;
  }
  const auto parsed = parseArguments(
      args, 1, "demo", {{"plugin", true}, {"quiet", false, 'q'}, {"force", false, 'f'}});
  expectPositional(parsed, 0, 1, "demo", "at most one folder");
  DemoOptions o;
  // Without a folder the default held by DemoOptions stays in place.
  if (!parsed.positional.empty()) o.folder = parsed.positional[0];
  o.pluginPath = parsed.value("plugin");
  o.quiet = parsed.has("quiet");
  o.force = parsed.has("force");
  runDemo(o, console);
  return kExitSuccess;
}

int runAnalyzeCommand(const std::vector<std::string>& args, Console& console) {
  if (asksForHelp(args, 1)) {
    console.out << kAnalyzeHelp;
    return kExitSuccess;
  }
  const auto parsed = parseArguments(args, 1, "analyze",
                                     {{"output", true, 'o'},
                                      {"plugin", true},
                                      {"preset", true},
                                      {"set", true, 0, true},
                                      {"compare", true},
                                      {"rate", true},
                                      {"csv", false}});
  expectPositional(parsed, 0, 0, "analyze", "no file names but -o REPORT");
  AnalyzeOptions o;
  // Stays empty without -o and is passed on like that, since the help makes the output optional
  // with --csv.
  o.output = parsed.value("output");
  o.pluginPath = parsed.value("plugin");
  o.presetPath = parsed.value("preset");
  o.settings = parsed.all("set");
  o.compare = parsed.value("compare");
  if (parsed.has("rate"))
    o.sampleRate = parseInteger("--rate", parsed.value("rate"), kMinAnalyzeRate, kMaxAnalyzeRate);
  o.csv = parsed.has("csv");
  runAnalyze(o, console);
  return kExitSuccess;
}

}  // namespace

// `args` starts at the command, without the program's name. The return value is the exit status;
// exceptions derived from std::exception end here as one line on console.err, while any other type
// passes through to the caller.
int runCommandLine(const std::vector<std::string>& args, Console& console) {
  try {
    const std::string command = args.empty() ? "" : args[0];
    if (command == "render") return runRender(args, console);
    if (command == "info") return runInfo(args, console);
    if (command == "preset") return runPreset(args, console);
    if (command == "demo") return runDemoCommand(args, console);
    if (command == "analyze") return runAnalyzeCommand(args, console);
    // Further words are ignored here, so "help render" prints the general usage; a command's own
    // help comes from its --help.
    if (command == "help" || command == "--help" || command == "-h") {
      console.out << kUsage;
      return kExitSuccess;
    }
    if (command == "--version" || command == "version") {
      if (args.size() > 1) throw UsageError(command + " takes no arguments");
      console.out << "marrowbox2 " << MB2_VERSION_TEXT << " (" << libraryVersions() << ", "
                  << resamplerVersion() << ")\n";
      return kExitSuccess;
    }
    // Reached with no arguments and also when the first one is an empty string.
    if (command.empty()) {
      console.err << kUsage;
      return kExitUsage;
    }
    throw UsageError("unknown command \"" + command +
                     "\" (commands: render, info, preset, demo, analyze, help)");
  } catch (const ToolError& e) {
    // The first handler that matches wins, so ToolError has to stay ahead of std::exception to
    // have its own exit status returned instead of the general kExitFailure.
    console.err << "marrowbox2: " << e.what() << '\n';
    return e.exitStatus();
  } catch (const std::exception& e) {
    // host::PluginError among them: a plug-in that fails once loaded, named by its library.
    console.err << "marrowbox2: " << e.what() << '\n';
    return kExitFailure;
  }
}

}  // namespace mb2::cli
