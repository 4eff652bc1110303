// The picture of marrowbox2 analyze: three panels side by side, drawn with PLplot (PNG through
// its Cairo driver, SVG through its own).
#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "Analyze.h"
#include "ToolError.h"

namespace mb2::cli::analysis {
namespace {

// Colour map 0: background, ink, grid, reference line, then one colour per curve.
enum Colour : PLINT { kPaper = 0, kInk = 1, kGrid = 2, kReference = 3, kFirstCurve = 4 };
struct Rgb {
  PLINT r, g, b;
};
constexpr Rgb kCurveColours[] = {{31, 119, 180},  {214, 39, 40}, {44, 160, 44},   {255, 127, 14},
                                 {148, 103, 189}, {140, 86, 75}, {227, 119, 194}, {23, 190, 207}};
constexpr int kNumCurveColours = sizeof kCurveColours / sizeof kCurveColours[0];

// Panel positions are fractions of the page. The last panel ends at 0.715 + 0.265 = 0.98, and the
// space under 0.36 holds the axis labels, the legend and the method text.
constexpr PLFLT kPanelBottom = 0.36;
constexpr PLFLT kPanelTop = 0.85;
constexpr PLFLT kPanelLeft[3] = {0.055, 0.385, 0.715};
constexpr PLFLT kPanelWidth = 0.265;
constexpr PLFLT kTextSize = 0.62;

// '#' starts an escape sequence in PLplot text.
std::string plainText(const std::string& text) {
  // "A#1" becomes "A##1", which PLplot draws as a single '#'. Titles and labels can hold text from
  // the plug-in or the command line, so they pass through here.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

std::string fixed(double value, int decimals) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(decimals) << value;
  return s.str();
}

// Asking first lets drawReport refuse a missing driver before it has opened a stream.
bool hasDevice(const char* wanted) {
  // PLplot fills arrays the caller provides; `count` goes in as their size.
  int count = 128;
  std::vector<const char*> menus(static_cast<std::size_t>(count));
  std::vector<const char*> names(static_cast<std::size_t>(count));
  const char** menuArray = menus.data();
  const char** nameArray = names.data();
  plgDevs(&menuArray, &nameArray, &count);
  // plgDevs has by now replaced count with the number of devices it found, so only filled entries
  // are read.
  for (int i = 0; i < count; ++i) {
    if (nameArray[i] && std::strcmp(nameArray[i], wanted) == 0) return true;
  }
  return false;
}

// With logX the points are placed by their logarithm, matching a window set up in log10 units; x
// must then be above zero.
void line(const std::vector<Point>& points, PLINT colour, PLINT style, PLFLT width,
          bool logX = false) {
  std::vector<PLFLT> x, y;
  for (const Point& p : points) {
    x.push_back(logX ? std::log10(p.x) : p.x);
    y.push_back(p.y);
  }
  plcol0(colour);
  pllsty(style);
  plwidth(width);
  plline(static_cast<PLINT>(x.size()), x.data(), y.data());
  // Style and width are PLplot state that lasts beyond this call, so both are put back, or the
  // next frame would be drawn dashed or thick.
  pllsty(1);
  plwidth(1.0);
}

// Grid first, so the curves and the frame are drawn over it.
void frame(int panel, PLFLT xmin, PLFLT xmax, PLFLT ymin, PLFLT ymax, const char* xopt, PLFLT xtick,
           PLFLT ytick, const std::string& title, const std::string& xlabel,
           const std::string& ylabel) {
  // The viewport places the panel on the page and the window gives it its units, so both must be
  // set before anything is drawn in data coordinates. They stay in force after this returns, and
  // the curves rely on that.
  plvpor(kPanelLeft[panel], kPanelLeft[panel] + kPanelWidth, kPanelBottom, kPanelTop);
  plwind(xmin, xmax, ymin, ymax);
  plcol0(kGrid);
  plwidth(0.6);
  // An 'l' in the axis options means a logarithmic axis, and the grid has to follow it or its
  // lines would miss the ticks.
  const std::string grid = std::string(xopt).find('l') != std::string::npos ? "ghl" : "g";
  plbox(grid.c_str(), xtick, 0, "g", ytick, 0);
  plwidth(1.0);
  plcol0(kInk);
  plschr(0.0, kTextSize);
  plbox(xopt, xtick, 0, "bcnstv", ytick, 0);
  pllab(xlabel.c_str(), ylabel.c_str(), "");
  plschr(0.0, kTextSize * 1.2);
  plmtex("t", 1.2, 0.5, 0.5, title.c_str());
  plschr(0.0, kTextSize);
}

struct LegendEntry {
  std::string text;
  PLINT colour;
  PLINT style;
};

// Below the panels, under their axis labels, so it hides no curve.
void legend(const std::vector<LegendEntry>& entries, PLINT columns) {
  const auto n = static_cast<PLINT>(entries.size());
  // Needs at least one entry, as columns is a divisor below. Nine entries in five columns give (9
  // + 4) / 5 = 2 rows.
  columns = std::min(columns, n);
  const PLINT rows = (n + columns - 1) / columns;
  std::vector<PLINT> opts(entries.size(), PL_LEGEND_LINE), colours, styles;
  std::vector<PLFLT> widths(entries.size(), 2.0);
  std::vector<const char*> texts;
  for (const auto& e : entries) {
    // These pointers refer to the strings in entries, which outlive the pllegend call.
    texts.push_back(e.text.c_str());
    colours.push_back(e.colour);
    styles.push_back(e.style);
  }
  const std::vector<PLINT> inks(entries.size(), kInk);
  PLFLT width = 0.0, height = 0.0;
  pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_ROW_MAJOR,
           PL_POSITION_BOTTOM | PL_POSITION_OUTSIDE, 0.0, 0.2, 0.025, kPaper, kGrid, 1, rows,
           columns, n, opts.data(), 0.45, kTextSize, 1.8, 0.0, inks.data(), texts.data(), nullptr,
           nullptr, nullptr, nullptr, colours.data(), styles.data(), widths.data(), nullptr,
           nullptr, nullptr, nullptr);
}

std::vector<Point> peakPerBand(const std::vector<Point>& spectrum, double bandHz) {
  // Drawing every 1 Hz bin would put tens of thousands of points on a few hundred pixels;
  // the maximum of each narrow band keeps every peak a reader looks for.
  std::vector<Point> out;
  for (const Point& p : spectrum) {
    const double band = std::floor(p.x / bandHz);
    // Points must come in rising frequency, since each is compared only with the last band. With
    // 50 Hz bands, 997 Hz falls in band 19 and is drawn at its centre, 975 Hz.
    if (out.empty() || std::floor(out.back().x / bandHz) != band) {
      out.push_back({(band + 0.5) * bandHz, p.y});
    } else {
      out.back().y = std::max(out.back().y, p.y);
    }
  }
  return out;
}

// Rounds outwards to whole steps, then widens both ends until the span is large enough. A response
// from -0.3 to 0.2 dB with step 1 becomes -1 to 1, then -2 to 2 for a minimum of 4. The step must
// be positive.
void niceRange(double& low, double& high, double step, double minimumSpan) {
  low = std::floor(low / step) * step;
  high = std::ceil(high / step) * step;
  while (high - low < minimumSpan) {
    low -= step;
    high += step;
  }
}

// Curve 0 gets map index 4, after the four fixed colours; a ninth curve would start again with the
// first colour.
PLINT curveColour(std::size_t i) { return kFirstCurve + static_cast<PLINT>(i % kNumCurveColours); }

void drawTransfer(const Report& r) {
  double low = kTransferFromDb, high = kTransferToDb;
  for (const Curve& c : r.curves) {
    for (const Point& p : c.transfer) {
      // A silent output sits at -400 dB; limiting it to -120 here keeps one such point from
      // flattening all the other curves.
      low = std::min(low, std::max(p.y, -120.0));
      high = std::max(high, p.y);
    }
  }
  niceRange(low, high, 6.0, 12.0);
  frame(0, kTransferFromDb, kTransferToDb, low, high, "bcnst", 12.0, 12.0, "Transfer curve, 997 Hz",
        "input level (dBFS)", "output level (dBFS)");
  // The unity line goes first so that the curves are drawn over it.
  line({{kTransferFromDb, kTransferFromDb}, {kTransferToDb, kTransferToDb}}, kReference, 2, 1.2);
  for (std::size_t i = 0; i < r.curves.size(); ++i)
    line(r.curves[i].transfer, curveColour(i), 1, 2.0);
}

void drawSpectrum(const Report& r) {
  const double top = std::min(kTopHz, r.sampleRate / 2.0) / 1000.0;
  // Down to about the noise floor of 24-bit audio: what lies below is float rounding.
  const double low = -140.0;
  frame(1, 0.0, top, low, 0.0, "bcnst", 2.0, 20.0, "Harmonic spectrum, 997 Hz at -6 dBFS",
        "frequency (kHz)", "level (dBFS)");
  for (std::size_t i = 0; i < r.curves.size(); ++i) {
    // About one band per pixel of the panel.
    std::vector<Point> kHz = peakPerBand(r.curves[i].spectrum, 50.0);
    for (Point& p : kHz) p.x /= 1000.0;
    line(kHz, curveColour(i), 1, 1.0);
    std::vector<PLFLT> hx, hy;
    // The markers use the exact harmonic frequencies, since the band centres of the line can be up
    // to half a band away.
    for (const Point& p : r.curves[i].harmonics) {
      hx.push_back(p.x / 1000.0);
      hy.push_back(p.y);
    }
    plcol0(curveColour(i));
    plssym(0.0, 0.6);
    plpoin(static_cast<PLINT>(hx.size()), hx.data(), hy.data(), 4);
  }
}

void drawResponse(const Report& r) {
  // Starting both limits at zero keeps 0 dB on the axis even when every gain is below it.
  double low = 0.0, high = 0.0;
  for (const Curve& c : r.curves) {
    for (const Point& p : c.response) {
      low = std::min(low, std::max(p.y, -120.0));
      high = std::max(high, p.y);
    }
  }
  const double span = high - low;
  // The tick spacing grows with the span: 10 dB gets 3 dB ticks and an axis of at least 12 dB.
  const double step = span > 48.0 ? 12.0 : span > 24.0 ? 6.0 : span > 6.0 ? 3.0 : 1.0;
  niceRange(low, high, step, 4.0 * step);
  const double fmin = std::log10(20.0);
  // Takes the right edge from the first curve, so the report needs at least one curve with a
  // response. All curves share one rate and therefore the same frequencies.
  const double fmax = std::log10(r.curves.front().response.back().x);
  frame(2, fmin, fmax, low, high, "bclst", 0.0, step, "Frequency response at -40 dBFS", "",
        "gain (dB)");
  // Hertz marks a reader knows, in place of PLplot's powers of ten.
  const std::pair<double, const char*> marks[] = {
      {20, "20"},   {50, "50"},   {100, "100"}, {200, "200"},   {500, "500"},
      {1000, "1k"}, {2000, "2k"}, {5000, "5k"}, {10000, "10k"}, {20000, "20k"}};
  plcol0(kInk);
  for (const auto& [hz, text] : marks) {
    // Position along the axis from 0 to 1: with a top of 20 kHz, 1 kHz lies at 1.699 / 3 = 0.566.
    const double at = (std::log10(hz) - fmin) / (fmax - fmin);
    // The margin keeps the end marks despite rounding. When the axis ends at 3600 Hz, 5k and above
    // are left out.
    if (at >= -1e-9 && at <= 1.0 + 1e-9) plmtex("b", 1.8, at, 0.5, text);
  }
  plmtex("b", 3.4, 0.5, 0.5, "frequency (Hz)");
  for (std::size_t i = 0; i < r.curves.size(); ++i) {
    line(r.curves[i].response, curveColour(i), 1, 2.0, true);
  }
}

// One legend for the three panels: a curve keeps its colour in all of them.
void drawLegend(const Report& r) {
  // This viewport spans all three panels, so the legend is placed relative to the whole row rather
  // than the last panel.
  plvpor(kPanelLeft[0], kPanelLeft[2] + kPanelWidth, kPanelBottom, kPanelTop);
  plwind(0.0, 1.0, 0.0, 1.0);
  std::vector<LegendEntry> entries;
  for (std::size_t i = 0; i < r.curves.size(); ++i) {
    const std::string name = r.curves[i].label.empty() ? "output" : plainText(r.curves[i].label);
    const double thd = r.curves[i].thdDb;
    entries.push_back(
        {name + (std::isnan(thd) ? ", no tone at the output" : ", THD " + fixed(thd, 1) + " dB"),
         curveColour(i), 1});
  }
  entries.push_back({"unity gain", kReference, 2});
  // Up to five entries fit in one row. Beyond that the columns are half the entries, rounded up,
  // so nine entries take two rows of five and four.
  legend(entries, entries.size() > 5 ? (static_cast<PLINT>(entries.size()) + 1) / 2 : 5);
}

void drawHeadAndFoot(const Report& r) {
  plvpor(0.0, 1.0, 0.0, 1.0);
  plwind(0.0, 1.0, 0.0, 1.0);
  plcol0(kInk);
  plschr(0.0, 0.9);
  plptex(0.5, 0.945, 1.0, 0.0, 0.5, plainText(r.title).c_str());
  plschr(0.0, 0.5);
  std::istringstream method(r.method);
  std::string text;
  // Lines go down by 0.024 from 0.09, so the fourth sits at 0.018 and a fifth would fall off the
  // page.
  double y = 0.09;
  while (std::getline(method, text)) {
    plptex(0.012, y, 1.0, 0.0, 0.0, plainText(text).c_str());
    y -= 0.024;
  }
}

}  // namespace

