// marrowbox2 analyze: what an effect does to test signals, measured the way an audio analyser
// measures it, drawn as one picture (or written as numbers).
#pragma once

#include "Plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace mb2::cli {

// The rates analyze measures at, in whole hertz.
constexpr int kMinAnalyzeRate = 8000;
constexpr int kMaxAnalyzeRate = 384000;

struct AnalyzeOptions {
  std::string output;  // REPORT.png, REPORT.svg or, with csv, any name ("" or "-": stdout)
  std::string pluginPath;
  std::string presetPath;
  std::vector<std::string> settings;  // "NAME=VALUE", applied after the preset
  std::string compare;                // "NAME=V1,V2,...": one curve per value
  int sampleRate = 48000;
  bool csv = false;
};

// Loads the analyze module (it brings FFTW and PLplot along) and runs it. Throws ToolError
// naming what is missing when it cannot be loaded.
void runAnalyze(const AnalyzeOptions& options, Console& console);

// Where runAnalyze looks for the module, in order.
std::vector<std::string> analyzeModulePaths(const std::string& executablePath);

using AnalyzeEntry = void (*)(const AnalyzeOptions& options, Console& console);
constexpr const char* kAnalyzeEntryName = "mb2_cli_analyze";

// Everything below is the measurement and its picture, shared by the command and its tests.
namespace analysis {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// The measurements of one plug-in setting.
struct Curve {
  std::string label;             // "Top=0.2" under --compare, else empty
  std::vector<Point> transfer;   // input level (dBFS) -> level of the output tone (dBFS)
  std::vector<Point> spectrum;   // frequency (Hz) -> level (dBFS), every bin up to the top
  std::vector<Point> harmonics;  // the tone and its harmonics: frequency (Hz) -> level (dBFS)
  double thdDb = 0.0;  // harmonics 2.. against the tone, as a power ratio; NaN without a tone
  std::vector<Point> response;  // frequency (Hz) -> gain (dB)
};

struct Report {
  std::string title;
  std::string method;  // how the figures were taken, for the footer
  int sampleRate = 0;
  std::vector<Curve> curves;
};

// The test tone of the transfer curve and the spectrum: 1 kHz moved to a prime frequency, so
// that no harmonic or alias falls on another and the capture holds whole cycles.
constexpr int kToneHz = 997;
constexpr double kSpectrumLevelDb = -6.0;
constexpr double kResponseLevelDb = -40.0;
constexpr double kTransferFromDb = -60.0;
constexpr double kTransferToDb = 12.0;
constexpr double kTopHz = 20000.0;

// Frames per process call.
constexpr int kBlockSize = 512;
// The response stays clear of the band edge at low rates, where an effect's own filters fold.
constexpr double kResponseTopOfNyquist = 0.9;

// The highest frequency of the spectrum and of the harmonics in the THD.
inline double harmonicsTopHz(int sampleRate) { return std::min(kTopHz, sampleRate / 2.0); }
// The last frequency of the response, in whole hertz.
inline int responseTopHz(int sampleRate) {
  return static_cast<int>(std::floor(std::min(kTopHz, kResponseTopOfNyquist * sampleRate / 2.0)));
}
// "20 kHz", "3.6 kHz", "997 Hz": as the picture, the CSV's readers and the help name a band.
inline std::string hertzText(double hz) {
  char text[32];
  if (hz >= 1000.0) {
    std::snprintf(text, sizeof text, "%g kHz", std::round(hz / 100.0) / 10.0);
  } else {
    std::snprintf(text, sizeof text, "%g Hz", std::round(hz));
  }
  return text;
}

}  // namespace analysis

namespace analysis {

// Measures the three panels' figures through a plug-in that is set up and resumed.
Curve measure(host::Plugin& plugin, int sampleRate, const std::string& label);

// How the figures are taken, for the footer and the help.
std::string methodText(int sampleRate);

// Writes the report as CSV: "panel,curve,x,y" rows (transfer, harmonic, thd, response).
void writeCsv(const Report& report, std::ostream& out);

// Draws the three panels as PNG or SVG into `file`, which the drawing library closes. Throws
// ToolError, before anything is drawn, when the library lacks the driver for the format.
void drawReport(const Report& report, std::FILE* file, bool svg);

// The picture's size in pixels (PNG) or points (SVG).
constexpr int kPictureWidth = 1500;
constexpr int kPictureHeight = 620;

}  // namespace analysis
}  // namespace mb2::cli

// The module's one entry: measures and writes the report. What it uses of the command line
// (loading plug-ins, output files) comes from the program that loads it.
extern "C" void mb2_cli_analyze(const mb2::cli::AnalyzeOptions& options,
                                mb2::cli::Console& console);
