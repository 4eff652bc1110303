// Saving and restoring the unit's state through the class-information property.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "AuHost.h"

namespace {

// Owns one CoreFoundation reference.
struct CFHolder {
  CFTypeRef ref;
  // Takes over the caller's reference without retaining it, so it suits results of Create calls
  // and of SaveState, not borrowed values.
  explicit CFHolder(CFTypeRef r = nullptr) : ref(r) {}
  ~CFHolder() { CFRelease(ref); }
  // A copy would release the same reference a second time.
  CFHolder(const CFHolder&) = delete;
  CFHolder& operator=(const CFHolder&) = delete;
};

// Looks up a number by key and gives -999 if the entry is missing or is not a number. The value is
// borrowed from the dictionary and is not released; the key was created here and is.
SInt64 numberValue(CFDictionaryRef dict, const char* key) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  const void* value = CFDictionaryGetValue(dict, k);
  CFRelease(k);
  SInt64 number = -999;
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return -999;
  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number);
  return number;
}

// Copies the bytes out, so the result outlives the dictionary. A missing entry gives an empty
// vector; an entry that is present must be a CFData, as its type is not checked.
std::vector<UInt8> dataValue(CFDictionaryRef dict) {
  const auto* data = static_cast<CFDataRef>(CFDictionaryGetValue(dict, CFSTR("data")));
  if (data == nullptr) return {};
  return {CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data)};
}

// Failures give a visible marker text instead of an empty string. That includes a string whose
// UTF-8 form does not fit in 256 bytes with its terminator.
std::string stringValue(CFTypeRef value) {
  char text[256] = {};
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID() ||
      !CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text,
                          kCFStringEncodingUTF8))
    return "<not a string>";
  return text;
}

void putBigEndian(std::vector<UInt8>& out, UInt32 v) {
  // The shifts 24, 16, 8 and 0 send the highest byte first: 10 becomes 00 00 00 0A.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<UInt8>(v >> shift));
}

// Compares floats by representation: -0.0 equals 0.0 as a number, but its bits are 0x80000000 and
// not 0.
UInt32 bitsOf(Float32 v) {
  UInt32 bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// A copy of a saved state with one change made to it.
CFMutableDictionaryRef copyState(CFDictionaryRef state) {
  CFMutableDictionaryRef copy = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // Only these keys are carried over, and those the state lacks are skipped. The caller owns the
  // copy and must release it.
  for (const char* key : {"version", "type", "subtype", "manufacturer", "data", "name"}) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    if (const void* v = CFDictionaryGetValue(state, k)) CFDictionarySetValue(copy, k, v);
    CFRelease(k);
  }
  return copy;
}

// Adds or replaces an entry. The dictionary retains key and value, so both local references are
// released.
void setNumber(CFMutableDictionaryRef d, const char* key, SInt32 value) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
  CFDictionarySetValue(d, k, n);
  CFRelease(n);
  CFRelease(k);
}

void setData(CFMutableDictionaryRef d, const std::vector<UInt8>& bytes) {
  // CFDataCreate copies the bytes, so the vector may be temporary.
  CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
  CFDictionarySetValue(d, CFSTR("data"), data);
  CFRelease(data);
}

void removeKey(CFMutableDictionaryRef d, const char* key) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFDictionaryRemoveValue(d, k);
  CFRelease(k);
}

// The data block of the ten global parameters, with its parts open to change.
std::vector<UInt8> globalBlock(UInt32 scope, UInt32 element, UInt32 count,
                               const std::vector<std::pair<UInt32, Float32>>& values) {
  // A block is a 12-byte header of scope, element and count, then 8 bytes per pair of id and
  // value. The count is passed apart from the pairs so that a test can make them disagree.
  std::vector<UInt8> bytes;
  putBigEndian(bytes, scope);
  putBigEndian(bytes, element);
  putBigEndian(bytes, count);
  for (const auto& [id, value] : values) {
    putBigEndian(bytes, id);
    putBigEndian(bytes, bitsOf(value));
  }
  return bytes;
}

// Ids run upward from 0, the order in which the unit saves them.
std::vector<std::pair<UInt32, Float32>> tenValues(Float32 v) {
  std::vector<std::pair<UInt32, Float32>> values;
  for (UInt32 id = 0; id < 10; ++id) values.emplace_back(id, v);
  return values;
}

