// The LV2 plug-in: a thin shell that hands the host's ports to the plug-in core,
// the way the VST shell hands it processReplacing's buffers.
#include <lv2/core/lv2.h>

#include <cstdint>
#include <new>

#include "EffectProcessor.h"
#include "Nonblocking.h"

namespace {

constexpr char kUri[] = "urn:fenwright:marrowbox2";

// Port numbers; the Turtle description lists the same ones.
enum Port : std::uint32_t {
  kInputLeft = 0,
  kInputRight = 1,
  kOutputLeft = 2,
  kOutputRight = 3,
  kFirstControl = 4,
  kNumPorts = kFirstControl + mb2::kNumParameters
};

struct Instance {
  mb2::EffectProcessor processor;  // construction seeds both generators, as a new VST effect does
  const float* inputs[2] = {nullptr, nullptr};
  float* outputs[2] = {nullptr, nullptr};
  const float* controls[mb2::kNumParameters] = {};

  explicit Instance(double rate) noexcept { processor.setSampleRate(rate); }
};

// Nothing may throw into the host: the processor's buffers are allocated here.
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) {
  try {
    return new Instance(sampleRate);
  } catch (...) {
    return nullptr;
  }
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
  auto& self = *static_cast<Instance*>(handle);
  switch (port) {
    case kInputLeft:
      self.inputs[0] = static_cast<const float*>(data);
      break;
    case kInputRight:
      self.inputs[1] = static_cast<const float*>(data);
      break;
    case kOutputLeft:
      self.outputs[0] = static_cast<float*>(data);
      break;
    case kOutputRight:
      self.outputs[1] = static_cast<float*>(data);
      break;
    default:
      if (port >= kFirstControl && port < kNumPorts)
        self.controls[port - kFirstControl] = static_cast<const float*>(data);
      break;
  }
}

// The engine is never cleared after construction: deactivating and activating
// again continues from the state the last run left, as every format's activation
// does (LV2 has no reset of its own).
void activate(LV2_Handle) {}
void deactivate(LV2_Handle) {}

void run(LV2_Handle handle, std::uint32_t sampleCount) noexcept MB2_NONBLOCKING {
  auto& self = *static_cast<Instance*>(handle);
  if (!self.inputs[0] || !self.inputs[1] || !self.outputs[0] || !self.outputs[1]) return;
  // LV2 gives a value per control port, not changes: each is read once per run and
  // handed to the core as a change at frame 0; a port left unconnected keeps the
  // value it had.
  int control = 0;
  auto next = [&](mb2::ParameterChange& change) noexcept {
    for (; control < mb2::kNumParameters; ++control)
      if (self.controls[control] != nullptr) {
        change = {0, control, *self.controls[control]};
        ++control;
        return true;
      }
    return false;
  };
  // The core counts frames in 32 signed bits; a longer run goes in pieces, which
  // gives the same output since nothing changes between them.
  constexpr std::uint32_t kLongest = 1u << 30;
  const float* in[2] = {self.inputs[0], self.inputs[1]};
  float* out[2] = {self.outputs[0], self.outputs[1]};
  do {
    const std::uint32_t frames = sampleCount < kLongest ? sampleCount : kLongest;
    self.processor.process(in, out, static_cast<std::int32_t>(frames), next);
    for (int c = 0; c < 2; ++c) {
      in[c] += frames;
      out[c] += frames;
    }
    sampleCount -= frames;
  } while (sampleCount > 0);
}

void cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {kUri, instantiate, connectPort, activate,
                                    run,  deactivate,  cleanup,     extensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
