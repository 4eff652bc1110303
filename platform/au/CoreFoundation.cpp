/*
 * Implements strings, numbers, data and dictionaries as reference-counted heap objects. Each
 * starts with a runtime base carrying its type ID and retain count, so an untyped reference can be
 * inspected first and then cast to its concrete struct. Create calls hand the caller one
 * reference, and the release that drops the last one destroys the object by type. A stored count
 * of zero marks a permanent object that retain and release leave alone. Dictionaries hold
 * references to their keys and values and match keys by equality, not by address.
 */
#include <CoreFoundation/CoreFoundation.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <vector>

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

// A number keeps what it was created from: an integer or a floating value.
struct __CFNumber {
  // The base must stay the first member, since header() and CFGetTypeID read the object's address
  // as a __CFRuntimeBase.
  __CFRuntimeBase base{kCFNumberTypeID, 1};
  bool isFloat = false;
  SInt64 integer = 0;
  Float64 real = 0.0;
};

struct __CFData {
  __CFRuntimeBase base{kCFDataTypeID, 1};
  std::vector<UInt8> bytes;
};

struct __CFDictionary {
  // Entries stay in insertion order and are searched linearly, so keys need equality but no hash.
  __CFRuntimeBase base{kCFDictionaryTypeID, 1};
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;  // both retained
};

namespace {

__CFRuntimeBase* header(CFTypeRef cf) {
  return const_cast<__CFRuntimeBase*>(static_cast<const __CFRuntimeBase*>(cf));
}

template <typename T>
const T* as(CFTypeRef cf, CFTypeID type) {
  return cf != nullptr && CFGetTypeID(cf) == type ? static_cast<const T*>(cf) : nullptr;
}

// Reached only from CFRelease when the last reference goes. The switch recovers the concrete type,
// which delete needs in order to run the right destructor.
void destroy(CFTypeRef cf) {
  switch (CFGetTypeID(cf)) {
    case kCFStringTypeID: {
      const auto* s = static_cast<const __CFString*>(cf);
      delete[] s->bytes;
      delete s;
      break;
    }
    case kCFNumberTypeID:
      delete static_cast<const __CFNumber*>(cf);
      break;
    case kCFDataTypeID:
      delete static_cast<const __CFData*>(cf);
      break;
    case kCFDictionaryTypeID: {
      const auto* d = static_cast<const __CFDictionary*>(cf);
      // Gives back the references CFDictionarySetValue took; a nested dictionary is destroyed
      // recursively if this was its last one.
      for (const auto& [key, value] : d->entries) {
        CFRelease(key);
        CFRelease(value);
      }
      delete d;
      break;
    }
    default:
      break;
  }
}

}  // namespace

CFTypeID CFGetTypeID(CFTypeRef cf) { return static_cast<const __CFRuntimeBase*>(cf)->typeID; }
CFTypeID CFStringGetTypeID() { return kCFStringTypeID; }
CFTypeID CFNumberGetTypeID() { return kCFNumberTypeID; }
CFTypeID CFDataGetTypeID() { return kCFDataTypeID; }
CFTypeID CFDictionaryGetTypeID() { return kCFDictionaryTypeID; }

