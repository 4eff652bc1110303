// The effect base's own answers, through our unit: the property rules every unit
// built on it shares, the render's checks and buffer handling, bypass, silence,
// connections and notifications, and the selectors its dispatch serves through
// either door.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "AuHost.h"
#include "KernelReference.h"
#include "RenderFixture.h"

namespace {

// Gives each test its own opened but uninitialized unit, so a property changed in one test cannot
// leak into the next. If the open fails, the fatal assertion in SetUp keeps the test body from
// running on a dead unit.
class AuBaseProperties : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(unit.openStatus(), noErr); }
  AuInstance unit;
};

// Adds nothing to the shared render fixture; it only gives these tests a suite name of their own
// while they use its unit, source and Start.
class AuBaseRender : public AuRender {};

// Records the property and scope of each listener call in arrival order, so a test can compare the
// whole sequence and notice extra calls as well as absent ones. The unit and the element are
// dropped. The user data given at registration must be the address of a live log, because the
// callback casts it back and writes through it.
struct ListenerLog {
  std::vector<std::pair<AudioUnitPropertyID, AudioUnitScope>> calls;
  static void Callback(void* refCon, AudioUnit, AudioUnitPropertyID id, AudioUnitScope scope,
                       AudioUnitElement) {
    static_cast<ListenerLog*>(refCon)->calls.emplace_back(id, scope);
  }
  // The same work under another address, for a second proc.
  static void OtherCallback(void* refCon, AudioUnit unit, AudioUnitPropertyID id,
                            AudioUnitScope scope, AudioUnitElement element) {
    // Forwarding keeps the two procs identical in effect, so a difference between them in a test
    // can only come from the function address they were registered under.
    Callback(refCon, unit, id, scope, element);
  }
};

struct NotificationLog {
  // One entry per callback. A render that succeeds adds two, the pre-render flags and then the
  // post-render flags.
  std::vector<AudioUnitRenderActionFlags> flags;
  static OSStatus Callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                           UInt32, UInt32, AudioBufferList*) {
    // The flags arrive by pointer, so the value is copied as it stands at this call. The push may
    // allocate, which is why a test reserves room before it renders.
    static_cast<NotificationLog*>(refCon)->flags.push_back(*flags);
    return noErr;
  }
};

}  // namespace

// ---- properties ----

// Properties the unit does not have, and the scope rules of those it has.
TEST_F(AuBaseProperties, AnswersPropertyInfoLikeTheBase) {
  // Size and writability are compared only where the expected status is noErr, so the 0 and false
  // in the refused rows are not checked. The stream format's 40 bytes are one Float64 and eight
  // UInt32 fields, 8 + 32. The status for a wrong scope depends on the property: bypass on the
  // input scope is an invalid property, while class info there is an invalid scope.
  const struct {
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    OSStatus status;
    UInt32 size;
    bool writable;
  } cases[] = {
      {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, noErr, 4, true},
      {kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, noErr, 4, true},
      {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Input, kAudioUnitErr_InvalidProperty, 0,
       false},
      {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, noErr, sizeof(void*), true},
      {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Input, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_Latency, kAudioUnitScope_Output, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, noErr, 40, true},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, noErr, 40, true},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Part, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global,
       kAudioUnitErr_InvalidProperty, 0, false},
      {kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, kAudioUnitErr_InvalidProperty, 0,
       false},
      {kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, kAudioUnitErr_InvalidProperty, 0, false},
      {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, noErr, 4, true},
      {kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, noErr, 4, false},
      {kAudioUnitProperty_LastRenderedSampleTime, kAudioUnitScope_Global, noErr, 8, false},
      {kAudioUnitProperty_LastRenderedSampleTime, kAudioUnitScope_Input, kAudioUnitErr_InvalidScope,
       0, false},
      {kAudioUnitProperty_ParameterInfo, 6, noErr, sizeof(AudioUnitParameterInfo), false},
      {kAudioUnitProperty_ParameterList, 6, kAudioUnitErr_InvalidScope, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.id << " scope " << c.scope);
    // Both are reset for every row, so an answer left over from the row before cannot satisfy the
    // checks.
    UInt32 size = 0;
    Boolean writable = false;
    EXPECT_EQ(unit.GetPropertyInfo(c.id, c.scope, 0, &size, &writable), c.status);
    if (c.status == noErr) {
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(writable != 0, c.writable);
    }
  }
}

