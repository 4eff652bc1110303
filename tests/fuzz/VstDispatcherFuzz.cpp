// The dispatcher with any opcode, index, value and option, and valid buffers: a
// request that takes a pointer gets a writable 4 KB buffer whose text is
// terminated; where the value is a pointer or a byte count, it gets a valid one.
// Between requests, parameters take any value and short blocks run. No crash, no
// sanitizer report, texts within their limits, finite output.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "VstHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mb2::fuzz;
  FuzzedDataProvider in(data, size);
  AEffect* e = newEffect();
  std::vector<unsigned char> buffer(4096);
  std::vector<unsigned char> second(4096);

  for (int request = 0; request < 32 && in.remaining_bytes() > 0; ++request) {
    // Mostly the opcodes a host sends, sometimes any number at all.
    VstInt32 opcode = in.ConsumeBool() ? in.ConsumeIntegralInRange<VstInt32>(0, 80)
                                       : in.ConsumeIntegral<VstInt32>();
    if (opcode == effClose) opcode = effMainsChanged;  // closing ends the input, below
    const VstInt32 index = in.ConsumeBool() ? in.ConsumeIntegralInRange<VstInt32>(-2, 12)
                                            : in.ConsumeIntegral<VstInt32>();
    VstIntPtr value = in.ConsumeIntegral<VstIntPtr>();
    const float opt = in.ConsumeBool() ? static_cast<float>(anySampleRate(in)) : anyFloat(in);
    const auto fill = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
    std::fill(buffer.begin(), buffer.end(), 0);
    if (!fill.empty()) std::memcpy(buffer.data(), fill.data(), fill.size());
    buffer.back() = 0;
    void* ptr = buffer.data();
    if (opcode == effSetChunk) value = static_cast<VstIntPtr>(static_cast<std::size_t>(value) % 64);
    if (opcode == effSetSpeakerArrangement || opcode == effGetSpeakerArrangement)
      value = reinterpret_cast<VstIntPtr>(second.data());  // the value carries a pointer here
    e->dispatcher(e, opcode, index, value, ptr, opt);

    if (in.ConsumeBool()) e->setParameter(e, in.ConsumeIntegral<VstInt32>() % 12, anyFloat(in));
    if (in.ConsumeBool()) checkProcessing(e, in.ConsumeIntegralInRange<VstInt32>(0, 64));
  }
  for (int i = 0; i < 10; ++i) {
    checkText(e, effGetParamDisplay, i, kVstMaxParamStrLen);
    checkText(e, effGetParamName, i, kVstMaxParamStrLen);
  }
  checkText(e, effGetProgramName, 0, kVstMaxProgNameLen);
  checkProcessing(e, 32);
  closeEffect(e);
  return 0;
}
