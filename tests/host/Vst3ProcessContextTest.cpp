// What a VST 3 plug-in gets with each block from the host: a ProcessContext with the
// rate, a position that advances by the frames of the blocks before, 120 BPM in 4/4
// with the state bits saying so, and non-null, empty parameter changes and event lists,
// as real hosts give. Seen from inside by the well-formed VST 3 fixture.
#include <gtest/gtest.h>

#include <vector>

#include "Vst3Effect.h"
#include "Vst3ProbeRecord.h"

namespace {

using Steinberg::Vst::ProcessContext;

TEST(Vst3ProcessContext, EveryBlockCarriesRatePositionTempoAndEmptyLists) {
  mb2::host::Vst3Effect effect(MB2_FIXTURE_DIR "/mb2_broken_vst3_sound.vst3");
  auto recordOf = reinterpret_cast<mb2::test::Vst3ProbeRecordProc>(
      effect.library().library().symbol("mb2Vst3ProbeRecord"));
  ASSERT_NE(recordOf, nullptr);
  const mb2::test::Vst3ProbeRecord& record = *recordOf();
  const int before = record.blocks;

  effect.setSampleRate(48000.0f);
  effect.setBlockSize(512);
  effect.setMainsOn(true);
  const int blockFrames[] = {512, 100, 1, 512};
  std::vector<float> left(512, 0.25f), right(512, -0.25f);
  float* channels[] = {left.data(), right.data()};
  for (int frames : blockFrames) effect.processFloat(channels, channels, frames);

  ASSERT_EQ(record.blocks - before, 4);
  ASSERT_LE(record.blocks, mb2::test::Vst3ProbeRecord::kMaxBlocks);
  std::int64_t position = 0;
  for (int i = 0; i < 4; ++i) {
    const mb2::test::Vst3ProbeBlock& b = record.block[before + i];
    SCOPED_TRACE(i);
    EXPECT_EQ(b.numSamples, blockFrames[i]);
    ASSERT_TRUE(b.hasContext);
    EXPECT_EQ(b.sampleRate, 48000.0);
    EXPECT_EQ(b.projectTimeSamples, position);
    EXPECT_EQ(b.continuousTimeSamples, position);
    EXPECT_EQ(b.tempo, 120.0);
    EXPECT_EQ(b.timeSigNumerator, 4);
    EXPECT_EQ(b.timeSigDenominator, 4);
    const std::uint32_t valid = ProcessContext::kContTimeValid | ProcessContext::kTempoValid |
                                ProcessContext::kTimeSigValid | ProcessContext::kPlaying;
    EXPECT_EQ(b.state & valid, valid);
    // Nothing the host does not fill may be marked valid.
    EXPECT_EQ(b.state & (ProcessContext::kSystemTimeValid | ProcessContext::kCycleValid |
                         ProcessContext::kSmpteValid | ProcessContext::kClockValid |
                         ProcessContext::kChordValid | ProcessContext::kRecording),
              0u);
    EXPECT_TRUE(b.hasInputChanges);
    EXPECT_EQ(b.outputChanges, 0);
    EXPECT_EQ(b.inputEvents, 0);
    EXPECT_TRUE(b.hasOutputEvents);
    position += blockFrames[i];
  }
  // The fixture passes audio through: the host handed it the buffers it was given.
  EXPECT_EQ(left[0], 0.25f);
  EXPECT_EQ(right[0], -0.25f);
}

}  // namespace
