// Scalar types and the few classic status codes shared by every Apple-style header
// of the Audio Unit stand-in. Sizes are those of the macOS ABI.
#pragma once

#include <cstdint>

typedef std::uint8_t UInt8;
typedef std::int8_t SInt8;
typedef std::uint16_t UInt16;
typedef std::int16_t SInt16;
typedef std::uint32_t UInt32;
typedef std::int32_t SInt32;
typedef std::uint64_t UInt64;
typedef std::int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef unsigned char Boolean;
typedef UInt8 Byte;
typedef char* Ptr;
typedef Ptr* Handle;

typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;

enum : OSStatus {
  noErr = 0,
  unimpErr = -4,
  paramErr = -50,
  memFullErr = -108,
};