TEST_F(AuBaseProperties, StartsWithBypassOffAndInPlaceOn) {
  // Starting from 7, which is neither of the expected values, shows up a Get that reports success
  // without writing anything.
  UInt32 bypass = 7, inPlace = 7;
  EXPECT_EQ(unit.Get(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, bypass), noErr);
  EXPECT_EQ(unit.Get(kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, 0, inPlace),
            noErr);
  EXPECT_EQ(bypass, 0u);
  EXPECT_EQ(inPlace, 1u);
  // The number 1 would be a valid setting, but it comes as two bytes for a property of four, so
  // the refusal is about the size and not the value.
  const UInt16 shortValue = 1;
  EXPECT_EQ(unit.Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, shortValue),
            kAudioUnitErr_InvalidPropertyValue);
}

TEST_F(AuBaseProperties, StartsWithStereoCanonicalFormatsAt44100) {
  for (AudioUnitScope s : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
    AudioStreamBasicDescription format{};
    ASSERT_EQ(unit.Get(kAudioUnitProperty_StreamFormat, s, 0, format), noErr);
    // The expected format is two channels, not interleaved. The memcmp covers the whole structure,
    // so every field has to match, the reserved one included; its fields leave no padding that
    // could differ by chance.
    const AudioStreamBasicDescription expected = FloatFormat(2, 44100.0, false);
    EXPECT_EQ(std::memcmp(&format, &expected, sizeof format), 0);
    UInt32 count = 0;
    EXPECT_EQ(unit.Get(kAudioUnitProperty_ElementCount, s, 0, count), noErr);
    EXPECT_EQ(count, 1u);
  }
  Float64 rate = 0;
  EXPECT_EQ(unit.Get(kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, rate), noErr);
  EXPECT_EQ(rate, 44100.0);
}

TEST_F(AuBaseProperties, InitializesOnlyWithEqualNonZeroChannelCounts) {
  // Each row sets both sides to the same 48000 Hz, so only the channel counts and the layout can
  // decide the result. One channel in and two out is refused, as is two in and one out, while six
  // on both sides is accepted.
  const struct {
    UInt32 in, out;
    bool interleavedIn, interleavedOut;
    OSStatus status;
  } cases[] = {
      {2, 2, false, false, noErr},
      {1, 1, false, false, noErr},
      {6, 6, false, false, noErr},
      {1, 2, false, false, kAudioUnitErr_FormatNotSupported},
      {2, 1, false, false, kAudioUnitErr_FormatNotSupported},
      {1, 1, true, false, noErr},  // mono is the one layout that may be interleaved
      {1, 1, true, true, noErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " in / " << c.out << " out");
    // Every row needs a unit of its own, because one that a former row initialized would refuse
    // the new formats before Initialize is even reached.
    AuInstance fresh;
    ASSERT_EQ(fresh.SetFormat(kAudioUnitScope_Input, c.in, 48000.0, c.interleavedIn), noErr);
    ASSERT_EQ(fresh.SetFormat(kAudioUnitScope_Output, c.out, 48000.0, c.interleavedOut), noErr);
    EXPECT_EQ(fresh.Initialize(), c.status);
    // Initialized or not shows in whether a different format is still accepted.
    EXPECT_EQ(fresh.SetFormat(kAudioUnitScope_Output, c.out, 96000.0, c.interleavedOut),
              c.status == noErr ? OSStatus{kAudioUnitErr_PropertyNotWritable} : OSStatus{noErr});
  }
}

TEST_F(AuBaseProperties, RefusesFormatChangesWhileInitialized) {
  ASSERT_EQ(unit.Initialize(), noErr);
  EXPECT_EQ(unit.SetFormat(kAudioUnitScope_Input, 2, 48000.0), kAudioUnitErr_PropertyNotWritable);
  const Float64 rate = 96000.0;
  EXPECT_EQ(unit.Set(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, rate),
            kAudioUnitErr_PropertyNotWritable);
  // The unit was never given a format here, so 44100 Hz stereo is still its default. Setting an
  // equal format succeeds even while initialized, whereas the frame limit below is refused
  // whatever its value.
  EXPECT_EQ(unit.SetFormat(kAudioUnitScope_Input, 2, 44100.0), noErr);  // the same one
  EXPECT_EQ(unit.SetMaxFrames(4096), kAudioUnitErr_Initialized);
  EXPECT_EQ(unit.SetMaxFrames(1156), kAudioUnitErr_Initialized);  // even the same one
  // Uninitializing lifts both locks: the same format and frame limit that were refused above are
  // now accepted.
  ASSERT_EQ(unit.Uninitialize(), noErr);
  EXPECT_EQ(unit.SetFormat(kAudioUnitScope_Input, 2, 48000.0), noErr);
  EXPECT_EQ(unit.SetMaxFrames(4096), noErr);
}

