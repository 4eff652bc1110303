// marrowbox2 analyze: figures of a linear effect that are known exactly, figures of ours that
// follow from its maths and repeat from run to run, pictures that open, and clear refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "Analyze.h"
#include "TestFiles.h"

namespace mb2::cli::test {
namespace {

using analysis::Curve;

// The CSV rows back into curves, by label.
std::map<std::string, Curve> parseCsv(const std::string& text) {
  std::map<std::string, Curve> curves;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "panel,curve,x,y");
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    if (cells.size() != 4) {
      ADD_FAILURE() << "bad row: " << line;
      continue;
    }
    Curve& c = curves[cells[1]];
    c.label = cells[1];
    const double y = std::stod(cells[3]);
    if (cells[0] == "thd") {
      c.thdDb = y;
      continue;
    }
    const analysis::Point p{std::stod(cells[2]), y};
    if (cells[0] == "transfer")
      c.transfer.push_back(p);
    else if (cells[0] == "harmonic")
      c.harmonics.push_back(p);
    else if (cells[0] == "response")
      c.response.push_back(p);
    else
      ADD_FAILURE() << "unknown panel: " << line;
  }
  return curves;
}

// --- A linear effect: the transfer curve is the gain line, the response is flat at the gain
// and the harmonics are nothing but float rounding.

struct LinearCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, double> gainDb;  // by curve label
  double responseTopHz;                  // the response's last frequency
  double harmonicTopHz;                  // the last harmonic read
};

void PrintTo(const LinearCase& c, std::ostream* os) { *os << c.name; }

const double kSixDb = 20.0 * std::log10(2.0);

const LinearCase kLinear[] = {
    {"Unity", {}, {{"", 0.0}}, 20000.0, 19940.0},
    {"CompareThreeGains",
     {"--compare", "gain=0.25,0.5,1"},
     {{"Gain=0.25", -kSixDb}, {"Gain=0.5", 0.0}, {"Gain=1", kSixDb}},
     20000.0,
     19940.0},
    // At 32 kHz the response stops short of the band edge, and the harmonics at 16 kHz.
    {"LowRateWithSetting",
     {"--rate", "32000", "--set", "Gain=0.75"},
     {{"", 20.0 * std::log10(1.5)}},
     14400.0,
     15952.0},
};

class AnalyzeLinear : public ::testing::TestWithParam<LinearCase> {};

