/*
 * Drives one VST 2.4 effect and answers what it asks of its host. Requests go out through
 * dispatch() or the descriptor's own function pointers, after checkedEffect() has refused a closed
 * effect; questions come back through hostCallback, often while such a request is still running.
 * Both sides meet in HostState: the setters and processing calls write it, and the callback finds
 * it through the descriptor's user field or, during creation, through a thread-local pointer.
 */
#include "Vst2Effect.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace mb2::host {

// The settings are atomic because an effect may call back from a thread other than the one that
// sets them. Relaxed order is enough, as each value stands alone.
struct HostState {
  std::atomic<float> sampleRate{44100.0f};
  std::atomic<VstInt32> blockSize{1024};
  std::atomic<VstInt32> processLevel{kVstProcessLevelRealtime};
  // Frames processed so far; written and read on the processing thread.
  double samplePosition = 0.0;
  // Kept here because audioMasterGetTime hands the effect a pointer to it, which must outlive the
  // callback; the next such request overwrites it.
  VstTimeInfo timeInfo{};
  std::string directory;
};

namespace {

// The instance whose effect is being created on this thread: a plug-in may call
// back from inside its entry, before the host could tag its descriptor.
thread_local HostState* constructingState = nullptr;
// The instance processing on this thread, for the process level.
thread_local HostState* processingState = nullptr;

// Gives null when the descriptor is untagged and no effect is being created on this thread, so the
// callback must have an answer without a state.
HostState* stateOf(AEffect* effect) noexcept {
  if (effect != nullptr && effect->user != nullptr) return static_cast<HostState*>(effect->user);
  return constructingState;
}

// "/usr/lib/vst/Some.so" gives "/usr/lib/vst"; a bare "Some.so" gives ".". Both kinds of slash
// count on every platform.
std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Cuts the text at kVstMaxVendorStrLen characters and then adds the terminator; returns 0 when the
// effect passed no buffer.
VstIntPtr copyHostString(void* ptr, const char* text) noexcept {
  if (ptr == nullptr) return 0;
  auto* out = static_cast<char*>(ptr);
  std::size_t i = 0;
  for (; i < kVstMaxVendorStrLen && text[i] != '\0'; ++i) out[i] = text[i];
  out[i] = '\0';
  return 1;
}

// Guards the processing calls: the process level is "realtime" (or as set) only
// while this thread is inside the effect's process entry.
class ProcessingScope {
 public:
  // Remembers the outer instance, so if one effect's processing runs another on the same thread,
  // the outer one is current again afterwards, even when the inner call throws.
  explicit ProcessingScope(HostState* state) noexcept : previous_(processingState) {
    processingState = state;
  }
  ~ProcessingScope() { processingState = previous_; }
  ProcessingScope(const ProcessingScope&) = delete;
  ProcessingScope& operator=(const ProcessingScope&) = delete;

 private:
  HostState* previous_;
};

}  // namespace

