// What the unit tells a host about itself: its parameters, latency, tail and
// version.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AuHost.h"
#include "Engine.h"

namespace {

// Queries a unit's properties and parameters and compares the answers with fixed values and with
// the core's parameter table. Each test works on a freshly opened instance, so default values hold
// until the test sets something. Requests for parameter information start from a record filled
// with a marker byte, which lets the tests check both what the unit writes and what it leaves
// alone, on success and on refusal.
constexpr UInt32 kReadWrite = 0xC0000000u;
// Readable, writable, a CFString name, and value texts (the core's).
constexpr UInt32 kReadWriteNamed = 0xC8200000u;

// The test framework builds a new fixture for each test, so no parameter or format carries over. A
// failed assertion in SetUp keeps the test body from running.
class AuProperties : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(unit.openStatus(), noErr); }

  // Parameter information through the property, into a record full of a marker
  // byte, so that whatever the unit leaves alone shows.
  OSStatus parameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                         AudioUnitParameterInfo& info) {
    std::memset(&info, 0xA5, sizeof info);
    UInt32 size = sizeof info;
    // For this property the parameter ID travels in the element argument.
    return unit.GetProperty(kAudioUnitProperty_ParameterInfo, scope, id, &info, &size);
  }

  AuInstance unit;
};

// Copies the one permitted difference into a fresh marker record and then compares all bytes, so a
// write to any other field, or even to padding, is noticed.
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
    // The conversion returns false when the name and its terminator do not fit the buffer, so a
    // name too long for it fails here instead of being compared cut short.
    ASSERT_TRUE(
        CFStringGetCString(info.cfNameString, cfName, sizeof cfName, kCFStringEncodingUTF8));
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
  // The loop takes its expected names from the core's table and would follow a change there. This
  // literal pins the registered spelling itself.
  EXPECT_STREQ(info.name, "Crtical");
  // Not written: the unit name and the clump.
  AudioUnitParameterInfo marker;
  std::memset(&marker, 0xA5, sizeof marker);
  EXPECT_EQ(info.unitName, marker.unitName);
  EXPECT_EQ(info.clumpID, marker.clumpID);
}

// Even a refused request writes the flags, as plain read and write without the name bits, and
// nothing else. ID 10 is the first past the last parameter, and 0xFFFFFFFF is the largest an ID
// can hold.
TEST_F(AuProperties, RefusesParameterInfoOutsideTheTenGlobals) {
  const struct {
    AudioUnitScope scope;
    AudioUnitParameterID id;
  } cases[] = {{kAudioUnitScope_Input, 0},
               {kAudioUnitScope_Output, 3},
               {kAudioUnitScope_Global, 10},
               {kAudioUnitScope_Global, 0xFFFFFFFFu},
               {kAudioUnitScope_Part, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scope " << c.scope << " id " << c.id);
    AudioUnitParameterInfo info;
    EXPECT_EQ(parameterInfo(c.scope, c.id, info), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(info.flags, kReadWrite);
    EXPECT_TRUE(untouchedExceptFlags(info));
  }
}

// IDs 0 and 9 are the ends of the valid range and 10 lies outside it, yet all three get the same
// answer: the property itself is refused before the ID matters to the host.
TEST_F(AuProperties, HasNoValueStrings) {
  for (AudioUnitParameterID id : {0u, 9u, 10u}) {
    UInt32 size = 0;
    EXPECT_EQ(unit.GetPropertyInfo(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global,
                                   id, &size, nullptr),
              kAudioUnitErr_InvalidProperty);
    CFArrayRef strings = nullptr;
    EXPECT_EQ(
        unit.Get(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id, strings),
        kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(strings, nullptr);
  }
}

TEST_F(AuProperties, ListsTheParametersOfEachScope) {
  UInt32 size = 0;
  ASSERT_EQ(unit.GetPropertyInfo(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size,
                                 nullptr),
            noErr);
  // Ten IDs of four bytes each. The same variable then tells GetProperty how much room the array
  // has.
  ASSERT_EQ(size, 40u);
  AudioUnitParameterID ids[10] = {};
  ASSERT_EQ(
      unit.GetProperty(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, &size),
      noErr);
  for (UInt32 i = 0; i < 10; ++i) EXPECT_EQ(ids[i], i);
  for (AudioUnitScope s : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
    ASSERT_EQ(unit.GetPropertyInfo(kAudioUnitProperty_ParameterList, s, 0, &size, nullptr), noErr);
    // A scope without parameters answers successfully with an empty list, not with an error.
    EXPECT_EQ(size, 0u);
  }
}

// The tail is endless, as in every format: in seconds, the longest the base's
// 32-bit frame countdown holds at the rate.
TEST_F(AuProperties, ReportsZeroLatencyAnEndlessTailAndItsVersion) {
  for (Float64 rate : {44100.0, 96000.0}) {
    ASSERT_EQ(unit.SetFormats(2, rate), noErr);
    // Starting at -1 means that a latency of zero can only have come from the unit.
    Float64 latency = -1, tail = -1;
    EXPECT_EQ(unit.Get(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, latency), noErr);
    EXPECT_EQ(unit.Get(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, tail), noErr);
    EXPECT_EQ(latency, 0.0);
    // At 44100 Hz, 4294967295 / 44100 is about 97391.5, so the tail is 97391 seconds. Rounding up
    // to 97392 would give 4294987200 frames, more than 32 bits hold, which the next check rules
    // out.
    EXPECT_EQ(tail, std::floor(4294967295.0 / rate));
    EXPECT_LE(tail * rate, 4294967295.0);
  }
  UInt32 size = 0;
  // Starts as true so that the false expected below must have been written by the call.
  Boolean writable = true;
  EXPECT_EQ(unit.GetPropertyInfo(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &size,
                                 &writable),
            noErr);
  EXPECT_EQ(size, sizeof(Float64));
  EXPECT_FALSE(writable);
  // The version is a Component Manager request that only the entry door carries, and the fixture's
  // unit came through the factory, so a temporary instance is opened for it.
  EXPECT_EQ(AuInstance(Door::Entry).Version(), 0x00010000);
}

TEST_F(AuProperties, KeepsParameterValuesUnclampedAndRefusesUnknownIDs) {
  // Values beyond 0 and 1 must come back exactly as set. 1e-40 is a denormal, which would return
  // as zero if it were flushed on the way.
  for (Float32 v : {1.5f, -0.25f, 0.0f, 1.0f, 1e-40f}) {
    ASSERT_EQ(unit.SetGlobal(3, v), noErr);
    EXPECT_EQ(unit.Parameter(3), v);
  }
  Float32 value = 0;
  EXPECT_EQ(unit.GetParameter(10, kAudioUnitScope_Global, 0, &value),
            kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(unit.SetGlobal(10, 0.1f), kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(unit.GetParameter(0, kAudioUnitScope_Input, 0, &value), kAudioUnitErr_InvalidParameter);
  // A valid parameter with nowhere to put its value is a bad argument, so the error differs from
  // that for an unknown ID.
  EXPECT_EQ(unit.GetParameter(0, kAudioUnitScope_Global, 0, nullptr), kAudio_ParamError);
}
