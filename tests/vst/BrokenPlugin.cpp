// Stand-ins for broken plug-ins, to see the host library's error reports. One
// source, three libraries: MB2_BROKEN_KIND selects what the entry does.
#include "vst2/AEffect.h"

#if defined(_WIN32)
#define MB2_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define MB2_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define MB2_NO_ENTRY 1
#define MB2_WRONG_MAGIC 2
#define MB2_NULL_EFFECT 3

#if MB2_BROKEN_KIND == MB2_NO_ENTRY
MB2_TEST_EXPORT int notAnEntry() { return 0; }
#elif MB2_BROKEN_KIND == MB2_WRONG_MAGIC
namespace {
AEffect descriptor{};
}
MB2_TEST_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) {
  descriptor.magic = vstFourCharCode('P', 't', 's', 'V');  // the byte-swapped magic
  return &descriptor;
}
#elif MB2_BROKEN_KIND == MB2_NULL_EFFECT && defined(_WIN32)
MB2_TEST_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) { return nullptr; }
#elif MB2_BROKEN_KIND == MB2_NULL_EFFECT
// Exported only under the older name.
MB2_TEST_EXPORT AEffect* VSTCALLBACK vstEntry(audioMasterCallback) __asm__("main");
AEffect* VSTCALLBACK vstEntry(audioMasterCallback) { return nullptr; }
#endif
