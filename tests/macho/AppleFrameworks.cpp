#include "AppleFrameworks.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "DarwinRuntime.h"

namespace mb2::test::macho {

namespace {

// What an image's constant strings point at. Its contents are never read: on a Mac
// it is the class of constant strings, and only its address identifies one here.
const std::uintptr_t constantStringClass[12] = {};

struct ImageConstantString {
  const void* isa;
  std::uint32_t flags;
  const char* bytes;
  CFIndex length;
};

// Each image constant string stands for one constant stand-in string with the same
// text (made once, never freed, like the image's own).
CFTypeRef standIn(CFTypeRef cf) {
  if (!isImageConstantString(cf)) return cf;
  static std::mutex mutex;
  static std::map<CFTypeRef, const __CFString*> strings;
  const std::lock_guard lock(mutex);
  const __CFString*& s = strings[cf];
  if (s == nullptr) {
    const auto* image = static_cast<const ImageConstantString*>(cf);
    s = new __CFString(image->bytes, image->length, 0);
  }
  return s;
}
CFStringRef standIn(CFStringRef cf) {
  return static_cast<CFStringRef>(standIn(static_cast<CFTypeRef>(cf)));
}

// Booleans are returned as full 32-bit values: Apple's arm64 callers may rely on
// the callee having extended a narrow return value.
using Bool32 = std::uint32_t;
Bool32 widen(Boolean b) { return b ? 1u : 0u; }

CFTypeID getTypeID(CFTypeRef cf) { return CFGetTypeID(cf); }
CFTypeRef retain(CFTypeRef cf) { return CFRetain(cf); }
void release(CFTypeRef cf) { CFRelease(cf); }
CFIndex getRetainCount(CFTypeRef cf) { return CFGetRetainCount(cf); }
Bool32 equal(CFTypeRef a, CFTypeRef b) { return widen(CFEqual(a, b)); }
CFIndex stringGetLength(CFStringRef s) { return CFStringGetLength(s); }
Bool32 stringGetCString(CFStringRef s, char* buffer, CFIndex size, CFStringEncoding encoding) {
  return widen(CFStringGetCString(s, buffer, size, encoding));
}
Bool32 numberGetValue(CFNumberRef n, CFNumberType type, void* value) {
  return widen(CFNumberGetValue(n, type, value));
}
Bool32 dictionaryContainsKey(CFDictionaryRef d, const void* key) {
  return widen(CFDictionaryContainsKey(d, standIn(key)));
}
const void* dictionaryGetValue(CFDictionaryRef d, const void* key) {
  return CFDictionaryGetValue(d, standIn(key));
}
Bool32 dictionaryGetValueIfPresent(CFDictionaryRef d, const void* key, const void** value) {
  return widen(CFDictionaryGetValueIfPresent(d, standIn(key), value));
}
void dictionarySetValue(CFMutableDictionaryRef d, const void* key, const void* value) {
  CFDictionarySetValue(d, standIn(key), standIn(value));
}
void dictionaryRemoveValue(CFMutableDictionaryRef d, const void* key) {
  CFDictionaryRemoveValue(d, standIn(key));
}

const void* fn(auto* function) { return reinterpret_cast<const void*>(function); }

// kCFAllocatorDefault is a variable on a Mac, holding NULL.
const CFAllocatorRef defaultAllocator = nullptr;

ImportTable makeCoreFoundation() {
  ImportTable t;
  t["___CFConstantStringClassReference"] = constantStringClass;
  t["_kCFAllocatorDefault"] = &defaultAllocator;
  t["_kCFTypeDictionaryKeyCallBacks"] = &kCFTypeDictionaryKeyCallBacks;
  t["_kCFTypeDictionaryValueCallBacks"] = &kCFTypeDictionaryValueCallBacks;
  t["_CFGetTypeID"] = fn(&getTypeID);
  t["_CFStringGetTypeID"] = fn(&CFStringGetTypeID);
  t["_CFNumberGetTypeID"] = fn(&CFNumberGetTypeID);
  t["_CFDataGetTypeID"] = fn(&CFDataGetTypeID);
  t["_CFDictionaryGetTypeID"] = fn(&CFDictionaryGetTypeID);
  t["_CFRetain"] = fn(&retain);
  t["_CFRelease"] = fn(&release);
  t["_CFGetRetainCount"] = fn(&getRetainCount);
  t["_CFEqual"] = fn(&equal);
  t["_CFStringCreateWithCString"] = fn(&CFStringCreateWithCString);
  t["_CFStringGetLength"] = fn(&stringGetLength);
  t["_CFStringGetCString"] = fn(&stringGetCString);
  t["_CFNumberCreate"] = fn(&CFNumberCreate);
  t["_CFNumberGetValue"] = fn(&numberGetValue);
  t["_CFDataCreate"] = fn(&CFDataCreate);
  t["_CFDataGetLength"] = fn(&CFDataGetLength);
  t["_CFDataGetBytePtr"] = fn(&CFDataGetBytePtr);
  t["_CFDictionaryCreateMutable"] = fn(&CFDictionaryCreateMutable);
  t["_CFDictionaryGetCount"] = fn(&CFDictionaryGetCount);
  t["_CFDictionaryContainsKey"] = fn(&dictionaryContainsKey);
  t["_CFDictionaryGetValue"] = fn(&dictionaryGetValue);
  t["_CFDictionaryGetValueIfPresent"] = fn(&dictionaryGetValueIfPresent);
  t["_CFDictionarySetValue"] = fn(&dictionarySetValue);
  t["_CFDictionaryRemoveValue"] = fn(&dictionaryRemoveValue);
  t["_CFDictionaryGetKeysAndValues"] = fn(&CFDictionaryGetKeysAndValues);
  return t;
}

ImportTable makeAudioToolbox() {
  ImportTable t;
  t["_GetComponentInstanceStorage"] = fn(&GetComponentInstanceStorage);
  t["_SetComponentInstanceStorage"] = fn(&SetComponentInstanceStorage);
  t["_GetComponentInfo"] = fn(&GetComponentInfo);
  t["_CallComponentDispatch"] = fn(&CallComponentDispatch);
  t["_AudioComponentInstanceGetComponent"] = fn(&AudioComponentInstanceGetComponent);
  t["_AudioComponentGetDescription"] = fn(&AudioComponentGetDescription);
  t["_AudioUnitGetProperty"] = fn(&AudioUnitGetProperty);
  t["_AudioUnitRender"] = fn(&AudioUnitRender);
  return t;
}

}  // namespace

// The calls a host makes on objects the unit hands out (a preset's name, a
// parameter's name may be an image's constant string), taken over with the
// linker's --wrap (tests/macho/CMakeLists.txt), so that the test's own code accepts
// image constant strings too. Each forwards to the stand-in (__real_).
extern "C" {
CFTypeID __real_CFGetTypeID(CFTypeRef cf);
CFTypeRef __real_CFRetain(CFTypeRef cf);
void __real_CFRelease(CFTypeRef cf);
CFIndex __real_CFGetRetainCount(CFTypeRef cf);
Boolean __real_CFEqual(CFTypeRef a, CFTypeRef b);
CFIndex __real_CFStringGetLength(CFStringRef s);
Boolean __real_CFStringGetCString(CFStringRef s, char* buffer, CFIndex size,
                                  CFStringEncoding encoding);

CFTypeID __wrap_CFGetTypeID(CFTypeRef cf) { return __real_CFGetTypeID(standIn(cf)); }
CFTypeRef __wrap_CFRetain(CFTypeRef cf) {
  if (!isImageConstantString(cf)) __real_CFRetain(cf);
  return cf;
}
void __wrap_CFRelease(CFTypeRef cf) {
  if (!isImageConstantString(cf)) __real_CFRelease(cf);
}
CFIndex __wrap_CFGetRetainCount(CFTypeRef cf) { return __real_CFGetRetainCount(standIn(cf)); }
Boolean __wrap_CFEqual(CFTypeRef a, CFTypeRef b) { return __real_CFEqual(standIn(a), standIn(b)); }
CFIndex __wrap_CFStringGetLength(CFStringRef s) { return __real_CFStringGetLength(standIn(s)); }
Boolean __wrap_CFStringGetCString(CFStringRef s, char* buffer, CFIndex size,
                                  CFStringEncoding encoding) {
  return __real_CFStringGetCString(standIn(s), buffer, size, encoding);
}
}

bool isImageConstantString(const void* cf) {
  return cf != nullptr && *static_cast<const void* const*>(cf) == constantStringClass;
}

const ImportTable& coreFoundationImports() {
  static const ImportTable table = makeCoreFoundation();
  return table;
}

const ImportTable& audioToolboxImports() {
  static const ImportTable table = makeAudioToolbox();
  return table;
}

const ImportTable& appleImports() {
  static const ImportTable table =
      mergeImports({&libSystemImports(), &coreFoundationImports(), &audioToolboxImports()});
  return table;
}

}  // namespace mb2::test::macho
