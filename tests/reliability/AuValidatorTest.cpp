// The Audio Unit as validators drive one, opened as a current Mac opens it (through
// its factory): the phases of Apple's validator for an effect (open, default
// formats, required properties, state, parameters, channel configurations, renders
// at its rates and sizes), and the stricter checks: every rate and slice size,
// separate and in-place buffers, silence, automation and bit-exact state round
// trips. Sizes stay small enough for the AddressSanitizer build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "AuRig.h"
#include "GuardedBuffer.h"

namespace mb2::test {
namespace {

// Checks n samples, starting at p[0] and moving stride floats each time, so n counts samples and
// not the floats spanned. With n = 0 nothing is read and the result is true.
bool allFinite(const float* p, std::size_t n, std::size_t stride = 1) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(p[i * stride])) return false;
  return true;
}

// The test parameter is the sample rate in Hz.
class AuProcessing : public ::testing::TestWithParam<double> {};

TEST_P(AuProcessing, EverySliceSizeSeparateAndInPlace) {
  std::mt19937 rng(4);
  AuRig rig(GetParam(), 16384);
  // One rig renders all the sizes in turn, so the unit's state carries over from one size to the
  // next. The largest size equals the 16384 the rig was made with.
  for (UInt32 frames : {1u, 10u, 17u, 64u, 512u, 1536u, 2027u, 4096u, 16384u}) {
    SCOPED_TRACE("frames " + std::to_string(frames));
    // Separate buffers of the host's, guarded.
    rig.feed(frames, false, rng);
    // A deep copy, taken after the feed and before the render, so the comparison below can tell
    // whether the unit wrote into the source's buffers.
    const auto input = rig.source.channels;
    GuardedChannel<float> l(frames), r(frames);
    // One channel per buffer, sized in bytes at 4 per float: 17 frames make 68. AudioBufferList
    // declares room for a single buffer, so a struct with two stands in for it and must keep the
    // same layout for the cast to work.
    TwoBuffers list{2, {{1, 4 * frames, l.data()}, {1, 4 * frames, r.data()}}};
    ASSERT_EQ(rig.render(frames, reinterpret_cast<AudioBufferList*>(&list)), noErr);
    EXPECT_TRUE(l.guardsIntact() && r.guardsIntact()) << "wrote outside the slice";
    EXPECT_TRUE(allFinite(l.data(), frames) && allFinite(r.data(), frames));
    EXPECT_EQ(rig.source.channels, input) << "the host's input changed";

    // The unit's own buffers, processed in place.
    rig.feed(frames, false, rng);
    // A null mData asks the unit to supply the memory. Render fills in the pointers, which is why
    // the samples are then read through the list.
    TwoBuffers own{2, {{1, 4 * frames, nullptr}, {1, 4 * frames, nullptr}}};
    ASSERT_EQ(rig.render(frames, reinterpret_cast<AudioBufferList*>(&own)), noErr);
    for (int c = 0; c < 2; ++c)
      EXPECT_TRUE(allFinite(static_cast<const float*>(own.mBuffers[c].mData), frames));
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AuProcessing,
                         ::testing::Values(8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0,
                                           192000.0, 384000.0, 768000.0, 1234.5678),
                         [](const auto& p) {
                           // Test names may hold only letters, digits and underscores, so the
                           // fraction is cut off: 1234.5678 becomes Hz1234. Two rates with the
                           // same whole part would clash.
                           return "Hz" + std::to_string(static_cast<long>(p.param));
                         });

TEST(AuValidator, TwentySecondsOfSilenceStayFiniteAndTiny) {
  std::mt19937 rng(6);
  AuRig rig(44100.0, 4410);
  GuardedChannel<float> l(4410), r(4410);
  TwoBuffers list{2, {{1, 4 * 4410, l.data()}, {1, 4 * 4410, r.data()}}};
  float loudest = 0.0f;
  // 200 slices of 4410 frames are 882000 frames, which is 20 seconds at 44100 Hz. The peak is
  // taken from the first slice on, with no time allowed for settling.
  for (int slice = 0; slice < 200; ++slice) {
    rig.feed(4410, true, rng);
    ASSERT_EQ(rig.render(4410, reinterpret_cast<AudioBufferList*>(&list)), noErr);
    // This has to come before the peak search: fmax drops a NaN operand, so a NaN would leave the
    // peak unchanged.
    ASSERT_TRUE(allFinite(l.data(), 4410) && allFinite(r.data(), 4410));
    for (std::size_t i = 0; i < 4410; ++i)
      loudest = std::fmax(loudest, std::fmax(std::fabs(l.data()[i]), std::fabs(r.data()[i])));
  }
  EXPECT_LT(loudest, 1e-6f);  // below -120 dBFS
}

TEST(AuValidator, ParametersAutomatedEvery32Frames) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  AuRig rig(48000.0, 32);
  GuardedChannel<float> l(32), r(32);
  TwoBuffers list{2, {{1, 4 * 32, l.data()}, {1, 4 * 32, r.data()}}};
  for (int slice = 0; slice < 1500; ++slice) {  // one second
    // Three draws from ids 0 to 9 before each slice. The same id can come up twice, and then the
    // later value stands.
    for (int k = 0; k < 3; ++k)
      rig.unit.SetGlobal(static_cast<AudioUnitParameterID>(rng() % 10), value(rng));
    rig.feed(32, false, rng);
    ASSERT_EQ(rig.render(32, reinterpret_cast<AudioBufferList*>(&list)), noErr);
    ASSERT_TRUE(allFinite(l.data(), 32) && allFinite(r.data(), 32)) << slice;
  }
  // The same two buffers serve every slice, so one check after the loop covers them all.
  EXPECT_TRUE(l.guardsIntact() && r.guardsIntact());
}