std::string presetName(AuInstance& unit) {
  AUPreset preset{};
  if (unit.Get(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset) != noErr)
    return "<failed>";
  // The preset's name arrives with a reference the caller has to give up, so it is turned into
  // text before the release.
  const std::string name = stringValue(preset.presetName);
  CFRelease(preset.presetName);
  return name;
}

class AuState : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(unit.openStatus(), noErr); }
  AuInstance unit;
};

}  // namespace

TEST_F(AuState, SavesCodesVersionNameAndTheNinetyTwoByteData) {
  for (UInt32 id = 0; id < 10; ++id)
    ASSERT_EQ(unit.SetGlobal(id, 0.1f * static_cast<float>(id)), noErr);
  CFHolder saved(unit.SaveState());
  ASSERT_NE(saved.ref, nullptr);
  ASSERT_EQ(CFGetTypeID(saved.ref), CFDictionaryGetTypeID());
  const auto dict = static_cast<CFDictionaryRef>(saved.ref);
  const ComponentDescription& desc = AuBundle::Get().description;
  EXPECT_EQ(numberValue(dict, "version"), 0);
  // The codes are unsigned but are stored as signed 32-bit numbers; the cast gives both sides the
  // same sign before they widen to 64 bits.
  EXPECT_EQ(numberValue(dict, "type"), static_cast<SInt32>(desc.componentType));
  EXPECT_EQ(numberValue(dict, "subtype"), static_cast<SInt32>(desc.componentSubType));
  EXPECT_EQ(numberValue(dict, "manufacturer"), static_cast<SInt32>(desc.componentManufacturer));
  EXPECT_EQ(stringValue(CFDictionaryGetValue(dict, CFSTR("name"))), "Untitled");

  std::vector<std::pair<UInt32, Float32>> values;
  // Repeats the expression used to set the parameters, so the expected floats have the same bits.
  for (UInt32 id = 0; id < 10; ++id) values.emplace_back(id, 0.1f * static_cast<float>(id));
  const std::vector<UInt8> expected = globalBlock(0, 0, 10, values);
  // One header and ten pairs: 12 + 10 * 8 = 92.
  ASSERT_EQ(expected.size(), 92u);
  EXPECT_EQ(dataValue(dict), expected);
}

TEST_F(AuState, RestoresEveryValueBitForBitIntoAnotherInstance) {
  // Values that clamping, flushing or a trip through text could alter: some outside 0 to 1,
  // negative zero, a denormal, and the next float above 0.5. They are compared by bits because ==
  // cannot tell -0.0 from 0.0.
  const Float32 values[10] = {1.5f,        -0.0f,  0.0f, 1e-40f,
                              0.1f,        -3.25f, 1.0f, std::nextafter(0.5f, 1.0f),
                              0.33333334f, 1e30f};
  for (UInt32 id = 0; id < 10; ++id) ASSERT_EQ(unit.SetGlobal(id, values[id]), noErr);
  CFHolder saved(unit.SaveState());
  AuInstance other;
  ASSERT_EQ(other.RestoreState(saved.ref), noErr);
  for (UInt32 id = 0; id < 10; ++id)
    EXPECT_EQ(bitsOf(other.Parameter(id)), bitsOf(values[id])) << id;
}

TEST_F(AuState, KeepsThePresetNameAcrossSaveAndRestore) {
  CFHolder name(CFStringCreateWithCString(nullptr, "Warm drums", kCFStringEncodingUTF8));
  // A negative number marks a preset of the user's own, which is known by its name alone.
  const AUPreset preset{-1, static_cast<CFStringRef>(name.ref)};
  ASSERT_EQ(unit.Set(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset), noErr);
  CFHolder saved(unit.SaveState());
  EXPECT_EQ(
      stringValue(CFDictionaryGetValue(static_cast<CFDictionaryRef>(saved.ref), CFSTR("name"))),
      "Warm drums");
  AuInstance other;
  ASSERT_EQ(other.RestoreState(saved.ref), noErr);
  EXPECT_EQ(presetName(other), "Warm drums");
  // Number 0 would select a factory preset, and the unit refuses it even with a usable name.
  const AUPreset factory{0, static_cast<CFStringRef>(name.ref)};
  EXPECT_EQ(unit.Set(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, factory),
            kAudioUnitErr_InvalidProperty);
}

