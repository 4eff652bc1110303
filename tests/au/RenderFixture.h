// A unit opened as a host opens it, with an input callback, ready to render: the
// fixture the rendering tests of our unit and of the effect base share.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "AuHost.h"

constexpr unsigned kRenderSeed = 2718;

class AuRender : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(unit.openStatus(), noErr); }

  // Formats, a large enough slice limit, the input callback, then an initialize
  // whose kernel seeds follow from srand(seed).
  void Start(AuInstance& u, SignalSource& s, UInt32 channels, Float64 rate, unsigned seed) {
    ASSERT_EQ(u.SetFormats(channels, rate), noErr);
    ASSERT_EQ(u.SetMaxFrames(4096), noErr);
    ASSERT_EQ(u.SetInputCallback(&SignalSource::Callback, &s), noErr);
    std::srand(seed);
    ASSERT_EQ(u.Initialize(), noErr);
  }
  void Start(UInt32 channels, Float64 rate, unsigned seed = kRenderSeed) {
    Start(unit, source, channels, rate, seed);
  }

  static std::vector<std::vector<float>> Signal(UInt32 channels, std::size_t frames) {
    std::vector<std::vector<float>> signal;
    for (UInt32 c = 0; c < channels; ++c) signal.push_back(RandomSignal(frames, 100 + c, 1.2f));
    return signal;
  }

  AuInstance unit;
  SignalSource source;
};