TEST(AuValidator, StateRoundTripsBitForBit) {
  std::mt19937 rng(10);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  AuInstance a, b;
  // Both instances live through all ten rounds, so each restore has to replace the values left in
  // b by the round before.
  for (int round = 0; round < 10; ++round) {
    for (UInt32 id = 0; id < 10; ++id) ASSERT_EQ(a.SetGlobal(id, value(rng)), noErr);
    CFPropertyListRef state = a.SaveState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(b.RestoreState(state), noErr);
    // The test owns the state it got from SaveState. It is released before b is read, so b's
    // values must not depend on the property list staying alive.
    CFRelease(state);
    for (UInt32 id = 0; id < 10; ++id) {
      const float va = a.Parameter(id), vb = b.Parameter(id);
      // Compares the bytes of the two floats, since == would take 0.0 and -0.0 as equal.
      EXPECT_EQ(std::memcmp(&va, &vb, 4), 0) << id;
    }
  }
}

}  // namespace
}  // namespace mb2::test

// ---- the validator's phases ----

namespace {

// Works on whole channel lists, where a list without samples counts as finite. It sits outside
// mb2::test, so the pointer version above is a separate function that is not visible here.
bool allFinite(const std::vector<std::vector<float>>& channels) {
  for (const auto& channel : channels)
    for (float v : channel)
      if (!std::isfinite(v)) return false;
  return true;
}

// Passes 7 + c as RandomSignal's second argument, 7 for the first channel and 8 for the second, so
// no two channels are made by the same call.
std::vector<std::vector<float>> noise(UInt32 channels, std::size_t frames) {
  std::vector<std::vector<float>> signal;
  for (UInt32 c = 0; c < channels; ++c) signal.push_back(RandomSignal(frames, 7 + c, 0.9f));
  return signal;
}

}  // namespace

TEST(AuValidation, OpensColdAndWarmAndInitializesWithItsDefaults) {
  // Both passes run the same steps, and the label only shows up in failure messages. The second
  // opens the unit after the first instance has been closed in the same process.
  for (const char* pass : {"cold", "warm"}) {
    SCOPED_TRACE(pass);
    AuInstance unit;
    ASSERT_EQ(unit.openStatus(), noErr);
    EXPECT_EQ(unit.Initialize(), noErr);
    // Closes while still initialized, without Uninitialize, so the unit has to manage that order
    // too.
    EXPECT_EQ(unit.Close(), noErr);
  }
}

