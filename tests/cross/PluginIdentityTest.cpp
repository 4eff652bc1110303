// The built plug-in (the .so, the 64-bit DLL under Wine, the i386 .so under qemu)
// gives the same bits through the binary interface in every build:
// - its double path, on a signal the denormal guard never touches, reproduces one
//   constant digest, whatever seeds the runtime's rand gave the generators
//   (msvcrt's and glibc's differ);
// - a fixed 40-byte chunk restores the same values everywhere, and fixed values
//   save as the same 40 bytes, so a chunk moves between the builds unchanged.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BitDigest.h"
#include "TestSignal.h"
#include "Engine.h"
#include "Vst2Effect.h"
#include "Vst2Library.h"

namespace mb2::test {
namespace {

std::shared_ptr<const host::Vst2Library> plugin() {
  static const auto library = std::make_shared<const host::Vst2Library>(MB2_PLUGIN_PATH);
  return library;
}

struct PluginCase {
  const char* name;
  float sampleRate;
  std::array<float, kNumParameters> params;
  std::uint64_t digest;
};

void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.name; }

class PluginDoublePath : public ::testing::TestWithParam<PluginCase> {};

// Digest of the plug-in's output and of the state of an engine, made after the
// same srand, that was fed the same blocks and gave the same bits; the generator
// states are left out, since they follow the runtime's rand.
TEST_P(PluginDoublePath, DigestIsTheSameInEveryBuild) {
  const PluginCase& c = GetParam();
  std::srand(1);
  host::Vst2Effect effect(plugin());
  std::srand(1);
  StereoEngine reference;

  effect.setSampleRate(c.sampleRate);
  effect.setBlockSize(2560);
  effect.open();
  for (int i = 0; i < kNumParameters; ++i) {
    effect.setParameter(i, c.params[i]);
    reference.params.set(i, c.params[i]);
  }
  effect.setMainsOn(true);

  StereoSignal in = makeTestSignal(kTestFrames, /*guardFree=*/true);
  BitDigest digest;
  int start = 0;
  for (int frames : kBlockLengths) {
    std::vector<double> outL(frames), outR(frames), refL(frames), refR(frames);
    double* inputs[] = {in.left.data() + start, in.right.data() + start};
    double* outputs[] = {outL.data(), outR.data()};
    double* refOutputs[] = {refL.data(), refR.data()};
    effect.processDouble(inputs, outputs, frames);
    processDoubleBlock(reference, static_cast<double>(c.sampleRate), inputs, refOutputs, frames);
    ASSERT_EQ(0, std::memcmp(outL.data(), refL.data(), frames * sizeof(double)))
        << "block at " << start;
    ASSERT_EQ(0, std::memcmp(outR.data(), refR.data(), frames * sizeof(double)))
        << "block at " << start;
    digest.add(std::span<const double>(outL));
    digest.add(std::span<const double>(outR));
    start += frames;
  }
  reference.left.noiseState = 0;
  reference.right.noiseState = 0;
  digest.add(reference.left);
  digest.add(reference.right);
  EXPECT_EQ(hex(digest.value()), hex(c.digest));
}

const PluginCase kPluginCases[] = {
    {"Defaults44100",
     44100.0f,
     {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
     0x2D447AD57F54CE62ull},
    {"Varied96000",
     96000.0f,
     {0.1f, 0.9f, 0.3f, 0.7f, 0.0f, 1.0f, 0.25f, 0.75f, 0.6f, 0.4f},
     0xBFDD7F7DBFF4FA62ull},
    {"Extreme192000",
     192000.0f,
     {1.0f, 0.0f, 1.0f, 0.0f, 1.5f, 0.0f, 1.0f, -0.25f, 1.0f, 0.0f},
     0x96B031E85C41BD53ull},
};

INSTANTIATE_TEST_SUITE_P(AllBuilds, PluginDoublePath, ::testing::ValuesIn(kPluginCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Ten values as a host stores them, spelled as bytes: little-endian IEEE-754 floats
// in index order. Values chosen so that a byte-order or rounding slip shows.
constexpr std::array<unsigned char, 40> kChunkBytes = {
    0x00, 0x00, 0x00, 0x00,  // 0.0
    0x00, 0x00, 0x80, 0x3F,  // 1.0
    0x00, 0x00, 0x80, 0x3E,  // 0.25
    0x33, 0x33, 0x33, 0x3F,  // 0.7f
    0xCD, 0xCC, 0xCC, 0x3D,  // 0.1f
    0x01, 0x00, 0x00, 0x00,  // smallest denormal
    0xFF, 0xFF, 0x7F, 0x3F,  // largest float below 1
    0x00, 0x00, 0x00, 0x3F,  // 0.5
    0xAB, 0xAA, 0xAA, 0x3E,  // 1/3f
    0x00, 0x00, 0x60, 0x3F,  // 0.875
};
constexpr std::array<std::uint32_t, 10> kChunkValueBits = {
    0x00000000u, 0x3F800000u, 0x3E800000u, 0x3F333333u, 0x3DCCCCCDu,
    0x00000001u, 0x3F7FFFFFu, 0x3F000000u, 0x3EAAAAABu, 0x3F600000u};

TEST(ChunkAcrossBuilds, FixedBytesRestoreTheSameValuesAndSaveAsTheSameBytes) {
  host::Vst2Effect effect(plugin());
  effect.open();
  EXPECT_EQ(effect.setChunk(kChunkBytes.data(), kChunkBytes.size(), true), 0);
  for (int i = 0; i < kNumParameters; ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(effect.parameter(i)), kChunkValueBits[i])
        << "parameter " << i;
  for (bool isPreset : {true, false}) {
    const std::vector<unsigned char> saved = effect.chunk(isPreset);
    EXPECT_EQ(saved, std::vector<unsigned char>(kChunkBytes.begin(), kChunkBytes.end()))
        << "isPreset " << isPreset;
  }
}

TEST(ChunkAcrossBuilds, ValuesSetOneByOneSaveAsTheFixedBytes) {
  host::Vst2Effect effect(plugin());
  effect.open();
  for (int i = 0; i < kNumParameters; ++i)
    effect.setParameter(i, std::bit_cast<float>(kChunkValueBits[i]));
  const std::vector<unsigned char> saved = effect.chunk(false);
  EXPECT_EQ(saved, std::vector<unsigned char>(kChunkBytes.begin(), kChunkBytes.end()));
}

}  // namespace
}  // namespace mb2::test