CFTypeRef CFRetain(CFTypeRef cf) {
  // Raising a permanent object's zero to one would let the next release destroy it. Relaxed order
  // is enough because the caller already holds a reference.
  if (cf != nullptr && header(cf)->retainCount.load(std::memory_order_relaxed) != 0)
    header(cf)->retainCount.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (cf == nullptr || header(cf)->retainCount.load(std::memory_order_relaxed) == 0) return;
  // fetch_sub returns the count before the decrement, so 1 means this call dropped the last
  // reference. The acquire-release order makes other threads' earlier writes visible before
  // destruction.
  if (header(cf)->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(cf);
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  const CFIndex count = header(cf)->retainCount.load(std::memory_order_relaxed);
  // A permanent object reports the largest CFIndex, not its stored zero.
  return count == 0 ? std::numeric_limits<CFIndex>::max() : count;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || CFGetTypeID(a) != CFGetTypeID(b)) return false;
  switch (CFGetTypeID(a)) {
    case kCFStringTypeID: {
      const auto* x = static_cast<const __CFString*>(a);
      const auto* y = static_cast<const __CFString*>(b);
      return x->length == y->length && std::memcmp(x->bytes, y->bytes, x->length) == 0;
    }
    case kCFNumberTypeID: {
      const auto* x = static_cast<const __CFNumber*>(a);
      const auto* y = static_cast<const __CFNumber*>(b);
      // If either side is floating, both are compared as doubles, so integer 2 equals 2.0. Two
      // integers skip this, since doubles cannot tell apart all values above 2^53.
      if (x->isFloat || y->isFloat) {
        const Float64 xv = x->isFloat ? x->real : static_cast<Float64>(x->integer);
        const Float64 yv = y->isFloat ? y->real : static_cast<Float64>(y->integer);
        return xv == yv;
      }
      return x->integer == y->integer;
    }
    case kCFDataTypeID:
      return static_cast<const __CFData*>(a)->bytes == static_cast<const __CFData*>(b)->bytes;
    // Dictionaries land here, so they are equal only when they are the same object.
    default:
      return false;
  }
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding) {
  if (cStr == nullptr) return nullptr;
  const std::size_t length = std::strlen(cStr);
  char* bytes = new char[length + 1];
  // The terminator is copied too, which lets CFStringGetCString copy length + 1 bytes in one step.
  std::memcpy(bytes, cStr, length + 1);
  return new __CFString(bytes, static_cast<CFIndex>(length), 1);
}

CFIndex CFStringGetLength(CFStringRef string) { return string->length; }

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
  if (string == nullptr || buffer == nullptr || bufferSize <= 0) return false;
  // Refuses text with any byte above 0x7F when ASCII is asked for. This and the size check below
  // leave an empty string in the buffer on failure.
  if (encoding == kCFStringEncodingASCII) {
    for (CFIndex i = 0; i < string->length; ++i)
      if (static_cast<unsigned char>(string->bytes[i]) > 0x7F) {
        buffer[0] = '\0';
        return false;
      }
  }
  // The terminator needs room as well: a 5-byte string requires a bufferSize of 6 or more.
  if (string->length + 1 > bufferSize) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, string->bytes, static_cast<std::size_t>(string->length) + 1);
  return true;
}

// valuePtr must point to a value of exactly the type named. Integers widen to SInt64 and floating
// values to Float64, so nothing is lost on creation; an unknown type frees the new object and
// returns null.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  auto* number = new __CFNumber;
  switch (type) {
    case kCFNumberSInt8Type:
      number->integer = *static_cast<const SInt8*>(valuePtr);
      break;
    case kCFNumberSInt16Type:
      number->integer = *static_cast<const SInt16*>(valuePtr);
      break;
    case kCFNumberSInt32Type:
      number->integer = *static_cast<const SInt32*>(valuePtr);
      break;
    case kCFNumberIntType:
      number->integer = *static_cast<const int*>(valuePtr);
      break;
    case kCFNumberSInt64Type:
      number->integer = *static_cast<const SInt64*>(valuePtr);
      break;
    case kCFNumberFloat32Type:
      number->isFloat = true;
      number->real = *static_cast<const Float32*>(valuePtr);
      break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
      number->isFloat = true;
      number->real = *static_cast<const Float64*>(valuePtr);
      break;
    default:
      delete number;
      return nullptr;
  }
  return number;
}