TEST(AuValidation, HasTheDefaultScopeFormatsAndTheRequiredProperties) {
  AuInstance unit;
  const struct {
    AudioUnitScope scope;
    UInt32 elements;
  } scopes[] = {{kAudioUnitScope_Global, 1},
                {kAudioUnitScope_Input, 1},
                {kAudioUnitScope_Output, 1},
                {kAudioUnitScope_Group, 0},
                {kAudioUnitScope_Part, 0}};
  for (const auto& s : scopes) {
    // 99 matches none of the expected counts, so a call that reports success without writing a
    // value still fails the next check.
    UInt32 count = 99;
    EXPECT_EQ(unit.Get(kAudioUnitProperty_ElementCount, s.scope, 0, count), noErr);
    EXPECT_EQ(count, s.elements) << s.scope;
  }
  for (AudioUnitScope s : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
    AudioStreamBasicDescription format{};
    ASSERT_EQ(unit.Get(kAudioUnitProperty_StreamFormat, s, 0, format), noErr);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mFormatFlags, kAudioFormatFlagsAudioUnitCanonical);
  }
  const struct {
    AudioUnitPropertyID id;
    AudioUnitScope scope;
  } required[] = {
      {kAudioUnitProperty_SampleRate, kAudioUnitScope_Output},
      {kAudioUnitProperty_ParameterList, kAudioUnitScope_Global},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input},
      {kAudioUnitProperty_ElementCount, kAudioUnitScope_Global},
      {kAudioUnitProperty_Latency, kAudioUnitScope_Global},
      {kAudioUnitProperty_TailTime, kAudioUnitScope_Global},
      {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global},
      {kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global},
      {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global},
      {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global},
      {kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global},
      {kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global},
      {kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input},
      {kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input},
  };
  // Asks only for the size, never for the value, so the list can include properties that a host
  // sets but does not read, such as the render callback and the connection.
  for (const auto& p : required) {
    UInt32 size = 0;
    EXPECT_EQ(unit.GetPropertyInfo(p.id, p.scope, 0, &size, nullptr), noErr) << p.id;
    EXPECT_GT(size, 0u) << p.id;
  }
  UInt32 maxFrames = 0;
  EXPECT_EQ(
      unit.Get(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, maxFrames),
      noErr);
  // Nothing has called SetMaxFrames on this instance, so this is the unit's own default.
  EXPECT_EQ(maxFrames, 1156u);
}

TEST(AuValidation, PersistsItsClassDataAndPresetName) {
  AuInstance unit;
  ASSERT_EQ(unit.SetGlobal(6, 0.2f), noErr);
  CFStringRef name = CFStringCreateWithCString(nullptr, "Validator preset", kCFStringEncodingUTF8);
  // A negative preset number marks a user preset, which is known by its name and not by an index
  // into factory presets.
  const AUPreset preset{-1, name};
  ASSERT_EQ(unit.Set(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset), noErr);
  // The test gives up its reference here, yet the name is read back from a later state, so the
  // unit has to hold on to the string itself.
  CFRelease(name);
  CFPropertyListRef first = unit.SaveState();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(unit.RestoreState(first), noErr);
  CFPropertyListRef second = unit.SaveState();
  // Returns the dictionary's own "data" entry without adding a reference. The caller must not
  // release it and may use it only while the state is alive.
  const auto data = [](CFPropertyListRef state) {
    return static_cast<CFDataRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("data")));
  };
  EXPECT_TRUE(CFEqual(data(first), data(second)));
  const auto* savedName = static_cast<CFStringRef>(
      CFDictionaryGetValue(static_cast<CFDictionaryRef>(second), CFSTR("name")));
  char text[64] = {};
  ASSERT_TRUE(CFStringGetCString(savedName, text, sizeof text, kCFStringEncodingUTF8));
  EXPECT_STREQ(text, "Validator preset");
  // Both states are released last because the data and the saved name compared above are borrowed
  // from them.
  CFRelease(first);
  CFRelease(second);
}

