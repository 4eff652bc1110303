// The LV2 plug-in gives the same bits in every Linux build (x86-64, i386 and
// aarch64 under qemu): its float path, dither included, after srand(1), reproduces
// one constant digest. glibc's rand gives the same seeds on every processor, so
// the float path can be compared across builds here, unlike the VST's against
// Windows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "BitDigest.h"
#include "Lv2Plugin.h"
#include "TestSignal.h"
#include "Engine.h"

namespace mb2::test {
namespace {

struct Lv2Case {
  const char* name;
  double sampleRate;
  std::array<float, kNumParameters> controls;
  std::uint64_t digest;
};
void PrintTo(const Lv2Case& c, std::ostream* os) { *os << c.name; }

class Lv2FloatPath : public ::testing::TestWithParam<Lv2Case> {};

TEST_P(Lv2FloatPath, DigestIsTheSameInEveryBuild) {
  const Lv2Case& c = GetParam();
  static const Lv2Library library(MB2_LV2_BINARY);
  std::srand(1);
  Lv2Instance plugin(library, c.sampleRate, MB2_LV2_BUNDLE);
  std::srand(1);
  StereoEngine reference;
  std::array<float, kNumParameters> controls = c.controls;
  for (std::uint32_t i = 0; i < kNumParameters; ++i) {
    plugin.connect(4 + i, &controls[i]);
    reference.params.set(static_cast<int>(i), controls[i]);
  }
  plugin.activate();

  const StereoSignal in = makeTestSignal(kTestFrames);
  BitDigest digest;
  int start = 0;
  for (int frames : kBlockLengths) {
    std::vector<float> l(in.left.begin() + start, in.left.begin() + start + frames);
    std::vector<float> r(in.right.begin() + start, in.right.begin() + start + frames);
    std::vector<float> outL(frames), outR(frames), refL(frames), refR(frames);
    plugin.connect(0, l.data());
    plugin.connect(1, r.data());
    plugin.connect(2, outL.data());
    plugin.connect(3, outR.data());
    plugin.run(static_cast<std::uint32_t>(frames));
    const float* inputs[] = {l.data(), r.data()};
    float* refOutputs[] = {refL.data(), refR.data()};
    processFloatBlock(reference, c.sampleRate, inputs, refOutputs, frames);
    ASSERT_EQ(0, std::memcmp(outL.data(), refL.data(), frames * sizeof(float)))
        << "block at " << start;
    ASSERT_EQ(0, std::memcmp(outR.data(), refR.data(), frames * sizeof(float)))
        << "block at " << start;
    digest.add(std::span<const float>(outL));
    digest.add(std::span<const float>(outR));
    start += frames;
  }
  digest.add(reference.left);
  digest.add(reference.right);
  EXPECT_EQ(hex(digest.value()), hex(c.digest));
}

const Lv2Case kLv2Cases[] = {
    {"Defaults44100",
     44100.0,
     {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
     0x2377E93065CDBBFDull},
    {"Extreme48000",
     48000.0,
     {1.0f, 0.0f, 1.0f, 0.0f, 1.5f, 0.0f, 1.0f, -0.25f, 1.0f, 0.0f},
     0xE878F596DDB1B8CEull},
};

INSTANTIATE_TEST_SUITE_P(AllBuilds, Lv2FloatPath, ::testing::ValuesIn(kLv2Cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace mb2::test