TEST_F(AuBaseProperties, RefusesFormatsItCannotProcess) {
  // The rate differs from the unit's default 44100 on purpose. If a refused format were stored
  // after all, the read at the end would return 48000.
  AudioStreamBasicDescription valid = FloatFormat(2, 48000.0, false);
  // Applies a single change to a copy of the valid format, so each case is refused for that one
  // reason and the cases do not build on each other.
  auto broken = [&](auto change) {
    AudioStreamBasicDescription f = valid;
    change(f);
    return f;
  };
  const AudioStreamBasicDescription cases[] = {
      broken([](auto& f) { f.mFormatID = 0x61616320; }),
      broken([](auto& f) {
        f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                         kAudioFormatFlagIsNonInterleaved;
      }),
      broken([](auto& f) {
        // The byte counts follow the new width, 64 bits being 8 bytes, so the format stays
        // consistent in itself and the refusal is for the sample size.
        f.mBitsPerChannel = 64;
        f.mBytesPerFrame = f.mBytesPerPacket = 8;
      }),
      broken([](auto& f) { f.mFormatFlags |= kAudioFormatFlagIsBigEndian; }),
      broken([](auto& f) {
        // Two frames of 4 bytes make a packet of 8, so only the number of frames per packet is out
        // of line.
        f.mFramesPerPacket = 2;
        f.mBytesPerPacket = 8;
      }),
      broken([](auto& f) {
        f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
      }),  // interleaved, 4 bytes for 2 channels
      broken([](auto& f) {
        // Here the sizes are right for interleaved stereo, 2 channels of 4 bytes making 8. It is
        // still refused, because only mono may be interleaved.
        f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
        f.mBytesPerFrame = f.mBytesPerPacket = 8;
      }),
  };
  for (const auto& f : cases)
    EXPECT_EQ(unit.Set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, f),
              kAudioUnitErr_FormatNotSupported);
  // The format itself is fine this time; the input scope has one element, number 0, so element 1
  // does not exist.
  EXPECT_EQ(unit.Set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, valid),
            kAudioUnitErr_InvalidElement);
  AudioStreamBasicDescription format{};
  ASSERT_EQ(unit.Get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, format), noErr);
  EXPECT_EQ(format.mSampleRate, 44100.0);
}

TEST_F(AuBaseProperties, TellsListenersAboutChangedProperties) {
  ListenerLog log;
  // Both listeners share one log, which makes the order of calls across the two properties
  // visible.
  const auto add = [&](AudioUnitPropertyID id) {
    return unit.AddPropertyListener(id, &ListenerLog::Callback, &log);
  };
  ASSERT_EQ(add(kAudioUnitProperty_StreamFormat), noErr);
  ASSERT_EQ(add(kAudioUnitProperty_BypassEffect), noErr);
  ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Input, 2, 48000.0), noErr);
  const UInt32 on = 1;
  ASSERT_EQ(unit.Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, on), noErr);
  // Comparing the whole vector proves that each Set led to exactly one call, in the order of the
  // changes and with the scope that was set. The input format, for instance, is not also reported
  // for the output.
  const std::vector<std::pair<AudioUnitPropertyID, AudioUnitScope>> expected = {
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input},
      {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global}};
  EXPECT_EQ(log.calls, expected);

  ASSERT_EQ(
      unit.RemovePropertyListener(kAudioUnitProperty_BypassEffect, &ListenerLog::Callback, &log),
      noErr);
  // The bypass listener is gone, so switching back must leave the log at the two entries it had.
  const UInt32 off = 0;
  ASSERT_EQ(unit.Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, off), noErr);
  EXPECT_EQ(log.calls.size(), 2u);
}