TEST(AuValidation, ParametersRetainMinimumMaximumDefaultAndSetValues) {
  AuInstance unit;
  for (AudioUnitParameterID id = 0; id < 10; ++id) {
    AudioUnitParameterInfo info{};
    UInt32 size = sizeof info;
    ASSERT_EQ(unit.GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info,
                               &size),
              noErr);
    EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_HasCFNameString);
    // The comparison is exact, so the unit must hand back each value unrounded, at both ends of
    // the range as well.
    for (Float32 v : {info.minValue, info.maxValue, info.defaultValue}) {
      ASSERT_EQ(unit.SetGlobal(id, v), noErr);
      EXPECT_EQ(unit.Parameter(id), v) << id;
    }
    // Gives each id its own value, from 0.05 for id 0 to 0.5 for id 9, so mixed-up parameters
    // would show in the final loop.
    ASSERT_EQ(unit.SetGlobal(id, 0.05f * static_cast<float>(id + 1)), noErr);
  }
  // Kept across reset and initialization.
  ASSERT_EQ(unit.Reset(), noErr);
  ASSERT_EQ(unit.Initialize(), noErr);
  ASSERT_EQ(unit.Reset(), noErr);
  ASSERT_EQ(unit.Uninitialize(), noErr);
  ASSERT_EQ(unit.Initialize(), noErr);
  for (AudioUnitParameterID id = 0; id < 10; ++id)
    EXPECT_EQ(unit.Parameter(id), 0.05f * static_cast<float>(id + 1)) << id;
}

TEST(AuValidation, AcceptsEqualChannelCountsOnly) {
  const std::pair<UInt32, UInt32> grid[] = {{1, 1}, {1, 2}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8},
                                            {2, 2}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}, {4, 4},
                                            {4, 5}, {5, 5}, {6, 6}, {7, 7}, {8, 8}};
  for (const auto& [in, out] : grid) {
    AuInstance unit;
    ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Input, in, 44100.0), noErr);
    // Setting the formats must succeed even for an unequal pair, and the refusal comes only from
    // Initialize. For 2-4 both SetFormat calls return noErr, then Initialize reports an
    // unsupported format. A fresh unit for each pair keeps one result from affecting the next.
    ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Output, out, 44100.0), noErr);
    EXPECT_EQ(unit.Initialize(),
              in == out ? OSStatus{noErr} : OSStatus{kAudioUnitErr_FormatNotSupported})
        << in << "-" << out;
  }
}

