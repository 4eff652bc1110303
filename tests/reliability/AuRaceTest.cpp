// The Audio Unit: one thread renders while others set parameters, save and
// restore the state and read parameter information. Meant for the
// ThreadSanitizer build (label "race").
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "AuHost.h"
#include "StressSupport.h"

namespace mb2::test {
namespace {

// Runs one render closure and three writer closures on the same unit through runStress, then
// checks the outcome once it returns. The closures report failures through two atomic flags that
// are tested at the end. The setter and the restorer each record their latest values in an array
// of their own, and the final loop compares the unit's parameters with both.
struct TwoBuffers {
  UInt32 mNumberBuffers;
  AudioBuffer mBuffers[2];
};

TEST(AuRace, HostThreadsAgainstTheRenderThread) {
  AuInstance unit;
  SignalSource source;
  source.channels.assign(2, std::vector<float>(256, 0.4f));
  ASSERT_EQ(unit.SetFormats(2, 48000.0), noErr);
  ASSERT_EQ(unit.SetMaxFrames(256), noErr);
  ASSERT_EQ(unit.SetInputCallback(&SignalSource::Callback, &source), noErr);
  ASSERT_EQ(unit.Initialize(), noErr);
  std::vector<float> l(256), r(256);
  std::atomic<bool> finite{true};
  std::atomic<bool> statusOk{true};

  auto audio = [&](long) {
    // The source holds just one slice of 256 frames, so it is rewound before each render.
    source.position = 0;
    TwoBuffers list{2, {{1, 4 * 256, l.data()}, {1, 4 * 256, r.data()}}};
    const AudioTimeStamp stamp = unit.NextTimeStamp(256);
    AudioUnitRenderActionFlags flags = 0;
    if (unit.Render(&flags, &stamp, 0, 256, reinterpret_cast<AudioBufferList*>(&list)) != noErr)
      statusOk = false;
    for (int i = 0; i < 256; ++i)
      if (!std::isfinite(l[i]) || !std::isfinite(r[i])) finite = false;
  };

  // Both records start at 0.5, so a parameter that neither writer touches passes the final check
  // only if the unit itself reports 0.5.
  float lastSet[10];
  for (float& v : lastSet) v = 0.5f;
  float lastRestored[10];
  for (float& v : lastRestored) v = 0.5f;
  // One generator per closure: drawing changes the engine's state, so a shared one would be a race
  // in the test itself.
  std::mt19937 rngParams(1), rngState(2), rngInfo(3);
  // A second instance supplies states with known values to restore.
  AuInstance donor;
  std::vector<std::function<void(long)>> writers = {
      [&](long) {
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        const auto id = static_cast<UInt32>(rngParams() % 10);
        const float v = value(rngParams);
        if (unit.SetGlobal(id, v) != noErr) statusOk = false;
        lastSet[id] = v;
      },
      [&](long) {
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        CFPropertyListRef saved = unit.SaveState();
        if (!saved)
          statusOk = false;
        else
          CFRelease(saved);
        float values[10];
        for (UInt32 id = 0; id < 10; ++id) {
          values[id] = value(rngState);
          donor.SetGlobal(id, values[id]);
        }
        CFPropertyListRef state = donor.SaveState();
        if (!state || unit.RestoreState(state) != noErr) statusOk = false;
        if (state) CFRelease(state);
        std::memcpy(lastRestored, values, sizeof values);
      },
      [&](long) {
        AudioUnitParameterInfo info{};
        UInt32 size = sizeof info;
        if (unit.GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global,
                             static_cast<UInt32>(rngInfo() % 10), &info, &size) != noErr)
          statusOk = false;
      },
  };

  EXPECT_GT(runStress(audio, writers), 0);
  EXPECT_TRUE(finite.load());
  EXPECT_TRUE(statusOk.load());
  for (UInt32 id = 0; id < 10; ++id) {
    const float now = unit.Parameter(id);
    // Whether the last set or the last restore came later is not known, so either value is
    // accepted, but no third one.
    EXPECT_TRUE(now == lastSet[id] || now == lastRestored[id]) << id;
  }
}

}  // namespace
}  // namespace mb2::test
