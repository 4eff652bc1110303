// The host library drives a VST 2.4 plug-in that was not built here: proof that
// our side of the interface is the real one, not a mirror of our own mistakes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "Vst2Effect.h"
#include "Vst2Library.h"

namespace mb2::test {
namespace {

// Debian's dpf-plugins-vst: a stereo three-band equaliser.
[[maybe_unused]] constexpr const char* kThirdPartyPlugin = "/usr/lib/vst/3BandEQ-vst.so";

TEST(ThirdPartyPlugin, LoadsAndProcessesABlock) {
#if defined(_WIN32) || !defined(__x86_64__)
  GTEST_SKIP() << "the packaged plug-in is a Linux x86-64 library";
#else
  if (!std::filesystem::exists(kThirdPartyPlugin))
    GTEST_SKIP() << kThirdPartyPlugin << " is not installed";

#if defined(__SSE__) || defined(_M_X64)
  // This plug-in switches on flush-to-zero and denormals-are-zero when it is
  // created and leaves them on: put the thread's mode back for the tests after it.
  struct RestoreMxcsr {
    unsigned saved = _mm_getcsr();
    ~RestoreMxcsr() { _mm_setcsr(saved); }
  } restoreMxcsr;
#endif
  auto library = std::make_shared<const host::Vst2Library>(kThirdPartyPlugin);
  host::Vst2Effect effect(library);
  ASSERT_EQ(effect.effect()->magic, kEffectMagic);
  ASSERT_EQ(effect.numInputs(), 2);
  ASSERT_EQ(effect.numOutputs(), 2);
  EXPECT_TRUE(effect.hasFlag(effFlagsCanReplacing));
  EXPECT_FALSE(effect.effectName().empty());
  EXPECT_GT(effect.numParameters(), 0);
  EXPECT_FALSE(effect.parameterName(0).empty());

  effect.open();
  effect.setSampleRate(48000.0f);
  effect.setBlockSize(512);
  effect.setMainsOn(true);

  const int frames = 512;
  std::vector<float> inL(frames), inR(frames), outL(frames, 99.0f), outR(frames, 99.0f);
  for (int n = 0; n < frames; ++n) {
    inL[n] = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * n / 48000.0));
    inR[n] = -inL[n];
  }
  float* in[2] = {inL.data(), inR.data()};
  float* out[2] = {outL.data(), outR.data()};
  effect.processFloat(in, out, frames);
  effect.processFloat(in, out, frames);

  double energy = 0.0;
  for (int n = 0; n < frames; ++n) {
    ASSERT_TRUE(std::isfinite(outL[n]) && std::isfinite(outR[n])) << "frame " << n;
    energy += static_cast<double>(outL[n]) * outL[n] + static_cast<double>(outR[n]) * outR[n];
  }
  EXPECT_GT(energy, 1.0);  // the sine came through, not silence or untouched buffers
  EXPECT_NE(outL[100], 99.0f);

  effect.setMainsOn(false);
  effect.close();
#endif
}

}  // namespace
}  // namespace mb2::test