// Removing by proc alone drops every listener of that proc, whatever its user data;
// with user data only that one. The Component Manager entry does not serve the
// first on 64-bit, so it removes nothing there.
TEST(AuBaseListeners, RemoveByProcDropsEveryUserDataAndWithUserDataOne) {
  for (Door door : {Door::Factory, Door::Entry}) {
    SCOPED_TRACE(DoorName(door));
    AuInstance unit(door);
    ASSERT_EQ(unit.openStatus(), noErr);
    // Two logs share a proc and the third has its own. That separates removal by proc and user
    // data, which concerns one of them, from removal by proc alone, which concerns two.
    ListenerLog a, b, other;
    const auto add = [&](AudioUnitPropertyListenerProc proc, ListenerLog& log) {
      ASSERT_EQ(unit.AddPropertyListener(kAudioUnitProperty_BypassEffect, proc, &log), noErr);
    };
    add(&ListenerLog::Callback, a);
    add(&ListenerLog::Callback, b);
    add(&ListenerLog::OtherCallback, other);
    UInt32 bypass = 0;
    const auto toggle = [&] {
      // Flipping the bit makes every Set a real change of value, so the counts do not depend on
      // what setting an equal value would do.
      bypass ^= 1;
      ASSERT_EQ(unit.Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, bypass),
                noErr);
    };
    // The counts come in the order a, b, other, and they accumulate over both toggles.
    const auto counts = [&] {
      return std::vector<std::size_t>{a.calls.size(), b.calls.size(), other.calls.size()};
    };

    ASSERT_EQ(
        unit.RemovePropertyListener(kAudioUnitProperty_BypassEffect, &ListenerLog::Callback, &a),
        noErr);
    toggle();
    EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 1, 1}));

    // Registers a again, so that two listeners of the same proc are present when the removal by
    // proc alone is tried.
    add(&ListenerLog::Callback, a);
    const OSStatus byProc =
        unit.RemovePropertyListenerOfProc(kAudioUnitProperty_BypassEffect, &ListenerLog::Callback);
    toggle();
    // Before this toggle the counts were 0, 1, 1. Through the factory a and b are both dropped and
    // only other moves, giving 0, 1, 2. Through the entry the request is refused, all three are
    // still registered, and the result is 1, 2, 2.
    if (door == Door::Factory) {
      EXPECT_EQ(byProc, noErr);
      EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 1, 2}));
    } else {
      EXPECT_EQ(byProc, badComponentSelector);
      EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 2, 2}));
    }
  }
}

// ---- rendering ----

TEST_F(AuBaseRender, RefusesEventsForParametersItDoesNotHave) {
  AudioUnitParameterEvent event{};
  event.scope = kAudioUnitScope_Global;
  event.parameter = 10;
  event.eventType = kParameterEvent_Immediate;
  EXPECT_EQ(unit.ScheduleParameters(&event, 1), kAudioUnitErr_InvalidParameter);
  // Each step puts the former field back to a valid value before it spoils the next, so every
  // status has one cause. The last event type, 3, is neither immediate (1) nor ramped (2).
  event.parameter = 0;
  event.scope = 8;
  EXPECT_EQ(unit.ScheduleParameters(&event, 1), kAudioUnitErr_InvalidScope);
  event.scope = kAudioUnitScope_Global;
  event.eventType = 3;
  EXPECT_EQ(unit.ScheduleParameters(&event, 1), kAudio_ParamError);
}

TEST_F(AuBaseRender, BypassPassesTheInputThrough) {
  // Bypass has to hold both when the unit works in the input's buffers and when it has to move the
  // samples to separate ones.
  for (UInt32 inPlace : {0u, 1u}) {
    SCOPED_TRACE(inPlace);
    AuInstance u;
    SignalSource s;
    ASSERT_EQ(u.Set(kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, 0, inPlace),
              noErr);
    Start(u, s, 2, 44100.0, kRenderSeed);
    s.channels = Signal(2, 1000);
    const UInt32 on = 1;
    ASSERT_EQ(u.Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, on), noErr);
    AudioUnitParameterEvent event{};
    event.scope = kAudioUnitScope_Global;
    event.parameter = 7;
    event.eventType = kParameterEvent_Immediate;
    // The event takes effect 10 frames into a slice. With 1000 frames rendered 250 at a time, that
    // lies inside the first of four slices.
    event.eventValues.immediate = {10, 0.125f};
    ASSERT_EQ(u.ScheduleParameters(&event, 1), noErr);
    const auto out = RenderThrough(u, 2, 1000, 250);
    EXPECT_SAME_SAMPLES(out[0], s.channels[0]);
    EXPECT_SAME_SAMPLES(out[1], s.channels[1]);
    EXPECT_EQ(u.Parameter(7), 0.125f);  // scheduled changes still land
  }
}