void drawReport(const Report& report, std::FILE* file, bool svg) {
  const char* device = svg ? "svg" : "pngcairo";
  if (!hasDevice(device)) {
    // The caller gives up the file in every case, so this early exit has to close it as well.
    std::fclose(file);
    throw ToolError(std::string("this PLplot has no ") + device + " driver" +
                    (svg ? "" : " (install plplot-driver-cairo)"));
  }
  // A stream of our own, so a caller's PLplot streams are left as they are.
  PLINT previous = 0;
  plgstrm(&previous);
  PLINT stream = 0;
  plmkstrm(&stream);
  // Device, file, page size and colours are set before plinit, which opens the device with them.
  plsdev(device);
  plsfile(file);
  plspage(0.0, 0.0, kPictureWidth, kPictureHeight, 0, 0);
  // The map must be enlarged before entries are set, because the curve colours reach index 11.
  plscmap0n(kFirstCurve + kNumCurveColours);
  plscol0(kPaper, 255, 255, 255);
  plscol0(kInk, 0, 0, 0);
  plscol0(kGrid, 215, 215, 215);
  plscol0(kReference, 120, 120, 120);
  for (int i = 0; i < kNumCurveColours; ++i) {
    plscol0(kFirstCurve + i, kCurveColours[i].r, kCurveColours[i].g, kCurveColours[i].b);
  }
  plinit();
  pladv(0);
  plschr(0.0, 1.0);
  drawTransfer(report);
  drawSpectrum(report);
  drawResponse(report);
  drawLegend(report);
  drawHeadAndFoot(report);
  // Ends only this stream and finishes its file; plend would close the caller's streams too. The
  // caller's stream is then made current again.
  plend1();
  plsstrm(previous);
}

}  // namespace mb2::cli::analysis
