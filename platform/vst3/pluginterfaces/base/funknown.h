// FUnknown, interface ids and result codes.
#pragma once

#include <cstring>

#include "pluginterfaces/base/ftypes.h"

namespace Steinberg {

// Windows is COM compatible: its results are COM's HRESULTs. Elsewhere the
// errors are small positive numbers, so test results by equality, not sign.
#if defined(_WIN32)
enum : tresult {
  kNoInterface = static_cast<tresult>(0x80004002L),
  kResultOk = 0,
  kResultTrue = kResultOk,
  kResultFalse = 1,
  kInvalidArgument = static_cast<tresult>(0x80070057L),
  kNotImplemented = static_cast<tresult>(0x80004001L),
  kInternalError = static_cast<tresult>(0x80004005L),
  kNotInitialized = static_cast<tresult>(0x8000FFFFL),
  kOutOfMemory = static_cast<tresult>(0x8007000EL),
};
#else
enum : tresult {
  kNoInterface = -1,
  kResultOk = 0,
  kResultTrue = kResultOk,
  kResultFalse = 1,
  kInvalidArgument = 2,
  kNotImplemented = 3,
  kInternalError = 4,
  kNotInitialized = 5,
  kOutOfMemory = 6,
};
#endif

using TUID = char[16];

// A 16-byte id written as four 32-bit words. Windows lays the first two words out
// as a COM GUID (Data1, Data2, Data3 little-endian); elsewhere every word is
// big-endian. The 32-digit text is the four words in order on both.
struct Uid {
  char bytes[16];

  static constexpr Uid fromWords(uint32 l1, uint32 l2, uint32 l3, uint32 l4) noexcept {
    Uid u{};
#if defined(_WIN32)
    const uint32 first[4] = {l1, l1 >> 8, l1 >> 16, l1 >> 24};
    const uint32 second[4] = {l2 >> 16, l2 >> 24, l2, l2 >> 8};
#else
    const uint32 first[4] = {l1 >> 24, l1 >> 16, l1 >> 8, l1};
    const uint32 second[4] = {l2 >> 24, l2 >> 16, l2 >> 8, l2};
#endif
    for (int i = 0; i < 4; ++i) {
      u.bytes[i] = static_cast<char>(first[i] & 0xFF);
      u.bytes[4 + i] = static_cast<char>(second[i] & 0xFF);
      u.bytes[8 + i] = static_cast<char>((l3 >> (24 - 8 * i)) & 0xFF);
      u.bytes[12 + i] = static_cast<char>((l4 >> (24 - 8 * i)) & 0xFF);
    }
    return u;
  }

  // All 16 bytes, by memcmp: `char` is unsigned on Linux arm64.
  bool matches(const void* other) const noexcept {
    return other != nullptr && std::memcmp(bytes, other, 16) == 0;
  }
  void copyTo(char* destination) const noexcept { std::memcpy(destination, bytes, 16); }
};

#define MB2_VST3_IID(l1, l2, l3, l4) \
  static constexpr ::Steinberg::Uid iid = ::Steinberg::Uid::fromWords(l1, l2, l3, l4)

// Slots 0-2 of every interface. No virtual destructor: it would add vtable slots.
class FUnknown {
 public:
  virtual tresult PLUGIN_API queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32 PLUGIN_API addRef() = 0;
  virtual uint32 PLUGIN_API release() = 0;
  MB2_VST3_IID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

}  // namespace Steinberg
