// A fixed stereo test signal that every build generates identically (no rand):
// noise of up to 1.2 in magnitude, so the clipper works, with exact zeros and tiny
// values for the denormal guard, a few large values for the input bound, and one
// infinity and one NaN for the recovery path.
#pragma once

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

}  // namespace mb2::test