VstIntPtr VSTCALLBACK hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                   VstIntPtr value, void* ptr, float opt) {
  (void)opt;
  HostState* state = stateOf(effect);
  switch (opcode) {
    case audioMasterVersion:
      return kVstVersion;
    case audioMasterCurrentId:
      return 0;
    case audioMasterGetSampleRate:
      // The answer is an integer, so a fractional rate loses its fraction here; audioMasterGetTime
      // reports it in full.
      return state != nullptr
                 ? static_cast<VstIntPtr>(state->sampleRate.load(std::memory_order_relaxed))
                 : 44100;
    case audioMasterGetBlockSize:
      return state != nullptr ? state->blockSize.load(std::memory_order_relaxed) : 1024;
    case audioMasterGetCurrentProcessLevel:
      // Comparing with this instance matters: another effect being processed on the same thread
      // does not make this one's level realtime.
      if (state != nullptr && processingState == state)
        return state->processLevel.load(std::memory_order_relaxed);
      return kVstProcessLevelUser;
    case audioMasterGetTime: {
      if (state == nullptr) return 0;
      VstTimeInfo& t = state->timeInfo;
      t = VstTimeInfo{};
      t.sampleRate = static_cast<double>(state->sampleRate.load(std::memory_order_relaxed));
      t.samplePos = state->samplePosition;
      t.tempo = 120.0;
      // At 120 BPM a second holds two quarter notes. With 120000 samples at 48000 Hz, 2.5 seconds
      // have passed, so ppqPos is 5.0 and the bar, four quarters long, began at 4.0. A rate of
      // zero gives position 0 instead of a division by zero.
      t.ppqPos = t.sampleRate > 0.0 ? t.samplePos / t.sampleRate * (t.tempo / 60.0) : 0.0;
      t.barStartPos = static_cast<double>(static_cast<long long>(t.ppqPos / 4.0)) * 4.0;
      t.timeSigNumerator = 4;
      t.timeSigDenominator = 4;
      t.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
                kVstTimeSigValid;
      return reinterpret_cast<VstIntPtr>(&t);
    }
    case audioMasterGetVendorString:
      return copyHostString(ptr, "Marrowbox2");
    case audioMasterGetProductString:
      return copyHostString(ptr, "Marrowbox2 host");
    case audioMasterGetVendorVersion:
      return 1000;
    case audioMasterGetLanguage:
      return 1;  // English
    case audioMasterGetAutomationState:
      return kVstAutomationOff;
    case audioMasterGetDirectory:
      return state != nullptr ? reinterpret_cast<VstIntPtr>(state->directory.c_str()) : 0;
    case audioMasterCanDo:
      return ptr != nullptr && std::string_view(static_cast<const char*>(ptr)) == "sendVstTimeInfo"
                 ? 1
                 : 0;
    case audioMasterPinConnected:
      // Inverted answer: 0 means connected.
      if (effect != nullptr && index >= 0) {
        // A value of 0 asks about inputs, anything else about outputs. With two inputs, index 1
        // answers 0 and index 2 answers 1.
        const VstInt32 pins = value == 0 ? effect->numInputs : effect->numOutputs;
        return index < pins ? 0 : 1;
      }
      return 1;
    default:
      return 0;
  }
}

Vst2Effect::Vst2Effect(std::shared_ptr<const Vst2Library> library)
    : library_(std::move(library)), state_(std::make_unique<HostState>()) {
  if (!library_) throw PluginError("no plug-in library given");
  state_->directory = folderOf(library_->path());

  // The entry may call hostCallback before there is a descriptor to tag, so the state is published
  // for this thread first. The earlier pointer is put back afterwards, in case this creation runs
  // inside another one.
  HostState* previous = constructingState;
  constructingState = state_.get();
  AEffect* effect = library_->entry()(&hostCallback);
  constructingState = previous;

  if (effect == nullptr) throw PluginError(library_->path() + ": the entry returned no effect");
  if (effect->magic != kEffectMagic) {
    // Not ours to close: a descriptor with the wrong magic can't be trusted.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(effect->magic));
    throw PluginError(library_->path() + ": the effect has the wrong magic " + hex +
                      " (expected 0x56737450)");
  }
  if (effect->dispatcher == nullptr)
    throw PluginError(library_->path() + ": the effect has no dispatcher");
  // From here on the callback finds the state from any thread, not just the creating one.
  effect->user = state_.get();
  effect_ = effect;
}

Vst2Effect::~Vst2Effect() {
  if (effect_ != nullptr) {
    // close() can throw, and an exception must not leave a destructor. The library is still loaded
    // at this point, because library_ is released only after this body.
    try {
      close();
    } catch (...) {
    }
  }
}

AEffect* Vst2Effect::checkedEffect() const {
  if (effect_ == nullptr) throw PluginError(library_->path() + ": the effect is closed");
  return effect_;
}

