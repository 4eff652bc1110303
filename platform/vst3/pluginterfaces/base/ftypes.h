// Basic types of the VST 3 interfaces, with the sizes every target gives them.
#pragma once

#include <cstdint>

namespace Steinberg {

using int8 = char;
using uint8 = std::uint8_t;
using uchar = unsigned char;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;  // never `long`: four bytes on Windows
using uint64 = std::uint64_t;
using TSize = int64;
using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;  // never wchar_t: four bytes outside Windows
using TChar = char16;
using tchar = char16;
using CString = const char8*;
using FIDString = const char8*;  // in queryInterface/createInstance: 16 raw id bytes
using TPtrInt = std::uintptr_t;

}  // namespace Steinberg

// Every interface method and GetPluginFactory: stdcall on 32-bit Windows, the
// platform's only convention elsewhere.
#if defined(_WIN32)
#define PLUGIN_API __stdcall
#else
#define PLUGIN_API
#endif
