// The engine gives the same bits in every build: Linux x86-64, Windows x64 under
// Wine and Linux i386 (SSE2 doubles) under qemu-i386. Each case renders a fixed
// signal with fixed generator seeds and compares a digest of the output and of the
// final state of both channels with one constant. A build that disagrees rounds
// differently somewhere: a missing flag, x87 code, a maths function of its runtime.
// When the engine's arithmetic is changed on purpose, the constants are updated
// from the values this test prints.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "BitDigest.h"
#include "TestSignal.h"
#include "Engine.h"
#include "ExtendedPrecision.h"
#include "FastPath.h"
#include "Reference.h"

namespace mb2::test {
namespace {

using Parameters = std::array<float, kNumParameters>;

constexpr Parameters kDefaults = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
constexpr Parameters kVaried = {0.1f, 0.9f, 0.3f, 0.7f, 0.0f, 1.0f, 0.25f, 0.75f, 0.6f, 0.4f};
constexpr Parameters kExtreme = {1.0f, 0.0f, 1.0f, 0.0f, 1.5f, 0.0f, 1.0f, -0.25f, 1.0f, 0.0f};

// The seeds a Windows build draws after srand(1): 0 - 41 and 0 - 18467.
constexpr std::uint32_t kLeftSeed = 0u - 41u;
constexpr std::uint32_t kRightSeed = 0u - 18467u;

struct IdentityCase {
  const char* name;
  double sampleRate;
  Parameters params;
  bool floatPath;
  std::uint64_t digest;
};

// Which block processors render: the plain reference, or the public ones, which
// run the fast path chosen (or forced) at the time.
enum class Renderer { kReference, kPublic };

std::uint64_t render(const IdentityCase& c, Renderer renderer) {
  StereoEngine engine;
  engine.left.noiseState = kLeftSeed;
  engine.right.noiseState = kRightSeed;
  for (int i = 0; i < kNumParameters; ++i) engine.params.set(i, c.params[i]);

  const StereoSignal in = makeTestSignal(kTestFrames);
  BitDigest digest;
  int start = 0;
  for (int frames : kBlockLengths) {
    if (c.floatPath) {
      std::vector<float> l(in.left.begin() + start, in.left.begin() + start + frames);
      std::vector<float> r(in.right.begin() + start, in.right.begin() + start + frames);
      std::vector<float> outL(frames), outR(frames);
      const float* inputs[] = {l.data(), r.data()};
      float* outputs[] = {outL.data(), outR.data()};
      if (renderer == Renderer::kReference)
        reference::processFloatBlock(engine, c.sampleRate, inputs, outputs, frames);
      else
        processFloatBlock(engine, c.sampleRate, inputs, outputs, frames);
      digest.add(std::span<const float>(outL));
      digest.add(std::span<const float>(outR));
    } else {
      std::vector<double> outL(frames), outR(frames);
      const double* inputs[] = {in.left.data() + start, in.right.data() + start};
      double* outputs[] = {outL.data(), outR.data()};
      if (renderer == Renderer::kReference)
        reference::processDoubleBlock(engine, c.sampleRate, inputs, outputs, frames);
      else
        processDoubleBlock(engine, c.sampleRate, inputs, outputs, frames);
      digest.add(std::span<const double>(outL));
      digest.add(std::span<const double>(outR));
    }
    start += frames;
  }
  digest.add(engine.left);
  digest.add(engine.right);
  return digest.value();
}

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class EngineIdentity : public ::testing::TestWithParam<IdentityCase> {};

// Every fast path this processor offers (under qemu-i386 that is the baseline one
// only) gives the digest.
template <class Render>
void expectOnEveryPath(Render&& renderPublic, std::uint64_t digest) {
  for (int p = 0; p < static_cast<int>(fast::InstructionPath::kCount); ++p) {
    const auto path = static_cast<fast::InstructionPath>(p);
    if (!fast::forcePath(path)) continue;
    EXPECT_EQ(hex(renderPublic()), hex(digest)) << fast::pathName(path);
  }
  fast::choosePathAutomatically();
}

// The reference and every fast path give the one digest.
TEST_P(EngineIdentity, OutputAndStateDigest) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(hex(render(c, Renderer::kReference)), hex(c.digest)) << "reference";
  expectOnEveryPath([&] { return render(c, Renderer::kPublic); }, c.digest);
}

// Rates: the plain one, a doubled one, one with four-sample clipper spacing, and
// one below the stable range (clamped).
const IdentityCase kCases[] = {
    {"DoubleDefaults44100", 44100.0, kDefaults, false, 0x746C83B5F8D02A4Full},
    {"FloatDefaults44100", 44100.0, kDefaults, true, 0xF42733BEC164FFD9ull},
    {"DoubleVaried96000", 96000.0, kVaried, false, 0x0B8E7F2285B72CCFull},
    {"FloatVaried192000", 192000.0, kVaried, true, 0xBBCAA57C475D6A67ull},
    {"DoubleExtreme22050", 22050.0, kExtreme, false, 0xB082711157207A2Dull},
    {"FloatExtreme48000", 48000.0, kExtreme, true, 0xEE74E16D1A75B9AEull},
};

INSTANTIATE_TEST_SUITE_P(AllBuilds, EngineIdentity, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The Audio Unit kernel: one channel, the left signal, in the same blocks. Its sine
// polynomial and dither run in the x87 unit's extended precision where there is
// one (x86-64, i386, Windows) and in double elsewhere (arm64); each evaluation has
// its digest, from the reference, and the kernel must give the one it runs.
struct KernelCase {
  const char* name;
  double sampleRate;
  Parameters params;
  reference::KernelPrecision precision;
  std::uint64_t digest;
};

std::uint64_t renderKernel(const KernelCase& c, Renderer renderer) {
  ChannelState channel;
  channel.noiseState = kLeftSeed;
  ParameterSet params;
  for (int i = 0; i < kNumParameters; ++i) params.set(i, c.params[i]);
  const StereoSignal in = makeTestSignal(kTestFrames);
  const std::vector<float> source(in.left.begin(), in.left.end());
  BitDigest digest;
  int start = 0;
  for (int frames : kBlockLengths) {
    std::vector<float> out(frames);
    const auto n = static_cast<std::uint32_t>(frames);
    if (renderer == Renderer::kReference)
      reference::processChannelBlock(channel, c.sampleRate, params, source.data() + start,
                                     out.data(), n, 1, c.precision);
    else
      processKernelBlock(channel, computeBlockCoefficients(c.sampleRate, params),
                         source.data() + start, out.data(), n, 1);
    digest.add(std::span<const float>(out));
    start += frames;
  }
  digest.add(channel);
  return digest.value();
}

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class KernelIdentity : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelIdentity, OutputAndStateDigest) {
  const KernelCase& c = GetParam();
  const bool x87 = c.precision == reference::KernelPrecision::kExtended;
  if (x87 && !kExtendedIsX87) GTEST_SKIP() << "no x87 unit: the kernel evaluates in double here";
  EXPECT_EQ(hex(renderKernel(c, Renderer::kReference)), hex(c.digest)) << "reference";
  if (x87 != kExtendedIsX87) return;  // the x86 kernel runs the x87 evaluation only
  expectOnEveryPath([&] { return renderKernel(c, Renderer::kPublic); }, c.digest);
}

const KernelCase kKernelCases[] = {
    {"KernelX87Varied48000", 48000.0, kVaried, reference::KernelPrecision::kExtended,
     0x3D05CA628482562Cull},
    {"KernelDoubleVaried48000", 48000.0, kVaried, reference::KernelPrecision::kDouble,
     0x9623A8CDE07BDC70ull},
};

INSTANTIATE_TEST_SUITE_P(AllBuilds, KernelIdentity, ::testing::ValuesIn(kKernelCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace mb2::test
