// Feeds arbitrary saved states to the unit's restore: the input chooses which
// dictionary entries are present and right, and supplies the "data" bytes. A
// restore either succeeds or fails with -10851 and changes nothing; reading past
// the data is caught by the address sanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AuHost.h"

namespace {

void setNumber(CFMutableDictionaryRef d, CFStringRef key, SInt32 value) {
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
  CFDictionarySetValue(d, key, n);
  CFRelease(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static AuInstance unit;
  if (size < 1) return 0;
  const std::uint8_t choice = bytes[0];
  const ComponentDescription& desc = AuBundle::Get().description;

  CFMutableDictionaryRef state = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (choice & 1) setNumber(state, CFSTR("version"), (choice & 2) ? 0 : 1);
  if (choice & 4)
    setNumber(state, CFSTR("subtype"),
              static_cast<SInt32>((choice & 8) ? desc.componentSubType : desc.componentSubType ^ 1));
  if (choice & 16) setNumber(state, CFSTR("manufacturer"), static_cast<SInt32>(desc.componentManufacturer));
  if (choice & 32) setNumber(state, CFSTR("part"), 0);
  if (choice & 64) CFDictionarySetValue(state, CFSTR("name"), CFSTR("Fuzzed"));
  CFDataRef data = CFDataCreate(nullptr, bytes + 1, static_cast<CFIndex>(size - 1));
  CFDictionarySetValue(state, CFSTR("data"), data);
  CFRelease(data);

  Float32 before[10];
  for (AudioUnitParameterID id = 0; id < 10; ++id) before[id] = unit.Parameter(id);
  const OSStatus status = unit.RestoreState(state);
  CFRelease(state);
  if (status != noErr && status != kAudioUnitErr_InvalidPropertyValue) std::abort();
  if (status != noErr)
    for (AudioUnitParameterID id = 0; id < 10; ++id) {
      const Float32 after = unit.Parameter(id);
      if (std::memcmp(&after, &before[id], sizeof after) != 0) std::abort();
    }
  return 0;
}