// The render phase: one render of 512 frames and one in 64-frame slices, then the
// validator's rate and size pairs, each set up on an uninitialized unit.
TEST(AuValidation, RendersAtTheValidatorsRatesAndSizes) {
  AuInstance unit;
  SignalSource source;
  source.channels = noise(2, 1 << 16);
  ASSERT_EQ(unit.SetInputCallback(&SignalSource::Callback, &source), noErr);
  ASSERT_EQ(unit.Initialize(), noErr);
  EXPECT_TRUE(allFinite(RenderThrough(unit, 2, 512, 512)));
  // 512 frames in slices of 64 make eight renders.
  EXPECT_TRUE(allFinite(RenderThrough(unit, 2, 512, 64)));

  const struct {
    UInt32 frames;
    Float64 rate;
  } runs[] = {{64, 22050.0},    {137, 96000.0},  {4096, 48000.0},
              {4096, 192000.0}, {4096, 11025.0}, {512, 44100.0}};
  for (const auto& r : runs) {
    SCOPED_TRACE(testing::Message() << r.frames << " frames at " << r.rate << " Hz");
    // Format and maximum slice size can't be changed while a unit is initialized, so it is taken
    // down first and initialized again after both are set.
    ASSERT_EQ(unit.Uninitialize(), noErr);
    ASSERT_EQ(unit.SetFormats(2, r.rate), noErr);
    ASSERT_EQ(unit.SetMaxFrames(r.frames), noErr);
    ASSERT_EQ(unit.Initialize(), noErr);
    Float64 rate = 0;
    ASSERT_EQ(unit.Get(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, rate), noErr);
    EXPECT_EQ(rate, r.rate);
    // Rewinds the noise for each run. Four slices need at most 16384 of its 65536 frames.
    source.position = 0;
    EXPECT_TRUE(allFinite(RenderThrough(unit, 2, 4 * r.frames, r.frames)));
    // More frames than the maximum fail without asking for input.
    const int pulls = source.pulls;
    // The buffers hold the extra frame, 65 for a maximum of 64, so the unit's limit and not the
    // host's memory is what the render exceeds.
    HostBuffers buffers(2, r.frames + 1, false);
    buffers.Prepare(r.frames + 1);
    const AudioTimeStamp stamp = unit.NextTimeStamp(r.frames + 1);
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(unit.Render(&flags, &stamp, 0, r.frames + 1, buffers.list()),
              kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(source.pulls, pulls);
  }
}

TEST(AuValidation, RendersOneChannel) {
  AuInstance unit;
  SignalSource source;
  source.channels = noise(1, 8192);
  ASSERT_EQ(unit.SetFormats(1, 44100.0), noErr);
  ASSERT_EQ(unit.SetInputCallback(&SignalSource::Callback, &source), noErr);
  ASSERT_EQ(unit.Initialize(), noErr);
  // Sixteen slices of 512 frames use exactly the 8192 frames of the source.
  EXPECT_TRUE(allFinite(RenderThrough(unit, 1, 8192, 512)));
}

// Parameters set directly and by scheduled immediate and ramped events while
// rendering, with a reset in the middle; extreme values included.
TEST(AuValidation, KeepsRenderingThroughParameterChangesAndReset) {
  AuInstance unit;
  SignalSource source;
  source.channels = noise(2, 1 << 15);
  ASSERT_EQ(unit.SetInputCallback(&SignalSource::Callback, &source), noErr);
  ASSERT_EQ(unit.Initialize(), noErr);
  const Float32 values[] = {0.0f, 1.0f, 0.5f, 1.5f, -1.0f, 100.0f};
  for (int round = 0; round < 12; ++round) {
    const Float32 v = values[round % 6];
    // Rounds 0, 3, 6 and 9 set all ten parameters directly and, with six values in turn, get only
    // 0.0 and 1.5. The other rounds schedule events, which is how 1.0, 0.5, -1.0 and 100.0 arrive.
    if (round % 3 == 0) {
      for (AudioUnitParameterID id = 0; id < 10; ++id) ASSERT_EQ(unit.SetGlobal(id, v), noErr);
    } else {
      AudioUnitParameterEvent events[2] = {};
      events[0].scope = events[1].scope = kAudioUnitScope_Global;
      events[0].parameter = static_cast<AudioUnitParameterID>(round % 10);
      events[0].eventType = kParameterEvent_Immediate;
      events[0].eventValues.immediate = {100, v};
      // Five ids away from the first event, so the two never share a parameter: round 7 uses ids 7
      // and 2.
      events[1].parameter = static_cast<AudioUnitParameterID>((round + 5) % 10);
      events[1].eventType = kParameterEvent_Ramped;
      // The ramp starts 10 frames before the slice and lasts 300, so it is already under way at
      // frame 0 and reaches v at frame 290 of 512.
      events[1].eventValues.ramp = {-10, 300, 0.0f, v};
      ASSERT_EQ(unit.ScheduleParameters(events, 2), noErr);
    }
    if (round == 6) {
      ASSERT_EQ(unit.Reset(), noErr);
    }
    EXPECT_TRUE(allFinite(RenderThrough(unit, 2, 512, 512))) << round;
  }
  // Starts at a value other than noErr, so a call that leaves it unwritten can't pass.
  OSStatus lastError = -1;
  EXPECT_EQ(unit.Get(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, lastError),
            noErr);
  EXPECT_EQ(lastError, noErr);
}