// With no tail, a silent input makes a silent output flag at once; only when the
// output has buffers of its own does the base also zero it.
// The effect's tail is endless, so the base's countdown never lets a silent input
// flag the output silent or zero it: the noise floor reaches the host, as in
// every format.
TEST_F(AuBaseRender, NeverFlagsTheOutputSilentWithTheEndlessTail) {
  // No combination may flag or zero the output, so both expectations are false in all four rows.
  // The rows with silent input are the ones where the base could be tempted; the other two are the
  // control.
  const struct {
    bool inPlace, silentInput, flagged, zeroed;
  } cases[] = {
      {true, true, false, false},
      {false, true, false, false},
      {true, false, false, false},
      {false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "in place " << c.inPlace << ", silent " << c.silentInput);
    AuInstance u;
    SignalSource s;
    // The property takes four bytes, so the bool is widened before it is handed to Set.
    const UInt32 inPlace = c.inPlace;
    ASSERT_EQ(u.Set(kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, 0, inPlace),
              noErr);
    Start(u, s, 2, 44100.0, kRenderSeed);
    s.channels = {std::vector<float>(256, 0.0f), std::vector<float>(256, 0.0f)};
    s.flagSilence = c.silentInput;
    HostBuffers buffers(2, 256, false);
    buffers.Prepare(256);
    const AudioTimeStamp stamp = u.NextTimeStamp(256);
    // Starts at zero, so a silence bit found afterwards can only have been set during the render.
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(u.Render(&flags, &stamp, 0, 256, buffers.list()), noErr);
    EXPECT_EQ((flags & kAudioUnitRenderAction_OutputIsSilence) != 0, c.flagged);
    bool allZero = true;
    for (UInt32 i = 0; i < 256; ++i) allZero = allZero && buffers.Sample(0, i) == 0.0f;
    // Exact zeros in give small nonzero samples out (guard and dither) unless zeroed.
    EXPECT_EQ(allZero, c.zeroed);
  }
}

TEST_F(AuBaseRender, RefusesRendersItCannotServe) {
  // Room for 2048 frames lets the request for 1157 fit the host's buffers, so that refusal comes
  // from the unit's own frame limit.
  HostBuffers buffers(2, 2048, false);
  buffers.Prepare(512);
  AudioUnitRenderActionFlags flags = 0;
  // One stamp serves every attempt below. The last render must still pull input with it, so a
  // refused render may not count as having rendered that time.
  AudioTimeStamp stamp = unit.NextTimeStamp(512);
  EXPECT_EQ(unit.Render(&flags, &stamp, 0, 512, buffers.list()), kAudioUnitErr_Uninitialized);

  ASSERT_EQ(unit.Initialize(), noErr);  // no input yet
  EXPECT_EQ(unit.Render(&flags, &stamp, 0, 512, buffers.list()), kAudioUnitErr_NoConnection);
  ASSERT_EQ(unit.SetInputCallback(&SignalSource::Callback, &source), noErr);
  source.channels = Signal(2, 4096);

  buffers.Prepare(1157);  // above the default 1156
  EXPECT_EQ(unit.Render(&flags, &stamp, 0, 1157, buffers.list()),
            kAudioUnitErr_TooManyFramesToProcess);
  buffers.Prepare(512);
  EXPECT_EQ(unit.Render(&flags, &stamp, 1, 512, buffers.list()), kAudioUnitErr_InvalidElement);
  // 512 frames of 4-byte floats need 2048 bytes, so 100 is too small for the slice. Prepare mends
  // the list after each deliberate damage, which keeps one fault from hiding the next.
  buffers.list()->mBuffers[1].mDataByteSize = 100;
  EXPECT_EQ(unit.Render(&flags, &stamp, 0, 512, buffers.list()), kAudio_ParamError);
  buffers.Prepare(512);
  // A stereo output that is not interleaved needs one buffer per channel, so a list with a single
  // buffer does not fit.
  buffers.list()->mNumberBuffers = 1;
  EXPECT_EQ(unit.Render(&flags, &stamp, 0, 512, buffers.list()), kAudio_ParamError);
  buffers.Prepare(512);
  EXPECT_EQ(unit.Render(&flags, nullptr, 0, 512, buffers.list()), kAudio_ParamError);
  EXPECT_EQ(unit.Render(&flags, &stamp, 0, 512, buffers.list()), noErr);
  EXPECT_EQ(source.pulls, 1);  // the failed renders never asked for input
}

