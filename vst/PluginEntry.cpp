// The library's only exports: VSTPluginMain, and the same function once more as
// `main` for hosts that know only the older name.
#include <new>

#include "Marrowbox2.h"

#if defined(_WIN32)
// The second name comes from the module-definition file.
#define MB2_VST_EXPORT extern "C" __declspec(dllexport)
#else
#define MB2_VST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
  // Nothing may throw into the host; an object that can't be built is no object.
  try {
    return new Marrowbox2(audioMaster);
  } catch (...) {
    return nullptr;
  }
}

MB2_VST_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback audioMaster) {
  if (audioMaster == nullptr) return nullptr;
  if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  AudioEffect* effect = createEffectInstance(audioMaster);
  return effect != nullptr ? effect->getAeffect() : nullptr;
}

#if defined(__ELF__)
// C++ forbids a function named main that returns a pointer, so the symbol gets
// its name from the assembler, as an alias of the entry (same address).
MB2_VST_EXPORT AEffect* VSTCALLBACK vstPluginMainAlias(audioMasterCallback audioMaster) __asm__(
    "main") __attribute__((alias("VSTPluginMain")));
#elif defined(__APPLE__)
// Hosts from before VST 2.4 look the entry up as main_macho; Mach-O has no aliases
// for a compiler to make, so it forwards.
MB2_VST_EXPORT AEffect* VSTCALLBACK main_macho(audioMasterCallback audioMaster) {
  return VSTPluginMain(audioMaster);
}
#endif
