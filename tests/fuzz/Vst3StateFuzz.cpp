// The VST 3 processor's and controller's setState with any bytes, read through a
// stream that hands out 1 to 8 bytes per call (the first input byte says how
// many). Both must answer alike; a refused state changes nothing; an accepted one
// reads back as the chunk of its clamped values, with the bypass marker only when
// bypassed; and the processor still processes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "EffectProcessor.h"
#include "Vst3HostObjects.h"
#include "Vst3Effect.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

mb2::host::Vst3Effect& plugin() {
  static mb2::host::Vst3Effect p(MB2_VST3_BUNDLE);
  return p;
}

std::vector<unsigned char> stateOf(IComponent& component) {
  mb2::host::vst3::MemoryStream stream;
  if (component.getState(&stream) != kResultOk) __builtin_trap();
  return stream.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int readSize = 1 + (data[0] & 7);
  const std::vector<unsigned char> bytes(data + 1, data + size);
  auto& p = plugin();
  const std::vector<unsigned char> before = stateOf(p.component());

  mb2::host::vst3::MemoryStream stream(bytes);
  stream.limitReads(readSize);
  const tresult processorAnswer = p.component().setState(&stream);
  stream.rewind();
  const tresult controllerAnswer = p.controller().setComponentState(&stream);
  if (processorAnswer != controllerAnswer) __builtin_trap();
  if (processorAnswer != kResultOk && processorAnswer != kResultFalse) __builtin_trap();

  const std::vector<unsigned char> after = stateOf(p.component());
  if (processorAnswer == kResultFalse) {
    if (after != before) __builtin_trap();
  } else {
    if (after.size() != bytes.size()) __builtin_trap();
    for (int i = 0; i < mb2::kNumParameters; ++i) {
      float given, read;
      std::memcpy(&given, bytes.data() + 4 * i, 4);
      std::memcpy(&read, after.data() + 4 * i, 4);
      const float clamped = given < 0.0f ? 0.0f : given > 1.0f ? 1.0f : given;
      if (std::memcmp(&read, &clamped, 4) != 0) __builtin_trap();
      if (p.controller().getParamNormalized(static_cast<ParamID>(i)) != clamped) __builtin_trap();
    }
    const bool bypassed = after.size() == mb2::kMaxStateBytes;
    if (bypassed && std::memcmp(after.data() + mb2::kChunkBytes, mb2::kBypassMarker.data(),
                                mb2::kBypassMarker.size()) != 0)
      __builtin_trap();
    if (p.controller().getParamNormalized(mb2::kBypassParameterId) != (bypassed ? 1.0 : 0.0))
      __builtin_trap();
  }

  float l[64] = {}, r[64] = {};
  float* channels[2] = {l, r};
  p.setMainsOn(true);
  p.processFloat(channels, channels, 64);
  p.setMainsOn(false);
  return 0;
}