// Unlike subtype and manufacturer, a differing type does not stop a restore, and a state without
// data leaves the parameters alone.
TEST_F(AuState, AcceptsAnotherTypeAndAStateWithoutData) {
  CFHolder saved(unit.SaveState());
  CFMutableDictionaryRef changed = copyState(static_cast<CFDictionaryRef>(saved.ref));
  CFHolder hold(changed);
  setNumber(changed, "type", static_cast<SInt32>(kAudioUnitType_Mixer));
  removeKey(changed, "data");
  // Set after the save, so that falling back to the saved 0.5 would show.
  ASSERT_EQ(unit.SetGlobal(2, 0.8f), noErr);
  EXPECT_EQ(unit.RestoreState(changed), noErr);
  EXPECT_EQ(unit.Parameter(2), 0.8f);
}

// Input and output parameters live in maps a host grows while the unit is
// uninitialized; a state that carries them does the same, and is saved with them.
TEST_F(AuState, RestoresInputAndOutputParametersAsAHostsSetWould) {
  CFHolder saved(unit.SaveState());
  std::vector<UInt8> bytes = globalBlock(0, 0, 10, tenValues(0.5f));
  // A second block for input element 0 with the single pair 7 and 0.3. Its 20 bytes follow the 92
  // global ones, 112 in all.
  const std::vector<UInt8> input = globalBlock(1, 0, 1, {{7, 0.3f}});
  bytes.insert(bytes.end(), input.begin(), input.end());
  CFMutableDictionaryRef state = copyState(static_cast<CFDictionaryRef>(saved.ref));
  CFHolder hold(state);
  setData(state, bytes);

  AuInstance initialized;
  // Once initialized, the unit adds no input parameter: the restore still reports success, but id
  // 7 stays unknown.
  ASSERT_EQ(initialized.Initialize(), noErr);
  Float32 value = 0;
  EXPECT_EQ(initialized.RestoreState(state), noErr);
  EXPECT_EQ(initialized.GetParameter(7, kAudioUnitScope_Input, 0, &value),
            kAudioUnitErr_InvalidParameter);

  // The same state on an uninitialized unit creates the parameter.
  ASSERT_EQ(unit.RestoreState(state), noErr);
  ASSERT_EQ(unit.GetParameter(7, kAudioUnitScope_Input, 0, &value), noErr);
  EXPECT_EQ(value, 0.3f);
  CFHolder again(unit.SaveState());
  // Saving writes both blocks back byte for byte, the global one first.
  EXPECT_EQ(dataValue(static_cast<CFDictionaryRef>(again.ref)), bytes);
}