TEST_F(AuBaseRender, HandsItsOwnBuffersToACallerWithoutAny) {
  Start(2, 44100.0);
  source.channels = Signal(2, 512);
  HostBuffers buffers(2, 512, false);
  // The list has its buffers but their data pointers are null, which asks the unit to fill in
  // pointers to memory of its own.
  buffers.PrepareNull(512);
  const AudioTimeStamp stamp = unit.NextTimeStamp(512);
  AudioUnitRenderActionFlags flags = 0;
  ASSERT_EQ(unit.Render(&flags, &stamp, 0, 512, buffers.list()), noErr);
  // The output contains noise, so an exact comparison works only because the reference runs from
  // the same seed, at the same rate and with the same slice of 512 frames.
  const auto expected = ReferenceKernels(2, kRenderSeed, 44100.0).Run(source.channels, 512);
  for (UInt32 c = 0; c < 2; ++c) {
    // A fatal check, since the loop below reads samples and must not do so through a null pointer.
    ASSERT_NE(buffers.list()->mBuffers[c].mData, nullptr);
    for (UInt32 i = 0; i < 512; ++i) ASSERT_EQ(buffers.Sample(c, i), expected[c][i]);
  }
}

TEST_F(AuBaseRender, RendersTheSameTimeStampOnlyOnce) {
  Start(1, 44100.0);
  source.channels = Signal(1, 1024);
  HostBuffers first(1, 256, false), second(1, 256, false);
  first.Prepare(256);
  second.Prepare(256);
  const AudioTimeStamp stamp = unit.NextTimeStamp(256);
  AudioUnitRenderActionFlags flags = 0;
  ASSERT_EQ(unit.Render(&flags, &stamp, 0, 256, first.list()), noErr);
  // The second call has the same stamp but other buffers. It must deliver the samples already
  // rendered: one pull in total, and equal contents in both buffers.
  ASSERT_EQ(unit.Render(&flags, &stamp, 0, 256, second.list()), noErr);
  EXPECT_EQ(source.pulls, 1);
  EXPECT_EQ(first.memory(), second.memory());
}

// The time stamp of the last render, for hosts: -1 before any render and after a
// reset, and not the host's to set.
TEST_F(AuBaseRender, AnswersTheLastRenderedSampleTime) {
  const auto last = [&] {
    // The odd starting value cannot be mistaken for an answer, so -1 has to come from the unit.
    Float64 time = 12345;
    EXPECT_EQ(unit.Get(kAudioUnitProperty_LastRenderedSampleTime, kAudioUnitScope_Global, 0, time),
              noErr);
    return time;
  };
  EXPECT_EQ(last(), -1.0);
  Start(2, 44100.0);
  source.channels = Signal(2, 1024);
  HostBuffers out(2, 256, false);
  for (int i = 0; i < 2; ++i) {
    out.Prepare(256);
    const AudioTimeStamp stamp = unit.NextTimeStamp(256);
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(unit.Render(&flags, &stamp, 0, 256, out.list()), noErr);
    EXPECT_EQ(last(), stamp.mSampleTime);
  }
  // Time stamps advance by the frames rendered: the first slice starts at 0 and the second at 256.
  // The property holds the start of the last slice, not its end at 512.
  EXPECT_EQ(last(), 256.0);
  ASSERT_EQ(unit.Reset(), noErr);
  EXPECT_EQ(last(), -1.0);
  const Float64 time = 99;
  EXPECT_EQ(unit.Set(kAudioUnitProperty_LastRenderedSampleTime, kAudioUnitScope_Global, 0, time),
            kAudioUnitErr_PropertyNotWritable);
}

