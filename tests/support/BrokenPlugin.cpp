// Libraries that look like plug-ins to a loader but are not usable ones, for the host
// library's and the command line's error reports. One source, one library per
// MB2_BROKEN_KIND:
//   1 no entry:     exports no VST entry
//   2 wrong magic:  returns a descriptor with the byte-swapped magic
//   3 null effect:  its entry (exported only as "main" where the loader can tell) returns none
//   4 no inputs:    a well-formed effect without inputs (a synth), with a name that is not UTF-8
//   5 crashing:     aborts when asked to process
//   6 non-finite:   a stereo effect whose output holds NaN, infinities and samples above full scale
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "AEffect.h"

#include "TestExport.h"

#define MB2_NO_ENTRY 1
#define MB2_WRONG_MAGIC 2
#define MB2_NULL_EFFECT 3
#define MB2_NO_INPUTS 4
#define MB2_CRASHING 5
#define MB2_NON_FINITE 6

#if MB2_BROKEN_KIND == MB2_NO_ENTRY
MB2_TEST_EXPORT int notAnEntry() { return 0; }

#elif MB2_BROKEN_KIND == MB2_WRONG_MAGIC
namespace {
AEffect descriptor{};
}
MB2_TEST_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) {
  descriptor.magic = vstFourCharCode('P', 't', 's', 'V');
  return &descriptor;
}

#elif MB2_BROKEN_KIND == MB2_NULL_EFFECT && defined(_WIN32)
MB2_TEST_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) { return nullptr; }

#elif MB2_BROKEN_KIND == MB2_NULL_EFFECT
// Exported only under the older name.
MB2_TEST_EXPORT AEffect* VSTCALLBACK vstEntry(audioMasterCallback) __asm__("main");
AEffect* VSTCALLBACK vstEntry(audioMasterCallback) { return nullptr; }

#else
// A complete effect that misbehaves in one way.
namespace {

VstIntPtr VSTCALLBACK dispatcher(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
  // A quote and a Latin-1 e-acute, as some plug-ins still write.
  if (opcode == effGetEffectName && ptr) std::strcpy(static_cast<char*>(ptr), "Br\"ok\xE9n");
  return opcode == effClose ? 1 : 0;
}

void VSTCALLBACK process(AEffect*, float** inputs, float** outputs, VstInt32 frames) {
  if (MB2_BROKEN_KIND == MB2_CRASHING) std::abort();
  // Every fourth sample NaN, every fourth +infinity, every fourth 2.0; the rest passes.
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 2.0f};
  for (int c = 0; c < 2; ++c) {
    for (VstInt32 n = 0; n < frames; ++n) {
      const bool oddOne = MB2_BROKEN_KIND == MB2_NON_FINITE && n % 4 < 3;
      outputs[c][n] = oddOne ? odd[n % 4] : inputs[c][n];
    }
  }
}
void VSTCALLBACK setParameter(AEffect*, VstInt32, float) {}
float VSTCALLBACK getParameter(AEffect*, VstInt32) { return 0.0f; }

AEffect makeEffect() {
  AEffect e{};
  e.magic = kEffectMagic;
  e.dispatcher = dispatcher;
  e.process = process;
  e.setParameter = setParameter;
  e.getParameter = getParameter;
  e.processReplacing = process;
  e.numInputs = MB2_BROKEN_KIND == MB2_NO_INPUTS ? 0 : 2;
  e.numOutputs = 2;
  e.flags = effFlagsCanReplacing;
  e.uniqueID = vstFourCharCode('b', 'r', 'k', static_cast<char>('0' + MB2_BROKEN_KIND));
  return e;
}

AEffect effect = makeEffect();

}  // namespace

MB2_TEST_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback) { return &effect; }
#endif
