// What a test plug-in exports: its entry points, by their C names, from a library
// built with hidden symbols.
#pragma once

#if defined(_WIN32)
#define MB2_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define MB2_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif
