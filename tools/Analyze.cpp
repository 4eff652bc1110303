// marrowbox2 analyze: stepped sines through an effect, each read from one coherent
// capture with an FFT, as an audio analyser does.
#include "Analyze.h"

#include <fftw3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>

#include "Commands.h"
#include "OutputFile.h"
#include "PluginControl.h"
#include "ToolError.h"

namespace mb2::cli {
namespace analysis {
namespace {

// Discarded before each capture: 12000 frames at 48000 Hz. methodText states this time and the two
// step sizes below as literal text, so a change here needs the same change there.
constexpr double kSettleSeconds = 0.25;
constexpr double kTransferStepDb = 1.0;
constexpr int kResponseStepsPerOctave = 12;
constexpr double kFloorDb = -400.0;  // where a level of exactly zero is drawn and written

// The floor keeps results finite: zero gives -400 instead of minus infinity, and a positive
// amplitude too small for the range is raised to it. An amplitude of 0.5 gives about -6.02.
double toDb(double amplitude) {
  return amplitude > 0.0 ? std::max(kFloorDb, 20.0 * std::log10(amplitude)) : kFloorDb;
}

double fromDb(double db) { return std::pow(10.0, db / 20.0); }

// Plays sines through one plug-in instance without a break and reads each one from a capture
// of exactly one second: with whole-hertz tones that is a whole number of cycles, so the
// rectangular window leaks nothing and every tone and harmonic sits in its own 1 Hz bin.
class ToneAnalyser {
 public:
  // Members are initialised in the order of their declaration, so capture_ and bins_ exist before
  // plan_, which keeps their addresses. FFTW_ESTIMATE plans without running trial transforms.
  ToneAnalyser(host::Plugin& plugin, int sampleRate)
      : plugin_(plugin),
        rate_(sampleRate),
        settle_(static_cast<std::size_t>(std::lround(kSettleSeconds * sampleRate))),
        inputs_(static_cast<std::size_t>(plugin.numInputs()), std::vector<float>(kBlockSize)),
        outputs_(static_cast<std::size_t>(plugin.numOutputs()), std::vector<float>(kBlockSize)),
        capture_(fftw_alloc_real(static_cast<std::size_t>(sampleRate))),
        bins_(fftw_alloc_complex(static_cast<std::size_t>(sampleRate / 2 + 1))),
        plan_(fftw_plan_dft_r2c_1d(sampleRate, capture_.get(), bins_.get(), FFTW_ESTIMATE)),
        amplitude_(static_cast<std::size_t>(sampleRate / 2 + 1)) {
    if (!capture_ || !bins_ || !plan_) throw ToolError("analyze: cannot set up the FFT");
    // The pointers stay valid because the inner vectors are never resized after this.
    for (auto& v : inputs_) inputPointers_.push_back(v.data());
    for (auto& v : outputs_) outputPointers_.push_back(v.data());
  }

  // Peak amplitude of every 1 Hz bin of the first output, for a sine of `hz` at `levelDb`.
  const std::vector<double>& play(int hz, double levelDb) {
    const double peak = fromDb(levelDb);
    // At 48000 Hz this is 12000 settling frames plus 48000 captured ones, 60000 in all. The last
    // block is shortened to fit.
    const std::size_t total = settle_ + static_cast<std::size_t>(rate_);
    std::size_t done = 0;
    while (done < total) {
      const std::size_t frames = std::min<std::size_t>(kBlockSize, total - done);
      for (std::size_t n = 0; n < frames; ++n) {
        // The phase from an exact integer product, so every cycle is the same samples.
        const auto step = (static_cast<std::int64_t>(hz) * static_cast<std::int64_t>(clock_)) %
                          static_cast<std::int64_t>(rate_);
        const auto x = static_cast<float>(
            peak * std::sin(2.0 * std::numbers::pi * static_cast<double>(step) / rate_));
        for (auto& channel : inputs_) channel[n] = x;
        ++clock_;
      }
      plugin_.processFloat(inputPointers_.data(), outputPointers_.data(), static_cast<int>(frames));
      for (std::size_t n = 0; n < frames; ++n) {
        // Frame settle_ lands at index 0 of the capture, and each call refills the whole buffer.
        // Only the first output is read, although all inputs receive the tone.
        if (done + n >= settle_) capture_.get()[done + n - settle_] = outputs_[0][n];
      }
      done += frames;
    }
    fftw_execute(plan_.get());
    // FFTW doesn't normalise: a sine of peak A gives a magnitude of A times N / 2 in its bin. At
    // 48000 Hz a peak of 0.5 reads 12000, and times 2 / 48000 that is 0.5 again.
    const double scale = 2.0 / rate_;
    for (std::size_t k = 0; k < amplitude_.size(); ++k) {
      amplitude_[k] = std::hypot(bins_.get()[k][0], bins_.get()[k][1]) * scale;
    }
    amplitude_[0] *= 0.5;  // DC and the Nyquist bin have no mirror image
    // An odd rate has no Nyquist bin: 11025 Hz gives 5513 bins, the last at 5512 Hz, which has a
    // mirror image and keeps the factor 2.
    if (rate_ % 2 == 0) amplitude_.back() *= 0.5;
    // The reference is to a member that the next call overwrites, so callers must finish with it
    // or copy it first.
    return amplitude_;
  }

