// What the host library's callback answers, as a plug-in sees it.
#include <gtest/gtest.h>

#include <memory>

#include "Vst2Effect.h"
#include "Vst2Library.h"
#include "HostProbeAnswers.h"

namespace mb2::test {
namespace {

// Loads the probe plug-in and reads back, as parameter values, what the host callback answered it.
// The probe asks in its entry, on opening and in each block, and keeps the answers, so settings
// must precede the call that asks for them and checks must follow it.
TEST(HostCallback, AnswersWhatThePluginAsks) {
  auto library = std::make_shared<const host::Vst2Library>(MB2_HOST_PROBE_PLUGIN_PATH);
  host::Vst2Effect effect(library);
  // No rate has been set yet, so 44100 is the host's starting value.
  EXPECT_EQ(effect.parameter(kRateDuringEntry), 44100.0f);

  effect.setSampleRate(96000.0f);
  effect.setBlockSize(333);
  effect.open();
  EXPECT_EQ(effect.parameter(kLevelOutsideProcess), kVstProcessLevelUser);
  EXPECT_EQ(effect.parameter(kCanDoTimeInfo), 1.0f);
  EXPECT_EQ(effect.parameter(kCanDoUnknown), 0.0f);  // "don't know", never -1
  EXPECT_EQ(effect.parameter(kProductStringMatches), 1.0f);
  EXPECT_EQ(effect.parameter(kVersion), 2400.0f);

  // Null channels suffice because the probe never touches audio.
  float* channels[2] = {nullptr, nullptr};
  effect.processFloat(channels, channels, 100);
  EXPECT_EQ(effect.parameter(kLevelInProcess), kVstProcessLevelRealtime);
  EXPECT_EQ(effect.parameter(kRateInProcess), 96000.0f);
  // The announced block size, not the 100 frames just processed.
  EXPECT_EQ(effect.parameter(kBlockInProcess), 333.0f);
  EXPECT_EQ(effect.parameter(kTimePositionInProcess), 0.0f);
  EXPECT_EQ(effect.parameter(kTimeRateInProcess), 96000.0f);

  effect.setProcessLevel(kVstProcessLevelOffline);
  effect.processFloat(channels, channels, 50);
  EXPECT_EQ(effect.parameter(kLevelInProcess), kVstProcessLevelOffline);
  EXPECT_EQ(effect.parameter(kTimePositionInProcess), 100.0f);  // frames before this block

  // Without 64-bit processing the request is refused, not sent.
  double* doubles[2] = {nullptr, nullptr};
  EXPECT_THROW(effect.processDouble(doubles, doubles, 10), host::PluginError);
  EXPECT_EQ(effect.close(), 1);
}

}  // namespace
}  // namespace mb2::test
