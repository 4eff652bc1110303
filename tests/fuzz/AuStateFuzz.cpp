// The Audio Unit's state restore with any dictionary: each key present or not,
// of the right type or not, with the right or any value, and any "data" bytes
// (sometimes well-formed blocks with any counts, IDs and values). The answer is
// success or -10851, and -10851 changes no parameter, both on a fresh instance and
// on one long-lived instance that has taken every earlier state; every later
// render of the fresh one stays finite. Reading past the data is the address
// sanitizer's to catch.
#include <AudioUnit/AudioUnit.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AuHost.h"
#include "FuzzSupport.h"

namespace {

using mb2::fuzz::anyFloat;

void putBigEndian(std::vector<UInt8>& out, UInt32 v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<UInt8>(v >> shift));
}

std::vector<UInt8> anyData(FuzzedDataProvider& in) {
  if (in.ConsumeBool())
    return in.ConsumeBytes<UInt8>(in.ConsumeIntegralInRange<std::size_t>(0, 200));
  std::vector<UInt8> out;
  const int blocks = in.ConsumeIntegralInRange(0, 3);
  for (int b = 0; b < blocks; ++b) {
    putBigEndian(out, in.ConsumeBool() ? 0 : in.ConsumeIntegral<UInt32>());  // scope
    putBigEndian(out, in.ConsumeBool() ? 0 : in.ConsumeIntegral<UInt32>());  // element
    const UInt32 pairs = in.ConsumeIntegralInRange<UInt32>(0, 12);
    putBigEndian(out, in.ConsumeBool() ? pairs : in.ConsumeIntegral<UInt32>());
    for (UInt32 p = 0; p < pairs; ++p) {
      putBigEndian(out, in.ConsumeBool() ? p : in.ConsumeIntegral<UInt32>());
      float v = anyFloat(in);
      UInt32 bits;
      std::memcpy(&bits, &v, 4);
      putBigEndian(out, bits);
    }
  }
  if (in.ConsumeBool() && !out.empty())
    out.resize(in.ConsumeIntegralInRange<std::size_t>(0, out.size()));
  return out;
}

// A value for a key: absent, the right number, any number, or another type.
void putKey(FuzzedDataProvider& in, CFMutableDictionaryRef dict, const char* key, SInt32 right) {
  CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFTypeRef value = nullptr;
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      break;
    case 1:
    case 2:
      value = CFNumberCreate(nullptr, kCFNumberSInt32Type, &right);
      break;
    case 3: {
      const SInt32 any = in.ConsumeIntegral<SInt32>();
      value = CFNumberCreate(nullptr, kCFNumberSInt32Type, &any);
      break;
    }
    case 4:
      value = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
      break;
  }
  if (value) {
    CFDictionarySetValue(dict, name, value);
    CFRelease(value);
  }
  CFRelease(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const ComponentDescription& desc = AuBundle::Get().description;
  AuInstance unit;
  if (unit.openStatus() != noErr) __builtin_trap();
  for (UInt32 id = 0; id < 10; ++id) unit.SetGlobal(id, 0.75f);

  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  putKey(in, dict, "version", 0);
  putKey(in, dict, "type", static_cast<SInt32>(desc.componentType));
  putKey(in, dict, "subtype", static_cast<SInt32>(desc.componentSubType));
  putKey(in, dict, "manufacturer", static_cast<SInt32>(desc.componentManufacturer));
  if (in.ConsumeIntegralInRange(0, 7) == 0) putKey(in, dict, "part", 0);
  if (in.ConsumeBool()) {
    CFStringRef name = CFStringCreateWithCString(nullptr, "name", kCFStringEncodingUTF8);
    CFStringRef preset = CFStringCreateWithCString(nullptr, "Fuzzed", kCFStringEncodingUTF8);
    CFDictionarySetValue(dict, name, preset);
    CFRelease(preset);
    CFRelease(name);
  }
  if (in.ConsumeIntegralInRange(0, 5) != 0) {
    const std::vector<UInt8> bytes = anyData(in);
    CFDataRef value = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    CFStringRef key = CFStringCreateWithCString(nullptr, "data", kCFStringEncodingUTF8);
    CFDictionarySetValue(dict, key, value);
    CFRelease(key);
    CFRelease(value);
  }

  const OSStatus result = unit.RestoreState(dict);
  if (result != noErr && result != kAudioUnitErr_InvalidPropertyValue) __builtin_trap();
  if (result != noErr)
    for (UInt32 id = 0; id < 10; ++id)
      if (unit.Parameter(id) != 0.75f) __builtin_trap();

  // The same state on an instance that carries whatever earlier states left.
  static AuInstance longLived;
  Float32 before[10];
  for (UInt32 id = 0; id < 10; ++id) before[id] = longLived.Parameter(id);
  const OSStatus again = longLived.RestoreState(dict);
  CFRelease(dict);
  if (again != result) __builtin_trap();
  if (again != noErr)
    for (UInt32 id = 0; id < 10; ++id) {
      const Float32 after = longLived.Parameter(id);
      if (std::memcmp(&after, &before[id], sizeof after) != 0) __builtin_trap();
    }

  // Whatever was restored, rendering stays finite.
  SignalSource source;
  source.channels.assign(2, std::vector<float>(256, 0.5f));
  if (unit.SetFormats(2, 44100.0) != noErr || unit.SetMaxFrames(256) != noErr ||
      unit.SetInputCallback(&SignalSource::Callback, &source) != noErr ||
      unit.Initialize() != noErr)
    __builtin_trap();
  HostBuffers buffers(2, 256, false);
  buffers.Prepare(256);
  const AudioTimeStamp stamp = unit.NextTimeStamp(256);
  AudioUnitRenderActionFlags flags = 0;
  if (unit.Render(&flags, &stamp, 0, 256, buffers.list()) != noErr) __builtin_trap();
  for (UInt32 c = 0; c < 2; ++c)
    for (UInt32 f = 0; f < 256; ++f)
      if (!std::isfinite(buffers.Sample(c, f))) __builtin_trap();
  return 0;
}
