// Test signals, the same in every build (no rand).

// A fixed stereo test signal for the cross-build digests:
// noise of up to 1.2 in magnitude, so the clipper works, with exact zeros and tiny
// values for the denormal guard, a few large values for the input bound, and one
// infinity and one NaN for the recovery path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace mb2::test {

struct StereoSignal {
  std::vector<double> left;
  std::vector<double> right;
};

// Without the special values (guardFree), no sample is replaced by generator noise,
// so the double path's output does not depend on how the generators were seeded.
inline StereoSignal makeTestSignal(int frames, bool guardFree = false) {
  StereoSignal s{std::vector<double>(frames), std::vector<double>(frames)};
  std::uint32_t state = 0x2545F491u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (static_cast<double>(state >> 8) * (1.0 / 8388608.0) - 1.0) * 1.2;
  };
  for (int n = 0; n < frames; ++n) {
    s.left[n] = next();
    s.right[n] = next();
    if (guardFree) continue;
    if (n % 97 == 0) s.left[n] = 0.0;
    if (n % 89 == 0) s.right[n] = -1e-30;
    if (n % 251 == 0) s.left[n] = 6.0;
  }
  if (!guardFree && frames > 1501) {
    s.left[1500] = std::numeric_limits<double>::infinity();
    s.right[1501] = std::numeric_limits<double>::quiet_NaN();
  }
  return s;
}

// Irregular block lengths, so block boundaries fall in different places of the signal.
inline constexpr int kBlockLengths[] = {1, 511, 1000, 24, 2560};
inline constexpr int kTestFrames = 4096;

// Full-scale white noise from a xorshift generator.
inline std::vector<float> whiteNoise(std::size_t frames, unsigned seed, float amplitude = 1.0f) {
  std::vector<float> v(frames);
  std::uint32_t s = seed | 1u;
  for (auto& x : v) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    x = amplitude * (static_cast<float>(s) / 2147483648.0f - 1.0f);
  }
  return v;
}

// Stereo test signal: a decaying mix with silence, tiny values and full-scale
// peaks, different on the two channels.
inline std::vector<double> testSignal(int frames, int channel) {
  std::vector<double> x(static_cast<std::size_t>(frames));
  std::uint32_t state = 0x9E3779B9u + static_cast<std::uint32_t>(channel) * 7919u;
  for (int n = 0; n < frames; ++n) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const int phase = n % 300;
    double value = noise * (phase < 200 ? 0.8 : 0.0);  // bursts and silence
    if (phase >= 250 && phase < 270) value = noise * 1e-30;
    if (phase == 100) value = channel == 0 ? 1.0 : -1.0;
    x[static_cast<std::size_t>(n)] = value;
  }
  return x;
}

}  // namespace mb2::test
