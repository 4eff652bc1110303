// A minimal effect that asks its host questions and reports the answers as its
// parameter values: how the host library's callback is seen from a plug-in.
#include <cstring>

#include "AEffect.h"
#include "HostProbeAnswers.h"

#include "TestExport.h"

namespace {

using namespace mb2::test;

// Asks the host questions in the entry, on effOpen and in each block, and stores the answers for
// getParameter to hand out. Each instance is one heap object that holds its own descriptor, whose
// object field points back to the Probe so that the callbacks can find it. The entry creates it
// and effClose deletes it, descriptor included, so nothing may use the effect after that.
struct Probe {
  AEffect effect{};
  audioMasterCallback host = nullptr;
  float answers[kNumAnswers] = {};

  VstIntPtr ask(VstInt32 opcode, VstIntPtr value = 0, void* ptr = nullptr) {
    return host(&effect, opcode, 0, value, ptr, 0.0f);
  }
};

Probe* probeOf(AEffect* effect) { return static_cast<Probe*>(effect->object); }

VstIntPtr VSTCALLBACK dispatch(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void*,
                               float) {
  Probe* probe = probeOf(effect);
  switch (opcode) {
    case effClose:
      delete probe;
      return 1;
    case effOpen: {
      probe->answers[kLevelOutsideProcess] =
          static_cast<float>(probe->ask(audioMasterGetCurrentProcessLevel));
      char canDo[] = "sendVstTimeInfo";
      char unknown[] = "somethingElse";
      probe->answers[kCanDoTimeInfo] = static_cast<float>(probe->ask(audioMasterCanDo, 0, canDo));
      probe->answers[kCanDoUnknown] = static_cast<float>(probe->ask(audioMasterCanDo, 0, unknown));
      char product[65];
      // Filled with a non-zero byte, so that a zero found later must have been written by the
      // host.
      std::memset(product, 0x55, sizeof product);
      const bool filled = probe->ask(audioMasterGetProductString, 0, product) != 0;
      // The order matters: strcmp runs only once memchr has found a terminator within the 65
      // bytes, otherwise it could read past the array.
      probe->answers[kProductStringMatches] =
          filled && std::memchr(product, 0, sizeof product) != nullptr &&
                  std::strcmp(product, "Marrowbox2 host") == 0
              ? 1.0f
              : 0.0f;
      probe->answers[kVersion] = static_cast<float>(probe->ask(audioMasterVersion));
      return 0;
    }
    default:
      return 0;
  }
}

// Serves as both process and processReplacing; it leaves the audio alone and only asks questions.
void VSTCALLBACK process(AEffect* effect, float**, float**, VstInt32) {
  Probe* probe = probeOf(effect);
  probe->answers[kLevelInProcess] =
      static_cast<float>(probe->ask(audioMasterGetCurrentProcessLevel));
  probe->answers[kRateInProcess] = static_cast<float>(probe->ask(audioMasterGetSampleRate));
  probe->answers[kBlockInProcess] = static_cast<float>(probe->ask(audioMasterGetBlockSize));
  // The host returns the address as an integer. Should it be null, -1 is stored, which cannot be
  // mistaken for the valid position 0.
  const auto* time =
      reinterpret_cast<const VstTimeInfo*>(probe->ask(audioMasterGetTime, kVstTempoValid));
  probe->answers[kTimePositionInProcess] =
      time != nullptr ? static_cast<float>(time->samplePos) : -1.0f;
  probe->answers[kTimeRateInProcess] =
      time != nullptr ? static_cast<float>(time->sampleRate) : -1.0f;
}

void VSTCALLBACK setParameter(AEffect*, VstInt32, float) {}

float VSTCALLBACK getParameter(AEffect* effect, VstInt32 index) {
  // An index outside the answers reads as 0 instead of reaching beyond the array.
  return index >= 0 && index < kNumAnswers ? probeOf(effect)->answers[index] : 0.0f;
}

}  // namespace

MB2_TEST_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback host) {
  // Asked with a null effect, as none exists yet, and before the allocation, so a refusal leaves
  // nothing to free.
  if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  auto* probe = new Probe;
  // Must be set before the first ask(), which calls through it.
  probe->host = host;
  AEffect& e = probe->effect;
  e.magic = kEffectMagic;
  e.dispatcher = &dispatch;
  e.process = &process;
  e.setParameter = &setParameter;
  e.getParameter = &getParameter;
  e.processReplacing = &process;
  e.numParams = kNumAnswers;
  e.numInputs = 2;
  e.numOutputs = 2;
  e.flags = effFlagsCanReplacing;
  e.object = probe;
  e.uniqueID = vstFourCharCode('p', 'r', 'o', 'b');
  e.version = 1;
  // Asked before the host has the descriptor: still the instance's own answer.
  probe->answers[kRateDuringEntry] = static_cast<float>(probe->ask(audioMasterGetSampleRate));
  return &e;
}
