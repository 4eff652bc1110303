// Test signals for the demo, synthesized so the demo needs no input files, and the level
// figures it prints for every file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mb2::cli {

// Interleaved stereo samples at one rate.
struct StereoSignal {
  int sampleRate = 0;
  std::vector<float> samples;  // left, right, left, right, ...
  std::size_t frames() const noexcept { return samples.size() / 2; }
};

// A short phrase of plucked strings (Karplus-Strong), notes alternating left and right.
StereoSignal synthesizePluck(int sampleRate);
// Two bars of kick, snare and hi-hat: sharp transients and noisy decays.
StereoSignal synthesizeDrums(int sampleRate);
// A logarithmic sine sweep from 20 Hz to 20 kHz. Every signal peaks at -3 dBFS.
StereoSignal synthesizeSweep(int sampleRate);

struct LevelFigures {
  double peak = 0.0;  // largest magnitude over all channels
  double rms = 0.0;   // over all samples of all channels
  double peakDb() const;
  double rmsDb() const;
  double crestDb() const;  // peak over RMS; 0 for silence
};

template <typename Sample>
LevelFigures measureLevels(const std::vector<Sample>& samples);

// "-3.01" for a level in dB, "-inf" for silence.
std::string formatDb(double db);

}  // namespace mb2::cli
