// Rendering: the output of `marrowbox2 render` is, sample for sample, what the engine gives
// for the same input and the same seeds; other plug-ins render too; an interrupted render
// leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "AudioFile.h"
#include "PresetFile.h"
#include "Progress.h"
#include "TestFiles.h"
#include "TextPattern.h"
#include "ToolError.h"
#include "Engine.h"

namespace mb2::cli::test {
namespace {

// One row drives both sides of the comparison: the tool gets it as command-line options,
// `engineReference` as direct calls on the engine. A parameter is therefore given by index here,
// and the test turns the index into a name for the tool.
struct RenderCase {
  const char* name;
  int sampleRate;
  int channels;
  int precision;
  int block;
  double tailSeconds;
  std::vector<std::pair<int, float>> parameters;  // index, value; given to the tool by name
  unsigned seed;                                  // of the test signal
  // Rows that stop at the seed get this default; the bundle rows name their plug-in explicitly.
  const char* plugin = MB2_TEST_PLUGIN;           // a VST 2.4 library or a VST 3 bundle
};

// The block sizes matter because the reference uses a single call: 5000 frames in blocks of 333
// make 15 full blocks and a last one of 5, and a block of 1 is the smallest possible. A result
// that depended on the block size would show up as a mismatch.
const RenderCase kRenderCases[] = {
    {"DefaultsStereo44k", 44100, 2, 32, 512, 0.0, {}, 1},
    {"SettingsOddBlock96k", 96000, 2, 32, 333, 0.0, {{0, 0.8f}, {6, 0.3f}, {9, 0.1f}}, 2},
    {"MonoTakesTheMean", 48000, 1, 32, 64, 0.0, {{3, 1.0f}}, 3},
    {"TailOfSilence", 44100, 2, 32, 1000, 0.05, {{1, 0.0f}}, 4},
    {"DoublePrecision", 44100, 2, 64, 256, 0.0, {{0, 0.2f}, {8, 0.9f}}, 5},
    {"DoublePrecisionMonoLowRate", 22050, 1, 64, 1, 0.0, {}, 6},
    {"Vst3Bundle", 96000, 2, 32, 333, 0.05, {{0, 0.8f}, {6, 0.3f}}, 7, MB2_TEST_VST3_BUNDLE},
    {"Vst3BundleDoubleMono", 48000, 1, 64, 100, 0.0, {{3, 1.0f}}, 8, MB2_TEST_VST3_BUNDLE},
};

// What the engine gives for the same samples: both channels fed (a mono file to both),
// processed in one call, a mono result the mean of the two outputs. The engine is seeded as in
// a new process, as every render seeds the plug-in.
std::vector<double> engineReference(const RenderCase& c, const AudioData& in,
                                    std::size_t tailFrames) {
  // Seeded before the engine is constructed, so that draws made during construction and during
  // processing both start from the same state. 1 is the seed the C library uses when srand is
  // never called.
  std::srand(1);
  StereoEngine engine;
  for (const auto& [index, value] : c.parameters) engine.params.set(index, value);
  const std::size_t frames = in.frames() + tailFrames;
  const auto channels = static_cast<std::size_t>(c.channels);
  // Filled with zeros over the full length. The loop below writes only the input's frames, so what
  // remains is the silent tail.
  std::vector<double> left(frames, 0.0), right(frames, 0.0);
  for (std::size_t n = 0; n < in.frames(); ++n) {
    left[n] = in.samples[n * channels];
    // For stereo this reads index 2n + 1, the right sample; for mono it reads n + 0, the same
    // sample the left channel took.
    right[n] = in.samples[n * channels + channels - 1];
  }
  std::vector<double> outLeft(frames), outRight(frames);
  if (c.precision == 64) {
    const double* inputs[] = {left.data(), right.data()};
    double* outputs[] = {outLeft.data(), outRight.data()};
    processDoubleBlock(engine, static_cast<float>(c.sampleRate), inputs, outputs,
                       static_cast<std::int32_t>(frames));
  } else {
    // The input is narrowed to float before processing, as a 32-bit plug-in call takes it.
    // Widening the results back to double afterwards is exact, so the later comparison loses
    // nothing.
    std::vector<float> l(left.begin(), left.end()), r(right.begin(), right.end());
    std::vector<float> ol(frames), orr(frames);
    const float* inputs[] = {l.data(), r.data()};
    float* outputs[] = {ol.data(), orr.data()};
    processFloatBlock(engine, static_cast<float>(c.sampleRate), inputs, outputs,
                      static_cast<std::int32_t>(frames));
    outLeft.assign(ol.begin(), ol.end());
    outRight.assign(orr.begin(), orr.end());
  }
  std::vector<double> expected;
  for (std::size_t n = 0; n < frames; ++n) {
    if (c.channels == 1) {
      const double mean = (outLeft[n] + outRight[n]) * 0.5;
      // At 32 bits the mean is rounded to float, because the output file holds floats. Without
      // this the exact comparison would fail wherever the double mean has more bits than a float
      // keeps.
      expected.push_back(c.precision == 64 ? mean : static_cast<double>(static_cast<float>(mean)));
    } else {
      expected.push_back(outLeft[n]);
      expected.push_back(outRight[n]);
    }
  }
  return expected;
}

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderMatchesEngine : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderMatchesEngine, SampleForSample) {
  const RenderCase& c = GetParam();
  ScratchFolder folder;
  // The file's encoding has the width of the processing, so writing and reading it back rounds
  // nothing and the samples can be compared with exact equality.
  const int format = SF_FORMAT_WAV | (c.precision == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT);
  const AudioData in = testSignal(c.sampleRate, c.channels, 5000, format, c.seed);
  writeAudio(folder.path("in.wav"), in);
  // The position in this list is the engine's parameter index, so the order must not change. {6,
  // 0.3f} becomes "h meat=0.3" for the tool and params.set(6, 0.3f) for the reference. The varied
  // spelling and case also exercise the tool's name lookup.
  const char* const names[] = {"top",     "FIZZ",   "Pick",   "satan", "Danger",
                               "Crtical", "h meat", "L MEAT", "Swing", "Bottom"};
  std::vector<std::string> args{"render",
                                folder.path("in.wav"),
                                folder.path("out.wav"),
                                "--plugin",
                                c.plugin,
                                "--block",
                                std::to_string(c.block),
                                "--precision",
                                std::to_string(c.precision)};
  for (const auto& [index, value] : c.parameters) {
    std::ostringstream setting;
    // The stream prints six significant digits, so 0.8f becomes "0.8", which reads back as the
    // same float. A table value needing more digits would reach the tool changed.
    setting << names[index] << '=' << value;
    args.insert(args.end(), {"--set", setting.str()});
  }
  if (c.tailSeconds > 0) args.insert(args.end(), {"--tail", std::to_string(c.tailSeconds)});

  // Sets a different state from the engine's for every row but the first, whose seed is also 1. A
  // render that failed to seed would then depend on this call.
  std::srand(c.seed);  // whatever ran before: the render seeds the plug-in itself
  const RunResult result = runTool(args);
  ASSERT_EQ(result.status, 0) << result.err;

  const AudioData out = readAudio(folder.path("out.wav"));
  EXPECT_EQ(out.format, format) << "the input's format is kept";
  EXPECT_EQ(out.channels, c.channels);
  EXPECT_EQ(out.sampleRate, c.sampleRate);
  // Rounded, not truncated: 0.05 s at 44100 Hz is 2205 frames even if the product falls just short
  // of it in floating point.
  const auto tailFrames = static_cast<std::size_t>(std::llround(c.tailSeconds * c.sampleRate));
  const std::vector<double> expected = engineReference(c, in, tailFrames);
  // Must stop the test on a difference, since the loop below indexes both vectors by the expected
  // length.
  ASSERT_EQ(out.samples.size(), expected.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The counter is only reached when the samples differ, so it counts every mismatch while the
    // message appears for the first five. This keeps a wholly wrong render from flooding the log.
    if (out.samples[i] != expected[i] && mismatches++ < 5) {
      ADD_FAILURE() << "sample " << i << ": rendered " << out.samples[i] << ", engine "
                    << expected[i];
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderMatchesEngine, ::testing::ValuesIn(kRenderCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The CLAP file behind --plugin: the same renders, float and double, the same
// info and a preset saved by one format loads in the other.
TEST(Render, ClapFileRendersAsTheVst24One) {
  // The preset is saved through the CLAP file and then loaded by both plug-ins, so the VST 2.4
  // render also shows that the preset crosses formats.
  ScratchFolder folder;
  writeAudio(folder.path("in.wav"), testSignal(44100, 2, 3000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4));
  ASSERT_EQ(runTool({"preset", "save", folder.path("p.fxp"), "--plugin", MB2_TEST_CLAP_PLUGIN,
                     "--set", "Pick=0.8", "--set", "L Meat=0.3"})
                .status,
            0);
  for (const char* precision : {"32", "64"}) {
    // Its size doubles as the index in the output name: the first plug-in writes "32-0.wav", the
    // second "32-1.wav".
    std::vector<std::vector<double>> renders;
    for (const char* plugin : {MB2_TEST_PLUGIN, MB2_TEST_CLAP_PLUGIN}) {
      const std::string out =
          folder.path(std::string(precision) + "-" + std::to_string(renders.size()) + ".wav");
      // Written as double at both precisions, so the file format cannot round away a difference
      // between the two plug-ins.
      ASSERT_EQ(runTool({"render", folder.path("in.wav"), out, "--plugin", plugin, "--preset",
                         folder.path("p.fxp"), "--precision", precision, "--format", "wav:double"})
                    .status,
                0)
          << plugin;
      renders.push_back(readAudio(out).samples);
    }
    EXPECT_EQ(renders[0], renders[1]) << precision << "-bit";
  }
  const RunResult info =
      runTool({"info", "--plugin", MB2_TEST_CLAP_PLUGIN, "--preset", folder.path("p.fxp")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("mrw2"), std::string::npos) << info.out;
  // The value comes from the preset given to `info`, which shows that the command reports loaded
  // settings.
  EXPECT_NE(info.out.find("Pick     0.800000"), std::string::npos) << info.out;
}

// Three renders of one input: by preset, by the same values as settings, and with neither. The
// third guards the other two, which would also agree if both ignored their options.
TEST(Render, PresetAndSettingsGiveTheSameOutput) {
  ScratchFolder folder;
  writeAudio(folder.path("in.wav"), testSignal(44100, 2, 3000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 9));
  ASSERT_EQ(runTool({"preset", "save", folder.path("p.fxp"), "--plugin", MB2_TEST_PLUGIN, "--set",
                     "Top=0.9", "--set", "Swing=0.1"})
                .status,
            0);
  // Processing and file are both 64-bit, so even a tiny difference between the two routes survives
  // into the comparison.
  const std::vector<std::string> common{"--plugin", MB2_TEST_PLUGIN, "--precision",
                                        "64",       "--format",      "wav:double"};
  auto viaPreset = std::vector<std::string>{"render", folder.path("in.wav"), folder.path("a.wav"),
                                            "--preset", folder.path("p.fxp")};
  auto viaSettings = std::vector<std::string>{
      "render",   folder.path("in.wav"), folder.path("b.wav"), "--set", "Top=0.9", "--set",
      "Swing=0.1"};
  viaPreset.insert(viaPreset.end(), common.begin(), common.end());
  viaSettings.insert(viaSettings.end(), common.begin(), common.end());
  ASSERT_EQ(runTool(viaPreset).status, 0);
  ASSERT_EQ(runTool(viaSettings).status, 0);
  const auto a = readAudio(folder.path("a.wav")).samples;
  const auto b = readAudio(folder.path("b.wav")).samples;
  // Called on the spot. It uses EXPECT_EQ because ASSERT_EQ returns without a value, which a
  // lambda returning samples cannot do.
  const auto defaults = [&] {
    auto args = std::vector<std::string>{"render", folder.path("in.wav"), folder.path("c.wav")};
    args.insert(args.end(), common.begin(), common.end());
    EXPECT_EQ(runTool(args).status, 0);
    return readAudio(folder.path("c.wav")).samples;
  }();
  EXPECT_EQ(a, b);
  EXPECT_NE(a, defaults) << "the preset must change the sound";
}

// A Debian-packaged third-party effect: dpf-plugins-vst (installed by scripts/install-deps.sh).
struct ThirdPartyCase {
  const char* name;
  const char* library;
  int channels;
  // Passed unchanged to --set, so the part before "=" must be a parameter name that this library
  // itself reports.
  const char* setting;
};

const ThirdPartyCase kThirdParty[] = {
    {"StereoReverb", "/usr/lib/vst/MaGigaverb-vst.so", 2, "Damping=0.2"},
    {"MonoReverb", "/usr/lib/vst/MaFreeverb-vst.so", 1, "damp=0.2"},
};

void PrintTo(const ThirdPartyCase& c, std::ostream* os) { *os << c.name; }

class ThirdPartyPlugin : public ::testing::TestWithParam<ThirdPartyCase> {};

TEST_P(ThirdPartyPlugin, RendersWithItsOwnParametersAndTail) {
  const ThirdPartyCase& c = GetParam();
  // A machine without the package skips the case instead of failing it.
  if (::access(c.library, R_OK) != 0)
    GTEST_SKIP() << c.library << " is not installed (dpf-plugins-vst)";
  ScratchFolder folder;
  // The input is 24-bit PCM, which FLAC can hold, so the output check below can expect the
  // encoding to be kept while only the container changes.
  AudioData in = testSignal(44100, c.channels, 4410, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 11);
  writeAudio(folder.path("in.wav"), in);
  const RunResult info = runTool({"info", "--plugin", c.library, "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"vendor\": \"DISTRHO\""), std::string::npos) << info.out;

  const RunResult result =
      runTool({"render", folder.path("in.wav"), folder.path("out.flac"), "--plugin", c.library,
               "--tail", "0.5", "--set", c.setting, "--block", "100"});
  ASSERT_EQ(result.status, 0) << result.err;
  const AudioData out = readAudio(folder.path("out.flac"));
  EXPECT_EQ(out.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << "OUT's extension picks the container";
  EXPECT_EQ(out.channels, c.channels);
  // Half a second at 44100 Hz adds 22050 frames, giving 4410 + 22050 = 26460. It has to hold
  // before the tail is summed, as that loop starts where the input ended.
  ASSERT_EQ(out.frames(), in.frames() + 22050);
  double tailEnergy = 0.0;
  // Samples are interleaved, so the input's sample count is the index of the first tail sample:
  // 8820 for the stereo case, 4410 for the mono one.
  for (std::size_t i = in.samples.size(); i < out.samples.size(); ++i)
    tailEnergy += out.samples[i] * out.samples[i];
  EXPECT_GT(tailEnergy, 0.0) << "a reverb rings on into the tail";
}

INSTANTIATE_TEST_SUITE_P(DpfPlugins, ThirdPartyPlugin, ::testing::ValuesIn(kThirdParty),
                         [](const auto& p) { return std::string(p.param.name); });

// The real program, stopped half way: by the user, or by a plug-in that crashes.
struct StoppedRun {
  const char* name;
  // When null, --plugin is left out and the program picks its plug-in by itself.
  const char* plugin;
  bool interrupt;  // send SIGINT once the temporary file exists
  int signal;      // the signal the program must die of
};

void PrintTo(const StoppedRun& c, std::ostream* os) { *os << c.name; }

const StoppedRun kStoppedRuns[] = {
    {"Interrupted", nullptr, true, SIGINT},
    {"PluginCrashes", MB2_TEST_CRASHING, false, SIGABRT},
};

class StoppedRender : public ::testing::TestWithParam<StoppedRun> {};

// Starts the built program as a child process, since a signal that ends the render would otherwise
// end the test program too. The folder's listing and the old output are then compared with their
// state before the start.
TEST_P(StoppedRender, LeavesNothingBehindAndTheOldOutputAlone) {
  const StoppedRun& c = GetParam();
  ScratchFolder folder;
  writeAudio(folder.path("in.wav"),
             testSignal(44100, 2, 1000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 12));
  // Three bytes that are no audio stand for an earlier output. They are written before the listing
  // is taken, so the file counts as part of the state to be kept.
  writeBytes(folder.path("out.wav"), {'o', 'l', 'd'});
  const auto before = folder.entries();
  // Named variables, because `argv` keeps only pointers into these strings and they must stay
  // alive until execv.
  const std::string in = folder.path("in.wav"), out = folder.path("out.wav");
  // An hour of tail keeps the program busy until it is stopped.
  std::vector<const char*> argv{"marrowbox2", "render", in.c_str(), out.c_str(),
                                "--tail",     "3600",   "--quiet"};
  if (c.plugin) argv.insert(argv.end(), {"--plugin", c.plugin});
  // execv finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test framework. If execv fails, _exit ends it without
  // running the parent's exit handlers or flushing its copied buffers; status 127 is an ordinary
  // exit, so the signal check below then fails.
  if (child == 0) {
    ::execv(MB2_TEST_PROGRAM, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  if (c.interrupt) {
    bool partialSeen = false;
    // Polls up to 1000 times, 10 ms apart, so about ten seconds at most. Waiting for the temporary
    // file makes sure the signal arrives while there is something to clean up.
    for (int i = 0; i < 1000 && !partialSeen; ++i) {
      for (const auto& name : folder.entries()) {
        partialSeen |= name.find(".marrowbox2-") != std::string::npos;
      }
      if (!partialSeen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An EXPECT, not an ASSERT: the signal and the wait below must still happen, or the child
    // would be left running its hour of tail.
    EXPECT_TRUE(partialSeen) << "the render should have been under way";
    ::kill(child, SIGINT);
  }
  int status = 0;
  // Waits without a time limit. The crash case depends on the plug-in ending the program by
  // itself.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The program must die of the signal itself. Catching it, cleaning up and exiting with a status
  // would fail here, and a calling shell could not tell that the run was interrupted.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
  EXPECT_EQ(folder.entries(), before);
  EXPECT_EQ(readBytes(folder.path("out.wav")), (std::vector<std::uint8_t>{'o', 'l', 'd'}))
      << "the old OUT is untouched";
}

INSTANTIATE_TEST_SUITE_P(Runs, StoppedRender, ::testing::ValuesIn(kStoppedRuns),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Render, ProgressOnlyOnATerminalAndNotWhenQuiet) {
  ScratchFolder folder;
  writeAudio(folder.path("in.wav"),
             testSignal(44100, 2, 1000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 13));
  const std::vector<std::string> args{"render",   folder.path("in.wav"), folder.path("out.wav"),
                                      "--plugin", MB2_TEST_PLUGIN,       "--quiet"};
  EXPECT_EQ(runTool(args, true).err, "");

  std::ostringstream terminal;
  {
    // Lives in a scope of its own, so its destructor has run, and has written the clearing
    // sequence, before the text is checked.
    ProgressBar bar(terminal, true, 1000, "rendering");
    bar.update(100);  // too early: short renders show no bar
    EXPECT_EQ(terminal.str(), "");
    // Gets past the initial delay during which nothing is drawn; the next update, 500 of 1000, is
    // the 50% looked for below.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    bar.update(500);
  }
  EXPECT_NE(terminal.str().find("]  50%"), std::string::npos) << terminal.str();
  EXPECT_NE(terminal.str().find(" left"), std::string::npos) << terminal.str();
  // The sequence is four characters long: carriage return, escape, "[" and "K", which together
  // return to the line's start and erase it.
  EXPECT_EQ(terminal.str().substr(terminal.str().size() - 4), "\r\x1b[K")
      << "the bar is cleared at the end";

  std::ostringstream pipe;
  ProgressBar off(pipe, false, 1000, "rendering");
  // The same wait as above, so the empty result comes from the disabled flag and not from the
  // delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  off.update(500);
  EXPECT_EQ(pipe.str(), "");

  // A batch counts files, and the line fits the terminal however narrow, so it never wraps.
  const int widths[] = {12, 30, 50, 80, 200};
  // Declared before the bars and so destroyed after them, which matters because a bar still writes
  // when it is destroyed. The vector gets its full size at once, so the streams never move while
  // bars use them.
  std::vector<std::ostringstream> terminals(std::size(widths));
  std::vector<std::unique_ptr<ProgressBar>> bars;
  // All bars are made first so that one wait covers the starting delay of every width.
  for (std::size_t i = 0; i < std::size(widths); ++i) {
    bars.push_back(
        std::make_unique<ProgressBar>(terminals[i], true, 12, "rendering", widths[i], "files"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(310));
  for (std::size_t i = 0; i < std::size(widths); ++i) {
    bars[i]->update(3);
    const std::string drawn = terminals[i].str();
    ASSERT_EQ(drawn.substr(0, 1), "\r");
    // Cuts out the text between the leading carriage return and the erase sequence. If that
    // sequence starts at position p, the line is the p - 1 characters from position 1.
    const std::string line = drawn.substr(1, drawn.find("\x1b[K") - 1);
    // Strictly shorter than the terminal, so the last column stays free and the cursor does not
    // wrap to a new line.
    EXPECT_LT(line.size(), static_cast<std::size_t>(widths[i])) << line;
    // From 50 columns on, the count must appear with its unit; narrower lines are only held to
    // their length.
    if (widths[i] >= 50) {
      EXPECT_NE(line.find(" 3/12 files "), std::string::npos) << line;
    }
    // From 80 columns on, the bar itself must be there too, its closing bracket directly before
    // the count.
    if (widths[i] >= 80) {
      EXPECT_NE(line.find("] 3/12"), std::string::npos) << line;
    }
  }
}

TEST(Demo, WritesEveryFileAndReportsTheirTrueLevels) {
  ScratchFolder folder;
  const std::string dir = folder.path("demo");
  const RunResult result = runTool({"demo", dir, "--plugin", MB2_TEST_PLUGIN});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  // Every row of the tables, checked against levels measured here from the file itself.
  const char* const row =
      R"(\n  (\w+-?\w*\.wav)(?: \(input\))? +(-?[\d.]+|-inf) +(-?[\d.]+|-inf) +(-?[\d.]+)(?=\n))";
  std::set<std::string> reported;
  // The groups are file name, peak, RMS and the ratio of the two in dB. Each match begins with a
  // newline and only looks ahead at the one that ends the row, so that newline is still there to
  // begin the next match.
  for (const std::vector<std::string>& match : text::allMatches(result.out, row)) {
    const std::string& file = match[1];
    reported.insert(file);
    const AudioData audio = readAudio(dir + "/" + file);
    double peak = 0.0, sum = 0.0;
    // Runs over the interleaved samples, so peak and RMS are taken over both channels together.
    for (double x : audio.samples) {
      peak = std::max(peak, std::fabs(x));
      sum += x * x;
    }
    const double rms = std::sqrt(sum / static_cast<double>(audio.samples.size()));
    // 0.006 leaves room for a figure rounded to two decimals, which is at most 0.005 off. The
    // 0.011 for the peak-to-RMS figure leaves room for a difference between two such figures.
    EXPECT_NEAR(std::stod(match[2]), 20.0 * std::log10(peak), 0.006) << file;
    EXPECT_NEAR(std::stod(match[3]), 20.0 * std::log10(rms), 0.006) << file;
    EXPECT_NEAR(std::stod(match[4]), 20.0 * std::log10(peak / rms), 0.011) << file;
    EXPECT_EQ(audio.sampleRate, 44100);
    EXPECT_EQ(audio.channels, 2);
    // That is at least 132300 frames at the 44100 Hz checked above.
    EXPECT_GE(audio.frames(), 3u * 44100u) << "a few seconds each";
  }
  std::set<std::string> expected;
  // Three signals, each with its input and three renders, give 12 names. Comparing whole sets
  // catches a row that is missing as well as one too many.
  for (const char* signal : {"pluck", "drums", "sweep"}) {
    for (const char* suffix : {"", "-default", "-bright", "-heavy"}) {
      expected.insert(std::string(signal) + suffix + ".wav");
    }
  }
  EXPECT_EQ(reported, expected) << result.out;
  for (const char* preset : {"bright.fxp", "heavy.fxp"}) {
    EXPECT_EQ(readPresetFile(dir + "/" + preset).pluginId, 0x6D727732) << preset;
  }
  // The presets must change the sound, and differently.
  const auto defaults = readAudio(dir + "/drums-default.wav").samples;
  // The inequalities cover every pair of the three drum renders, so neither preset may equal the
  // default or the other.
  EXPECT_NE(readAudio(dir + "/drums-bright.wav").samples, defaults);
  EXPECT_NE(readAudio(dir + "/drums-heavy.wav").samples, defaults);
  EXPECT_NE(readAudio(dir + "/drums-heavy.wav").samples,
            readAudio(dir + "/drums-bright.wav").samples);

  // A second run finds its own files there: only --force replaces them.
  writeBytes(dir + "/sweep.wav", {'m', 'i', 'n', 'e'});
  const RunResult again = runTool({"demo", dir, "--plugin", MB2_TEST_PLUGIN});
  EXPECT_EQ(again.status, 1);
  // The message must name the file that stands in the way.
  EXPECT_NE(again.err.find("sweep.wav"), std::string::npos) << again.err;
  EXPECT_EQ(readBytes(dir + "/sweep.wav"), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
  const RunResult quiet = runTool({"demo", dir, "--plugin", MB2_TEST_PLUGIN, "-f", "-q"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "") << "-q drops the table";
  EXPECT_EQ(quiet.err, "");
  // The four bytes put there earlier are no audio file, so reading frames from it shows that -f
  // replaced them.
  EXPECT_GT(readAudio(dir + "/sweep.wav").frames(), 0u);
}

// A plug-in that puts out NaN, infinities and 2.0 in three of every four samples.
// The temporary file beside OUT must not need more room in its name than OUT itself.
TEST(Render, OutputNamesUpToTheLongestTheFolderTakes) {
  ScratchFolder folder;
  writeAudio(folder.path("in.wav"), testSignal(44100, 2, 500, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 9));
  // 255 bytes is the usual limit for a file name on Linux file systems, so a temporary name made
  // by adding to OUT's would be refused there. At 240 there are 15 bytes to spare.
  for (const std::size_t length : {240u, 255u}) {
    // The extension takes four of the characters: 251 times "n" plus ".wav" makes 255.
    const std::string name = std::string(length - 4, 'n') + ".wav";
    const RunResult r = runTool(
        {"render", folder.path("in.wav"), folder.path(name), "--plugin", MB2_TEST_PLUGIN, "-q"});
    EXPECT_EQ(r.status, 0) << length << ": " << r.err;
    EXPECT_EQ(readAudio(folder.path(name)).frames(), 500u) << length;
  }
}

// --rate resamples the plug-in's output: the file has the new rate and the length of the
// input at that rate, the filter's end included.
TEST(Render, RateResamplesTheOutput) {
  ScratchFolder folder;
  writeAudio(folder.path("in.wav"),
             testSignal(44100, 2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 10));
  // The input lasts exactly one second, so the expected frame count equals the new rate. The 44100
  // row asks for the rate the file already has.
  struct Case {
    const char* rate;
    int hz;
    std::size_t frames;
  };
  for (const Case& c :
       {Case{"48000", 48000, 48000}, Case{"22050", 22050, 22050}, Case{"44100", 44100, 44100}}) {
    SCOPED_TRACE(c.rate);
    const std::string out = folder.path(std::string("out") + c.rate + ".wav");
    // Both precisions write to the same name, so the second pass also shows that `render` replaces
    // an existing output without being told to.
    for (const char* precision : {"32", "64"}) {
      const RunResult r =
          runTool({"render", folder.path("in.wav"), out, "--plugin", MB2_TEST_PLUGIN, "--rate",
                   c.rate, "--precision", precision, "-q"});
      ASSERT_EQ(r.status, 0) << r.err;
      const AudioData audio = readAudio(out);
      EXPECT_EQ(audio.sampleRate, c.hz);
      EXPECT_EQ(audio.frames(), c.frames);
    }
  }
}

TEST(Render, NonFiniteSamplesAreWrittenAsZeroAndCountedWithTheClipped) {
  ScratchFolder folder;
  writeAudio(folder.path("in.wav"),
             testSignal(44100, 2, 2048, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 31));
  // 256 is a multiple of four, so the plug-in's four-frame pattern keeps its place whether it is
  // counted per block or over the whole stream.
  const std::vector<std::string> common{"--plugin", MB2_TEST_NON_FINITE, "--block", "256"};
  auto render = [&](const std::string& out, const std::string& format) {
    std::vector<std::string> args{"render", folder.path("in.wav"), folder.path(out), "--format",
                                  format};
    args.insert(args.end(), common.begin(), common.end());
    return runTool(args);
  };

  // Float keeps what is above full scale; only the non-finite samples change.
  const RunResult asFloat = render("float.wav", "wav:float");
  ASSERT_EQ(asFloat.status, 0) << asFloat.err;
  EXPECT_TRUE(text::containsMatch(
      asFloat.err,
      "warning: .*float.wav: 2048 non-finite samples \\(NaN or infinity\\) from the "
      "plug-in, written as 0\n"))
      << asFloat.err;
  // The peak is that of the 2.0 samples, 20 * log10(2) = 6.02 dB. Of 4096 samples (2048 frames in
  // two channels), half are non-finite, which gives the 2048.
  EXPECT_TRUE(text::containsMatch(asFloat.err, ", peak 6.0 dBFS, 0 clipped, 2048 non-finite, "))
      << asFloat.err;
  const AudioData written = readAudio(folder.path("float.wav"));
  for (std::size_t i = 0; i < written.samples.size(); ++i) {
    // Dividing by 2 turns the interleaved index into a frame, and the remainder gives its place in
    // the pattern: i = 5 is frame 2, where 2.0 is expected. Places 0 and 1 were non-finite. Place
    // 3 is not checked, as it is not a fixed value.
    const std::size_t n = i / 2 % 4;
    if (n < 2) {
      ASSERT_EQ(written.samples[i], 0.0) << i;
    } else if (n == 2) {
      ASSERT_EQ(written.samples[i], 2.0) << i;
    }
  }

  // 16 bits hold nothing above full scale: each 2.0 is counted, and more where the input was.
  const RunResult asInteger = render("int.wav", "wav:pcm16");
  ASSERT_EQ(asInteger.status, 0) << asInteger.err;
  // The 2.0 samples alone make a quarter of 4096, or 1024. The pattern allows 1000 to 1099,
  // leaving room for input samples that also reach full scale.
  EXPECT_TRUE(text::containsMatch(
      asInteger.err,
      "warning: .*int.wav: 10\\d\\d samples clipped at full scale \\(WAV, 16-bit PCM\\)\n"))
      << asInteger.err;
  EXPECT_TRUE(text::containsMatch(asInteger.err, ", 10\\d\\d clipped, 2048 non-finite, "))
      << asInteger.err;
  const AudioData clipped = readAudio(folder.path("int.wav"));
  for (std::size_t i = 0; i < clipped.samples.size(); ++i) {
    // The zeros must survive conversion to integers as well: a NaN or infinity converted directly
    // could come out as a full-scale value.
    if (i / 2 % 4 < 2) {
      ASSERT_EQ(clipped.samples[i], 0.0) << i << ": not full-scale DC";
    }
  }

  // --quiet drops the summary, never the warnings.
  std::vector<std::string> quiet{"render", folder.path("in.wav"), folder.path("q.wav"), "-q"};
  quiet.insert(quiet.end(), common.begin(), common.end());
  // The output is float again, as no --format is given, so the warning looked for is the
  // non-finite one.
  const RunResult q = runTool(quiet);
  EXPECT_NE(q.err.find("non-finite samples"), std::string::npos) << q.err;
  EXPECT_EQ(q.err.find("real time"), std::string::npos) << q.err;
}

// Many files into a folder, in parallel jobs: each comes out as its own render would, and one
// that fails stops none of the others.
TEST(Render, BatchIntoAFolder) {
  ScratchFolder folder;
  ASSERT_EQ(::mkdir(folder.path("out").c_str(), 0755), 0);
  std::vector<std::string> inputs;
  // Odd numbers give stereo 16-bit FLAC, even ones mono float WAV, with lengths from 1500 to 1900
  // frames. Each job thus has its own format, channel count and length, and state shared between
  // jobs would show.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "take" + std::to_string(i) + (i % 2 ? ".flac" : ".wav");
    writeAudio(
        folder.path(name),
        testSignal(44100, 1 + i % 2, 1500 + 100 * static_cast<std::size_t>(i),
                   (i % 2 ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_FLOAT),
                   40 + static_cast<std::uint32_t>(i)));
    inputs.push_back(folder.path(name));
  }
  // 300 equal bytes carry no audio header, so this input exists and can be opened but not decoded.
  writeBytes(folder.path("broken.wav"), std::vector<std::uint8_t>(300, 0x33));
  // Placed third, so good files come both before and after the one that fails.
  inputs.insert(inputs.begin() + 2, folder.path("broken.wav"));

  std::vector<std::string> args{"render",        "-o",    folder.path("out"), "-j", "3", "--plugin",
                                MB2_TEST_PLUGIN, "--set", "Top=0.8"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const RunResult batch = runTool(args);
  // One failed file makes the whole run report failure, even though the other five were written.
  EXPECT_EQ(batch.status, 1) << batch.err;
  EXPECT_TRUE(
      text::containsMatch(batch.err, "marrowbox2: .*/broken.wav: not a readable audio file"))
      << batch.err;
  EXPECT_TRUE(text::containsMatch(
      batch.err, "marrowbox2: rendered 5 of 6 files into .*/out; failed: .*/broken.wav\n$"))
      << batch.err;
  // Only the five finished files get a summary; the broken one must not add a sixth.
  EXPECT_EQ(text::allMatches(batch.err, "real time\n").size(), 5u) << "a summary per file";

  // Every good input is rendered again by itself with the same settings, and the two files are
  // compared byte by byte, headers included.
  for (const auto& input : inputs) {
    const std::string name = input.substr(input.find_last_of('/') + 1);
    if (name == "broken.wav") {
      // A failed input must not leave an empty or partial output in the folder.
      EXPECT_FALSE(std::filesystem::exists(folder.path("out/" + name)));
      continue;
    }
    ASSERT_EQ(runTool({"render", input, folder.path("single-" + name), "--plugin", MB2_TEST_PLUGIN,
                       "--set", "Top=0.8", "-q"})
                  .status,
              0);
    EXPECT_EQ(readBytes(folder.path("out/" + name)), readBytes(folder.path("single-" + name)))
        << name;
  }

  // Outputs under one name, or an input without one, are refused before anything is written.
  const RunResult twice = runTool({"render", "-o", folder.path("out"), inputs[0], inputs[0]});
  // Status 2 is for a wrong command line, status 1 for a run that failed.
  EXPECT_EQ(twice.status, 2);
  EXPECT_TRUE(text::containsMatch(twice.err, "two inputs would both be written to .*take0.wav"))
      << twice.err;
  // "-" is a stream and has no file name from which a name in the folder could be made.
  EXPECT_EQ(runTool({"render", "-o", folder.path("out"), "-"}).status, 2);
  // A missing folder is made, as demo makes its own.
  EXPECT_EQ(runTool({"render", "-o", folder.path("new/sub"), "-q", "--plugin", MB2_TEST_PLUGIN,
                     "--set", "Top=0.8", inputs[0]})
                .status,
            0);
  // Both missing levels of the path were created, and a run with one file gives the same bytes as
  // the batch did.
  EXPECT_EQ(readBytes(folder.path("new/sub/take0.wav")), readBytes(folder.path("out/take0.wav")));

  // --format names the container, and so the extension.
  const RunResult asFlac = runTool({"render", "-o", folder.path("out"), "--format", "flac",
                                    "--plugin", MB2_TEST_PLUGIN, "-q", inputs[0]});
  EXPECT_EQ(asFlac.status, 0) << asFlac.err;
  // The float input becomes 24-bit, as FLAC holds no floating-point samples. The name changes from
  // take0.wav to take0.flac, so the earlier output stays beside it.
  EXPECT_EQ(readAudio(folder.path("out/take0.flac")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
}

// Tags and the broadcast extension go along where the container has room for them.
TEST(Render, MetadataIsCarriedOver) {
  ScratchFolder folder;
  const std::string in = folder.path("in.wav");
  {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(in.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_set_string(file, SF_STR_TITLE, "Take five");
    sf_set_string(file, SF_STR_ARTIST, "The Quartet");
    sf_set_string(file, SF_STR_COMMENT, "second take");
    sf_set_string(file, SF_STR_DATE, "1959-07-01");
    SF_BROADCAST_INFO bext{};
    std::strcpy(bext.description, "Studio B, room mics");
    std::strcpy(bext.originator, "Desk 2");
    std::strcpy(bext.origination_date, "1959-07-01");
    std::strcpy(bext.origination_time, "14:30:00");
    bext.time_reference_low = 123456;
    // A coding history longer than any fixed record a reader might take.
    const std::string history = "A=PCM,F=48000,W=24,M=stereo,T=desk\r\n" + std::string(9000, 'h');
    // The history follows the fixed fields and is longer than the array the struct declares for
    // it. The record is therefore built in a byte buffer: the fixed part first, then all 36 + 9000
    // bytes of history. The size must be set before `bext` is copied.
    bext.coding_history_size = static_cast<std::uint32_t>(history.size());
    std::vector<char> record(offsetof(SF_BROADCAST_INFO, coding_history) + history.size());
    std::memcpy(record.data(), &bext, offsetof(SF_BROADCAST_INFO, coding_history));
    std::memcpy(record.data() + offsetof(SF_BROADCAST_INFO, coding_history), history.data(),
                history.size());
    ASSERT_EQ(
        sf_command(file, SFC_SET_BROADCAST_INFO, record.data(), static_cast<int>(record.size())),
        SF_TRUE);
    // A tenth of a second of stereo silence at 48000 Hz. It is written after the tags and the
    // broadcast record, since libsndfile takes that record only before the audio data.
    std::vector<int> silence(2 * 4800, 0);
    sf_writef_int(file, silence.data(), 4800);
    // Closing completes the file on disk, which must happen before the tool opens it.
    sf_close(file);
  }
  // At another rate the time reference, which counts samples, counts them at that rate.
  for (const char* out : {"out.wav", "out.flac", "out96k.wav"}) {
    std::vector<std::string> args{"render",        in,  folder.path(out), "--plugin",
                                  MB2_TEST_PLUGIN, "-q"};
    if (std::string(out) == "out96k.wav") args.insert(args.end(), {"--rate", "96000"});
    ASSERT_EQ(runTool(args).status, 0);
    SF_INFO info{};
    SNDFILE* file = sf_open(folder.path(out).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << out;
    // sf_get_string gives null for a missing tag. Turning that into an empty string makes the
    // comparison fail cleanly, where building a std::string from null would not.
    auto tag = [&](int code) {
      const char* text = sf_get_string(file, code);
      return std::string(text ? text : "");
    };
    EXPECT_EQ(tag(SF_STR_TITLE), "Take five") << out;
    EXPECT_EQ(tag(SF_STR_ARTIST), "The Quartet") << out;
    EXPECT_EQ(tag(SF_STR_COMMENT), "second take") << out;
    EXPECT_EQ(tag(SF_STR_DATE), "1959-07-01") << out;
    // Only WAV outputs are checked for the broadcast record; for FLAC the four tags above are all
    // that is expected.
    if (std::string(out).ends_with(".wav")) {
      SF_BROADCAST_INFO bext{};
      ASSERT_EQ(sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
      EXPECT_STREQ(bext.description, "Studio B, room mics");
      EXPECT_STREQ(bext.originator, "Desk 2");
      // The field is exactly eight characters with no room for a terminator, so its length is
      // given explicitly.
      EXPECT_EQ(std::string(bext.origination_time, 8), "14:30:00");
      // The reference is a sample count from midnight, so going from 48000 to 96000 Hz doubles it:
      // 123456 * 2 = 246912.
      EXPECT_EQ(bext.time_reference_low, std::string(out) == "out.wav" ? 123456u : 246912u);
      const std::string original = codingHistory(in);
      // Makes sure that the long history really reached the input file; otherwise the next
      // comparison could pass on a shortened or empty one.
      EXPECT_GT(original.size(), 9000u);
      // Only the beginning has to match, so the output may add lines of its own after the original
      // history.
      EXPECT_EQ(codingHistory(folder.path(out)).substr(0, original.size()), original);
    }
    sf_close(file);
  }
}

// One call of `chooseOutputFormat` with its result. Formats are libsndfile codes, a container
// combined with an encoding; an empty `option` means that no --format is given, and `output`
// matters only by its extension or by being "-".
struct FormatCase {
  int input;
  const char* option;
  const char* output;
  int expected;  // 0: refused as a wrong command line
  bool warns;    // --format and the extension disagree
};

TEST(Render, OutputFormatFollowsOptionThenExtensionThenInput) {
  constexpr int WAV = SF_FORMAT_WAV, FLAC = SF_FORMAT_FLAC, AIFF = SF_FORMAT_AIFF;
  // MP3 is a container and an encoding in one, so rows use it without adding an encoding.
  constexpr int OGG = SF_FORMAT_OGG, MP3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  constexpr int PCM16 = SF_FORMAT_PCM_16, PCM24 = SF_FORMAT_PCM_24, FLOAT = SF_FORMAT_FLOAT;
  // Rows show the order of precedence. "WAV:Float" with out.flac gives float WAV and a warning, as
  // the option wins over the extension. Without an option, out.xyz is refused, yet with "wav" it
  // is accepted and not warned about, because an unknown extension names no other container. 8-bit
  // PCM is unsigned in WAV and signed in AIFF, so "pcm8" gives a different code in each.
  const FormatCase cases[] = {
      // The input's encoding where the container holds it
      {WAV | PCM16, "", "out.wav", WAV | PCM16, false},
      {WAV | PCM24, "", "out.flac", FLAC | PCM24, false},
      {FLAC | PCM16, "", "out.aiff", AIFF | PCM16, false},
      {WAV | FLOAT, "", "out.aif", AIFF | FLOAT, false},
      // else the closest it holds: 16-bit for lossy and 8-bit sources, float stays float
      {MP3, "", "out.wav", WAV | PCM16, false},
      {OGG | SF_FORMAT_VORBIS, "", "out.flac", FLAC | PCM16, false},
      {WAV | SF_FORMAT_PCM_U8, "", "out.flac", FLAC | PCM16, false},
      {AIFF | SF_FORMAT_PCM_S8, "", "out.wav", WAV | PCM16, false},
      {WAV | SF_FORMAT_ULAW, "", "out.aiff", AIFF | PCM16, false},
      {WAV | FLOAT, "", "out.flac", FLAC | PCM24, false},
      {WAV | FLOAT, "", "out.caf", SF_FORMAT_CAF | FLOAT, false},
      {SF_FORMAT_CAF | SF_FORMAT_ALAC_24, "", "out.flac", FLAC | PCM24, false},
      {SF_FORMAT_CAF | SF_FORMAT_ALAC_24, "", "out.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_24, false},
      // every extension names its container
      {WAV | PCM16, "", "out.au", SF_FORMAT_AU | PCM16, false},
      {WAV | PCM16, "", "out.caf", SF_FORMAT_CAF | PCM16, false},
      {WAV | PCM16, "", "out.w64", SF_FORMAT_W64 | PCM16, false},
      {WAV | PCM16, "", "out.rf64", SF_FORMAT_RF64 | PCM16, false},
      {WAV | PCM16, "", "out.ogg", OGG | SF_FORMAT_VORBIS, false},
      {WAV | PCM16, "", "out.OPUS", OGG | SF_FORMAT_OPUS, false},
      {WAV | PCM16, "", "out.mp3", MP3, false},
      {WAV | PCM16, "", "out.raw", SF_FORMAT_RAW | PCM16, false},
      // no extension: the input's container; standard output: WAV
      {FLAC | PCM16, "", "some/fifo", FLAC | PCM16, false},
      {FLAC | PCM16, "", "-", WAV | PCM16, false},
      {FLAC | PCM16, "flac", "-", FLAC | PCM16, false},
      // --format first, saying so when the extension disagrees
      {WAV | PCM16, "ogg", "out.wav", OGG | SF_FORMAT_VORBIS, true},
      {WAV | PCM16, "WAV:Float", "out.flac", WAV | FLOAT, true},
      {WAV | PCM16, "wav:pcm8", "out.wav", WAV | SF_FORMAT_PCM_U8, false},
      {WAV | PCM16, "aiff:pcm8", "out.aiff", AIFF | SF_FORMAT_PCM_S8, false},
      {WAV | PCM16, "mp3", "x", MP3, false},
      {WAV | PCM16, "wav", "out.xyz", WAV | PCM16, false},
      // refusals
      {WAV | PCM16, "", "out.xyz", 0, false},
      {WAV | PCM16, "flac:float", "out.flac", 0, false},
      {WAV | PCM16, "wav:vorbis", "out.wav", 0, false},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so a warning from one cannot be taken for the next one's.
    std::string warning;
    const auto what = describeFormat(c.input) + " --format '" + c.option + "' " + c.output;
    // 0 can serve as the mark for a refusal because a real format code has container and encoding
    // bits set.
    if (c.expected == 0) {
      EXPECT_THROW(chooseOutputFormat(c.input, c.option, c.output, 2, 48000, &warning), UsageError)
          << what;
      continue;
    }
    // Two channels at 48000 Hz are used for every row, a combination that Opus also accepts, so no
    // row is refused for its rate or channel count.
    EXPECT_EQ(chooseOutputFormat(c.input, c.option, c.output, 2, 48000, &warning), c.expected)
        << what;
    // Checked in both directions: a row that should warn must leave some text, and the others must
    // leave the string empty.
    EXPECT_EQ(!warning.empty(), c.warns) << what << ": " << warning;
  }
}

}  // namespace
}  // namespace mb2::cli::test