// A unit can take its input from another unit's output.
// The upstream unit is reached the way it was opened, whichever way the puller was.
TEST_F(AuBaseRender, PullsItsInputFromAConnectedUnit) {
  for (Door upstreamDoor : {Door::Factory, Door::Entry})
    for (Door door : {Door::Factory, Door::Entry}) {
      SCOPED_TRACE(std::string(DoorName(upstreamDoor)) + " into " + DoorName(door));
      // The puller is declared last and so destroyed first, while the upstream unit it is
      // connected to is still open.
      AuInstance upstream(upstreamDoor), puller(door);
      SignalSource upstreamSource;
      Start(upstream, upstreamSource, 2, 48000.0, 11);
      upstreamSource.channels = Signal(2, 1024);
      ASSERT_EQ(puller.SetFormats(2, 48000.0), noErr);
      // The fields are the source unit, its output number and the puller's input number. No input
      // callback is set on the puller, so its samples can only come through the connection.
      const AudioUnitConnection connection{upstream.unit(), 0, 0};
      ASSERT_EQ(puller.Set(kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, connection),
                noErr);
      // The seed is process-wide state, so the upstream unit must have been started with its own
      // seed, 11, before this one is set. Different seeds let the reference tell the two stages'
      // noise apart.
      std::srand(12);
      ASSERT_EQ(puller.Initialize(), noErr);
      const auto out = RenderThrough(puller, 2, 1024, 512);

      // The reference runs the two stages one after the other, the first one's output being the
      // second one's input, in the same slices of 512 as the real chain.
      const auto middle = ReferenceKernels(2, 11, 48000.0).Run(upstreamSource.channels, 512);
      const auto expected = ReferenceKernels(2, 12, 48000.0).Run(middle, 512);
      EXPECT_SAME_SAMPLES(out[0], expected[0]);
      EXPECT_SAME_SAMPLES(out[1], expected[1]);
    }
}

TEST_F(AuBaseRender, NotifiesBeforeAndAfterEachRender) {
  Start(2, 44100.0);
  source.channels = Signal(2, 1024);
  NotificationLog log;
  log.flags.reserve(16);  // the notification runs on the audio thread
  ASSERT_EQ(unit.AddRenderNotify(&NotificationLog::Callback, &log), noErr);
  RenderThrough(unit, 2, 1024, 512);
  // 1024 frames in slices of 512 are two renders, each with one call before and one after, which
  // makes four.
  ASSERT_EQ(log.flags.size(), 4u);
  EXPECT_TRUE(log.flags[0] & kAudioUnitRenderAction_PreRender);
  EXPECT_TRUE(log.flags[1] & kAudioUnitRenderAction_PostRender);
  EXPECT_FALSE(log.flags[1] & kAudioUnitRenderAction_PostRenderError);
  ASSERT_EQ(unit.RemoveRenderNotify(&NotificationLog::Callback, &log), noErr);
  // One more slice is rendered after the removal, so the count would grow to six if the proc were
  // still registered.
  RenderThrough(unit, 2, 512, 512);
  EXPECT_EQ(log.flags.size(), 4u);
}

// ---- dispatch ----

// The loader's sequence: factory, Open, a method per call, Close. The unit lives
// behind the interface; nothing goes into the instance's storage.
TEST(AuBaseDispatch, OpensLooksUpEveryCallAndCloses) {
  AuInstance unit(Door::Factory);
  ASSERT_EQ(unit.openStatus(), noErr);
  // With the factory door the instance points at the interface the factory returned, which is
  // where the lookups below go.
  AudioComponentPlugInInterface* plugIn = unit.unit()->plugIn;
  ASSERT_NE(plugIn, nullptr);
  EXPECT_EQ(plugIn->reserved, nullptr);
  EXPECT_EQ(unit.unit()->storage, nullptr);
  for (SInt16 s :
       {kAudioUnitInitializeSelect, kAudioUnitUninitializeSelect, kAudioUnitGetPropertyInfoSelect,
        kAudioUnitGetPropertySelect, kAudioUnitSetPropertySelect, kAudioUnitGetParameterSelect,
        kAudioUnitSetParameterSelect, kAudioUnitResetSelect, kAudioUnitAddPropertyListenerSelect,
        kAudioUnitRemovePropertyListenerSelect, kAudioUnitRemovePropertyListenerWithUserDataSelect,
        kAudioUnitRenderSelect, kAudioUnitAddRenderNotifySelect, kAudioUnitRemoveRenderNotifySelect,
        kAudioUnitScheduleParametersSelect})
    EXPECT_NE(unit.Lookup(s), nullptr) << s;
  // What the entry does not serve, nor the Component Manager's own requests.
  for (SInt16 s :
       {SInt16{kComponentOpenSelect}, SInt16{kComponentCloseSelect}, SInt16{kComponentCanDoSelect},
        SInt16{kComponentVersionSelect}, SInt16{0}, SInt16{8}, SInt16{12},
        SInt16{kAudioUnitComplexRenderSelect}, SInt16{kAudioUnitProcessSelect},
        SInt16{kAudioUnitProcessMultipleSelect}, SInt16{0x7FFF}})
    EXPECT_EQ(unit.Lookup(s), nullptr) << s;
  EXPECT_EQ(unit.Initialize(), noErr);
  EXPECT_EQ(unit.Close(), noErr);
}

