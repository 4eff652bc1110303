// What the unit tells a host about itself: parameters, properties, formats and
// the initialize rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AuHost.h"
#include "engine/Engine.h"

namespace {

constexpr UInt32 kReadWrite = 0xC0000000u;
constexpr UInt32 kReadWriteNamed = 0xC8000000u;

class AuProperties : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(unit.openStatus(), noErr); }

  // Parameter information through the property, into a record full of a marker
  // byte, so that whatever the unit leaves alone shows.
  OSStatus parameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                         AudioUnitParameterInfo& info) {
    std::memset(&info, 0xA5, sizeof info);
    UInt32 size = sizeof info;
    return unit.GetProperty(kAudioUnitProperty_ParameterInfo, scope, id, &info, &size);
  }

  AuInstance unit;
};

bool untouchedExceptFlags(const AudioUnitParameterInfo& info) {
  AudioUnitParameterInfo marker;
  std::memset(&marker, 0xA5, sizeof marker);
  marker.flags = info.flags;
  return std::memcmp(&marker, &info, sizeof info) == 0;
}

}  // namespace

TEST_F(AuProperties, DescribesTheTenParameters) {
  for (AudioUnitParameterID id = 0; id < 10; ++id) {
    SCOPED_TRACE(id);
    AudioUnitParameterInfo info;
    ASSERT_EQ(parameterInfo(kAudioUnitScope_Global, id, info), noErr);
    EXPECT_STREQ(info.name, mb2::kParameters[id].name);
    char cfName[64] = {};
    ASSERT_TRUE(CFStringGetCString(info.cfNameString, cfName, sizeof cfName, kCFStringEncodingUTF8));
    EXPECT_STREQ(cfName, mb2::kParameters[id].name);
    EXPECT_EQ(info.unit, kAudioUnitParameterUnit_Generic);
    EXPECT_EQ(info.minValue, 0.0f);
    EXPECT_EQ(info.maxValue, 1.0f);
    EXPECT_EQ(info.defaultValue, 0.5f);
    EXPECT_EQ(info.flags, kReadWriteNamed);
    EXPECT_EQ(unit.Parameter(id), 0.5f);
  }
  AudioUnitParameterInfo info;
  ASSERT_EQ(parameterInfo(kAudioUnitScope_Global, 5, info), noErr);
  EXPECT_STREQ(info.name, "Crtical");
  // Not written: the unit name and the clump.
  AudioUnitParameterInfo marker;
  std::memset(&marker, 0xA5, sizeof marker);
  EXPECT_EQ(info.unitName, marker.unitName);
  EXPECT_EQ(info.clumpID, marker.clumpID);
}