namespace {
// Every integer type asked for here is signed, so its range as doubles is
// [min, -min): both ends exactly representable.
template <typename T>
Boolean storeInteger(const __CFNumber* n, void* out) {
  // out is written on every path, with 0 when the value does not fit, so a false result can mean
  // either zero or a truncated value.
  constexpr T lo = std::numeric_limits<T>::min();
  constexpr T hi = std::numeric_limits<T>::max();
  T value{0};
  bool exact = false;
  if (!n->isFloat) {
    if (n->integer >= lo && n->integer <= hi) {
      value = static_cast<T>(n->integer);
      exact = true;
    }
  } else if (n->real >= static_cast<Float64>(lo) && n->real < -static_cast<Float64>(lo)) {
    // The range test comes first because converting an out-of-range double is undefined. Its upper
    // bound is -lo because SInt64's maximum rounds up to 2^63 as a double and would let that value
    // through. For SInt8, 3.5 stores 3 and returns false, 127.0 stores 127 and returns true, and
    // 128.0 stores 0 and returns false. NaN fails both comparisons and also stores 0.
    value = static_cast<T>(n->real);
    exact = static_cast<Float64>(value) == n->real;
  }
  *static_cast<T*>(out) = value;
  return exact;
}
}  // namespace

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  if (number == nullptr || valuePtr == nullptr) return false;
  switch (type) {
    case kCFNumberSInt8Type:
      return storeInteger<SInt8>(number, valuePtr);
    case kCFNumberSInt16Type:
      return storeInteger<SInt16>(number, valuePtr);
    case kCFNumberSInt32Type:
      return storeInteger<SInt32>(number, valuePtr);
    case kCFNumberIntType:
      return storeInteger<int>(number, valuePtr);
    case kCFNumberSInt64Type:
      return storeInteger<SInt64>(number, valuePtr);
    // Unlike the integer cases, floating requests succeed even when rounding: 16777217 comes back
    // as 16777216 in a Float32.
    case kCFNumberFloat32Type:
      *static_cast<Float32*>(valuePtr) = static_cast<Float32>(
          number->isFloat ? number->real : static_cast<Float64>(number->integer));
      return true;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
      *static_cast<Float64*>(valuePtr) =
          number->isFloat ? number->real : static_cast<Float64>(number->integer);
      return true;
    default:
      return false;
  }
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  // A null pointer is accepted only with length 0, which creates an empty object.
  if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
  auto* data = new __CFData;
  data->bytes.assign(bytes, bytes + length);
  return data;
}

CFIndex CFDataGetLength(CFDataRef data) { return static_cast<CFIndex>(data->bytes.size()); }
// The bytes still belong to the data object, so the pointer must not outlive it.
const UInt8* CFDataGetBytePtr(CFDataRef data) { return data->bytes.data(); }

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  auto* dictionary = new __CFDictionary;
  // Capacity only reserves space and is no limit. The callback arguments are not used: entries go
  // through CFRetain, CFRelease and CFEqual regardless, so keys and values must be CF objects or
  // null.
  if (capacity > 0) dictionary->entries.reserve(static_cast<std::size_t>(capacity));
  return dictionary;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
  return static_cast<CFIndex>(dictionary->entries.size());
}

// The value handed out is borrowed, so a caller keeping it must retain it. On a miss *value is
// left untouched.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key,
                                      const void** value) {
  for (const auto& [k, v] : dictionary->entries)
    if (CFEqual(k, key)) {
      if (value != nullptr) *value = v;
      return true;
    }
  return false;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key) {
  return CFDictionaryGetValueIfPresent(dictionary, key, nullptr);
}

// Null can mean a missing key or a stored null; CFDictionaryGetValueIfPresent tells them apart.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
  const void* value = nullptr;
  return CFDictionaryGetValueIfPresent(dictionary, key, &value) ? value : nullptr;
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
  // Retained before the old value is released, so setting the same object again cannot destroy it.
  // When an equal key exists, its stored key object stays and the one passed in is not retained.
  CFRetain(value);
  for (auto& [k, v] : dictionary->entries)
    if (CFEqual(k, key)) {
      CFRelease(v);
      v = value;
      return;
    }
  dictionary->entries.emplace_back(CFRetain(key), value);
}

// Each non-null array needs room for CFDictionaryGetCount entries. Position i in both belongs to
// the same pair, and the references are borrowed.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys,
                                  const void** values) {
  for (const auto& [k, v] : dictionary->entries) {
    if (keys != nullptr) *keys++ = k;
    if (values != nullptr) *values++ = v;
  }
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key) {
  auto& entries = dictionary->entries;
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (CFEqual(it->first, key)) {
      // The key argument may be the stored key itself, so it is not used after this release.
      // Returning after the erase avoids the invalidated iterator, and one match is enough because
      // CFDictionarySetValue keeps keys unique.
      CFRelease(it->first);
      CFRelease(it->second);
      entries.erase(it);
      return;
    }
}
