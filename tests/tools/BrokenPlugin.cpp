// Libraries that look like plug-ins to a loader but are not usable ones, one per
// BROKEN_KIND: 1 exports no VST entry, 2 returns a descriptor with the wrong magic,
// 3 returns no descriptor, 4 is a well-formed effect without inputs (a synth) and with a
// name that is not UTF-8, 5 crashes (aborts) when asked to process.
#include <cstdlib>
#include <cstring>

#include "vst2/AEffect.h"

namespace {

VstIntPtr VSTCALLBACK dispatcher(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
  // A quote and a Latin-1 e-acute, as some plug-ins still write.
  if (opcode == effGetEffectName && ptr) std::strcpy(static_cast<char*>(ptr), "Br\"ok\xE9n");
  return opcode == effClose ? 1 : 0;
}

void VSTCALLBACK process(AEffect*, float**, float**, VstInt32) {
  if (BROKEN_KIND == 5) std::abort();
}
void VSTCALLBACK setParameter(AEffect*, VstInt32, float) {}
float VSTCALLBACK getParameter(AEffect*, VstInt32) { return 0.0f; }

AEffect makeEffect() {
  AEffect e{};
  e.magic = BROKEN_KIND == 2 ? vstFourCharCode('N', 'o', 'p', 'e') : kEffectMagic;
  e.dispatcher = dispatcher;
  e.process = process;
  e.setParameter = setParameter;
  e.getParameter = getParameter;
  e.processReplacing = process;
  e.numInputs = BROKEN_KIND == 4 ? 0 : 2;
  e.numOutputs = 2;
  e.flags = effFlagsCanReplacing;
  e.uniqueID = vstFourCharCode('b', 'r', 'k', '0' + BROKEN_KIND);
  return e;
}

AEffect effect = makeEffect();

}  // namespace

#if BROKEN_KIND == 1
extern "C" __attribute__((visibility("default"))) int notAnEntry() { return 0; }
#else
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
  return BROKEN_KIND == 3 ? nullptr : &effect;
}
#endif