// The dispatcher needs no null check here, as the constructor refuses a descriptor without one.
VstIntPtr Vst2Effect::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt) {
  AEffect* effect = checkedEffect();
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void Vst2Effect::open() { dispatch(effOpen); }

// A second call throws, since checkedEffect() finds no descriptor. effect_ is cleared last because
// both the switch-off and effClose still go through dispatch().
VstIntPtr Vst2Effect::close() {
  checkedEffect();
  if (mainsOn_) setMainsOn(false);
  const VstIntPtr answer = dispatch(effClose);
  effect_ = nullptr;
  return answer;
}

void Vst2Effect::setSampleRate(float rate) {
  // Stored before the request goes out, so an effect that asks for the rate while handling it gets
  // the new one. setBlockSize() keeps the same order.
  state_->sampleRate.store(rate, std::memory_order_relaxed);
  dispatch(effSetSampleRate, 0, 0, nullptr, rate);
}

void Vst2Effect::setBlockSize(VstInt32 frames) {
  state_->blockSize.store(frames, std::memory_order_relaxed);
  dispatch(effSetBlockSize, 0, frames);
}

void Vst2Effect::setMainsOn(bool on) {
  dispatch(effMainsChanged, 0, on ? 1 : 0);
  // Set after the request, so a throw on a closed effect leaves the flag as it was. close() uses
  // it to decide whether to switch off.
  mainsOn_ = on;
}

float Vst2Effect::sampleRate() const noexcept {
  return state_->sampleRate.load(std::memory_order_relaxed);
}
VstInt32 Vst2Effect::blockSize() const noexcept {
  return state_->blockSize.load(std::memory_order_relaxed);
}
// Touches only the host's state and sends nothing, so it also works on a closed effect; the new
// level shows at the next query made during processing.
void Vst2Effect::setProcessLevel(VstInt32 level) noexcept {
  state_->processLevel.store(level, std::memory_order_relaxed);
}

// These getters read the live descriptor on each call, so a change the effect makes to it, such as
// a new delay, is seen at once.
VstInt32 Vst2Effect::uniqueId() const { return checkedEffect()->uniqueID; }
VstInt32 Vst2Effect::version() const { return checkedEffect()->version; }
VstInt32 Vst2Effect::numInputs() const { return checkedEffect()->numInputs; }
VstInt32 Vst2Effect::numOutputs() const { return checkedEffect()->numOutputs; }
VstInt32 Vst2Effect::numParameters() const { return checkedEffect()->numParams; }
VstInt32 Vst2Effect::numPrograms() const { return checkedEffect()->numPrograms; }
VstInt32 Vst2Effect::flags() const { return checkedEffect()->flags; }
VstInt32 Vst2Effect::initialDelay() const { return checkedEffect()->initialDelay; }

std::string Vst2Effect::readText(VstInt32 opcode, VstInt32 index) {
  // Far larger than any limit, as hosts do.
  std::array<char, 512> buffer{};
  // The buffer starts zeroed, so an effect that ignores the request yields an empty string. The
  // terminator forced into the last byte below keeps the conversion within the buffer.
  dispatch(opcode, index, 0, buffer.data());
  buffer.back() = '\0';
  return std::string(buffer.data());
}

std::string Vst2Effect::effectName() { return readText(effGetEffectName); }
std::string Vst2Effect::vendorString() { return readText(effGetVendorString); }
std::string Vst2Effect::productString() { return readText(effGetProductString); }
VstIntPtr Vst2Effect::vendorVersion() { return dispatch(effGetVendorVersion); }
VstIntPtr Vst2Effect::category() { return dispatch(effGetPlugCategory); }
VstIntPtr Vst2Effect::vstVersion() { return dispatch(effGetVstVersion); }

VstIntPtr Vst2Effect::canDo(const std::string& capability) {
  return dispatch(effCanDo, 0, 0, const_cast<char*>(capability.c_str()));
}

float Vst2Effect::parameter(VstInt32 index) const {
  AEffect* effect = checkedEffect();
  // Parameters bypass the dispatcher and use their own function pointers, which the constructor
  // does not check. The index is passed on unchecked.
  if (effect->getParameter == nullptr)
    throw PluginError(library_->path() + ": the effect has no getParameter");
  return effect->getParameter(effect, index);
}

void Vst2Effect::setParameter(VstInt32 index, float value) {
  AEffect* effect = checkedEffect();
  if (effect->setParameter == nullptr)
    throw PluginError(library_->path() + ": the effect has no setParameter");
  effect->setParameter(effect, index, value);
}

std::string Vst2Effect::parameterName(VstInt32 index) { return readText(effGetParamName, index); }
std::string Vst2Effect::parameterLabel(VstInt32 index) { return readText(effGetParamLabel, index); }
std::string Vst2Effect::parameterDisplay(VstInt32 index) {
  return readText(effGetParamDisplay, index);
}

std::string Vst2Effect::programName() { return readText(effGetProgramName); }

void Vst2Effect::setProgramName(const std::string& name) {
  // The effect copies at most its limit, but some read the whole buffer: hand
  // over a terminated copy of at least the limit's size.
  std::vector<char> copy(name.begin(), name.end());
  // A name shorter than the limit is padded with zeros to the limit plus one byte; a longer one
  // keeps its full length plus a terminator, and the effect does the cutting.
  copy.resize(std::max<std::size_t>(copy.size(), kVstMaxProgNameLen) + 1, '\0');
  dispatch(effSetProgramName, 0, 0, copy.data());
}

VstInt32 Vst2Effect::currentProgram() { return static_cast<VstInt32>(dispatch(effGetProgram)); }

void Vst2Effect::setProgram(VstInt32 index) { dispatch(effSetProgram, 0, index); }

std::vector<unsigned char> Vst2Effect::chunk(bool isPreset) {
  void* data = nullptr;
  const VstIntPtr size = dispatch(effGetChunk, isPreset ? 1 : 0, 0, &data);
  // A size of zero or less and a pointer left null both count as no state. Otherwise the bytes are
  // copied, since a later request may change or free the effect's memory.
  if (size <= 0 || data == nullptr) return {};
  const auto* bytes = static_cast<const unsigned char*>(data);
  return std::vector<unsigned char>(bytes, bytes + size);
}

VstIntPtr Vst2Effect::setChunk(const void* data, std::size_t size, bool isPreset) {
  return dispatch(effSetChunk, isPreset ? 1 : 0, static_cast<VstIntPtr>(size),
                  const_cast<void*>(data));
}

void Vst2Effect::processFloat(float* const* inputs, float* const* outputs, VstInt32 frames) {
  AEffect* effect = checkedEffect();
  // Both the pointer and the flag are required: an effect can fill in the function without
  // declaring that it supports it.
  if (effect->processReplacing == nullptr || (effect->flags & effFlagsCanReplacing) == 0) {
    throw PluginError(library_->path() + ": the effect has no 32-bit processing");
  }
  ProcessingScope scope(state_.get());
  effect->processReplacing(effect, const_cast<float**>(inputs), const_cast<float**>(outputs),
                           frames);
  // Advanced after the call, so a time request during a block reports that block's first frame:
  // with blocks of 512, the first sees 0 and the second 512.
  if (frames > 0) state_->samplePosition += frames;
}

void Vst2Effect::processDouble(double* const* inputs, double* const* outputs, VstInt32 frames) {
  AEffect* effect = checkedEffect();
  if (effect->processDoubleReplacing == nullptr ||
      (effect->flags & effFlagsCanDoubleReplacing) == 0) {
    throw PluginError(library_->path() + ": the effect has no 64-bit processing");
  }
  ProcessingScope scope(state_.get());
  effect->processDoubleReplacing(effect, const_cast<double**>(inputs),
                                 const_cast<double**>(outputs), frames);
  // Shares the counter with processFloat(), so a caller that mixes the two precisions stays on one
  // timeline.
  if (frames > 0) state_->samplePosition += frames;
}

}  // namespace mb2::host
