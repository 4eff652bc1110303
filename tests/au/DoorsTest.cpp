// The unit through both doors a host may use: the factory its Info.plist names (how
// a current Mac opens it) and the Component Manager entry. Either way it renders the
// kernels' bits, and a state saved through one door restores through the other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "AuHost.h"
#include "KernelReference.h"

namespace {

constexpr unsigned kSeed = 31337;

UInt32 bitsOf(Float32 v) {
  UInt32 bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

class AuDoors : public ::testing::TestWithParam<Door> {};

}  // namespace

// The loader's whole sequence: open, configure, initialize, render with parameter
// changes in between, close.
TEST_P(AuDoors, OpensRendersTheKernelsBitsAndCloses) {
  AuInstance unit(GetParam());
  ASSERT_EQ(unit.openStatus(), noErr);
  SignalSource source;
  source.channels = {RandomSignal(4096, 11, 1.2f), RandomSignal(4096, 12, 1.2f)};
  ASSERT_EQ(unit.SetFormats(2, 88200.0), noErr);
  ASSERT_EQ(unit.SetMaxFrames(1024), noErr);
  ASSERT_EQ(unit.SetInputCallback(&SignalSource::Callback, &source), noErr);
  std::srand(kSeed);
  ASSERT_EQ(unit.Initialize(), noErr);

  ReferenceKernels reference(2, kSeed, 88200.0);
  std::vector<std::vector<float>> expected(2, std::vector<float>(4096)), actual = expected;
  for (std::size_t done = 0; done < 4096; done += 1024) {
    const auto id = static_cast<AudioUnitParameterID>(done / 1024 * 3);
    const float value = 0.2f + 0.25f * static_cast<float>(done / 1024);
    ASSERT_EQ(unit.SetGlobal(id, value), noErr);
    reference.parameters.set(static_cast<int>(id), value);
    const auto out = RenderThrough(unit, 2, 1024, 1024);
    for (int c = 0; c < 2; ++c) std::copy(out[c].begin(), out[c].end(), actual[c].begin() + done);
    reference.Process(source.channels, expected, done, 1024);
  }
  EXPECT_SAME_SAMPLES(actual[0], expected[0]);
  EXPECT_SAME_SAMPLES(actual[1], expected[1]);
  EXPECT_EQ(unit.Close(), noErr);
}

INSTANTIATE_TEST_SUITE_P(BothDoors, AuDoors, ::testing::Values(Door::Factory, Door::Entry),
                         [](const auto& p) { return std::string(DoorName(p.param)); });

// The saved state carries the registered codes, which a factory-made instance reads
// from its AudioComponent and an entry-made one from the Component Manager.
TEST(AuDoorsState, ClassInfoRoundTripsBetweenFactoryAndEntryInstances) {
  for (Door from : {Door::Factory, Door::Entry}) {
    const Door to = from == Door::Factory ? Door::Entry : Door::Factory;
    SCOPED_TRACE(std::string(DoorName(from)) + " to " + DoorName(to));
    AuInstance source(from), target(to);
    const Float32 values[10] = {0.0f,        1.5f, -0.25f, 1e-40f, 0.7f,
                                0.33333334f, 1.0f, 0.01f,  0.99f,  0.5f};
    for (AudioUnitParameterID id = 0; id < 10; ++id)
      ASSERT_EQ(source.SetGlobal(id, values[id]), noErr);
    CFStringRef name = CFStringCreateWithCString(nullptr, "Across", kCFStringEncodingUTF8);
    const AUPreset preset{-1, name};
    ASSERT_EQ(source.Set(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset),
              noErr);
    CFRelease(name);

    CFPropertyListRef saved = source.SaveState();
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(target.RestoreState(saved), noErr);
    for (AudioUnitParameterID id = 0; id < 10; ++id)
      EXPECT_EQ(bitsOf(target.Parameter(id)), bitsOf(values[id])) << id;
    CFPropertyListRef again = target.SaveState();
    ASSERT_NE(again, nullptr);
    // The same dictionary back, codes and name included.
    for (const char* key : {"version", "type", "subtype", "manufacturer", "data", "name"}) {
      CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
      const void* a = CFDictionaryGetValue(static_cast<CFDictionaryRef>(saved), k);
      const void* b = CFDictionaryGetValue(static_cast<CFDictionaryRef>(again), k);
      EXPECT_TRUE(a != nullptr && CFEqual(a, b)) << key;
      CFRelease(k);
    }
    CFRelease(again);
    CFRelease(saved);
  }
}
