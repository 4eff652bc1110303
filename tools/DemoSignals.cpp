#include "DemoSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace mb2::cli {
namespace {

// The demo's own noise, so that its signals are the same on every run and it leaves the C
// library's rand(), which seeds the plug-in, alone.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  double next() {  // uniform in -1..1
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
  }

 private:
  std::uint32_t state_;
};

StereoSignal silence(int sampleRate, double seconds) {
  StereoSignal s;
  s.sampleRate = sampleRate;
  s.samples.assign(2 * static_cast<std::size_t>(seconds * sampleRate), 0.0f);
  return s;
}

// Scales the signal so its peak sits at -3 dBFS: every input starts from the same level, and
// none is clipped by the file it is written to.
StereoSignal normalized(StereoSignal s) {
  float peak = 0.0f;
  for (float x : s.samples) peak = std::max(peak, std::fabs(x));
  if (peak > 0.0f) {
    const double gain = 0.7079457843841379 / static_cast<double>(peak);
    for (float& x : s.samples) x = static_cast<float>(static_cast<double>(x) * gain);
  }
  return s;
}

void addSample(StereoSignal& s, std::size_t frame, double left, double right) {
  if (frame >= s.frames()) return;
  s.samples[2 * frame] += static_cast<float>(left);
  s.samples[2 * frame + 1] += static_cast<float>(right);
}

}  // namespace

StereoSignal synthesizePluck(int sampleRate) {
  StereoSignal s = silence(sampleRate, 3.0);
  // A minor arpeggio and its octave, one note every 0.25 s, each ringing on.
  const double notes[] = {110.0, 164.81, 220.0, 261.63, 329.63, 261.63,
                          220.0, 164.81, 110.0, 146.83, 220.0,  293.66};
  Noise noise(0x5eed1u);
  for (std::size_t n = 0; n < std::size(notes); ++n) {
    const auto start = static_cast<std::size_t>(0.25 * static_cast<double>(n) * sampleRate);
    const auto period = std::max<std::size_t>(2, static_cast<std::size_t>(sampleRate / notes[n]));
    // Karplus-Strong: a burst of noise circulating through a delay line with a two-point
    // average, which damps the high partials first as a plucked string does.
    std::vector<double> line(period);
    for (double& v : line) v = noise.next();
    const double pan = (n % 2 == 0) ? 0.3 : 0.7;
    const auto length = static_cast<std::size_t>(1.5 * sampleRate);
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t k = i % period;
      const double out = line[k];
      line[k] = 0.996 * 0.5 * (line[k] + line[(k + 1) % period]);
      const double v = 0.35 * out;
      addSample(s, start + i, v * (1.0 - pan), v * pan);
    }
  }
  return normalized(std::move(s));
}

StereoSignal synthesizeDrums(int sampleRate) {
  StereoSignal s = silence(sampleRate, 3.0);
  const double sr = sampleRate;
  const double beat = 0.375;  // 160 beats per minute
  Noise noise(0xd12u);
  for (int step = 0; step < 16; ++step) {  // eighth notes
    const auto start = static_cast<std::size_t>(step * beat / 2.0 * sr);
    if (step % 4 == 0) {  // kick: a sine falling from 160 Hz to 45 Hz with a fast decay
      double phase = 0.0;
      for (std::size_t i = 0; i < static_cast<std::size_t>(0.35 * sr); ++i) {
        const double t = static_cast<double>(i) / sr;
        const double freq = 45.0 + 115.0 * std::exp(-t * 30.0);
        phase += 2.0 * std::numbers::pi * freq / sr;
        const double v = 0.9 * std::exp(-t * 9.0) * std::sin(phase);
        addSample(s, start + i, v, v);
      }
    }
    if (step % 4 == 2) {  // snare: a 190 Hz body under a burst of noise
      for (std::size_t i = 0; i < static_cast<std::size_t>(0.25 * sr); ++i) {
        const double t = static_cast<double>(i) / sr;
        const double body =
            0.4 * std::exp(-t * 25.0) * std::sin(2.0 * std::numbers::pi * 190.0 * t);
        const double rattle = 0.45 * std::exp(-t * 16.0);
        addSample(s, start + i, body + rattle * noise.next(), body + rattle * noise.next());
      }
    }
    // Hi-hat on every eighth: differenced noise (mostly high frequencies), very short.
    double previous = 0.0;
    const double hatLevel = step % 2 == 0 ? 0.18 : 0.1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.05 * sr); ++i) {
      const double t = static_cast<double>(i) / sr;
      const double n = noise.next();
      const double v = hatLevel * std::exp(-t * 90.0) * (n - previous);
      previous = n;
      addSample(s, start + i, 0.6 * v, v);
    }
  }
  return normalized(std::move(s));
}

StereoSignal synthesizeSweep(int sampleRate) {
  const double seconds = 4.0;
  StereoSignal s = silence(sampleRate, seconds);
  const double f0 = 20.0;
  const double f1 = std::min(20000.0, 0.45 * sampleRate);
  const double k = std::log(f1 / f0);
  const double fade = 0.01 * sampleRate;
  const double n = static_cast<double>(s.frames());
  for (std::size_t i = 0; i < s.frames(); ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    // Exponential sweep: the phase is the integral of f0 * e^(k t / T).
    const double phase =
        2.0 * std::numbers::pi * f0 * seconds / k * (std::exp(k * t / seconds) - 1.0);
    const double x = static_cast<double>(i);
    const double envelope = std::min({1.0, x / fade, (n - x) / fade});
    const double v = envelope * std::sin(phase);
    addSample(s, i, v, v);
  }
  return normalized(std::move(s));
}

double LevelFigures::peakDb() const {
  return peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

double LevelFigures::rmsDb() const {
  return rms > 0.0 ? 20.0 * std::log10(rms) : -std::numeric_limits<double>::infinity();
}

double LevelFigures::crestDb() const { return rms > 0.0 ? peakDb() - rmsDb() : 0.0; }

template <typename Sample>
LevelFigures measureLevels(const std::vector<Sample>& samples) {
  LevelFigures f;
  double sumSquares = 0.0;
  for (Sample x : samples) {
    const double v = static_cast<double>(x);
    f.peak = std::max(f.peak, std::fabs(v));
    sumSquares += v * v;
  }
  if (!samples.empty()) f.rms = std::sqrt(sumSquares / static_cast<double>(samples.size()));
  return f;
}

template LevelFigures measureLevels(const std::vector<float>&);
template LevelFigures measureLevels(const std::vector<double>&);

std::string formatDb(double db) {
  if (std::isinf(db) && db < 0) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", db);
  return text;
}

}  // namespace mb2::cli
