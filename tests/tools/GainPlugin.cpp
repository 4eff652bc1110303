// A linear effect whose every figure is known: stereo, one parameter "Gain" that scales both
// channels by twice its value (0.5 is unity). Each instance has its own descriptor and gain.
#include <cstring>

#include "AEffect.h"

namespace {

struct GainEffect {
  AEffect descriptor{};
  float gain = 0.5f;
};

GainEffect& self(AEffect* e) { return *static_cast<GainEffect*>(e->object); }

VstIntPtr VSTCALLBACK dispatcher(AEffect* e, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr,
                                 float) {
  switch (opcode) {
    case effGetParamName:
    case effGetEffectName:
      std::strcpy(static_cast<char*>(ptr), "Gain");
      return 1;
    case effClose:
      delete &self(e);
      return 1;
    default:
      return 0;
  }
}

void VSTCALLBACK processReplacing(AEffect* e, float** in, float** out, VstInt32 frames) {
  const float gain = 2.0f * self(e).gain;
  for (int c = 0; c < 2; ++c) {
    for (VstInt32 n = 0; n < frames; ++n) out[c][n] = in[c][n] * gain;
  }
}
void VSTCALLBACK setParameter(AEffect* e, VstInt32, float value) { self(e).gain = value; }
float VSTCALLBACK getParameter(AEffect* e, VstInt32) { return self(e).gain; }

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
  auto* effect = new GainEffect;
  AEffect& d = effect->descriptor;
  d.magic = kEffectMagic;
  d.dispatcher = dispatcher;
  d.process = processReplacing;
  d.setParameter = setParameter;
  d.getParameter = getParameter;
  d.processReplacing = processReplacing;
  d.numParams = 1;
  d.numInputs = 2;
  d.numOutputs = 2;
  d.flags = effFlagsCanReplacing;
  d.object = effect;
  d.uniqueID = vstFourCharCode('g', 'a', 'i', 'n');
  return &d;
}