 private:
  // Memory from the fftw_alloc functions must go back through fftw_free, not delete.
  struct FreeReal {
    void operator()(double* p) const { fftw_free(p); }
  };
  struct FreeComplex {
    void operator()(fftw_complex* p) const { fftw_free(p); }
  };
  struct DestroyPlan {
    void operator()(fftw_plan p) const { fftw_destroy_plan(p); }
  };

  // Not owned; the plug-in must outlive the analyser.
  host::Plugin& plugin_;
  int rate_;
  std::size_t settle_;
  // Frames played since construction, never reset. Playing the same frequency at a new level
  // therefore continues the sine without a phase jump; a new frequency may start with one, which
  // the settling time absorbs.
  std::uint64_t clock_ = 0;
  std::vector<std::vector<float>> inputs_;
  std::vector<std::vector<float>> outputs_;
  std::vector<float*> inputPointers_;
  std::vector<float*> outputPointers_;
  std::unique_ptr<double, FreeReal> capture_;
  std::unique_ptr<fftw_complex, FreeComplex> bins_;
  // Declared after both buffers, so the plan is destroyed before the memory it points to is freed.
  std::unique_ptr<std::remove_pointer_t<fftw_plan>, DestroyPlan> plan_;
  std::vector<double> amplitude_;
};

// Builds steps of 20 times 2 to the power k / 12: 20, 21.19, 22.45 and so on, rounded to 20, 21,
// 22. Whole hertz are required because the capture is one second long; a fractional tone would
// leak into neighbouring bins.
std::vector<int> responseFrequencies(int sampleRate) {
  const double top = std::min(kTopHz, kResponseTopOfNyquist * sampleRate / 2.0);
  std::vector<int> hz;
  for (int k = 0;; ++k) {
    const double f = 20.0 * std::exp2(static_cast<double>(k) / kResponseStepsPerOctave);
    if (f > top) break;
    const int rounded = static_cast<int>(std::lround(f));
    // At 12 steps per octave neighbours are at least 1.19 Hz apart and can't round to the same
    // value; the check matters if the steps are made finer.
    if (hz.empty() || rounded != hz.back()) hz.push_back(rounded);
  }
  const int last = responseTopHz(sampleRate);
  // Ends the curve exactly at the top frequency, unless the last step has already landed there.
  if (hz.back() != last) hz.push_back(last);
  return hz;
}

}  // namespace

// All tones run through one analyser and one plug-in instance, in the order transfer, spectrum,
// response. The plug-in's state carries over from tone to tone, and the settling time separates
// them.
Curve measure(host::Plugin& plugin, int sampleRate, const std::string& label) {
  ToneAnalyser analyser(plugin, sampleRate);
  Curve curve;
  curve.label = label;
  // The small tolerance keeps the last level in the sweep if repeated addition overshoots it
  // slightly, as a step such as 0.1 would.
  for (double db = kTransferFromDb; db <= kTransferToDb + 1e-9; db += kTransferStepDb) {
    // Bins are 1 Hz wide, so a frequency in hertz is also its index.
    curve.transfer.push_back({db, toDb(analyser.play(kToneHz, db)[kToneHz])});
  }

  // This reference holds the -6 dBFS spectrum only until the response loop plays its first tone,
  // so spectrum, harmonics and THD must all be read before that.
  const auto& spectrum = analyser.play(kToneHz, kSpectrumLevelDb);
  const double top = harmonicsTopHz(sampleRate);
  // Starts at 1 to leave out DC.
  for (std::size_t k = 1; k < spectrum.size() && static_cast<double>(k) <= top; ++k) {
    curve.spectrum.push_back({static_cast<double>(k), toDb(spectrum[k])});
  }
  double harmonicPower = 0.0;
  // The tone itself is listed as harmonic 1 but not added to the power. The second condition stops
  // below the Nyquist bin and keeps the index in range.
  for (int h = 1; h * kToneHz <= top && h * kToneHz < sampleRate / 2; ++h) {
    const double a = spectrum[static_cast<std::size_t>(h * kToneHz)];
    curve.harmonics.push_back({static_cast<double>(h * kToneHz), toDb(a)});
    if (h > 1) harmonicPower += a * a;
  }
  // THD is the harmonics' summed power over the tone's: 0.03 and 0.04 against a tone of 1.0 give
  // 0.0025, or about -26 dB. With no harmonic power it is the floor.
  const double tone = spectrum[kToneHz];
  // Without the tone at the output there is nothing to relate the harmonics to.
  curve.thdDb = tone <= 0.0 ? std::numeric_limits<double>::quiet_NaN()
                : harmonicPower > 0.0
                    ? std::max(kFloorDb, 10.0 * std::log10(harmonicPower / (tone * tone)))
                    : kFloorDb;

  for (int hz : responseFrequencies(sampleRate)) {
    const double a = analyser.play(hz, kResponseLevelDb)[static_cast<std::size_t>(hz)];
    // Subtracting the input level turns the reading into gain: -43 dBFS out for -40 dBFS in is -3
    // dB.
    curve.response.push_back({static_cast<double>(hz), toDb(a) - kResponseLevelDb});
  }
  return curve;
}

// Only the sample rate, the tone and the two upper limits come from the code. The levels, step
// sizes and times are literal text and must be kept equal to the constants by hand.
std::string methodText(int sampleRate) {
  std::ostringstream text;
  text << "Method: stepped sines at " << sampleRate
       << " Hz, 32-bit float, left output read. Each tone settles for 0.25 s (discarded), then "
          "1 s is captured: whole cycles,\n"
          "so a rectangular-window FFT (FFTW, 1 Hz bins) reads every component without "
          "leakage; one capture per point, no averaging. Levels in dBFS (0 dBFS: a sine of "
          "peak 1.0).\n"
          "Tone "
       << kToneHz
       << " Hz: 1 kHz moved off the sample rate's sub-multiples, so no harmonic or alias lands "
          "on another. Transfer: -60 to +12 dBFS in 1 dB steps.\n"
          "Spectrum: -6 dBFS, THD from the harmonics up to "
       << hertzText(harmonicsTopHz(sampleRate))
       << ". Response: -40 dBFS, 1/12-octave steps from 20 Hz to "
       << hertzText(responseTopHz(sampleRate)) << ".";
  return text.str();
}

namespace {

// A plug-in's parameter name may hold a comma or a quote: such a label is quoted.
std::string csvField(const std::string& text) {
  // Quotes only when needed, doubling inner quotes: A"B,C becomes "A""B,C".
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

}  // namespace

void writeCsv(const Report& report, std::ostream& out) {
  // One row per point, told apart by the panel column. The precision setting stays on the caller's
  // stream after this returns. The full spectrum is not written, only its harmonics.
  out << "panel,curve,x,y\n" << std::setprecision(10);
  for (const Curve& c : report.curves) {
    const std::string label = csvField(c.label);
    for (const Point& p : c.transfer)
      out << "transfer," << label << ',' << p.x << ',' << p.y << '\n';
    for (const Point& p : c.harmonics)
      out << "harmonic," << label << ',' << p.x << ',' << p.y << '\n';
    // THD is a single number per curve, so its x field stays empty.
    out << "thd," << label << ",," << c.thdDb << '\n';
    for (const Point& p : c.response)
      out << "response," << label << ',' << p.x << ',' << p.y << '\n';
  }
}

}  // namespace analysis

namespace {

// Each value costs a fresh plug-in instance and a complete measurement.
constexpr std::size_t kMaxCompareValues = 8;

// Returns the extension without its dot: Report.PNG gives png, a name without an extension gives
// an empty string. The unsigned char cast is needed because tolower is undefined for negative
// values.
std::string lowerExtension(const std::string& path) {
  const std::string dotted = std::filesystem::path(path).extension().string();
  std::string ext = dotted.empty() ? dotted : dotted.substr(1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

struct Comparison {
  std::string name;
  std::vector<std::string> values;  // as typed, each checked to be a number in 0..1
};

Comparison parseComparison(const std::string& text) {
  // The last equals sign splits the text, so a name may contain one itself: A=B=0,1 has the name
  // A=B. An empty name is refused.
  const auto equals = text.rfind('=');
  if (equals == std::string::npos || equals == 0) {
    throw UsageError("--compare " + text + ": expected NAME=V1,V2,..., e.g. --compare Top=0,0.5,1");
  }
  Comparison c{text.substr(0, equals), {}};
  std::stringstream list(text.substr(equals + 1));
  std::string value;
  while (std::getline(list, value, ',')) {
    // strtod sets errno on a range error but never clears it, so an old value would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // The end check refuses trailing characters such as 0.5x, and the negated range test also
    // refuses NaN, for which both comparisons are false. An empty value, as in 0,,1, is caught
    // too.
    if (value.empty() || *end != '\0' || errno != 0 || !(v >= 0.0 && v <= 1.0)) {
      throw UsageError("--compare " + text + ": \"" + value +
                       "\" is not a number in the range 0..1");
    }
    c.values.push_back(value);
  }
  // getline reports no empty field after a final comma, so 0,1, would otherwise pass as two
  // values.
  if (!text.empty() && text.back() == ',') {
    throw UsageError("--compare " + text + ": a value is missing after the last comma");
  }
  if (c.values.empty() || c.values.size() > kMaxCompareValues) {
    throw UsageError("--compare " + text + ": give 1 to " + std::to_string(kMaxCompareValues) +
                     " values");
  }
  return c;
}

void checkOptions(const AnalyzeOptions& o) {
  // CSV output may go to standard output or to a file of any extension, so nothing about -o is
  // checked for it.
  if (o.csv) return;
  if (o.output.empty()) throw UsageError("analyze: -o REPORT.png or REPORT.svg is required");
  const std::string ext = lowerExtension(o.output);
  if (ext == "csv") throw UsageError("analyze: -o " + o.output + ": use --csv for numbers");
  if (ext != "png" && ext != "svg") {
    throw UsageError("analyze: -o " + o.output + ": the picture is a .png or an .svg file");
  }
}

// One fresh instance per curve, started as in a new process, so no curve inherits another's
// state and each is the one a render would give. `label` receives the compared parameter's
// own name and the value as typed.
std::unique_ptr<host::Plugin> preparedPlugin(const AnalyzeOptions& o, Console& console,
                                             const Comparison* comparison, std::size_t value,
                                             std::string& label) {
  auto plugin = loadPluginAsNewProcess(resolvePluginPath(o.pluginPath, console));
  const int in = plugin->numInputs();
  const int out = plugin->numOutputs();
  if (in < 1 || out < 1) {
    throw ToolError(pluginPath(*plugin) + ": the plug-in has " + std::to_string(in) +
                    " input(s) and " + std::to_string(out) +
                    " output(s); an effect with inputs and outputs is needed");
  }
  plugin->setSampleRate(static_cast<float>(o.sampleRate));
  plugin->setBlockSize(analysis::kBlockSize);
  int index = -1;
  if (comparison) {
    // The lookup's own message doesn't name the option, so it is rethrown with --compare in front.
    try {
      index = findParameter(*plugin, comparison->name);
    } catch (const UsageError& e) {
      throw UsageError("--compare " + o.compare + ": " + e.what());
    }
  }
  // Applied before the compared value, so that value has the last word over the preset.
  applyPresetAndSettings(*plugin, o.presetPath, o.settings);
  // Compares resolved indices instead of names, so another accepted spelling of the same parameter
  // is caught as well.
  for (const auto& setting : o.settings) {
    // The compared values would override it on every curve.
    if (index >= 0 && findParameter(*plugin, setting.substr(0, setting.rfind('='))) == index) {
      throw UsageError("--set " + setting + ": " + plugin->parameterName(index) +
                       " is the parameter --compare varies");
    }
  }
  if (comparison) {
    const double v = std::strtod(comparison->values[value].c_str(), nullptr);
    // The text -0 passes the range check as negative zero; this sends plain zero instead.
    plugin->setParameter(index, v == 0.0 ? 0.0f : static_cast<float>(v));
    label = plugin->parameterName(index) + "=" + comparison->values[value];
  }
  // Switched on only after rate, block size and parameters are set. The caller switches it off
  // after measuring.
  plugin->setMainsOn(true);
  return plugin;
}

std::string titleOf(host::Plugin& plugin, const AnalyzeOptions& o) {
  std::string title = displayName(plugin) + " at " + std::to_string(o.sampleRate) + " Hz";
  if (!o.presetPath.empty()) {
    title += ", preset " + std::filesystem::path(o.presetPath).filename().string();
  }
  for (const auto& s : o.settings) title += ", " + s;
  return title;
}

void writePicture(const analysis::Report& report, OutputFile& output) {
  const std::string& path = output.destination();
  // The descriptor is now this function's to close. Once fdopen succeeds it belongs to the stream,
  // which drawReport closes.
  const int fd = output.takeDescriptor();
  // The drawing library closes the stream it is given; a second descriptor tells us after
  // that whether anything reached the file.
  const int check = ::dup(fd);
  FILE* stream = check < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!stream) {
    ::close(fd);
    if (check >= 0) ::close(check);
    throw ToolError(path + ": cannot write (" + std::strerror(errno) + ")");
  }
  // On an exception only the second descriptor is closed here, and commit is not reached.
  try {
    analysis::drawReport(report, stream, lowerExtension(path) == "svg");
  } catch (...) {
    ::close(check);
    throw;
  }
  struct stat st {};
  // A size of zero counts as failure, and fsync forces the data out before commit, so late write
  // errors are still reported.
  const bool written = ::fstat(check, &st) == 0 && st.st_size > 0 && ::fsync(check) == 0;
  ::close(check);
  if (!written) throw ToolError(path + ": cannot write the picture");
  output.commit();
}

void writeCsvFile(const analysis::Report& report, OutputFile& output) {
  std::ostringstream text;
  analysis::writeCsv(report, text);
  const std::string s = text.str();
  FILE* stream = ::fdopen(output.takeDescriptor(), "wb");
  // The order matters: fflush moves the stdio buffer to the system, and only then can fsync force
  // it to disk. A short write stops the chain.
  const bool written = stream && std::fwrite(s.data(), 1, s.size(), stream) == s.size() &&
                       std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
  if (stream) std::fclose(stream);
  if (!written)
    throw ToolError(output.destination() + ": cannot write (" + std::strerror(errno) + ")");
  output.commit();
}

}  // namespace

static void analyzeInModule(const AnalyzeOptions& o, Console& console) {
  checkOptions(o);
  std::optional<Comparison> comparison;
  // Parsed before the output is opened or a plug-in loaded, so a malformed list fails at once.
  if (!o.compare.empty()) comparison = parseComparison(o.compare);
  // The report's file is opened first, so a wrong folder shows before the measuring.
  const bool toStdout = o.csv && (o.output.empty() || o.output == "-");
  std::optional<OutputFile> output;
  if (!toStdout) output.emplace(o.output);

  analysis::Report report;
  report.sampleRate = o.sampleRate;
  report.method = analysis::methodText(o.sampleRate);
  // Without --compare there is one curve, and its label stays empty.
  const std::size_t count = comparison ? comparison->values.size() : 1;
  for (std::size_t i = 0; i < count; ++i) {
    std::string label;
    auto plugin = preparedPlugin(o, console, comparison ? &*comparison : nullptr, i, label);
    // Taken from the first instance only; the compared value differs per curve and appears in the
    // labels instead.
    if (report.title.empty()) report.title = titleOf(*plugin, o);
    report.curves.push_back(analysis::measure(*plugin, o.sampleRate, label));
    // The instance is destroyed at the end of each pass, so two curves' plug-ins never exist
    // together.
    plugin->setMainsOn(false);
  }

  if (toStdout) {
    analysis::writeCsv(report, console.out);
  } else if (o.csv) {
    writeCsvFile(report, *output);
  } else {
    writePicture(report, *output);
  }
}

}  // namespace mb2::cli

// C linkage gives the entry point an unmangled name. Usage and tool errors are not caught here and
// pass on to the caller.
extern "C" void mb2_cli_analyze(const mb2::cli::AnalyzeOptions& options,
                                mb2::cli::Console& console) {
  mb2::cli::analyzeInModule(options, console);
}
