/*
 * Turns the argument list into calls of the render, info, preset, demo and analyze commands, and
 * writes the help texts. Each command has a CommandSpec, which parseArguments() checks the
 * arguments against and helpOf() prints, and kCommands ties a command's name to that spec and to a
 * run function. runCommandLine() finds the row, answers a request for help before the arguments
 * are parsed, and otherwise calls the run function, which parses, checks counts and ranges, fills
 * an options struct and passes it on. Wrong input leaves any of these steps as an exception, which
 * runCommandLine() turns into a message and an exit status.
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
#include "PluginControl.h"
#include "PluginFile.h"
#include "PresetFile.h"
#include "Resampler.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

// Everything a command accepts: the parser reads it, and the help's option list is made from
// it, so the help names exactly the options that work.
struct OptionSpec {
  const char* name;             // the long name, without "--"
  char shortName = 0;           // -x, or 0
  const char* value = nullptr;  // what the value is called in the help; null: a flag
  // When false, parseArguments() refuses a second use instead of letting the later value win.
  bool repeatable = false;
  std::string help;  // wrapped to the help's width
  bool takesValue() const { return value != nullptr; }
};

// One command as the parser and the help see it. The name goes into error messages and into their
// "see marrowbox2 NAME --help" hint, so it has to be exactly what the user types.
struct CommandSpec {
  const char* name;                // "render", "preset save"
  std::vector<std::string> usage;  // after "marrowbox2 ", as the general usage shows them
  std::string description;         // paragraphs, wrapped to the help's width
  std::vector<OptionSpec> options;
};

constexpr std::size_t kHelpWidth = 92;
// A space the help's lines are not broken at, as in a quoted name.
constexpr char kNoBreak = '\x01';
// The column an option's help text starts in. The names before it may take up to 22 characters,
// which leaves at least one space between the two.
constexpr std::size_t kOptionColumn = 23;

// `text` in lines of at most `width` columns, each after `indent` spaces but the first, which
// starts `first` columns in. A "\n" in the text starts a new line; "\n\n" a paragraph.
std::string wrap(const std::string& text, std::size_t indent, std::size_t first,
                 std::size_t width = kHelpWidth) {
  std::string out;
  std::size_t column = first;
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    // Without a further "\n", find() gives npos, and min() turns that into the end of the text.
    // The same is done for spaces below.
    const auto lineEnd = std::min(text.find('\n', lineStart), text.size());
    const std::string line = text.substr(lineStart, lineEnd - lineStart);
    bool lineEmpty = true;
    for (std::size_t at = 0; at < line.size();) {
      const auto space = std::min(line.find(' ', at), line.size());
      const std::string word = line.substr(at, space - at);
      at = space + 1;
      // Two spaces in a row give an empty word, dropped here, so leading and doubled spaces do not
      // survive wrapping.
      if (word.empty()) continue;
      // The 1 is the space that joins the words: at column 85 of 92 a word of 6 still fits (85 + 1
      // + 6 = 92), one of 7 moves down. A word longer than the whole width is not split; it gets a
      // line of its own, because an empty line accepts anything.
      if (!lineEmpty && column + 1 + word.size() > width) {
        out += "\n" + std::string(indent, ' ');
        column = indent;
        lineEmpty = true;
      }
      if (!lineEmpty) {
        out += ' ';
        ++column;
      }
      // kNoBreak becomes a space only now, after the line was split at its real spaces, so a
      // quoted name stays one word. It is one character for one, so the column count holds.
      for (char c : word) out += c == kNoBreak ? ' ' : c;
      column += word.size();
      lineEmpty = false;
    }
    if (lineEnd >= text.size()) break;
    out += "\n" + std::string(indent, ' ');
    column = indent;
    lineStart = lineEnd + 1;
  }
  return out;
}

std::string pluginOptionHelp() {
  return "the plug-in: " + acceptedPluginKinds() + ", built for " + hostSystemName() +
         "; default: the first Marrowbox2.so beside this program, in $VST_PATH, ~/.vst, "
         "/usr/local/lib/vst, /usr/lib/vst";
}

std::string setOptionHelp(const char* after) {
  std::string aliases;
  for (const auto& alias : parameterAliases()) {
    aliases +=
        std::string(aliases.empty() ? "" : ", ") + "\"" + alias.typed + "\" names " + alias.shown;
  }
  // The \x01 is kNoBreak written inside the literal. The escape ends at the M because M is no
  // hexadecimal digit; a name whose second word starts with A to F would need the literal split
  // after \x01.
  return std::string("a parameter by name or index, VALUE from 0 to 1, ") + after +
         "; repeatable. Names match ignoring case, spaces, _ and - (\"H\x01Meat\", h_meat, hmeat)" +
         (aliases.empty() ? "" : "; " + aliases);
}

// These helpers keep an option that several commands share the same in all of them. The braces
// fill OptionSpec by position: name, short name, value name, repeatable, help.
OptionSpec pluginOption() { return {"plugin", 0, "PATH", false, pluginOptionHelp()}; }
OptionSpec presetOption(const char* when) {
  return {"preset", 0, "FILE", false, std::string("load a .fxp program or .fxb bank ") + when};
}
// The one repeatable option. ParsedArguments::all() hands its values on in the order they were
// typed.
OptionSpec setOption(const char* after) {
  return {"set", 0, "NAME=VALUE", true, setOptionHelp(after)};
}
OptionSpec quietOption(const char* what) { return {"quiet", 'q', nullptr, false, what}; }
OptionSpec helpOption() { return {"help", 'h', nullptr, false, "this help"}; }

// %g gives whole numbers without decimals, but only six significant digits: 384000 prints as it
// is, 1000000 as 1e+06.
std::string range(double min, double max) {
  char text[64];
  std::snprintf(text, sizeof text, "%g..%g", min, max);
  return text;
}

// Built at the first call and kept, so every caller gets the same object; helpOf() relies on that.
// usageText() reads the two usage lines by index, so the single file has to stay first and the
// batch second.
const CommandSpec& renderSpec() {
  static const CommandSpec spec{
      "render",
      {"render IN OUT [OPTIONS]", "render -o DIR IN... [OPTIONS]"},
      "Renders IN through the plug-in into OUT. IN is any file libsndfile reads, mono or "
      "stereo; \"-\" reads standard input. OUT \"-\" writes standard output (WAV unless "
      "--format says otherwise). A regular OUT appears only once complete; a device or FIFO "
      "is written into. Every render starts the plug-in as a new process would, so the same "
      "input and settings give the same bytes, in one render, a batch or the demo.",
      {pluginOption(),
       presetOption("before the --set values"),
       setOption("applied after --preset"),
       {"block", 0, "N", false,
        "frames per process call, " + range(1, kMaxBlockSize) + " (default 512)"},
       {"precision", 0, "32|64", false,
        "32-bit or 64-bit samples through the plug-in (default 32)"},
       {"tail", 0, "SECONDS", false,
        "silence fed after the input, for the effect to ring out, " + range(0, kMaxTailSeconds) +
            " (default 0)"},
       {"format", 0, "FMT", false,
        "CONTAINER[:ENCODING], e.g. wav, flac:pcm24, wav:pcm16, mp3 (default: OUT's "
        "extension, else the input's container)"},
       {"rate", 0, "HZ", false,
        "OUT's sample rate, " + range(kMinOutputRate, kMaxOutputRate) +
            ": the plug-in runs at the input's, and its output is resampled (libsoxr, very "
            "high quality); default: the input's"},
       {"output-dir", 'o', "DIR", false,
        "render every IN into DIR, under its own name; DIR is created when missing"},
       {"jobs", 'j', "N", false,
        "files rendered at once with -o, " + range(1, kMaxJobs) +
            " (default: the number of cores)"},
       quietOption("no progress and no summary"),
       helpOption()}};
  return spec;
}

const CommandSpec& infoSpec() {
  static const CommandSpec spec{
      "info",
      {"info [--plugin PATH] [--preset FILE] [--set NAME=VALUE]... [--json] [-q]"},
      "Shows the plug-in's format and its ids, what it says about itself and its parameters, "
      "with the values a render with the same --preset and --set would use.",
      {pluginOption(),
       presetOption("first"),
       setOption("applied after --preset"),
       {"json", 0, nullptr, false, "as JSON"},
       quietOption("print nothing: the exit status tells whether the plug-in loads and takes "
                   "the --preset and --set values"),
       helpOption()}};
  return spec;
}

// The second usage line starts with spaces, which tells usageLine() to print it as a continuation,
// without the program's name.
const CommandSpec& presetSaveSpec() {
  static const CommandSpec spec{
      "preset save",
      {"preset save FILE.fxp|FILE.fxb [--plugin PATH] [--preset FILE]",
       "                  [--set NAME=VALUE]... [--name NAME] [-f] [-q]"},
      "Writes the plug-in's state as a program (.fxp) or a bank (.fxb), the same bytes "
      "through every format of the plug-in. It replaces an existing preset only with "
      "--force, and never a file that is not a preset.",
      {pluginOption(),
       presetOption("before the --set values"),
       setOption("applied after --preset"),
       {"name", 0, "NAME", false,
        "program name stored in the preset, up to " + std::to_string(kPresetNameCapacity) +
            " characters (default: the file's name)"},
       {"force", 'f', nullptr, false, "replace an existing preset file"},
       quietOption("no \"Saved\" line"),
       helpOption()}};
  return spec;
}

// The preset is a positional argument here, so --preset and --set are not listed, and the parser
// therefore refuses them as unknown.
const CommandSpec& presetShowSpec() {
  static const CommandSpec spec{
      "preset show",
      {"preset show FILE [--plugin PATH] [-q]"},
      "Prints what a preset holds, and its values as the plug-in reads them.",
      {pluginOption(), quietOption("print nothing: the exit status tells whether the preset loads"),
       helpOption()}};
  return spec;
}

const CommandSpec& demoSpec() {
  static const CommandSpec spec{
      "demo",
      {"demo [DIR] [--plugin PATH] [-q] [-f]"},
      "Synthesizes three signals into DIR (default demo-output, created when missing), "
      "renders each at the default settings and through two presets, and prints the levels "
      "of every file. Each render is the one `marrowbox2 render` gives for the same input "
      "and preset, through every format. Refuses to replace files of the same names unless "
      "--force.",
      {pluginOption(),
       quietOption("no table, no progress and no summaries"),
       {"force", 'f', nullptr, false, "replace files of the same names in DIR"},
       helpOption()}};
  return spec;
}

// Returned by value, not kept in a static, because the description names bands that depend on the
// rate. The options and usage lines are the same at every rate, so parsing can use the spec of any
// rate.
CommandSpec analyzeSpec(int rate) {
  using namespace analysis;
  char transfer[160];
  // %+g writes the sign of a positive upper end too, so 3 would show as +3.
  std::snprintf(transfer, sizeof transfer, "%d Hz, %g to %+g dBFS in 1 dB steps", kToneHz,
                kTransferFromDb, kTransferToDb);
  // The levels are cast to int because std::to_string() prints a double with six decimals, as in
  // -20.000000. A level with a fraction would lose it in this text.
  return CommandSpec{
      "analyze",
      {"analyze -o REPORT.png|REPORT.svg [--plugin PATH] [--preset FILE]",
       "                  [--set NAME=VALUE]... [--compare NAME=V1,V2,...] [--rate HZ] [--csv]",
       "                  [-q]"},
      "Measures the plug-in in memory at " + std::to_string(rate) +
          " Hz (--rate) and draws three panels: the transfer curve (" + transfer +
          "), the harmonic spectrum of a " + std::to_string(static_cast<int>(kSpectrumLevelDb)) +
          " dBFS " + std::to_string(kToneHz) + " Hz sine with its THD (harmonics up to " +
          hertzText(harmonicsTopHz(rate)) + ") and the frequency response at " +
          std::to_string(static_cast<int>(kResponseLevelDb)) +
          " dBFS (1/12-octave steps, 20 Hz to " + hertzText(responseTopHz(rate)) +
          "). Every point is a stepped sine in 32-bit float: 0.25 s to settle (discarded), "
          "then a 1 s capture holding whole cycles, read with a rectangular-window FFT (FFTW) "
          "in 1 Hz bins, which leaks nothing between bins; one capture per point, no "
          "averaging. " +
          std::to_string(kToneHz) +
          " Hz stands for 1 kHz, off the sample rate's sub-multiples. 0 dBFS is a sine of "
          "peak 1.0; the left output is read. Each curve is measured by a plug-in started as "
          "a new process would start it. Nothing but REPORT is written.",
      {{"output", 'o', "FILE", false,
        "the picture (.png or .svg); with --csv the numbers (default stdout)"},
       pluginOption(),
       presetOption("before the --set values"),
       setOption("applied after --preset"),
       {"compare", 0, "NAME=V1,V2,...", false,
        "one curve per value of one parameter (up to 8 values, each from 0 to 1)"},
       {"rate", 0, "HZ", false,
        "the sample rate, a whole number of hertz, " + range(kMinAnalyzeRate, kMaxAnalyzeRate) +
            " (default 48000); the band above "
            "follows it"},
       {"csv", 0, nullptr, false, "the figures as CSV rows panel,curve,x,y instead of a picture"},
       quietOption("no messages but errors (analyze writes nothing else but REPORT)"),
       helpOption()}};
}

std::string optionList(const std::vector<OptionSpec>& options) {
  std::string text = "Options:\n";
  for (const auto& o : options) {
    std::string left = "  ";
    if (o.shortName) left += std::string("-") + o.shortName + ", ";
    left += std::string("--") + o.name;
    if (o.takesValue()) left += std::string(" ") + o.value;
    // "  -o, --output-dir DIR" is 22 characters and just fits, with one space before its help. "
    // --compare NAME=V1,V2,..." is 26, so it stands alone and its help starts on the next line.
    if (left.size() + 1 > kOptionColumn) {
      text += left + "\n" + std::string(kOptionColumn, ' ');
    } else {
      text += left + std::string(kOptionColumn - left.size(), ' ');
    }
    // Both branches leave the text at kOptionColumn, hence the same value for the first line and
    // the indent.
    text += wrap(o.help, kOptionColumn, kOptionColumn) + "\n";
  }
  return text;
}

// A usage line as shown; one that starts with a space goes on with the line above.
std::string usageLine(const std::string& line) {
  // front() needs a line that is not empty, which holds for every usage string in the specs and in
  // usageText().
  return line.front() == ' ' ? "  " + line : "  marrowbox2 " + line;
}

std::string helpOf(const CommandSpec& spec) {
  std::string text = "Usage:\n";
  for (const auto& line : spec.usage) text += usageLine(line) + "\n";
  text += "\n" + wrap(spec.description, 0, 0) + "\n\n" + optionList(spec.options);
  // Compares addresses, not contents: it works because renderSpec() returns its one static object,
  // and a copy of the spec would lose the list of formats.
  if (&spec == &renderSpec()) text += "\n" + formatHelp();
  return text;
}

std::string usageText() {
  const auto line = [](const std::string& command, const char* what) {
    std::string text = usageLine(command);
    if (what) {
      // Pads to column 44, or by two spaces when the command is longer. The render line for one
      // file is 36 characters and gets 8 spaces; the batch line is 42 and gets 2.
      text.resize(std::max<std::size_t>(text.size() + 2, 44), ' ');
      text += what;
    }
    return text + "\n";
  };
  std::string text = "marrowbox2: renders audio files through a " + acceptedPluginKinds() +
                     " effect\n(Marrowbox2 by default), on " + hostSystemName() + "\n\nUsage:\n";
  const auto& render = renderSpec().usage;
  text += line(render[0], "one file; IN or OUT \"-\" is standard input or output");
  text += line(render[1], "many files into DIR, under their own names");
  for (const CommandSpec* spec : {&infoSpec(), &presetSaveSpec(), &presetShowSpec(), &demoSpec()})
    for (const auto& u : spec->usage) text += line(u, nullptr);
  // Any rate would do here, since only the usage lines are printed.
  for (const auto& u : analyzeSpec(48000).usage) text += line(u, nullptr);
  text += line("help [COMMAND]", "this text, or the options of one command");
  text += line("COMMAND --help", "the options of one command");
  text += line("--version", nullptr);
  return text +
         "\nExit status: 0 done, 1 a failure while running (a file, the plug-in), 2 a wrong "
         "command line.\n";
}

// The arguments after parsing, sorted into positional ones and options but not yet checked for
// count or range.
struct ParsedArguments {
  std::vector<std::string> positional;
  // Keyed by the long name even when the short one was typed. A flag is stored as one empty
  // string, so has() is the way to ask for it, not value().
  std::map<std::string, std::vector<std::string>> values;

  bool has(const std::string& name) const { return values.count(name) != 0; }
  // An entry is created together with its first value, so back() has something to return. With the
  // default fallback, "--plugin=" and no --plugin at all both give ""; has() tells them apart.
  std::string value(const std::string& name, const std::string& fallback = {}) const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second.back();
  }
  std::vector<std::string> all(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? std::vector<std::string>{} : it->second;
  }
};

// Whether the user asked for help anywhere before "--".
bool asksForHelp(const std::vector<std::string>& args, std::size_t first) {
  // Compares the raw arguments, so help is given even when another option among them is unknown or
  // lacks its value. It does not know which arguments are values: in "--name -h" the -h counts as
  // well.
  for (std::size_t i = first; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "-h" || args[i] == "--help") return true;
  }
  return false;
}

// Starts at `first`, past the command's own words: 1 for most commands, 2 for preset's. It throws
// UsageError at the first argument that does not fit the spec, but checks only the form; ranges
// and the number of positional arguments are up to the run functions.
ParsedArguments parseArguments(const std::vector<std::string>& args, std::size_t first,
                               const CommandSpec& spec) {
  const std::string command = spec.name;
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The size test lets "-" and an empty argument through as positional. After "--" everything is
    // positional, which is how a file name starting with a dash can be given.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);  // "-" included: a stream
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const bool isLong = arg[1] == '-';
    // Only long options are split at "=". In "-j=4" the value is "=4", which parseInteger() then
    // refuses.
    const auto equals = isLong ? arg.find('=') : std::string::npos;
    std::string name;
    const OptionSpec* option = nullptr;
    if (isLong) {
      // In "--block=256" the "=" is at index 7, so the name is the 7 - 2 = 5 characters after the
      // dashes.
      name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      for (const auto& o : spec.options) {
        if (name == o.name) option = &o;
      }
    } else {
      for (const auto& o : spec.options) {
        if (o.shortName == arg[1]) option = &o;
      }
      // From here on the long name stands for both forms, so "-q --quiet" is caught as given
      // twice.
      if (option) name = option->name;
    }
    if (!option) {
      throw UsageError(command + ": unknown option " + (isLong ? "--" + name : arg.substr(0, 2)) +
                       " (see marrowbox2 " + command + " --help)");
    }
    if (!option->repeatable && parsed.has(name)) {
      throw UsageError(command + ": --" + name + " given twice");
    }
    // The option as the user typed it, for the messages, without an attached value: "-j" for
    // "-j4".
    const std::string shown = isLong ? "--" + name : arg.substr(0, 2);
    if (!option->takesValue()) {
      // Short flags cannot be joined: "-qf" is read as -q with the value "f" and refused.
      if (equals != std::string::npos || (!isLong && arg.size() > 2))
        throw UsageError(command + ": " + shown + " takes no value");
      parsed.values[name].push_back("");
    } else if (equals != std::string::npos) {
      parsed.values[name].push_back(arg.substr(equals + 1));
    } else if (!isLong && arg.size() > 2) {
      parsed.values[name].push_back(arg.substr(2));  // -j4
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so a value may start with a dash or be
      // "-". The ++i keeps it from being read again as an option or a file.
      parsed.values[name].push_back(args[++i]);
    } else {
      throw UsageError(command + ": " + shown + " needs a value");
    }
  }
  return parsed;
}

// Both limits are inclusive. Run functions call this before they index `positional`, which would
// otherwise be read past its end.
void expectPositional(const ParsedArguments& parsed, std::size_t min, std::size_t max,
                      const std::string& command, const char* what) {
  if (parsed.positional.size() < min || parsed.positional.size() > max) {
    throw UsageError(command + ": expected " + what + " (see marrowbox2 " + command + " --help)");
  }
}

// Reads the whole of `text` as a decimal number within min..max, or throws. Both limits have to
// fit an int, since the result is narrowed after the range check.
int parseInteger(const std::string& option, const std::string& text, long min, long max) {
  // strtol() sets errno on overflow but does not clear it on success, so an old error would make a
  // good number fail below.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // For an empty text strtol() returns 0 with `end` on the terminator, which looks like success,
  // hence the separate test. *end catches leftovers, as in "12x" or "48000.0".
  if (text.empty() || *end != '\0' || errno != 0) {
    throw UsageError(option + " " + text + ": not a whole number");
  }
  if (value < min || value > max) {
    throw UsageError(option + " " + text + ": out of range " + std::to_string(min) + ".." +
                     std::to_string(max));
  }
  return static_cast<int>(value);
}

// The counterpart of parseInteger() for fractions. `unit` is put straight after the range in the
// message, so it brings its own leading space.
double parseNumber(const std::string& option, const std::string& text, double min, double max,
                   const char* unit) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod() also accepts "inf" and "nan" as numbers; isfinite() turns them away.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
    throw UsageError(option + " " + text + ": not a number");
  }
  if (!(value >= min && value <= max)) {
    throw UsageError(option + " " + text + ": out of range " + range(min, max) + unit);
  }
  return value;
}

// Options with a number are assigned only when given, so the defaults in RenderOptions stand
// otherwise. Text options are assigned either way and are empty when left out.
int runRender(const std::vector<std::string>& args, Console& console) {
  const auto parsed = parseArguments(args, 1, renderSpec());
  RenderOptions o;
  o.pluginPath = parsed.value("plugin");
  o.presetPath = parsed.value("preset");
  o.settings = parsed.all("set");
  if (parsed.has("block"))
    o.blockSize = parseInteger("--block", parsed.value("block"), 1, kMaxBlockSize);
  if (parsed.has("precision")) {
    // Two values, not a range: anything else gets the one message that says so.
    const std::string text = parsed.value("precision");
    if (text != "32" && text != "64")
      throw UsageError("--precision " + text + ": must be 32 or 64");
    o.precision = text == "64" ? 64 : 32;
  }
  if (parsed.has("tail"))
    o.tailSeconds = parseNumber("--tail", parsed.value("tail"), 0.0, kMaxTailSeconds, " seconds");
  o.format = parsed.value("format");
  if (parsed.has("rate"))
    o.outputRate = parseInteger("--rate", parsed.value("rate"), kMinOutputRate, kMaxOutputRate);
  o.quiet = parsed.has("quiet");
  if (parsed.has("output-dir")) {
    // The largest size_t stands for no upper limit. With -o every positional argument is an input,
    // so "render -o DIR a.wav b.wav" renders two files and does not write to b.wav.
    expectPositional(parsed, 1, static_cast<std::size_t>(-1), "render", "IN... after -o DIR");
    BatchOptions batch;
    batch.folder = parsed.value("output-dir");
    batch.inputs = parsed.positional;
    if (parsed.has("jobs")) batch.jobs = parseInteger("--jobs", parsed.value("jobs"), 1, kMaxJobs);
    // A batch gives its own exit status. The single render below counts as done once renderFile()
    // returns, so a failure there has to arrive as an exception.
    return renderBatch(o, batch, console);
  }
  // Refused, not ignored, so that nobody expects a single render to be spread over several jobs.
  if (parsed.has("jobs")) throw UsageError("render: --jobs goes with -o DIR");
  expectPositional(parsed, 2, 2, "render", "IN and OUT, or -o DIR and IN...");
  o.input = parsed.positional[0];
  o.output = parsed.positional[1];
  renderFile(o, console);
  return kExitSuccess;
}

// Takes options only; a stray file name is an error. The preset and settings are passed on under
// the same names as for a render.
int runInfo(const std::vector<std::string>& args, Console& console) {
  const auto parsed = parseArguments(args, 1, infoSpec());
  expectPositional(parsed, 0, 0, "info", "no file names");
  InfoOptions o;
  o.pluginPath = parsed.value("plugin");
  o.presetPath = parsed.value("preset");
  o.settings = parsed.all("set");
  o.json = parsed.has("json");
  o.quiet = parsed.has("quiet");
  showInfo(o, console);
  return kExitSuccess;
}

// The positional argument is the file to write, and --preset the one to start from. An empty
// o.name means that --name was not given or was empty.
int runPresetSave(const std::vector<std::string>& args, Console& console) {
  const auto parsed = parseArguments(args, 2, presetSaveSpec());
  expectPositional(parsed, 1, 1, "preset save", "one FILE.fxp or FILE.fxb");
  PresetSaveOptions o;
  o.file = parsed.positional[0];
  o.pluginPath = parsed.value("plugin");
  o.basePreset = parsed.value("preset");
  o.settings = parsed.all("set");
  o.name = parsed.value("name");
  o.force = parsed.has("force");
  o.quiet = parsed.has("quiet");
  savePreset(o, console);
  return kExitSuccess;
}

int runPresetShow(const std::vector<std::string>& args, Console& console) {
  const auto parsed = parseArguments(args, 2, presetShowSpec());
  expectPositional(parsed, 1, 1, "preset show", "one preset FILE");
  // Filled by position: the preset, the plug-in's path, quiet.
  PresetShowOptions o{parsed.positional[0], parsed.value("plugin"), parsed.has("quiet")};
  showPreset(o, console);
  return kExitSuccess;
}

int runDemoCommand(const std::vector<std::string>& args, Console& console) {
  const auto parsed = parseArguments(args, 1, demoSpec());
  expectPositional(parsed, 0, 1, "demo", "at most one folder");
  DemoOptions o;
  // Without DIR the folder keeps the default DemoOptions gives it.
  if (!parsed.positional.empty()) o.folder = parsed.positional[0];
  o.pluginPath = parsed.value("plugin");
  o.quiet = parsed.has("quiet");
  o.force = parsed.has("force");
  runDemo(o, console);
  return kExitSuccess;
}

// The default is read from a fresh AnalyzeOptions, so parsing, running and the help's description
// agree on it. The help of --rate spells out "default 48000" as text and has to be changed along
// with it.
int analyzeRate(const ParsedArguments& parsed) {
  return parsed.has("rate")
             ? parseInteger("--rate", parsed.value("rate"), kMinAnalyzeRate, kMaxAnalyzeRate)
             : AnalyzeOptions{}.sampleRate;
}

int runAnalyzeCommand(const std::vector<std::string>& args, Console& console) {
  // The spec's rate affects only its description, so the default serves here and the real rate is
  // read from the result afterwards.
  const auto parsed = parseArguments(args, 1, analyzeSpec(AnalyzeOptions{}.sampleRate));
  expectPositional(parsed, 0, 0, "analyze", "no file names but -o REPORT");
  AnalyzeOptions o;
  o.output = parsed.value("output");
  o.pluginPath = parsed.value("plugin");
  o.presetPath = parsed.value("preset");
  o.settings = parsed.all("set");
  o.compare = parsed.value("compare");
  o.sampleRate = analyzeRate(parsed);
  o.csv = parsed.has("csv");
  runAnalyze(o, console);
  return kExitSuccess;
}

// A row of the command table. `spec` is a function, so a spec is built only when it is first
// needed.
struct Command {
  const char* name;
  const char* action;  // the second word, for preset's two
  const CommandSpec& (*spec)();
  int (*run)(const std::vector<std::string>&, Console&);
};

// Gives analyzeSpec() the signature the table needs: no argument, and a reference to an object
// that lives on.
const CommandSpec& analyzeDefaultSpec() {
  static const CommandSpec spec = analyzeSpec(AnalyzeOptions{}.sampleRate);
  return spec;
}

// A command with two words has one row per action. Rows of the same name are tried in turn by
// runCommandLine(), and helpFor() can print several of them together.
const Command kCommands[] = {
    {"render", nullptr, renderSpec, runRender},
    {"info", nullptr, infoSpec, runInfo},
    {"preset", "save", presetSaveSpec, runPresetSave},
    {"preset", "show", presetShowSpec, runPresetShow},
    {"demo", nullptr, demoSpec, runDemoCommand},
    {"analyze", nullptr, analyzeDefaultSpec, runAnalyzeCommand},
};

std::string commandList() {
  std::string list;
  for (const auto& c : kCommands) {
    // Leaves out the second "preset". The search is for a part of the text, so a command named
    // "set" would be left out too if it came after "preset".
    if (list.find(c.name) == std::string::npos)
      list += std::string(list.empty() ? "" : ", ") + c.name;
  }
  return list + ", help";
}

// The help of `args` (a command and, for preset, its action), as "help COMMAND" and
// "COMMAND --help" print it. analyze's names the band at the --rate among the arguments.
std::string helpFor(const std::vector<std::string>& args, std::size_t first) {
  // `first` is the index of the command's name: 0 for "render --help", 1 for "help render".
  // Missing words become "" and do not throw.
  const std::string name = first < args.size() ? args[first] : "";
  const std::string action = first + 1 < args.size() ? args[first + 1] : "";
  if (name == "help") return usageText();
  if (name == "analyze") {
    // Only --rate counts here: the help describes the measurement at that rate.
    int rate = AnalyzeOptions{}.sampleRate;
    // Searches the raw arguments, so a mistake in another option does not keep the help from
    // showing. When --rate is there more than once the last one counts, and a bad value throws
    // even though only help was asked for.
    for (std::size_t i = first + 1; i < args.size() && args[i] != "--"; ++i) {
      std::string value;
      if (args[i] == "--rate" && i + 1 < args.size())
        value = args[i + 1];
      else if (args[i].compare(0, 7, "--rate=") == 0)
        value = args[i].substr(7);
      else
        continue;
      rate = parseInteger("--rate", value, kMinAnalyzeRate, kMaxAnalyzeRate);
    }
    return helpOf(analyzeSpec(rate));
  }
  std::string text;
  // "help preset save" matches one row. In "help preset" and "preset --help" the second word is no
  // action, so both rows are printed with an empty line between them.
  for (const auto& c : kCommands) {
    if (name != c.name) continue;
    // "preset save" alone, or both of preset's actions.
    if (c.action && (action == "save" || action == "show") && action != c.action) continue;
    text += (text.empty() ? "" : "\n") + helpOf(c.spec());
  }
  // helpOf() always returns some text, so an empty result means that no row had this name.
  if (text.empty())
    throw UsageError("help: unknown command \"" + name + "\" (commands: " + commandList() + ")");
  return text;
}

}  // namespace

// Lists every row with its options, from the same specs the parser checks against, so a caller
// sees what is really accepted. preset appears twice, as "preset save" and "preset show", and
// --help is among the options.
std::vector<CommandOptions> commandOptions() {
  std::vector<CommandOptions> all;
  for (const auto& c : kCommands) {
    CommandOptions command{c.action ? std::string(c.name) + " " + c.action : c.name, {}};
    for (const auto& o : c.spec().options)
      command.options.push_back({o.name, o.shortName, o.takesValue()});
    all.push_back(std::move(command));
  }
  return all;
}

// `args` starts with the command, not with the program's name. Returns the exit status; exceptions
// derived from std::exception end here as one line on console.err.
int runCommandLine(const std::vector<std::string>& args, Console& console) {
  try {
    const std::string command = args.empty() ? "" : args[0];
    if (command == "help" || command == "--help" || command == "-h") {
      // Only the word "help" looks at what follows it: "help render" shows render's options, while
      // "--help render" shows the general text.
      console.out << (args.size() > 1 && command == "help" ? helpFor(args, 1) : usageText());
      return kExitSuccess;
    }
    if (command == "--version" || command == "version") {
      if (args.size() > 1) throw UsageError(command + " takes no arguments");
      console.out << "marrowbox2 " << MB2_VERSION_TEXT << " (" << libraryVersions() << ", "
                  << resamplerVersion() << ")\n";
      return kExitSuccess;
    }
    // With no command the usage goes to console.err with a failing status, whereas help that was
    // asked for goes to console.out and succeeds.
    if (command.empty()) {
      console.err << usageText();
      return kExitUsage;
    }
    const std::string action = args.size() > 1 ? args[1] : "";
    // Remembers that the name matched even if its action did not, which decides between the two
    // errors after the loop.
    bool known = false;
    for (const auto& c : kCommands) {
      if (command != c.name) continue;
      known = true;
      if (c.action && action != c.action) {
        // "preset --help" has its help option where the action belongs, so it matches no action
        // and is answered here, with the help of both.
        if (action == "-h" || action == "--help") {
          console.out << helpFor(args, 0);
          return kExitSuccess;
        }
        continue;
      }
      // Has to come before run(): the parser accepts --help as an ordinary flag and the run
      // functions do not look at it, so the command would simply be carried out.
      if (asksForHelp(args, c.action ? 2 : 1)) {
        console.out << helpFor(args, 0);
        return kExitSuccess;
      }
      return c.run(args, console);
    }
    // Reached only for a known name with a wrong or absent action. The text names preset outright
    // because no other row has an action; a new command with two words would need its own message.
    if (known) throw UsageError("preset: expected save or show (see marrowbox2 preset --help)");
    throw UsageError("unknown command \"" + command + "\" (commands: " + commandList() + ")");
  } catch (const ToolError& e) {
    console.err << "marrowbox2: " << e.what() << '\n';
    // A ToolError brings its own status, unlike the other exceptions, which all end as
    // kExitFailure.
    return e.exitStatus();
  } catch (const std::exception& e) {
    // host::PluginError among them: a plug-in that fails once loaded, named by its library.
    console.err << "marrowbox2: " << e.what() << '\n';
    return kExitFailure;
  }
}

}  // namespace mb2::cli
