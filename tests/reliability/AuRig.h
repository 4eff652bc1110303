// An Audio Unit opened through its factory and made ready to render stereo at a
// rate, pulling its input from a SignalSource: the host side that the Audio Unit
// tests of this folder share.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "AuHost.h"

namespace mb2::test {

struct TwoBuffers {
  UInt32 mNumberBuffers;
  AudioBuffer mBuffers[2];
};

class AuRig {
 public:
  AuRig(Float64 rate, UInt32 maxFrames) {
    EXPECT_EQ(unit.openStatus(), noErr);
    EXPECT_EQ(unit.SetFormats(2, rate), noErr);
    EXPECT_EQ(unit.SetMaxFrames(maxFrames), noErr);
    EXPECT_EQ(unit.SetInputCallback(&SignalSource::Callback, &source), noErr);
    EXPECT_EQ(unit.Initialize(), noErr);
  }
  // Input for the next `frames` frames: noise, or silence.
  void feed(std::size_t frames, bool silent, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    source.channels.assign(2, std::vector<float>(frames, 0.0f));
    if (!silent)
      for (auto& ch : source.channels)
        for (float& x : ch) x = u(rng);
    source.position = 0;
  }
  OSStatus render(UInt32 frames, AudioBufferList* list) {
    const AudioTimeStamp stamp = unit.NextTimeStamp(frames);
    AudioUnitRenderActionFlags flags = 0;
    return unit.Render(&flags, &stamp, 0, frames, list);  // the host builds nothing on the heap
  }

  AuInstance unit;
  SignalSource source;
};

}  // namespace mb2::test
