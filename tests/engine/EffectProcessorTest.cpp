// The shared processor against the plain engine: a block cut at its changes equals
// the engine run slice by slice, bypass passes the input and keeps the engine
// going, and a state is the VST 2.4 chunk and refuses what is not one.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "EffectProcessor.h"
#include "PluginTestSupport.h"

namespace mb2::test {
namespace {

// Runs an EffectProcessor and a bare StereoEngine over the same test signal and compares their
// output bit for bit. The engine is driven by hand through engineBlock, one slice between
// parameter changes at a time, while the processor gets the whole block at once and pulls the
// changes through changesFrom. The check templates cover float and double samples, in place and
// out of place. The state tests use no audio: they save, edit and restore byte blocks and compare
// what is saved afterwards.
constexpr double kRate = 48000.0;
// The generators are seeded from rand() when an engine is built, so each engine
// compared below is built right after the same seed.
constexpr unsigned kSeed = 20261217;

// Feeds a vector of changes to process() as the iterator it takes.
auto changesFrom(const std::vector<ParameterChange>& changes) {
  // The vector is held by reference and must outlive the call that uses the iterator; the position
  // belongs to the lambda, so each changesFrom() starts again at the first change.
  return [&changes, i = std::size_t{0}](ParameterChange& c) mutable {
    if (i == changes.size()) return false;
    c = changes[i++];
    return true;
  };
}

struct AutomationCase {
  const char* what;
  int frames;
  std::vector<ParameterChange> changes;  // table parameters only
};

const AutomationCase kAutomationCases[] = {
    {"no changes", 4096, {}},
    {"one change at the first frame", 300, {{0, kParamA, 0.9f}}},
    {"changes inside, two at one frame",
     1500,
     {{1, kParamD, 0.1f}, {700, kParamB, 0.8f}, {700, kParamJ, 0.0f}, {1499, kParamE, 1.0f}}},
    {"a change past the end applies after the block",
     64,
     {{10, kParamC, 0.2f}, {64, kParamI, 0.7f}}},
    {"a single frame", 1, {{0, kParamF, 0.3f}}},
    // More changes than the engine takes in one call, as an automation ramp sends.
    {"a change at every frame", 1200,
     [] {
       std::vector<ParameterChange> ramp;
       for (int f = 0; f < 1200; ++f)
         ramp.push_back(
             {f, f % 3 == 0 ? kParamA : kParamG, 0.2f + 0.0005f * static_cast<float>(f)});
       return ramp;
     }()},
};

template <typename Sample>
void checkAutomation(const AutomationCase& c, bool inPlace) {
  SCOPED_TRACE(c.what);
  SCOPED_TRACE(inPlace ? "in place" : "out of place");
  StereoBuffer<Sample> input = noiseBuffer<Sample>(c.frames, 31);
  StereoBuffer<Sample> expected(c.frames),
      actual = inPlace ? input : StereoBuffer<Sample>(c.frames);

  std::srand(kSeed);
  StereoEngine reference;
  bool bypassed = false;
  renderSliced(reference, bypassed, kRate, input.data(), expected.data(), c.frames, c.changes);

  std::srand(kSeed);
  EffectProcessor processor;
  processor.prepare(kRate, c.frames);
  const Sample* const* source = inPlace ? actual.data() : input.data();
  processor.process(source, actual.data(), c.frames, changesFrom(c.changes));
  EXPECT_TRUE(actual.sameBits(expected));
  // The value after the block is the last one given, wherever it came.
  for (const ParameterChange& change : c.changes)
    EXPECT_EQ(processor.parameter(change.id), reference.params.get(change.id));
}

TEST(EffectProcessorAutomation, EqualsTheEngineRunSliceBySlice) {
  for (const AutomationCase& c : kAutomationCases)
    for (bool inPlace : {false, true}) {
      checkAutomation<float>(c, inPlace);
      checkAutomation<double>(c, inPlace);
    }
}

// A host's flush: no frames and no buffers, only changes, which apply.
TEST(EffectProcessorAutomation, ABlockWithoutBuffersAppliesItsChanges) {
  EffectProcessor processor;
  const std::vector<ParameterChange> changes = {{0, kParamA, 0.7f}, {5, kParamB, 0.1f}};
  processor.process(static_cast<const float* const*>(nullptr), static_cast<float* const*>(nullptr),
                    0, changesFrom(changes));
  EXPECT_EQ(processor.parameter(kParamA), 0.7f);
  EXPECT_EQ(processor.parameter(kParamB), 0.1f);
}

// While bypassed the output is the input; around it, the output is that of an
// engine that was never bypassed, because the engine ran on the input throughout
// and took every parameter change.
// A bypassed stretch longer than the prepared scratch is run in pieces.
template <typename Sample>
void checkBypass(bool inPlace) {
  SCOPED_TRACE(inPlace ? "in place" : "out of place");
  constexpr int kFrames = 3000, kOn = 500, kOff = 2600;
  StereoBuffer<Sample> input = noiseBuffer<Sample>(kFrames, 17);
  StereoBuffer<Sample> never(kFrames), actual = inPlace ? input : StereoBuffer<Sample>(kFrames);
  // Parameters change before, while and after the bypass is on.
  const std::vector<ParameterChange> automation = {
      {100, kParamA, 0.8f}, {101, kParamB, 0.2f}, {1000, kParamC, 0.9f}, {2700, kParamA, 0.3f}};
  std::srand(kSeed);
  StereoEngine reference;
  bool neverBypassed = false;
  renderSliced(reference, neverBypassed, kRate, input.data(), never.data(), kFrames, automation);

  std::srand(kSeed);
  EffectProcessor processor;
  processor.prepare(kRate, 256);
  const std::vector<ParameterChange> changes = {automation[0],
                                                automation[1],
                                                {kOn, kBypassParameterId, 1.0f},
                                                automation[2],
                                                {kOff, kBypassParameterId, 0.0f},
                                                automation[3]};
  const Sample* const* source = inPlace ? actual.data() : input.data();
  processor.process(source, actual.data(), kFrames, changesFrom(changes));

  for (int n = 0; n < kFrames; ++n) {
    const bool dry = n >= kOn && n < kOff;
    const StereoBuffer<Sample>& want = dry ? input : never;
    for (int c = 0; c < 2; ++c)
      ASSERT_EQ(std::memcmp(&actual.channel[c][n], &want.channel[c][n], sizeof(Sample)), 0)
          << "frame " << n;
  }
  EXPECT_FALSE(processor.bypassed());
}

TEST(EffectProcessorBypass, PassesTheInputAndLeavesAsIfNeverBypassed) {
  for (bool inPlace : {false, true}) {
    checkBypass<float>(inPlace);
    checkBypass<double>(inPlace);
  }
}

std::vector<unsigned char> bytesOf(const SavedState& s) {
  return {s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(s.size)};
}

TEST(EffectProcessorState, IsTheChunkAndRoundTripsWithBypass) {
  EffectProcessor a;
  // A different value for each parameter, so two that changed places would show.
  for (int i = 0; i < kNumParameters; ++i) a.setParameter(i, 0.05f * static_cast<float>(i + 1));
  const Chunk chunk = encodeChunk(a.parameters());
  EXPECT_EQ(bytesOf(a.saveState()), std::vector<unsigned char>(chunk.begin(), chunk.end()));
  float first;
  std::memcpy(&first, chunk.data(), sizeof first);
  EXPECT_EQ(first, 0.05f);

  a.setParameter(kBypassParameterId, 1.0f);
  const SavedState saved = a.saveState();
  // With bypass on, the state is longer than the plain chunk compared above.
  EXPECT_EQ(saved.size, kMaxStateBytes);

  EffectProcessor b;
  ASSERT_TRUE(b.restoreState(saved.bytes.data(), saved.size));
  EXPECT_TRUE(b.bypassed());
  EXPECT_EQ(bytesOf(b.saveState()), bytesOf(saved));

  // A VST 2.4 chunk loads, unbypassed; a value out of range is clamped as there.
  Chunk outOfRange = chunk;
  // Byte 4 is where the second float, kParamB's, begins; 1.5 must come back as 1.0.
  const float big = 1.5f;
  std::memcpy(outOfRange.data() + 4, &big, sizeof big);
  ASSERT_TRUE(b.restoreState(outOfRange.data(), outOfRange.size()));
  // The restore before this one left b bypassed, so a plain chunk has to switch bypass off.
  EXPECT_FALSE(b.bypassed());
  EXPECT_EQ(b.parameter(kParamB), 1.0f);
}

TEST(EffectProcessorState, RefusesWhatIsNotOursAndChangesNothing) {
  EffectProcessor p;
  p.setParameter(kParamC, 0.25f);
  const SavedState good = p.saveState();
  std::array<float, kNumParameters> values;
  for (int i = 0; i < kNumParameters; ++i) values[i] = p.parameter(i);
  ASSERT_EQ(bytesOf(good), chunkOf(values));
  for (const BadState& c : badStates(values)) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(p.restoreState(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(bytesOf(p.saveState()), bytesOf(good));
  }
  EXPECT_FALSE(p.restoreState(nullptr, kChunkBytes));
}

}  // namespace
}  // namespace mb2::test