TEST(AuBaseDispatch, AnswersCanDoForTheSelectorsItHandles) {
  AuInstance unit(Door::Entry);
  // Unlike the lookup of the factory door, the entry answers the four component requests as well.
  // Removing a listener by proc alone is not in the list: through this door it gets
  // badComponentSelector, and only the variant with user data is served.
  const SInt16 handled[] = {kComponentOpenSelect,
                            kComponentCloseSelect,
                            kComponentCanDoSelect,
                            kComponentVersionSelect,
                            kAudioUnitInitializeSelect,
                            kAudioUnitUninitializeSelect,
                            kAudioUnitGetPropertyInfoSelect,
                            kAudioUnitGetPropertySelect,
                            kAudioUnitSetPropertySelect,
                            kAudioUnitGetParameterSelect,
                            kAudioUnitSetParameterSelect,
                            kAudioUnitResetSelect,
                            kAudioUnitAddPropertyListenerSelect,
                            kAudioUnitRemovePropertyListenerWithUserDataSelect,
                            kAudioUnitRenderSelect,
                            kAudioUnitAddRenderNotifySelect,
                            kAudioUnitRemoveRenderNotifySelect,
                            kAudioUnitScheduleParametersSelect};
  for (SInt16 s : handled) EXPECT_EQ(unit.CanDo(s), 1) << s;
  for (SInt16 s :
       {SInt16{kComponentRegisterSelect}, SInt16{kComponentTargetSelect},
        SInt16{kAudioUnitComplexRenderSelect}, SInt16{kAudioUnitProcessSelect}, SInt16{8}})
    EXPECT_EQ(unit.CanDo(s), 0) << s;
}

TEST(AuBaseDispatch, RefusesUnhandledSelectorsAndRequestsWithoutAnInstance) {
  AuInstance unit(Door::Entry);
  // The arguments are all zero, as the selector alone has to decide: an unserved one is turned
  // away with badComponentSelector, not with a parameter error.
  for (SInt16 s : {SInt16{kAudioUnitComplexRenderSelect}, SInt16{kAudioUnitProcessSelect},
                   SInt16{kAudioUnitProcessMultipleSelect}, SInt16{8}, SInt16{12},
                   SInt16{kComponentRegisterSelect}, SInt16{kComponentTargetSelect}})
    EXPECT_EQ(unit.Call(s, {0, 0, 0, 0, 0}), badComponentSelector) << s;

  // A record whose storage was never set: every request but open gets paramErr.
  ComponentInstanceRecord empty{};
  // The component is borrowed from a properly opened unit, so the entry point is real and only the
  // storage is absent.
  empty.component = unit.unit()->component;
  // Zeroed longs give aligned room for the request's header and the parameters behind it. The
  // first parameter carries the instance.
  std::vector<long> request(8, 0);
  auto* params = reinterpret_cast<ComponentParameters*>(request.data());
  params->params[0] = reinterpret_cast<long>(&empty);
  for (SInt16 s : {SInt16{kAudioUnitInitializeSelect}, SInt16{kAudioUnitRenderSelect},
                   SInt16{kComponentCloseSelect}, SInt16{kComponentVersionSelect}}) {
    params->what = s;
    EXPECT_EQ(CallEntry(empty.component.entry, params, nullptr), kAudio_ParamError) << s;
  }
}

TEST(AuBaseDispatch, ReturnsAStatusThrownInsideARequestThroughEitherDoor) {
  for (Door door : {Door::Entry, Door::Factory}) {
    SCOPED_TRACE(DoorName(door));
    AuInstance unit(door);
    // Scopes 9 and 7 are ones the base does not have, so both the reading and the writing path
    // have to turn a throw into a status. The last call uses a valid scope with element 1, where
    // the global scope has only element 0.
    Float32 value = 0;
    // The base throws for a scope it does not have; the door hands the status back.
    EXPECT_EQ(unit.GetParameter(0, 9, 0, &value), kAudioUnitErr_InvalidScope);
    EXPECT_EQ(unit.SetParameter(0, 7, 0, 0.25f), kAudioUnitErr_InvalidScope);
    EXPECT_EQ(unit.GetParameter(0, kAudioUnitScope_Global, 1, &value),
              kAudioUnitErr_InvalidElement);
  }
}