// Every malformed or foreign state is refused as a whole: no parameter and not the
// preset name changes.
TEST_F(AuState, RefusesForeignAndMalformedStatesAndChangesNothing) {
  AuInstance source;
  // Source values are 0.25, targets hold 0.75, and most altered data carries 0.9, so a value that
  // slipped through shows where it came from.
  for (UInt32 id = 0; id < 10; ++id) ASSERT_EQ(source.SetGlobal(id, 0.25f), noErr);
  CFHolder valid(source.SaveState());
  const auto base = static_cast<CFDictionaryRef>(valid.ref);
  const ComponentDescription& desc = AuBundle::Get().description;

  std::vector<UInt8> wholeData = globalBlock(0, 0, 10, tenValues(0.25f));
  // 91 bytes: the last value lacks its final byte.
  std::vector<UInt8> shortData(wholeData.begin(), wholeData.end() - 1);
  std::vector<UInt8> trailing = wholeData;
  // Four bytes after a complete block are too few for another header, and so are the seven below.
  trailing.insert(trailing.end(), {0, 0, 0, 0});
  std::vector<UInt8> secondBlockCut = wholeData;
  secondBlockCut.insert(secondBlockCut.end(), {0, 0, 0, 0, 0, 0, 0});

  using Change = std::function<void(CFMutableDictionaryRef)>;
  // Each case spoils one thing in an otherwise valid state. A count of 11 needs 12 + 88 = 100
  // bytes where 92 are present. The huge count also tests the arithmetic: 12 + 8 * 0xFFFFFFFF
  // wraps to 4 in 32 bits, which would seem to fit, so the length check must not wrap.
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"other subtype",
       [&](auto d) { setNumber(d, "subtype", static_cast<SInt32>(desc.componentSubType + 1)); }},
      {"other manufacturer", [&](auto d) { setNumber(d, "manufacturer", 0x6170706C); }},
      {"no subtype", [](auto d) { removeKey(d, "subtype"); }},
      {"no manufacturer", [](auto d) { removeKey(d, "manufacturer"); }},
      {"no version", [](auto d) { removeKey(d, "version"); }},
      {"version 1", [](auto d) { setNumber(d, "version", 1); }},
      {"version not a number",
       [](auto d) { CFDictionarySetValue(d, CFSTR("version"), CFSTR("0")); }},
      {"part preset", [](auto d) { setNumber(d, "part", 0); }},
      {"data not data", [](auto d) { CFDictionarySetValue(d, CFSTR("data"), CFSTR("x")); }},
      {"name not a string", [](auto d) { setNumber(d, "name", 3); }},
      {"data one byte short", [&](auto d) { setData(d, shortData); }},
      {"data header only", [](auto d) { setData(d, globalBlock(0, 0, 10, {})); }},
      {"data shorter than a header",
       [](auto d) {
         setData(d, {0, 0, 0, 0, 0, 0});
       }},
      {"count above the pairs", [](auto d) { setData(d, globalBlock(0, 0, 11, tenValues(0.9f))); }},
      {"huge count", [](auto d) { setData(d, globalBlock(0, 0, 0xFFFFFFFFu, tenValues(0.9f))); }},
      {"parameter 10",
       [](auto d) {
         setData(d, globalBlock(0, 0, 1, {{10, 0.9f}}));
       }},
      {"valid pair, then parameter 10",
       [](auto d) {
         // The good pair comes first: a restore that applied values while still reading would
         // leave parameter 0 at 0.9.
         setData(d, globalBlock(0, 0, 2, {{0, 0.9f}, {10, 0.9f}}));
       }},
      {"group scope",
       [](auto d) {
         setData(d, globalBlock(3, 0, 1, {{0, 0.9f}}));
       }},
      {"scope 9",
       [](auto d) {
         setData(d, globalBlock(9, 0, 1, {{0, 0.9f}}));
       }},
      {"global element 1",
       [](auto d) {
         // The global scope has element 0 only.
         setData(d, globalBlock(0, 1, 1, {{0, 0.9f}}));
       }},
      {"trailing bytes", [&](auto d) { setData(d, trailing); }},
      {"second block cut short", [&](auto d) { setData(d, secondBlockCut); }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new target for each case, so no change can carry over from the one before.
    AuInstance target;
    for (UInt32 id = 0; id < 10; ++id) ASSERT_EQ(target.SetGlobal(id, 0.75f), noErr);
    CFMutableDictionaryRef changed = copyState(base);
    CFHolder hold(changed);
    CFHolder name(CFStringCreateWithCString(nullptr, "Changed", kCFStringEncodingUTF8));
    // Has to come before the case's own change, which may replace the name with a number. A
    // restore that took the name before checking the rest would then show "Changed".
    CFDictionarySetValue(changed, CFSTR("name"), name.ref);
    c.change(changed);
    EXPECT_EQ(target.RestoreState(changed), kAudioUnitErr_InvalidPropertyValue);
    for (UInt32 id = 0; id < 10; ++id) EXPECT_EQ(target.Parameter(id), 0.75f) << id;
    // The name a new unit starts with.
    EXPECT_EQ(presetName(target), "Untitled");
  }

  // Not a dictionary at all.
  CFHolder number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &desc.componentSubType));
  // A valid CoreFoundation object of the wrong type is refused with the same code as a null
  // reference.
  EXPECT_EQ(unit.RestoreState(number.ref), kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(unit.RestoreState(nullptr), kAudioUnitErr_InvalidPropertyValue);
}

// The property's value is a reference, 8 bytes on a 64-bit platform, so a size of 4 is refused for
// writing and for reading. Writing also requires the global scope.
TEST_F(AuState, AnswersTheClassInfoPropertyOnlyInItsOwnShape) {
  CFHolder saved(unit.SaveState());
  EXPECT_EQ(
      unit.SetProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved.ref, 4),
      kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(unit.Set(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Input, 0, saved.ref),
            kAudioUnitErr_InvalidScope);
  // A buffer too small for the reference gets nothing (and nothing leaks).
  CFPropertyListRef state = nullptr;
  UInt32 size = 4;
  EXPECT_EQ(
      unit.GetProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size),
      kAudioUnitErr_InvalidPropertyValue);
  // The refused read must not store even part of the pointer.
  EXPECT_EQ(state, nullptr);
}
