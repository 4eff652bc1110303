// The command line as a user meets it: one table of invocations with the exit status and
// the message each must give, and for every failure the promise that no output file (and
// no half-written temporary) is left behind.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "CommandLine.h"
#include "Commands.h"
#include "TestFiles.h"
#include "TextPattern.h"

namespace mb2::cli::test {
namespace {

// One row of the table, filled by position, so the order of the fields matters to every row below.
// The two patterns work differently: an empty errPattern demands an empty stderr, because the
// whole text has to match, while an empty outPattern finds a match in any stdout and so demands
// nothing. Where stdout has to be empty the row says "^$".
struct Invocation {
  const char* name;
  // The arguments as main would get them, without the program name. Each one goes through expand()
  // just before the run.
  std::vector<std::string>
      args;  // "@/" stands for the scratch folder, "@plugin" etc. for libraries
  // In the table 2 goes with a command line that is wrong in itself, such as an unknown option, a
  // value out of range or an output that is the input. 1 goes with files, folders, presets and
  // plug-ins that turn out to be missing or unusable.
  int status;
  const char* errPattern;  // regex the whole of stderr must match
  const char* outPattern;  // regex stdout must contain
  // A plain file name relative to the scratch folder, as it is compared with the folder's entries.
  // Unless it contains ".fxp", the file is also read back as audio.
  const char* created;     // the one file a success adds to the folder, or null
};

// Turns the table's placeholders into real paths at run time, since the scratch folder does not
// exist yet when the table is built. A library name has to be the whole argument, so
// "--plugin=@noentry" would pass through unchanged and the rows give it as an argument of its own.
// "@/" is replaced wherever it stands in the argument.
std::string expand(const std::string& arg, const ScratchFolder& folder) {
  static const std::pair<const char*, const char*> libraries[] = {
      {"@plugin", MB2_TEST_PLUGIN},
      {"@noentry", MB2_TEST_NO_ENTRY},
      {"@wrongmagic", MB2_TEST_WRONG_MAGIC},
      {"@noeffect", MB2_TEST_NO_EFFECT},
      {"@noinputs", MB2_TEST_NO_INPUTS}};
  for (const auto& [key, path] : libraries) {
    if (arg == key) return path;
  }
  std::string out = arg;
  // The slash is part of what is replaced, so path("") has to end in one for "@/in.wav" to become
  // a file inside the folder. The search restarts at the front each time, which ends as long as
  // the folder's own path does not contain "@/".
  for (auto at = out.find("@/"); at != std::string::npos; at = out.find("@/")) {
    out.replace(at, 2, folder.path(""));
  }
  return out;
}

// The two literals are joined at compile time, so the macro has to be a string literal. The table
// copies this string while it is being initialised, and objects in one source file are initialised
// in order of definition. Moving this below the table would copy a string that is not yet
// constructed.
const std::string P = "--plugin=" MB2_TEST_PLUGIN;

// In the patterns "." stops at the end of a line and "[^]" matches any character, newlines
// included. A message such as "marrowbox2: .*\n" therefore allows exactly one line on stderr, and
// a stray second line fails the row. The durations follow from the files SetUp() writes: 3000
// frames at 44100 Hz are 0.068 s, shown as 0:00.07, and 2000 frames at 48000 Hz are 0.042 s, shown
// as 0:00.04. Changing a length, rate or channel count there means changing rows here.
const Invocation kInvocations[] = {
    // Usage
    {"NoCommand", {}, 2, "[^]*Usage:[^]*", "^$", nullptr},
    {"Help", {"--help"}, 0, "", "marrowbox2 render IN OUT", nullptr},
    {"UnknownCommand", {"mix"}, 2, "marrowbox2: unknown command \"mix\" .*\n", "^$", nullptr},
    {"RenderWithoutOut",
     {"render", "@/in.wav"},
     2,
     "marrowbox2: render: expected IN and OUT, or -o DIR and IN... \\(see marrowbox2 render "
     "--help\\)\n",
     "",
     nullptr},
    {"UnknownOption",
     {"render", "@/in.wav", "@/out.wav", "--gain", "2"},
     2,
     "marrowbox2: render: unknown option --gain .*\n",
     "",
     nullptr},
    {"OptionWithoutValue",
     {"render", "@/in.wav", "@/out.wav", "--block"},
     2,
     "marrowbox2: render: --block needs a value\n",
     "",
     nullptr},
    {"BlockZero",
     {"render", "@/in.wav", "@/out.wav", P, "--block", "0"},
     2,
     "marrowbox2: --block 0: out of range 1..65536\n",
     "",
     nullptr},
    {"BlockNotNumber",
     {"render", "@/in.wav", "@/out.wav", P, "--block=12x"},
     2,
     "marrowbox2: --block 12x: not a whole number\n",
     "",
     nullptr},
    {"PrecisionOdd",
     {"render", "@/in.wav", "@/out.wav", P, "--precision", "48"},
     2,
     "marrowbox2: --precision 48: must be 32 or 64\n",
     "",
     nullptr},
    // Any value but the two gets the same message, a number or not.
    {"PrecisionSixteen",
     {"render", "@/in.wav", "@/out.wav", P, "--precision", "16"},
     2,
     "marrowbox2: --precision 16: must be 32 or 64\n",
     "",
     nullptr},
    {"PrecisionWord",
     {"render", "@/in.wav", "@/out.wav", P, "--precision", "double"},
     2,
     "marrowbox2: --precision double: must be 32 or 64\n",
     "",
     nullptr},
    {"TailNegative",
     {"render", "@/in.wav", "@/out.wav", P, "--tail", "-1"},
     2,
     "marrowbox2: --tail -1: out of range 0..3600 seconds\n",
     "",
     nullptr},
    {"UnknownFormat",
     {"render", "@/in.wav", "@/out.wav", P, "--format", "mp9"},
     2,
     "marrowbox2: --format mp9: unsupported format \\(containers wav wavex aiff au caf flac ogg "
     "opus .*\\)\n",
     "",
     nullptr},
    {"FormatNotWritable",
     {"render", "@/in.wav", "@/out.wav", P, "--format", "flac:float"},
     2,
     "marrowbox2: --format flac:float: libsndfile cannot write FLAC, 32-bit float .*\n",
     "",
     nullptr},
    {"OutputIsInput",
     {"render", "@/in.wav", "@/in.wav", P},
     2,
     "marrowbox2: .*in.wav: the output would overwrite the input\n",
     "",
     nullptr},
    {"OutputIsInputByAnotherName",
     {"render", "@/in.wav", "@/./in.wav", P},
     2,
     "marrowbox2: .*in.wav: the output would overwrite the input\n",
     "",
     nullptr},
    {"SetWithoutValue",
     {"render", "@/in.wav", "@/out.wav", P, "--set", "Top"},
     2,
     "marrowbox2: --set Top: expected NAME=VALUE, e.g. --set Top=0.7\n",
     "",
     nullptr},
    // Audio files
    {"InputMissing",
     {"render", "@/missing.wav", "@/out.wav", P},
     1,
     "marrowbox2: .*/missing.wav: no such file\n",
     "",
     nullptr},
    {"InputIsFolder",
     {"render", "@/", "@/out.wav", P},
     1,
     "marrowbox2: .*: is a directory\n",
     "",
     nullptr},
    {"InputNotAudio",
     {"render", "@/garbage.wav", "@/out.wav", P},
     1,
     "marrowbox2: .*/garbage.wav: not a readable audio file \\(.*\\)\n",
     "",
     nullptr},
    {"InputCutShortWav",
     {"render", "@/cut.wav", "@/out.wav", P},
     1,
     "marrowbox2: .*/cut.wav: damaged audio file \\(the sample data ends after 1494 frames; its "
     "header gives 3000 frames\\)\n",
     "",
     nullptr},
    {"InputCutShortFlac",
     {"render", "@/cut.flac", "@/out.wav", P},
     1,
     "marrowbox2: .*/cut.flac: damaged audio file \\(.*\\)\n",
     "",
     nullptr},
    {"InputSixChannels",
     {"render", "@/six.wav", "@/out.wav", P},
     1,
     "marrowbox2: .*/six.wav: 6 channels; only mono and stereo files can be rendered\n",
     "",
     nullptr},
    {"OutputFolderMissing",
     {"render", "@/in.wav", "@/no/such/out.wav", P},
     1,
     "marrowbox2: .*out.wav: folder .*/no/such does not exist\n",
     "",
     nullptr},
    {"OutputIsFolder",
     {"render", "@/in.wav", "@/", P},
     1,
     "marrowbox2: .*: is a directory\n",
     "",
     nullptr},
    // Plug-ins
    {"PluginMissing",
     {"render", "@/in.wav", "@/out.wav", "--plugin", "@/none.so"},
     1,
     "marrowbox2: .*/none.so: no such plug-in file\n",
     "",
     nullptr},
    {"PluginNotLibrary",
     {"render", "@/in.wav", "@/out.wav", "--plugin", "@/garbage.wav"},
     1,
     "marrowbox2: .*/garbage.wav: is not a shared library \\(no ELF header\\); marrowbox2 takes "
     "Linux .* plug-ins: VST 2.4 \\(.so\\), VST 3 \\(.vst3\\) or CLAP \\(.clap\\)\n",
     "",
     nullptr},
    {"PluginWithoutEntry",
     {"render", "@/in.wav", "@/out.wav", "--plugin", "@noentry"},
     1,
     "marrowbox2: .*: not a VST 2.4 plug-in \\(it exports neither VSTPluginMain nor main\\)\n",
     "",
     nullptr},
    {"PluginWrongMagic",
     {"render", "@/in.wav", "@/out.wav", "--plugin", "@wrongmagic"},
     1,
     "marrowbox2: .*: the effect has the wrong magic .*\n",
     "",
     nullptr},
    {"PluginReturnsNothing",
     {"render", "@/in.wav", "@/out.wav", "--plugin", "@noeffect"},
     1,
     "marrowbox2: .*: the entry returned no effect\n",
     "",
     nullptr},
    {"PluginWithoutInputs",
     {"render", "@/in.wav", "@/out.wav", "--plugin", "@noinputs"},
     1,
     "marrowbox2: .*: the plug-in has 0 input\\(s\\) and 2 output\\(s\\); only effects with 1 or 2 "
     "of "
     "each can be fed\n",
     "",
     nullptr},
    // Parameters
    {"UnknownParameter",
     {"render", "@/in.wav", "@/out.wav", P, "--set", "Warmth=0.5"},
     2,
     "marrowbox2: --set Warmth=0.5: unknown parameter \"Warmth\" \\(parameters: Top, Fizz, Pick, "
     "Satan, "
     "Danger, Crtical, H Meat, L Meat, Swing, Bottom; or an index 0..9\\)\n",
     "",
     nullptr},
    {"IndexOutOfRange",
     {"render", "@/in.wav", "@/out.wav", P, "--set", "10=0.5"},
     2,
     "marrowbox2: --set 10=0.5: unknown parameter \"10\" .*\n",
     "",
     nullptr},
    {"ValueAboveOne",
     {"render", "@/in.wav", "@/out.wav", P, "--set", "h meat=1.5"},
     2,
     "marrowbox2: --set h meat=1.5: value \"1.5\" for H Meat is not a number in the range 0..1\n",
     "",
     nullptr},
    {"ValueNotNumber",
     {"render", "@/in.wav", "@/out.wav", P, "--set", "Top=loud"},
     2,
     "marrowbox2: --set Top=loud: value \"loud\" for Top is not a number in the range 0..1\n",
     "",
     nullptr},
    // Presets
    {"PresetMissing",
     {"render", "@/in.wav", "@/out.wav", P, "--preset", "@/none.fxp"},
     1,
     "marrowbox2: .*/none.fxp: no such file\n",
     "",
     nullptr},
    {"PresetNotPreset",
     {"render", "@/in.wav", "@/out.wav", P, "--preset", "@/in.wav"},
     1,
     "marrowbox2: .*/in.wav: not a VST preset file \\(no 'CcnK' header\\)\n",
     "",
     nullptr},
    {"PresetCutShort",
     {"render", "@/in.wav", "@/out.wav", P, "--preset", "@/cut.fxp"},
     1,
     "marrowbox2: .*/cut.fxp: damaged preset \\(.*\\)\n",
     "",
     nullptr},
    {"PresetForeign",
     {"render", "@/in.wav", "@/out.wav", P, "--preset", "@/foreign.fxp"},
     1,
     "marrowbox2: .*/foreign.fxp: preset is for plug-in 'abcd', not for Marrowbox2 \\('mrw2'\\)\n",
     "",
     nullptr},
    {"PresetShowDamaged",
     {"preset", "show", "@/cut.fxp", P},
     1,
     "marrowbox2: .*/cut.fxp: damaged preset .*\n",
     "^$",
     nullptr},
    {"PresetSaveUnknownParameter",
     {"preset", "save", "@/new.fxp", P, "--set", "Tone=1"},
     2,
     "marrowbox2: --set Tone=1: unknown parameter .*\n",
     "^$",
     nullptr},
    {"PresetWithoutAction",
     {"preset", "load", "@/a.fxp"},
     2,
     "marrowbox2: preset: expected save or show .*\n",
     "",
     nullptr},
    {"VersionWithArgument",
     {"--version", "extra"},
     2,
     "marrowbox2: --version takes no arguments\n",
     "^$",
     nullptr},
    {"OpusAtARateItDoesNotTake",
     {"render", "@/in.wav", "@/out.opus", P},
     2,
     "marrowbox2: .*/out.opus: Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, not 44100 "
     "\\(--rate 48000 resamples\\)\n",
     "",
     nullptr},
    {"Mp3InWav",
     {"render", "@/in.wav", "@/out.wav", P, "--format", "wav:mp3"},
     2,
     "marrowbox2: --format wav:mp3: libsndfile writes MPEG layer III only in MPEG files\n",
     "",
     nullptr},
    {"RateZero",
     {"render", "@/in.wav", "@/out.wav", P, "--rate", "0"},
     2,
     "marrowbox2: --rate 0: out of range 1000..768000\n",
     "",
     nullptr},
    {"OutputFolderIsAFile",
     {"render", "-o", "@/in.wav", "@/mono.wav", P},
     1,
     "marrowbox2: .*/in.wav: not a folder\n",
     "",
     nullptr},
    {"BankChunkWithName",
     {"preset", "save", "@/new.fxb", P, "--name", "Warm"},
     2,
     "marrowbox2: --name Warm: a bank of Marrowbox2 holds its state chunk, which stores no name; "
     "name a program \\(.fxp\\)\n",
     "^$",
     nullptr},
    // Successes
    {"RenderToOpusThroughTheResampler",
     {"render", "@/in.wav", "@/out.opus", P, "--rate", "48000"},
     0,
     ".*/out.opus: 0:00.07, Ogg, Opus, 48000 Hz, .*\n",
     "^$",
     "out.opus"},
    {"Render",
     {"render", "@/in.wav", "@/out.wav", P, "--set", "TOP=0.7", "--set", "6=0.2"},
     0,
     ".*/out.wav: 0:00.07, WAV, 32-bit float, 44100 Hz, peak -?\\d+\\.\\d dBFS, 0 clipped, 0 "
     "non-finite, \\d+\\.\\dx real time\n",
     "^$",
     "out.wav"},
    {"RenderMonoWithPreset",
     {"render", "@/mono.wav", "@/out.flac", P, "--preset", "@/good.fxp"},
     0,
     ".*/out.flac: 0:00.04, FLAC, 16-bit PCM, 48000 Hz, .*\n",
     "^$",
     "out.flac"},
    {"RenderDefaultPlugin", {"render", "@/in.wav", "@/out.wav", "-q"}, 0, "", "^$", "out.wav"},
    {"NamesIgnoreCaseSpacesAndSeparators",
     {"render", "@/in.wav", "@/out.wav", P, "-q", "--set", "h_meat=0.3", "--set", "LMEAT=0.1",
      "--set", "crt-ical=0.2", "--set=  Bottom  =0.9"},
     0,
     "",
     "^$",
     "out.wav"},
    {"Mp3ToWav",
     {"render", "@/in.mp3", "@/out.wav", P},
     0,
     ".*WAV, 16-bit PCM.*\n",
     "^$",
     "out.wav"},
    {"Pcm8Wav",
     {"render", "@/in.wav", "@/out.wav", P, "--format", "wav:pcm8"},
     0,
     ".*WAV, 8-bit PCM.*\n",
     "^$",
     "out.wav"},
    {"FormatContradictsExtension",
     {"render", "@/in.wav", "@/out.wav", P, "--format", "flac"},
     0,
     "marrowbox2: warning: --format flac writes FLAC, but .*/out.wav ends in .wav\n.*FLAC.*\n",
     "^$",
     "out.wav"},
    {"UnknownExtension",
     {"render", "@/in.wav", "@/out.xyz", P},
     2,
     "marrowbox2: .*/out.xyz: unknown extension .xyz \\(known: .wav .wave .aiff .aif .aifc .au "
     ".snd .caf .flac .ogg .oga .opus .mp3 .w64 .*; or give --format\\)\n",
     "",
     nullptr},
    {"RepeatedPreset",
     {"render", "@/in.wav", "@/out.wav", P, "--preset", "@/good.fxp", "--preset", "@/good.fxp"},
     2,
     "marrowbox2: render: --preset given twice\n",
     "",
     nullptr},
    {"RepeatedPlugin", {"info", P, P}, 2, "marrowbox2: info: --plugin given twice\n", "", nullptr},
    {"JobsWithoutOutputFolder",
     {"render", "@/in.wav", "@/out.wav", P, "-j", "2"},
     2,
     "marrowbox2: render: --jobs goes with -o DIR\n",
     "",
     nullptr},
    {"JobsZero",
     {"render", "-o", "@/", "@/in.wav", P, "-j0"},
     2,
     "marrowbox2: --jobs 0: out of range 1..64\n",
     "",
     nullptr},
    {"BlockTooLarge",
     {"render", "@/in.wav", "@/out.wav", P, "--block", "65537"},
     2,
     "marrowbox2: --block 65537: out of range 1..65536\n",
     "",
     nullptr},
    {"UnknownShortOption",
     {"render", "@/in.wav", "@/out.wav", "-x"},
     2,
     "marrowbox2: render: unknown option -x \\(see marrowbox2 render --help\\)\n",
     "",
     nullptr},
    // Help
    {"RenderHelp",
     {"render", "-h"},
     0,
     "",
     "^Usage:\n  marrowbox2 render IN OUT [^]*--format",
     nullptr},
    {"InfoHelp", {"info", "--help"}, 0, "", "^Usage:\n  marrowbox2 info ", nullptr},
    {"HelpOfOneCommand",
     {"help", "preset", "show"},
     0,
     "",
     "^Usage:\n  marrowbox2 preset show FILE [^]*--plugin PATH",
     nullptr},
    {"HelpOfAnUnknownCommand",
     {"help", "mix"},
     2,
     "marrowbox2: help: unknown command \"mix\" \\(commands: render, info, preset, demo, analyze, "
     "help\\)\n",
     "^$",
     nullptr},
    // -q: nothing on stdout, the exit status tells.
    {"InfoQuiet", {"info", P, "-q", "--preset", "@/good.fxp"}, 0, "", "^$", nullptr},
    {"InfoQuietStillChecks",
     {"info", P, "-q", "--set", "Warmth=1"},
     2,
     "marrowbox2: --set Warmth=1: unknown parameter .*\n",
     "^$",
     nullptr},
    {"PresetSaveQuiet", {"preset", "save", "@/q.fxp", P, "-q"}, 0, "", "^$", "q.fxp"},
    {"PresetShowQuiet", {"preset", "show", "@/good.fxp", P, "--quiet"}, 0, "", "^$", nullptr},
    // The misspelt name stays as shown; the word users type names it too.
    {"AliasNamesTheShownSpelling",
     {"info", P, "--set", "critical=0.2"},
     0,
     "",
     "\n   5 +Crtical +0\\.200000003 ",
     nullptr},
    {"PresetHelp",
     {"preset", "save", "--help"},
     0,
     "",
     "^Usage:\n  marrowbox2 preset save",
     nullptr},
    {"DemoHelp", {"demo", "-h"}, 0, "", "^Usage:\n  marrowbox2 demo ", nullptr},
    {"Version", {"--version"}, 0, "", "^marrowbox2 \\d+\\.\\d+\\.\\d+ \\(libsndfile-", nullptr},
    {"InfoWithPresetAndSettings",
     {"info", P, "--preset", "@/good.fxp", "--set", "h_meat=0.125"},
     0,
     "",
     "\n   0 +Top +0.250000000 [^]*\n   6 +H Meat +0.125000000 ",
     nullptr},
    {"Info",
     {"info", P},
     0,
     "",
     "Format +VST 2.4\nName +Marrowbox2\n[^]*Unique id +mrw2 \\(0x6D727732\\)\n[^]*"
     "Flags +replacing, chunks, double-replacing\nInputs +2\nOutputs +2\n[^]* 5 +Crtical "
     "+0.500000000 +0.500000",
     nullptr},
    // The sign of -0 is not kept, and the value shows as stored, in agreement with the display.
    {"InfoMinusZero",
     {"info", P, "--set", "top=-0"},
     0,
     "",
     "\n   0 +Top +0\\.000000000 +0\\.000000 ",
     nullptr},
    {"InfoValueAsStored",
     {"info", P, "--set", "top=0.9"},
     0,
     "",
     "\n   0 +Top +0\\.899999976 +0\\.899999 ",
     nullptr},
    {"InfoJson",
     {"info", P, "--json"},
     0,
     "",
     "\"uniqueId\": \"mrw2\",[^]*\\{\"index\": 6, \"name\": \"H Meat\", \"label\": \"\", "
     "\"value\": 0.5, "
     "\"display\": \"0.500000\"\\}",
     nullptr},
    {"InfoJsonOddName",
     {"info", "--plugin", "@noinputs", "--json"},
     0,
     "",
     R"("name": "Br\\"ok\\ufffdn",\n[^]*"inputs": 0,)",
     nullptr},
    {"PresetSave",
     {"preset", "save", "@/new.fxp", P, "--set", "Pick=0.25"},
     0,
     "",
     "Saved .*new.fxp: program \\(chunk\\) for Marrowbox2 \\('mrw2'\\)\n",
     "new.fxp"},
    {"PresetShow",
     {"preset", "show", "@/good.fxp", P},
     0,
     "",
     "Kind +program \\(chunk\\)\nPlug-in id +mrw2\n[^]*Program +good\n[^]*Chunk +40 bytes: 00 00 "
     "80 3e "
     "00 00 00 3f[^]*   0  Top +0.250000000  0.250000\n",
     nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Invocation. Without it a failing row would be reported as a dump of the struct's bytes.
void PrintTo(const Invocation& c, std::ostream* os) { *os << c.name; }

// Each row runs as a test of its own with a newly built fixture, so a file that one command writes
// cannot be seen by the next. The price is that all the input files are made again for each row.
class CommandLineTest : public ::testing::TestWithParam<Invocation> {
 protected:
  // The order matters in three places: in.wav and whole.flac have to exist before they are cut,
  // and good.fxp before foreign.fxp and cut.fxp are made from it. All of it is finished before the
  // test body lists the folder, so these files count as already there.
  void SetUp() override {
    writeAudio(folder_.path("in.wav"),
               testSignal(44100, 2, 3000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1));
    // This differs from in.wav in rate, channel count and sample format. RenderMonoWithPreset
    // expects 48000 Hz to come through unchanged in the FLAC file.
    writeAudio(folder_.path("mono.wav"),
               testSignal(48000, 1, 2000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2));
    writeAudio(folder_.path("six.wav"),
               testSignal(48000, 6, 100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3));
    // No row names this file; it is there to be cut into cut.flac below.
    writeAudio(folder_.path("whole.flac"),
               testSignal(48000, 2, 20000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4));
    // This needs a libsndfile built with MPEG support, and as SetUp() runs for each row, the need
    // is not limited to the MP3 row.
    writeAudio(folder_.path("in.mp3"),
               testSignal(44100, 2, 3000, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 5));
    // 500 equal bytes form neither an audio header nor an ELF header, so the same file serves as
    // unreadable input in InputNotAudio and as a false library in PluginNotLibrary.
    writeBytes(folder_.path("garbage.wav"), std::vector<std::uint8_t>(500, 0x5A));
    // The header survives the cut and still gives 3000 frames. A frame is two 4-byte floats, so
    // the samples take 24000 bytes. Half the file would hold 1500 frames if there were no header;
    // the header's bytes take their share of that half, which leaves the 1494 whole frames that
    // InputCutShortWav expects.
    cutInHalf("in.wav", "cut.wav");
    cutInHalf("whole.flac", "cut.flac");
    // The preset is made by the tool itself, so a broken "preset save" fails every row here,
    // before its own command runs. Top=0.25 is what later rows look for: PresetShow expects the
    // chunk to begin 00 00 80 3e, which is 0.25 as a little-endian float, followed by 00 00 00 3f,
    // which is 0.5. Ten parameters of 4 bytes each make the 40 bytes it names.
    ASSERT_EQ(runTool({"preset", "save", folder_.path("good.fxp"), P, "--set", "top=0.25"}).status,
              0);
    auto foreign = readBytes(folder_.path("good.fxp"));
    // Bytes 16 to 19 of a VST 2 preset hold the id of the plug-in it belongs to. Overwriting just
    // these leaves the file well formed, so PresetForeign gets the message about the wrong plug-in
    // and not the one about damage.
    foreign[16] = 'a', foreign[17] = 'b', foreign[18] = 'c', foreign[19] = 'd';
    writeBytes(folder_.path("foreign.fxp"), foreign);
    cutInHalf("good.fxp", "cut.fxp");
  }

  // Writes the first half of one scratch file under another name and leaves the source as it was.
  // The sizes recorded in the header are not adjusted, which is what makes the copy damaged and
  // not merely short. An odd length rounds down: 7 bytes become 3.
  void cutInHalf(const std::string& from, const std::string& to) {
    auto bytes = readBytes(folder_.path(from));
    bytes.resize(bytes.size() / 2);
    writeBytes(folder_.path(to), bytes);
  }

  ScratchFolder folder_;
};

TEST_P(CommandLineTest, ExitStatusMessagesAndFiles) {
  const Invocation& c = GetParam();
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(expand(a, folder_));
  // This has to be taken after SetUp() and before the run, so that the difference is the work of
  // the one command under test.
  const auto before = folder_.entries();

  const RunResult result = runTool(args);

  // These are EXPECT and not ASSERT checks, so a row with a wrong status still shows what is wrong
  // with its messages and files. The captured text is added because a status alone seldom explains
  // a failure.
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_TRUE(text::matchesWhole(result.err, c.errPattern)) << result.err;
  EXPECT_TRUE(text::containsMatch(result.out, c.outPattern)) << result.out;
  auto expected = before;
  if (c.created) expected.insert(c.created);
  // The comparison is for equality, so it works both ways: a missing output fails a success row,
  // and an extra file fails any row. A temporary left beside a good output is caught as well.
  EXPECT_EQ(folder_.entries(), expected) << "a failed command must leave nothing behind";
  // Presets are not audio and cannot be read back this way. For the other outputs, existing is not
  // enough: the file has to open as audio and hold at least one frame.
  if (c.created && std::string(c.created).find(".fxp") == std::string::npos) {
    EXPECT_GT(readAudio(folder_.path(c.created)).frames(), 0u);
  }
}

// The row's name becomes the last part of the test's name, as in
// Invocations/CommandLineTest.ExitStatusMessagesAndFiles/BlockZero, so a single row can be chosen
// with a filter. GoogleTest requires such names to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Invocations, CommandLineTest, ::testing::ValuesIn(kInvocations),
                         [](const auto& p) { return std::string(p.param.name); });

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value has to be copied into a string before setenv runs, because the pointer from
    // getenv may no longer be valid once the environment changes.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, not set to an empty string, since
  // programs can tell the two apart.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, perhaps after someone else had changed the
  // variable.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Not owned: the text has to outlive this object, as the destructor uses it again. The string
  // literals passed below do.
  const char* name_;
  // Empty optional means the variable was not set; an optional holding "" means it was set to
  // nothing.
  std::optional<std::string> old_;
};

// Without --plugin our plug-in is found where a build, an archive, a user and a packager put
// it, in that order; VST_PATH gives folders, and only absolute ones count. info names the file.
TEST(DefaultPlugin, FoundInOrderAndNamedByInfo) {
  ScratchFolder folder;
  // create_directory makes one level at a time, so "home" has to come before "home/.vst".
  for (const char* name : {"bin", "a", "b", "home", "home/.vst"})
    std::filesystem::create_directory(folder.path(name));
  // The value holds four entries: a relative name, an empty one between the two colons, and the
  // absolute folders a and b. The list expected below contains just the last two, in the order
  // given here.
  const ScopedVariable vstPath("VST_PATH",
                               "relative::" + folder.path("a") + ":" + folder.path("b"));
  const ScopedVariable home("HOME", folder.path("home"));
  // No such file is created. The search takes the folder part of this path, which is how "bin"
  // comes first in the expected list.
  const std::string program = folder.path("bin/marrowbox2");
  EXPECT_EQ(
      pluginSearchFolders(program),
      (std::vector<std::string>{folder.path("bin"), folder.path("a"), folder.path("b"),
                                folder.path("home/.vst"), "/usr/local/lib/vst", "/usr/lib/vst"}));

  // Runs "info" within this process, with a console that carries the made-up program path, and
  // returns its "Plug-in" line without the newline. On failure it returns the exit status and
  // stderr instead, so the comparison below fails with the reason in view.
  const auto infoNames = [&] {
    std::ostringstream out, err;
    Console console{out, err, false, program, nullptr};
    const int status = runCommandLine({"info"}, console);
    const std::string text = out.str();
    const auto from = text.find("Plug-in");
    return status == 0 && from != std::string::npos
               ? text.substr(from, text.find('\n', from) - from)
               : "exit " + std::to_string(status) + ": " + err.str();
  };
  // The places go from the lowest rank to the highest, and the links stay once made. Each round
  // therefore shows the new place winning over all the earlier ones: b over home/.vst, then bin
  // over both. Folder a stays empty throughout, so the search also has to move on from a folder
  // without the plug-in. In the opposite order the first link would win each time and prove
  // nothing.
  for (const char* place : {"home/.vst", "b", "bin"}) {
    // info has to report the path of the link, where the plug-in was found, and not the file the
    // link leads to.
    std::filesystem::create_symlink(MB2_TEST_PLUGIN, folder.path(place) + "/Marrowbox2.so");
    EXPECT_EQ(infoNames(), "Plug-in      " + folder.path(place) + "/Marrowbox2.so");
  }
}

// Splits at any run of white space, so a command of two words such as "preset save" becomes two
// arguments. An empty string gives an empty list.
std::vector<std::string> words(const std::string& command) {
  std::vector<std::string> out;
  std::istringstream in(command);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The usage names every format the tool hosts and how to get a command's help; each command's
// help, by "help COMMAND" or "COMMAND --help", lists exactly the options its parser takes.
TEST(Help, NamesEveryFormatAndEveryOptionEachCommandTakes) {
  const std::string formats = "VST 2.4 (.so), VST 3 (.vst3) or CLAP (.clap)";
  const std::string usage = runTool({"--help"}).out;
  EXPECT_NE(usage.find(formats), std::string::npos) << usage;
  EXPECT_NE(usage.find("\n  marrowbox2 help [COMMAND] "), std::string::npos) << usage;
  // The same text goes to stderr here and to stdout with --help, so both have to come from one
  // source.
  EXPECT_EQ(runTool({}).err, usage) << "the usage printed on a wrong command line";

  const auto commands = commandOptions();
  // Stops the test if the list comes back empty, when the loop below would check nothing and pass.
  // A command added to the tool has to be counted here too.
  ASSERT_EQ(commands.size(), 6u);
  for (const auto& command : commands) {
    SCOPED_TRACE(command.command);
    auto args = words(command.command);
    auto helpArgs = args;
    helpArgs.push_back("--help");
    const std::string help = runTool(helpArgs).out;
    args.insert(args.begin(), "help");
    EXPECT_EQ(runTool(args).out, help);
    // The newline and indent in front and the space behind make this match a usage line that
    // starts with the command, not a mention of it elsewhere or a longer name that begins the same
    // way.
    EXPECT_NE(usage.find("\n  marrowbox2 " + command.command + " "), std::string::npos);
    EXPECT_NE(help.find(formats), std::string::npos) << "--plugin names every format";

    std::set<std::string> listed;
    // Takes an option from the start of an indented line, with or without a short form before it:
    // "\n  -j, --jobs" yields "jobs". Options mentioned in the middle of a description do not
    // count as listed.
    for (const auto& match : text::allMatches(help, "\n  (?:-\\w, )?--([\\w-]+)"))
      listed.insert(match[1]);
    std::set<std::string> accepted;
    for (const auto& option : command.options) {
      accepted.insert(option.name);
      if (option.shortName) {
        EXPECT_NE(help.find(std::string("  -") + option.shortName + ", --" + option.name),
                  std::string::npos)
            << option.name;
      }
      // --help is left out because it succeeds with status 0, while the check below expects each
      // run to fail with 2.
      if (option.name == "help") continue;
      // The parser takes it: the command line fails on its positional arguments, or on the
      // value, never as an unknown option.
      std::vector<std::string> run = words(command.command);
      run.push_back("--" + option.name);
      if (option.takesValue) run.push_back("1");
      // These three commands could go ahead with nothing but the option, so surplus positional
      // arguments are added to make them fail. The others already fail for want of the arguments
      // they need. A new command that runs without arguments needs a line here.
      if (command.command == "demo") run.insert(run.end(), {"a", "b"});
      if (command.command == "info" || command.command == "analyze") run.push_back("x");
      const RunResult r = runTool(run);
      EXPECT_EQ(r.status, 2) << option.name << ": " << r.err;
      EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
    }
    // Equality covers both directions: an option the parser takes but the help omits, and one the
    // help lists but the parser does not know.
    EXPECT_EQ(listed, accepted);
    // Shows that the words "unknown option" are still what the tool prints. If the message were
    // reworded, the check in the loop above would pass without testing anything, and this one
    // would fail.
    auto bogus = words(command.command);
    bogus.push_back("--bogus");
    EXPECT_NE(runTool(bogus).err.find("unknown option --bogus"), std::string::npos);
  }
}

// A range the help gives is the one the parser holds a value to.
TEST(Help, RangesAreTheOnesTheParserChecks) {
  struct Bound {
    std::vector<std::string> args;
    const char* option;
  };
  // Each row gives one value outside its range, and the refusal is what reveals the range. The
  // audio files and the folder named here are not created; the value is expected to be refused
  // with status 2 before they matter.
  for (const Bound& b : {Bound{{"render", "in.wav", "out.wav", "--block", "0"}, "--block"},
                         Bound{{"render", "in.wav", "out.wav", "--tail", "-1"}, "--tail"},
                         Bound{{"render", "in.wav", "out.wav", "--rate", "1"}, "--rate"},
                         Bound{{"render", "-o", "dir", "in.wav", "--jobs", "0"}, "--jobs"},
                         Bound{{"analyze", "--rate", "1"}, "--rate"}}) {
    const RunResult r = runTool(b.args);
    ASSERT_EQ(r.status, 2);
    // Captures the two limits from the message: "--block 0: out of range 1..65536" gives
    // "1..65536", and any unit after it is left off. Taking the range from the parser's own words
    // means no limit has to be repeated in this test.
    const auto range = text::allMatches(r.err, "out of range ([-\\d.]+\\.\\.[\\d.]+)");
    ASSERT_EQ(range.size(), 1u) << r.err;
    const std::string help = runTool({"help", b.args[0]}).out;
    // The search begins at the Options heading, which passes over the same option in the usage
    // line above it. The space after the name keeps a longer option with the same beginning from
    // matching. If the heading is missing, the result is npos and the next check stops the test.
    const auto from = help.find(std::string(b.option) + " ", help.find("\nOptions:\n"));
    ASSERT_NE(from, std::string::npos) << b.option;
    // An entry runs to the next line that starts with an indented dash, so the range may stand on
    // a continuation line. For the last option nothing is found, and substr cuts the oversized
    // length down to the end of the text.
    const std::string text = help.substr(from, help.find("\n  -", from + 1) - from);
    EXPECT_NE(text.find(range[0][1]), std::string::npos) << text << " vs " << r.err;
  }
}

// analyze's help describes the band at the rate given with it, not at 48 kHz.
TEST(Help, AnalyzeNamesTheBandAtTheRateInUse) {
  // At 22050 Hz nothing above half the rate, 11025 Hz, can be represented, hence the 11 kHz
  // expected here. The standard text speaks of 20 kHz, which must not show up at this rate.
  const std::string low = runTool({"analyze", "--help", "--rate", "22050"}).out;
  EXPECT_NE(low.find("harmonics up to 11 kHz"), std::string::npos) << low;
  EXPECT_NE(low.find("20 Hz to 9.9 kHz"), std::string::npos) << low;
  EXPECT_EQ(low.find("20 kHz"), std::string::npos) << low;
  // Both ways of asking for help have to honour the rate, whether its value is a separate argument
  // or joined with "=".
  EXPECT_EQ(runTool({"help", "analyze", "--rate=22050"}).out, low);
  const std::string standard = runTool({"help", "analyze"}).out;
  EXPECT_NE(standard.find("harmonics up to 20 kHz"), std::string::npos) << standard;
  // Asking for help does not excuse a bad value: the rate is checked even beside -h.
  EXPECT_EQ(runTool({"analyze", "-h", "--rate", "100"}).status, 2);
}

// The README shows the same command lines as --help, so neither drifts from the other.
TEST(Documentation, ReadmeShowsTheCommandLinesOfTheHelp) {
  const auto readmeBytes = readBytes(MB2_SOURCE_DIR "/README.md");
  const std::string readme(readmeBytes.begin(), readmeBytes.end());
  // A README that is empty would otherwise fail once for each command line below, with nothing to
  // point at the cause.
  ASSERT_FALSE(readme.empty());
  const std::string help = runTool({"--help"}).out;
  std::size_t lines = 0;
  // The position found is that of the newline before a command line. Adding 3 skips it and the two
  // spaces of indent, so the line starts at "marrowbox2". The next search begins one character
  // further on, or it would find the same line for ever.
  for (std::size_t at = help.find("\n  marrowbox2 "); at != std::string::npos;
       at = help.find("\n  marrowbox2 ", at + 1)) {
    const std::string line = help.substr(at + 3, help.find('\n', at + 1) - at - 3);
    // The README indents its command lines by four spaces where the help uses two. The newline at
    // the end makes the whole line count, so a README line with something added after it does not
    // match.
    EXPECT_NE(readme.find("    " + line + "\n"), std::string::npos) << line;
    ++lines;
  }
  // Without a minimum, a change in the layout of the help could leave the loop with no lines to
  // compare and the test would still pass.
  EXPECT_GE(lines, 6u);
}

}  // namespace
}  // namespace mb2::cli::test