TEST_F(AuProperties, RefusesParameterInfoOutsideTheTenGlobals) {
  const struct {
    AudioUnitScope scope;
    AudioUnitParameterID id;
  } cases[] = {{kAudioUnitScope_Input, 0}, {kAudioUnitScope_Output, 3}, {kAudioUnitScope_Global, 10},
               {kAudioUnitScope_Global, 0xFFFFFFFFu}, {kAudioUnitScope_Part, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scope " << c.scope << " id " << c.id);
    AudioUnitParameterInfo info;
    EXPECT_EQ(parameterInfo(c.scope, c.id, info), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(info.flags, kReadWrite);
    EXPECT_TRUE(untouchedExceptFlags(info));
  }
}

TEST_F(AuProperties, HasNoValueStrings) {
  for (AudioUnitParameterID id : {0u, 9u, 10u}) {
    UInt32 size = 0;
    EXPECT_EQ(unit.GetPropertyInfo(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global,
                                   id, &size, nullptr),
              kAudioUnitErr_InvalidProperty);
    CFArrayRef strings = nullptr;
    EXPECT_EQ(unit.Get(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id, strings),
              kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(strings, nullptr);
  }
}

TEST_F(AuProperties, ListsTheParametersOfEachScope) {
  UInt32 size = 0;
  ASSERT_EQ(unit.GetPropertyInfo(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size,
                                 nullptr),
            noErr);
  ASSERT_EQ(size, 40u);
  AudioUnitParameterID ids[10] = {};
  ASSERT_EQ(unit.GetProperty(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, &size),
            noErr);
  for (UInt32 i = 0; i < 10; ++i) EXPECT_EQ(ids[i], i);
  for (AudioUnitScope s : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
    ASSERT_EQ(unit.GetPropertyInfo(kAudioUnitProperty_ParameterList, s, 0, &size, nullptr), noErr);
    EXPECT_EQ(size, 0u);
  }
}

TEST_F(AuProperties, ReportsZeroLatencyAndTailAndItsVersion) {
  for (Float64 rate : {44100.0, 96000.0}) {
    ASSERT_EQ(unit.SetFormats(2, rate), noErr);
    Float64 latency = -1, tail = -1;
    EXPECT_EQ(unit.Get(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, latency), noErr);
    EXPECT_EQ(unit.Get(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, tail), noErr);
    EXPECT_EQ(latency, 0.0);
    EXPECT_EQ(tail, 0.0);
  }
  UInt32 size = 0;
  Boolean writable = true;
  EXPECT_EQ(unit.GetPropertyInfo(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &size,
                                 &writable),
            noErr);
  EXPECT_EQ(size, sizeof(Float64));
  EXPECT_FALSE(writable);
  EXPECT_EQ(unit.Version(), 0x00010000);
}

// Properties the unit does not have, and the scope rules of those it has.
TEST_F(AuProperties, AnswersPropertyInfoLikeTheBase) {
  const struct {
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    OSStatus status;
    UInt32 size;
    bool writable;
  } cases[] = {
      {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, noErr, 4, true},
      {kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, noErr, 4, true},
      {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Input, kAudioUnitErr_InvalidProperty, 0, false},
      {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, noErr, sizeof(void*), true},
      {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Input, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_Latency, kAudioUnitScope_Output, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, noErr, 40, true},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, kAudioUnitErr_InvalidProperty, 0, false},
      {kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, kAudioUnitErr_InvalidProperty, 0, false},
      {kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, kAudioUnitErr_InvalidProperty, 0, false},
      {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, noErr, 4, true},
      {kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, noErr, 4, false},
      {kAudioUnitProperty_ParameterInfo, 6, kAudioUnitErr_InvalidScope, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.id << " scope " << c.scope);
    UInt32 size = 0;
    Boolean writable = false;
    EXPECT_EQ(unit.GetPropertyInfo(c.id, c.scope, 0, &size, &writable), c.status);
    if (c.status == noErr) {
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(writable != 0, c.writable);
    }
  }
}

TEST_F(AuProperties, StartsWithBypassOffAndInPlaceOn) {
  UInt32 bypass = 7, inPlace = 7;
  EXPECT_EQ(unit.Get(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, bypass), noErr);
  EXPECT_EQ(unit.Get(kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, 0, inPlace), noErr);
  EXPECT_EQ(bypass, 0u);
  EXPECT_EQ(inPlace, 1u);
  const UInt16 shortValue = 1;
  EXPECT_EQ(unit.Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, shortValue),
            kAudioUnitErr_InvalidPropertyValue);
}

TEST_F(AuProperties, KeepsParameterValuesUnclampedAndRefusesUnknownIDs) {
  for (Float32 v : {1.5f, -0.25f, 0.0f, 1.0f, 1e-40f}) {
    ASSERT_EQ(unit.SetGlobal(3, v), noErr);
    EXPECT_EQ(unit.Parameter(3), v);
  }
  Float32 value = 0;
  EXPECT_EQ(unit.GetParameter(10, kAudioUnitScope_Global, 0, &value), kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(unit.SetGlobal(10, 0.1f), kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(unit.GetParameter(0, kAudioUnitScope_Input, 0, &value), kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(unit.Call(kAudioUnitGetParameterSelect, {0, 0, 0, 0}), kAudio_ParamError);
}

TEST_F(AuProperties, StartsWithStereoCanonicalFormatsAt44100) {
  for (AudioUnitScope s : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
    AudioStreamBasicDescription format{};
    ASSERT_EQ(unit.Get(kAudioUnitProperty_StreamFormat, s, 0, format), noErr);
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

TEST_F(AuProperties, InitializesOnlyWithEqualNonZeroChannelCounts) {
  const struct {
    UInt32 in, out;
    bool interleavedIn, interleavedOut;
    OSStatus status;
  } cases[] = {
      {2, 2, false, false, noErr},
      {1, 1, false, false, noErr},
      {6, 6, false, false, noErr},
      {2, 2, true, true, noErr},
      {1, 2, false, false, kAudioUnitErr_FormatNotSupported},
      {2, 1, false, false, kAudioUnitErr_FormatNotSupported},
      // one stride serves both sides, so both must be laid out alike
      {2, 2, true, false, kAudioUnitErr_FormatNotSupported},
      {1, 1, true, false, noErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " in / " << c.out << " out");
    AuInstance fresh;
    ASSERT_EQ(fresh.SetFormat(kAudioUnitScope_Input, c.in, 48000.0, c.interleavedIn), noErr);
    ASSERT_EQ(fresh.SetFormat(kAudioUnitScope_Output, c.out, 48000.0, c.interleavedOut), noErr);
    EXPECT_EQ(fresh.Initialize(), c.status);
    // Initialized or not shows in whether a different format is still accepted.
    EXPECT_EQ(fresh.SetFormat(kAudioUnitScope_Output, c.out, 96000.0, c.interleavedOut),
              c.status == noErr ? OSStatus{kAudioUnitErr_PropertyNotWritable} : OSStatus{noErr});
  }
}

TEST_F(AuProperties, RefusesFormatChangesWhileInitialized) {
  ASSERT_EQ(unit.Initialize(), noErr);
  EXPECT_EQ(unit.SetFormat(kAudioUnitScope_Input, 2, 48000.0), kAudioUnitErr_PropertyNotWritable);
  const Float64 rate = 96000.0;
  EXPECT_EQ(unit.Set(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, rate),
            kAudioUnitErr_PropertyNotWritable);
  EXPECT_EQ(unit.SetFormat(kAudioUnitScope_Input, 2, 44100.0), noErr);  // the same one
  EXPECT_EQ(unit.SetMaxFrames(4096), kAudioUnitErr_Initialized);
  ASSERT_EQ(unit.Uninitialize(), noErr);
  EXPECT_EQ(unit.SetFormat(kAudioUnitScope_Input, 2, 48000.0), noErr);
  EXPECT_EQ(unit.SetMaxFrames(4096), noErr);
}

TEST_F(AuProperties, RefusesFormatsItCannotProcess) {
  AudioStreamBasicDescription valid = FloatFormat(2, 48000.0, false);
  auto broken = [&](auto change) {
    AudioStreamBasicDescription f = valid;
    change(f);
    return f;
  };
  const AudioStreamBasicDescription cases[] = {
      broken([](auto& f) { f.mFormatID = 0x61616320; }),
      broken([](auto& f) { f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved; }),
      broken([](auto& f) { f.mBitsPerChannel = 64; f.mBytesPerFrame = f.mBytesPerPacket = 8; }),
      broken([](auto& f) { f.mSampleRate = 0.0; }),
      broken([](auto& f) { f.mSampleRate = NAN; }),
      broken([](auto& f) { f.mSampleRate = -44100.0; }),
      broken([](auto& f) { f.mChannelsPerFrame = 0; }),
      broken([](auto& f) { f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked; }),  // interleaved, 4 bytes for 2 channels
  };
  for (const auto& f : cases) EXPECT_EQ(unit.Set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, f),
                                        kAudioUnitErr_FormatNotSupported);
  EXPECT_EQ(unit.Set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, valid),
            kAudioUnitErr_InvalidElement);
  AudioStreamBasicDescription format{};
  ASSERT_EQ(unit.Get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, format), noErr);
  EXPECT_EQ(format.mSampleRate, 44100.0);
}

namespace {
struct ListenerLog {
  std::vector<std::pair<AudioUnitPropertyID, AudioUnitScope>> calls;
  static void Callback(void* refCon, AudioUnit, AudioUnitPropertyID id, AudioUnitScope scope,
                       AudioUnitElement) {
    static_cast<ListenerLog*>(refCon)->calls.emplace_back(id, scope);
  }
};
}  // namespace

TEST_F(AuProperties, TellsListenersAboutChangedProperties) {
  ListenerLog log;
  const auto add = [&](AudioUnitPropertyID id) {
    return unit.Call(kAudioUnitAddPropertyListenerSelect,
                     {static_cast<long>(id), reinterpret_cast<long>(&ListenerLog::Callback),
                      reinterpret_cast<long>(&log)});
  };
  ASSERT_EQ(add(kAudioUnitProperty_StreamFormat), noErr);
  ASSERT_EQ(add(kAudioUnitProperty_BypassEffect), noErr);
  ASSERT_EQ(unit.SetFormat(kAudioUnitScope_Input, 2, 48000.0), noErr);
  const UInt32 on = 1;
  ASSERT_EQ(unit.Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, on), noErr);
  const std::vector<std::pair<AudioUnitPropertyID, AudioUnitScope>> expected = {
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input},
      {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global}};
  EXPECT_EQ(log.calls, expected);

  ASSERT_EQ(unit.Call(kAudioUnitRemovePropertyListenerWithUserDataSelect,
                      {static_cast<long>(kAudioUnitProperty_BypassEffect),
                       reinterpret_cast<long>(&ListenerLog::Callback), reinterpret_cast<long>(&log)}),
            noErr);
  const UInt32 off = 0;
  ASSERT_EQ(unit.Set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, off), noErr);
  EXPECT_EQ(log.calls.size(), 2u);
}
