// What the strictest plug-in validators check beyond the request answers: opening
// cold and warm, processing at every common and some odd rates and block sizes with
// guard zones, silence, automation, any state chunk and rate changes. Sizes are
// kept small enough for the AddressSanitizer build to run it too.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "GuardedBuffer.h"
#include "VstTestSupport.h"

namespace mb2::test {
namespace {

using host::Vst2Effect;

// Follows the order of a host: open, then rate and block size while suspended, and mains on last.
// maxBlock is the largest block a test may then process; the default equals the largest size in
// the block size test.
std::unique_ptr<Vst2Effect> openEffect(float rate = 44100.0f, VstInt32 maxBlock = 16384) {
  auto effect = std::make_unique<Vst2Effect>(pluginLibrary());
  effect->open();
  effect->setSampleRate(rate);
  effect->setBlockSize(maxBlock);
  effect->setMainsOn(true);
  return effect;
}

// The generator is passed by reference and moves on with each call, so the two channels get
// different noise while a fixed seed keeps the run repeatable.
template <typename T>
void fillSignal(GuardedChannel<T>& ch, std::size_t frames, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t i = 0; i < frames; ++i) ch[i] = static_cast<T>(u(rng));
}

// The branch not taken is discarded at compile time. With a plain if, both calls would have to
// compile for each T, and float pointers do not convert to double pointers.
template <typename T>
void process(Vst2Effect& effect, T* const* in, T* const* out, VstInt32 frames) {
  if constexpr (sizeof(T) == sizeof(float))
    effect.processFloat(in, out, frames);
  else
    effect.processDouble(in, out, frames);
}

// One block through the effect; checks finiteness, guards and untouched inputs.
template <typename T>
void checkBlock(Vst2Effect& effect, std::size_t frames, bool inPlace, std::mt19937& rng) {
  GuardedChannel<T> inL(frames), inR(frames), outL(frames), outR(frames);
  fillSignal(inL, frames, rng);
  fillSignal(inR, frames, rng);
  const auto keptL = inL.block(), keptR = inR.block();
  T* in[2] = {inL.data(), inR.data()};
  // In place, the output pointers are the input pointers. outL and outR are then not handed to the
  // effect, but their guards are still checked.
  T* out[2] = {inPlace ? inL.data() : outL.data(), inPlace ? inR.data() : outR.data()};
  process<T>(effect, in, out, static_cast<VstInt32>(frames));
  EXPECT_TRUE(inL.guardsIntact() && inR.guardsIntact() && outL.guardsIntact() &&
              outR.guardsIntact())
      << "wrote outside the block";
  // The inputs are compared with their earlier content only when the outputs are separate, as
  // processing in place overwrites them by design.
  if (inPlace) {
    EXPECT_TRUE(inL.allFinite() && inR.allFinite());
  } else {
    EXPECT_TRUE(outL.allFinite() && outR.allFinite());
    EXPECT_TRUE(inL.block() == keptL && inR.block() == keptR) << "input buffers changed";
  }
}

TEST(VstValidator, OpensColdAndWarmWithSeparateState) {
  // Cold: the library's first instance; warm: more while others stay open.
  auto first = openEffect();
  // These stay open together with the first instance, so five effects share one library when the
  // parameter is changed below.
  std::vector<std::unique_ptr<Vst2Effect>> more;
  for (int i = 0; i < 4; ++i) more.push_back(openEffect());
  more[1]->setParameter(3, 0.125f);
  EXPECT_EQ(first->parameter(3), 0.5f);
  EXPECT_EQ(more[1]->parameter(3), 0.125f);
  for (auto& e : more) EXPECT_EQ(e->close(), 1);
  // Open and close again and again on one library.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(openEffect()->close(), 1);
  // The first instance must still answer after twelve others have been closed.
  EXPECT_EQ(first->effectName(), "Marrowbox2");
}

// Every text request writes a terminator within its limit and nothing after it,
// for any stored parameter value.
struct TextRequest {
  // The limit counts characters without the terminator, so a request may write limit + 1 bytes.
  VstInt32 opcode;
  VstInt32 limit;
};

// An index outside 0..9 must leave the buffer as it was.
std::string requestText(Vst2Effect& effect, TextRequest request, VstInt32 index,
                        bool valid = true) {
  constexpr unsigned char kCanary = 0x5A;
  // Far larger than the limit, so that a moderate overrun changes a canary byte that can be
  // reported instead of writing outside the buffer.
  std::vector<unsigned char> buffer(256, kCanary);
  effect.dispatch(request.opcode, index, 0, buffer.data(), 0.0f);
  if (!valid) {
    EXPECT_EQ(buffer, std::vector<unsigned char>(256, kCanary))
        << "opcode " << request.opcode << " index " << index;
    return {};
  }
  const std::size_t bound = static_cast<std::size_t>(request.limit) + 1;
  for (std::size_t i = bound; i < buffer.size(); ++i)
    if (buffer[i] != kCanary) {
      ADD_FAILURE() << "opcode " << request.opcode << " wrote byte " << i;
      break;
    }
  // The search stops at the bound. Only when a terminator is found there is the buffer turned into
  // a string, which would otherwise run on into the canary bytes.
  const void* end = std::memchr(buffer.data(), '\0', bound);
  if (!end) {
    ADD_FAILURE() << "opcode " << request.opcode << ": no terminator within " << bound << " bytes";
    return {};
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

TEST(VstValidator, ParameterTextsStayWithinTheirLimitsForAnyValue) {
  auto effect = openEffect();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float values[] = {
      0.0f,       1.0f,        -0.0f,       0.7f,  1e-42f,
      9999999.0f, 12345678.0f, -1234567.0f, 1e20f, -3e30f,
      FLT_MAX,    -FLT_MAX,    kInf,        -kInf, std::numeric_limits<float>::quiet_NaN()};
  // Runs one step past either end: with -1 and 10 the setter is called too, and the text requests
  // must leave the buffer alone.
  for (VstInt32 index = -1; index <= 10; ++index) {
    for (float v : values) {
      const bool valid = index >= 0 && index <= 9;
      effect->setParameter(index, v);
      requestText(*effect, {effGetParamName, kVstMaxParamStrLen}, index, valid);
      requestText(*effect, {effGetParamLabel, kVstMaxParamStrLen}, index, valid);
      const std::string display =
          requestText(*effect, {effGetParamDisplay, kVstMaxParamStrLen}, index, valid);
      if (!valid) continue;
      SCOPED_TRACE("value " + std::to_string(v) + " shows as \"" + display + "\"");
      if (std::isnan(v)) {
        EXPECT_EQ(display, "nan");
      } else if (std::isinf(v)) {
        EXPECT_EQ(display, v > 0 ? "inf" : "-inf");
      } else {
        // It reads back as the value, to the digits there is room for.
        char* end = nullptr;
        // The end pointer must reach the terminator, which proves that the whole text is a number,
        // with no cut exponent or stray character.
        const double shown = std::strtod(display.c_str(), &end);
        EXPECT_TRUE(end && *end == '\0' && !display.empty());
        // The short exponent form keeps two or three significant digits.
        const double tolerance = std::fmax(std::fabs(static_cast<double>(v)) * 0.1, 1e-5);
        EXPECT_NEAR(shown, static_cast<double>(v), tolerance);
      }
    }
  }
}

// The parameter is the sample rate in Hz.
class VstProcessing : public ::testing::TestWithParam<float> {};

// Every block size, in place and not, float and double, at one rate.
TEST_P(VstProcessing, EveryBlockSizeInPlaceAndNot) {
  // One effect serves all sizes and both formats, so its state carries over from block to block as
  // it would in a host.
  auto effect = openEffect(GetParam());
  std::mt19937 rng(5);
  for (std::size_t frames : {1u, 10u, 17u, 64u, 512u, 1536u, 2027u, 4096u, 16384u}) {
    SCOPED_TRACE("frames " + std::to_string(frames));
    for (bool inPlace : {false, true}) {
      checkBlock<float>(*effect, frames, inPlace, rng);
      checkBlock<double>(*effect, frames, inPlace, rng);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, VstProcessing,
                         ::testing::Values(8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f,
                                           96000.0f, 192000.0f, 384000.0f, 768000.0f, 1234.5678f),
                         [](const auto& p) {
                           // Test names allow no decimal point, so the fraction is dropped:
                           // 1234.5678 becomes Hz1234. Two rates with the same whole part would
                           // get the same name.
                           return "Hz" + std::to_string(static_cast<long>(p.param));
                         });

#ifdef MB2_SLOW_EMULATOR
constexpr int kSilenceBlocks = 20;  // two seconds: enough to show the guard and dither stay tiny
#else
constexpr int kSilenceBlocks = 200;  // twenty seconds of 4410-frame blocks
#endif

TEST(VstValidator, TwentySecondsOfSilenceStayFiniteAndTiny) {
  auto effect = openEffect(44100.0f, 4410);
  std::vector<float> l(4410), r(4410);
  float* io[2] = {l.data(), r.data()};
  float loudest = 0.0f;
  for (int block = 0; block < kSilenceBlocks; ++block) {
    // Processing is in place, so the buffers hold the last output by now. Without the refill the
    // effect would be fed its own output instead of silence.
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    effect->processFloat(io, io, 4410);
    for (std::size_t i = 0; i < l.size(); ++i) {
      // Must come before the maximum is taken: fmax ignores a NaN, so one would otherwise go
      // unnoticed.
      ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
      loudest = std::fmax(loudest, std::fmax(std::fabs(l[i]), std::fabs(r[i])));
    }
  }
  EXPECT_LT(loudest, 1e-6f);  // below -120 dBFS
}

TEST(VstValidator, ParametersAutomatedEvery32Frames) {
  auto effect = openEffect(48000.0f, 32);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  std::uniform_int_distribution<int> index(0, 9);
  GuardedChannel<float> l(32), r(32);
  GuardedChannel<double> dl(32), dr(32);
  for (int block = 0; block < 3000; ++block) {  // two seconds
    // Three random changes before each block; the same parameter may be hit more than once.
    for (int k = 0; k < 3; ++k) effect->setParameter(index(rng), value(rng));
    // Alternates float and double blocks on the same effect, so a change of format in mid-stream
    // is covered as well.
    if (block % 2 == 0) {
      fillSignal(l, 32, rng);
      fillSignal(r, 32, rng);
      float* io[2] = {l.data(), r.data()};
      effect->processFloat(io, io, 32);
      ASSERT_TRUE(l.allFinite() && r.allFinite()) << block;
    } else {
      fillSignal(dl, 32, rng);
      fillSignal(dr, 32, rng);
      double* io[2] = {dl.data(), dr.data()};
      effect->processDouble(io, io, 32);
      ASSERT_TRUE(dl.allFinite() && dr.allFinite()) << block;
    }
  }
  // One check at the end is enough, because the same four buffers serve all blocks and the test
  // itself refills only the 32 frames inside the guards.
  EXPECT_TRUE(l.guardsIntact() && r.guardsIntact() && dl.guardsIntact() && dr.guardsIntact());
}

TEST(VstValidator, AnyChunkIsSurvivedAndInRangeChunksRoundTrip) {
  auto effect = openEffect();
  std::mt19937 rng(13);
  auto randomBytes = [&](std::size_t n) {
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
  };
  // Run after each foreign chunk. Parameters must be in 0..1 or NaN, which a restore lets through,
  // and the block processed afterwards must be finite even then.
  auto stillWorks = [&] {
    for (VstInt32 i = 0; i < 10; ++i) {
      const float v = effect->parameter(i);
      EXPECT_TRUE(std::isnan(v) || (v >= 0.0f && v <= 1.0f)) << v;
    }
    checkBlock<float>(*effect, 64, false, rng);
  };

  EXPECT_EQ(effect->setChunk(nullptr, 0), 0);  // empty
  stillWorks();
  // The lengths run 1, 4, 7 and so on up to 37, so some chunks end on a whole value, such as 4, 16
  // and 28, and the others in the middle of one.
  for (std::size_t n = 1; n < 40;
       n += 3) {  // short: exact-size buffers, so ASan sees any over-read
    effect->setChunk(randomBytes(n), n % 2 == 0);
    stillWorks();
  }
  effect->setChunk(randomBytes(1 << 20));  // 1 MB
  stillWorks();

  std::uniform_real_distribution<float> inRange(0.0f, 1.0f);
  for (int round = 0; round < 20; ++round) {
    std::vector<float> values(10);
    // Values within 0..1 are not changed by clamping, which is why the chunk can be compared byte
    // for byte.
    for (auto& v : values) v = inRange(rng);
    std::vector<unsigned char> bytes(40);
    std::memcpy(bytes.data(), values.data(), 40);
    EXPECT_EQ(effect->setChunk(bytes, round % 2 == 0), 0);
    // Writing alternates between program and bank every round and reading follows a cycle of
    // three, so all four combinations occur.
    EXPECT_EQ(effect->chunk(round % 3 == 0), bytes);
  }
}

TEST(VstValidator, SampleRateChangesWhileRunning) {
  auto effect = openEffect(44100.0f, 512);
  std::mt19937 rng(21);
  // The order jumps up and down between extremes, for example from 8000 straight to 768000,
  // instead of rising step by step.
  const float rates[] = {44100.0f, 8000.0f,  768000.0f, 1234.5678f,
                         96000.0f, 22050.0f, 192000.0f, 48000.0f};
  for (int round = 0; round < 3; ++round)
    for (float rate : rates) {
      effect->setSampleRate(rate);  // no suspend in between
      checkBlock<float>(*effect, 512, true, rng);
      checkBlock<double>(*effect, 512, false, rng);
    }
}

}  // namespace
}  // namespace mb2::test
