// The small part of CoreFoundation the Audio Unit base classes use: reference-counted
// strings, numbers, data and dictionaries, and constant strings made by CFSTR.
// Objects are created with a retain count of one and freed by the last CFRelease;
// constant strings are never freed and ignore retain and release.
#pragma once

#include <atomic>
#include <cstring>

#include "MacTypes.h"

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef UInt32 CFStringEncoding;
typedef CFIndex CFNumberType;

typedef const void* CFTypeRef;
typedef CFTypeRef CFPropertyListRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFArray* CFArrayRef;  // declared for signatures only
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFDictionary* CFMutableDictionaryRef;

#define kCFAllocatorDefault (static_cast<CFAllocatorRef>(nullptr))

enum : CFStringEncoding {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF8 = 0x08000100,
};

enum : CFNumberType {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberIntType = 9,
  kCFNumberDoubleType = 13,
};

// Dictionaries here always retain their keys and values and compare keys with
// CFEqual; the callback records exist so that calls read as they do on macOS.
struct CFDictionaryKeyCallBacks {
  CFIndex version;
};
struct CFDictionaryValueCallBacks {
  CFIndex version;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

#if defined(__APPLE__)
// On a Mac the system's CoreFoundation is used: clang lays out a constant string
// as CoreFoundation expects, bound to its constant-string class.
#define CFSTR(cStr) \
  (reinterpret_cast<CFStringRef>(__builtin___CFStringMakeConstantString("" cStr "")))
#else
// Every object starts with this header. A retain count of zero marks a constant.
struct __CFRuntimeBase {
  CFTypeID typeID;
  std::atomic<CFIndex> retainCount;
  constexpr __CFRuntimeBase(CFTypeID type, CFIndex count) noexcept
      : typeID(type), retainCount(count) {}
};

enum : CFTypeID {
  kCFStringTypeID = 7,
  kCFNumberTypeID = 22,
  kCFDataTypeID = 20,
  kCFDictionaryTypeID = 18,
};

struct __CFString {
  __CFRuntimeBase base;
  const char* bytes;  // UTF-8, NUL-terminated
  CFIndex length;     // in bytes, without the terminator
  constexpr __CFString(const char* text, CFIndex count, CFIndex retainCount) noexcept
      : base(kCFStringTypeID, retainCount), bytes(text), length(count) {}
};

// A constant string object per use, constant-initialised: no constructor runs and
// nothing is ever allocated or freed for it.
#define CFSTR(cStr)                                                              \
  ([]() noexcept -> CFStringRef {                                                \
    static constinit const __CFString constantString(cStr, sizeof(cStr) - 1, 0); \
    return &constantString;                                                      \
  }())
#endif

// C names, as the system's CoreFoundation exports them.
extern "C" {

CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeID CFStringGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFDictionaryGetTypeID();

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* cStr,
                                      CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string);
// Copies the text and a terminator; false (and an empty buffer when it has room
// for the terminator) when the text and its terminator do not fit.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);

CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* valuePtr);
// Converts to the asked type; false when the value does not fit it exactly.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);

CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key,
                                      const void** value);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key);
// Either array may be NULL; each has room for CFDictionaryGetCount entries.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys,
                                  const void** values);
}  // extern "C"