TEST_P(AnalyzeLinear, FiguresAreThoseOfTheGain) {
  const LinearCase& c = GetParam();
  std::vector<std::string> args{"analyze", "--csv", "--plugin", MB2_TEST_GAIN_PLUGIN};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult run = runTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto curves = parseCsv(run.out);
  ASSERT_EQ(curves.size(), c.gainDb.size());
  for (const auto& [label, gain] : c.gainDb) {
    SCOPED_TRACE(label);
    ASSERT_EQ(curves.count(label), 1u);
    const Curve& curve = curves.at(label);
    ASSERT_EQ(curve.transfer.size(), 73u);  // -60 to +12 dBFS in 1 dB steps
    EXPECT_EQ(curve.transfer.front().x, -60.0);
    EXPECT_EQ(curve.transfer.back().x, 12.0);
    for (const auto& p : curve.transfer) EXPECT_NEAR(p.y, p.x + gain, 1e-4) << "at " << p.x;
    ASSERT_FALSE(curve.harmonics.empty());
    EXPECT_EQ(curve.harmonics.front().x, analysis::kToneHz);
    EXPECT_NEAR(curve.harmonics.front().y, -6.0 + gain, 1e-4);
    EXPECT_EQ(curve.harmonics.back().x, c.harmonicTopHz);
    EXPECT_LT(curve.thdDb, -120.0);
    ASSERT_GT(curve.response.size(), 50u);
    EXPECT_EQ(curve.response.front().x, 20.0);
    EXPECT_EQ(curve.response.back().x, c.responseTopHz);
    for (const auto& p : curve.response) EXPECT_NEAR(p.y, gain, 1e-4) << "at " << p.x << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(GainPlugin, AnalyzeLinear, ::testing::ValuesIn(kLinear),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AnalyzeLinearEdge, SilenceHasNoThdAndFloorLevels) {
  const RunResult run =
      runTool({"analyze", "--csv", "--plugin", MB2_TEST_GAIN_PLUGIN, "--compare", "Gain=0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Curve curve = parseCsv(run.out).at("Gain=0");
  EXPECT_TRUE(std::isnan(curve.thdDb));
  for (const auto& p : curve.transfer) EXPECT_EQ(p.y, -400.0);
}

// --- Our effect at its defaults. Every band weight is 1, so the bands sum back to the pass's
// input and only the sine shaping of the nine passes and the clipper remain: transparent at low
// level, flat at -40 dBFS, odd harmonics only, and a ceiling near -4 dBFS. The render is
// deterministic, so two runs of the program write the same numbers.

std::string runProgram(const std::string& arguments) {
  std::string text;
  FILE* pipe = ::popen((std::string(MB2_TEST_PROGRAM) + " " + arguments).c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  return text;
}

// FFTW and PLplot come with the analyze module, so the program starts without them; without
// the module, analyze says what is missing and the rest works.
TEST(AnalyzeModule, ProgramNeedsNoAnalysisLibraries) {
  const auto needed = [](const std::string& file) {
    std::string text;
    FILE* pipe = ::popen(("readelf -d '" + file + "'").c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      text.append(buffer, n);
    ::pclose(pipe);
    return text;
  };
  const std::string program = needed(MB2_TEST_PROGRAM);
  ASSERT_NE(program.find("libsndfile"), std::string::npos) << program;
  EXPECT_EQ(program.find("libfftw3"), std::string::npos) << program;
  EXPECT_EQ(program.find("libplplot"), std::string::npos) << program;
  const std::string module = needed(analyzeModulePaths(MB2_TEST_PROGRAM).front());
  EXPECT_NE(module.find("libfftw3"), std::string::npos) << module;
  EXPECT_NE(module.find("libplplot"), std::string::npos) << module;

  ScratchFolder folder;
  const std::string alone = folder.path("marrowbox2");
  std::filesystem::copy_file(MB2_TEST_PROGRAM, alone);
  const std::string plugin = std::string(" --plugin ") + MB2_TEST_GAIN_PLUGIN;
  FILE* pipe = ::popen((alone + " analyze --csv" + plugin + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char message[512] = {};
  const std::size_t length = std::fread(message, 1, sizeof message - 1, pipe);
  EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 1);
  EXPECT_EQ(std::string(message, length)
                .rfind("marrowbox2: analyze: not in this installation of marrowbox2 (no " +
                           folder.path("marrowbox2-analyze.so") + " or ",
                       0),
            0u)
      << message;
  EXPECT_EQ(::system((alone + " info" + plugin + " > /dev/null").c_str()), 0);
}

TEST(AnalyzeOurEffect, DefaultsGiveTheSameFiguresEveryRun) {
  const std::string first = runProgram("analyze --csv");
  const std::string second = runProgram("analyze --csv");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);

  const Curve curve = parseCsv(first).at("");
  EXPECT_NEAR(curve.transfer.front().y, -60.0, 0.01);  // sin(x) ~ x at -60 dBFS
  EXPECT_NEAR(curve.transfer.back().y, -3.93, 0.05);   // nine sine passes saturate
  for (const auto& p : curve.transfer) EXPECT_LT(p.y, -3.8) << "at " << p.x;
  for (const auto& p : curve.response) EXPECT_NEAR(p.y, 0.0, 0.05) << "at " << p.x << " Hz";
  EXPECT_NEAR(curve.thdDb, -23.1, 0.1);
  for (std::size_t h = 1; h < curve.harmonics.size(); h += 2) {  // even harmonics
    EXPECT_LT(curve.harmonics[h].y, -150.0) << "harmonic " << h + 1;
  }
  EXPECT_GT(curve.harmonics[2].y, -40.0);  // the third is strong
}

// The rows of one curve, as written.
std::vector<std::string> rowsOf(const std::string& csv, const std::string& label) {
  std::vector<std::string> rows;
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const auto next = line.find(',', comma + 1);
    if (line.substr(comma + 1, next - comma - 1) != label) continue;
    rows.push_back(line.substr(0, comma) + line.substr(next));
  }
  return rows;
}

// Each curve of a comparison starts the plug-in as a new process would: the figures are the
// same through every format, and each curve is the one a run of its own gives.
TEST(AnalyzeOurEffect, ComparisonIsTheSameInEveryFormatAndAsSingleRuns) {
  std::string reference;
  for (const char* plugin : {MB2_TEST_PLUGIN, MB2_TEST_VST3_BUNDLE, MB2_TEST_CLAP_PLUGIN}) {
    const RunResult r = runTool({"analyze", "--csv", "--compare", "top=0,1", "--set", "bottom=0.2",
                                 "--rate", "8000", "-q", "--plugin", plugin});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (reference.empty()) {
      reference = r.out;
    } else {
      EXPECT_TRUE(r.out == reference) << plugin << " differs";
    }
  }
  const RunResult alone = runTool({"analyze", "--csv", "--set", "top=1", "--set", "bottom=0.2",
                                   "--rate", "8000", "--plugin", MB2_TEST_CLAP_PLUGIN});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const auto rows = rowsOf(alone.out, "");
  EXPECT_GT(rows.size(), 100u);
  EXPECT_EQ(rows, rowsOf(reference, "Top=1"));
}

// The help names the band that a run at the same rate measures.
TEST(AnalyzeHelp, NamesTheBandTheRunMeasures) {
  for (const char* rate : {"8000", "22050", "48000"}) {
    SCOPED_TRACE(rate);
    const std::string help = runTool({"analyze", "--help", "--rate", rate}).out;
    const RunResult run =
        runTool({"analyze", "--csv", "--rate", rate, "--plugin", MB2_TEST_GAIN_PLUGIN});
    ASSERT_EQ(run.status, 0) << run.err;
    const Curve curve = parseCsv(run.out).at("");
    EXPECT_NE(help.find("20 Hz to " + analysis::hertzText(curve.response.back().x) + ")"),
              std::string::npos)
        << help;
    const auto at = help.find("harmonics up to ");
    ASSERT_NE(at, std::string::npos);
    const double top = std::stod(help.substr(at + 16)) * 1000.0;  // "11 kHz"
    const double last = curve.harmonics.back().x;
    EXPECT_LE(last, top + 50.0);
    EXPECT_GT(last + analysis::kToneHz, top - 50.0) << "no harmonic below the top is left out";
  }
}

// --- A packaged effect that was not built here: a three-band equaliser whose low band moves
// the bottom of the response and nothing at 20 kHz.

TEST(AnalyzeThirdParty, EqualiserLowBandShowsInTheResponse) {
  constexpr const char* kPlugin = "/usr/lib/vst/3BandEQ-vst.so";
  if (!std::filesystem::exists(kPlugin)) GTEST_SKIP() << kPlugin << " is not installed";
#if defined(__SSE__)
  // The plug-in switches on flush-to-zero for the thread and leaves it on.
  struct RestoreMxcsr {
    unsigned saved = _mm_getcsr();
    ~RestoreMxcsr() { _mm_setcsr(saved); }
  } restoreMxcsr;
#endif
  const RunResult run =
      runTool({"analyze", "--csv", "--plugin", kPlugin, "--compare", "Low=0,0.5,1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto curves = parseCsv(run.out);
  ASSERT_EQ(curves.size(), 3u);
  EXPECT_LT(curves.at("Low=0").response.front().y, -12.0);
  EXPECT_GT(curves.at("Low=1").response.front().y, 12.0);
  for (const auto& [label, curve] : curves) {
    EXPECT_NEAR(curve.response.back().y, 0.0, 2.0) << label;
    EXPECT_LT(curve.thdDb, -100.0) << label;
  }
  for (const auto& p : curves.at("Low=0.5").response) EXPECT_NEAR(p.y, 0.0, 0.1) << p.x;
}

// --- Pictures: a PNG of the size drawn, an SVG that is well-formed XML, CSV into a file; and
// nothing else left in the folder.

// Checks that `xml` is well-formed (elements nest and close, attributes are quoted, entities
// are known) and returns its character data with the entities decoded.
bool wellFormed(const std::string& xml, std::string& text, std::string& root) {
  std::vector<std::string> open;
  std::size_t i = 0;
  auto decode = [&](std::size_t from, std::size_t to, std::string& out) {
    for (std::size_t k = from; k < to; ++k) {
      if (xml[k] == '<') return false;
      if (xml[k] != '&') {
        out += xml[k];
        continue;
      }
      const auto semi = xml.find(';', k);
      if (semi == std::string::npos || semi > to) return false;
      const std::string entity = xml.substr(k + 1, semi - k - 1);
      if (entity.size() > 2 && entity[0] == '#') {
        const long code = entity[1] == 'x' ? std::stol(entity.substr(2), nullptr, 16)
                                           : std::stol(entity.substr(1));
        out += code < 128 ? static_cast<char>(code) : '?';
      } else if (entity == "lt")
        out += '<';
      else if (entity == "gt")
        out += '>';
      else if (entity == "amp")
        out += '&';
      else if (entity == "quot")
        out += '"';
      else if (entity == "apos")
        out += '\'';
      else
        return false;
      k = semi;
    }
    return true;
  };
  while (i < xml.size()) {
    const auto lt = xml.find('<', i);
    if (lt == std::string::npos)
      return decode(i, xml.size(), text) && open.empty() && !root.empty();
    if (!decode(i, lt, text)) return false;
    if (xml.compare(lt, 4, "<!--") == 0) {
      i = xml.find("-->", lt);
      if (i == std::string::npos) return false;
      i += 3;
      continue;
    }
    const auto gt = xml.find('>', lt);
    if (gt == std::string::npos) return false;
    std::string tag = xml.substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    if (tag.front() == '?' || tag.front() == '!') continue;  // declaration, doctype
    if (tag.front() == '/') {
      if (open.empty() || open.back() != tag.substr(1)) return false;
      open.pop_back();
      continue;
    }
    const bool empty = tag.back() == '/';
    if (empty) tag.pop_back();
    std::size_t p = tag.find_first_of(" \t\r\n");
    const std::string name = tag.substr(0, p);
    if (name.empty()) return false;
    // Attributes: name="value" or name='value', separated by white space.
    while (p != std::string::npos &&
           (p = tag.find_first_not_of(" \t\r\n", p)) != std::string::npos) {
      const auto eq = tag.find('=', p);
      if (eq == std::string::npos || eq + 1 >= tag.size()) return false;
      const char quote = tag[eq + 1];
      if (quote != '"' && quote != '\'') return false;
      const auto close = tag.find(quote, eq + 2);
      if (close == std::string::npos) return false;
      std::string ignored;
      if (!decode(eq + 2 + (lt + 1), close + (lt + 1), ignored)) return false;
      p = close + 1;
    }
    if (open.empty() && !root.empty()) return false;  // a second root
    if (root.empty()) root = name;
    if (!empty) open.push_back(name);
  }
  return open.empty() && !root.empty();
}

std::uint32_t bigEndian(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(AnalyzePictures, PngSvgAndCsvFilesOpen) {
  ScratchFolder folder;
  for (const char* name : {"report.png", "REPORT.SVG", "numbers.csv"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.path(name);
    std::vector<std::string> args{"analyze",   "-o",         path, "--plugin", MB2_TEST_GAIN_PLUGIN,
                                  "--compare", "Gain=0.25,1"};
    if (std::string(name).ends_with(".csv")) args.push_back("--csv");
    const RunResult run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const auto bytes = readBytes(path);
    if (std::string(name).ends_with(".png")) {
      const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      ASSERT_GT(bytes.size(), 1000u);
      EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes.begin()));
      EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
      EXPECT_EQ(bigEndian(bytes, 16), static_cast<std::uint32_t>(analysis::kPictureWidth));
      EXPECT_EQ(bigEndian(bytes, 20), static_cast<std::uint32_t>(analysis::kPictureHeight));
    } else if (std::string(name).ends_with(".SVG")) {
      std::string text, root;
      ASSERT_TRUE(wellFormed(std::string(bytes.begin(), bytes.end()), text, root));
      EXPECT_EQ(root, "svg");
      for (const char* wanted : {"Transfer curve", "Harmonic spectrum", "Frequency response",
                                 "Gain=0.25, THD", "Gain=1, THD", "unity gain", "FFTW"}) {
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
      }
    } else {
      const auto curves = parseCsv(std::string(bytes.begin(), bytes.end()));
      EXPECT_EQ(curves.size(), 2u);
    }
  }
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"report.png", "REPORT.SVG", "numbers.csv"}));
}

// The footer names the band that was measured, which is narrower at low rates.
TEST(AnalyzePictures, FooterNamesTheBandOfTheRate) {
  struct Band {
    const char* rate;
    const char* harmonics;
    const char* response;
  };
  for (const Band& band : {Band{"8000", "harmonics up to 4 kHz", "from 20 Hz to 3.6 kHz"},
                           Band{"44100", "harmonics up to 20 kHz", "from 20 Hz to 19.8 kHz"}}) {
    SCOPED_TRACE(band.rate);
    ScratchFolder folder;
    const std::string path = folder.path("r.svg");
    const RunResult run =
        runTool({"analyze", "-o", path, "--plugin", MB2_TEST_GAIN_PLUGIN, "--rate", band.rate});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto bytes = readBytes(path);
    std::string text, root;
    ASSERT_TRUE(wellFormed(std::string(bytes.begin(), bytes.end()), text, root));
    EXPECT_NE(text.find(band.harmonics), std::string::npos) << text;
    EXPECT_NE(text.find(band.response), std::string::npos) << text;
  }
}

TEST(AnalyzePictures, CheckerRejectsBrokenXml) {
  for (const char* xml :
       {"<svg><g></svg></g>", "<svg a=1/>", "<svg>&nope;</svg>", "<svg>", "<svg/><svg/>"}) {
    std::string text, root;
    EXPECT_FALSE(wellFormed(xml, text, root)) << xml;
  }
  std::string text, root;
  EXPECT_TRUE(
      wellFormed("<?xml version=\"1.0\"?><svg w='1'><t>&#x41;&lt;</t><g/></svg>", text, root));
  EXPECT_EQ(text, "A<");
}

// --- Refusals: one line naming the problem, exit 2 for a wrong command line and 1 for what the
// plug-in or the file system refuses, and no file written.

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "{dir}" stands for the scratch folder
  int status;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"NoOutput", {}, 2, "-o REPORT.png or REPORT.svg is required"},
    {"UnknownPictureType", {"-o", "{dir}/r.jpg"}, 2, "is a .png or an .svg file"},
    {"CsvNameWithoutCsv", {"-o", "{dir}/r.csv"}, 2, "use --csv"},
    {"StrayArgument", {"-o", "{dir}/r.png", "extra"}, 2, "no file names but -o REPORT"},
    {"RateNotWhole", {"-o", "{dir}/r.png", "--rate", "44.1k"}, 2, "--rate 44.1k: not a whole"},
    {"RateTooLow", {"-o", "{dir}/r.png", "--rate", "1000"}, 2, "--rate 1000: out of range"},
    {"CompareWithoutValues", {"-o", "{dir}/r.png", "--compare", "Top"}, 2, "expected NAME=V1"},
    {"CompareEmptyValue", {"-o", "{dir}/r.png", "--compare", "Top=0,,1"}, 2, "\"\" is not"},
    {"CompareTrailingComma", {"-o", "{dir}/r.png", "--compare", "Top=0,1,"}, 2, "missing"},
    {"CompareOutOfRange", {"-o", "{dir}/r.png", "--compare", "Top=0,1.5"}, 2, "\"1.5\" is not"},
    {"CompareTooMany",
     {"-o", "{dir}/r.png", "--compare", "Top=0,.1,.2,.3,.4,.5,.6,.7,.8"},
     2,
     "give 1 to 8 values"},
    {"CompareUnknownName",
     {"-o", "{dir}/r.png", "--compare", "Tip=0,1"},
     2,
     "unknown parameter \"Tip\" (parameters: Top, Fizz"},
    {"SetOutOfRange", {"-o", "{dir}/r.png", "--set", "Top=3"}, 2, "not a number in the range"},
    {"SetOnTheComparedParameter",
     {"-o", "{dir}/r.png", "--compare", "Top=0,1", "--set", "top=0.2"},
     2,
     "--set top=0.2: Top is the parameter --compare varies"},
    {"MissingPlugin", {"-o", "{dir}/r.png", "--plugin", "{dir}/none.so"}, 1, "no such plug-in"},
    {"PluginWithoutInputs",
     {"-o", "{dir}/r.png", "--plugin", MB2_TEST_NO_INPUTS},
     1,
     "0 input(s) and 2 output(s)"},
    {"MissingFolder",
     {"-o", "{dir}/none/r.png", "--plugin", MB2_TEST_GAIN_PLUGIN},
     1,
     "none/r.png"},
};

class AnalyzeRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AnalyzeRefuses, WithOneLineAndNoFile) {
  const RefusalCase& c = GetParam();
  ScratchFolder folder;
  std::vector<std::string> args{"analyze"};
  for (std::string a : c.args) {
    if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, folder.path(""));
    args.push_back(a);
  }
  const RunResult run = runTool(args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(folder.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(BadArguments, AnalyzeRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace mb2::cli::test
