/*
 * Loads one VST 3 audio effect and presents it through the VST 2.4 style calls of Plugin: indexed
 * parameters, chunks and blocks. Construction creates the component, processor and controller and
 * records channel counts and parameter ids; shutDown undoes this, after a failed construction as
 * well as at destruction. Parameter values go to the controller at once and wait in pending_ for
 * the processor, until process delivers them or setChunk drops them. sampleSize_ is the on/off
 * state shared by setUp, setMainsOn, process and shutDown, so the sample rate and block size
 * should be set first, then setMainsOn(true), then blocks processed.
 */
#include "Vst3Effect.h"

#include <cstdlib>
#include <cstring>

#include "PluginError.h"
#include "Vst3Checks.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace mb2::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Stops at the first null or after `limit` units. Each UTF-16 unit of 0x80 or above becomes one
// '?', so a character stored as a surrogate pair gives two.
std::string narrow(const char16* text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < limit && text[i] != u'\0'; ++i)
    out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

// The factory's text fields have a fixed size and may be full to the last byte without a
// terminator, so the field size bounds the search for the end.
std::string textOf(const char* text, std::size_t limit) {
  return std::string(text, strnlen(text, limit));
}

// "1.2.3" as 1230, the VST 2.4 way of writing a version.
VstInt32 versionNumber(const std::string& text) {
  // Parts not given stay 0, and reading ends at a third dot or at a character that is neither
  // digit nor dot: "2.1" gives 2100 and "1.0.5b" gives 1050.
  int parts[3] = {};
  int part = 0;
  for (char c : text) {
    if (c == '.') {
      if (++part == 3) break;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + (c - '0');
    } else {
      break;
    }
  }
  return parts[0] * 1000 + parts[1] * 100 + parts[2] * 10;
}

}  // namespace

Vst3Effect::Vst3Effect(const std::string& path) : path_(path) {
  library_ = std::make_unique<Vst3Library>(path);
  IPluginFactory& factory = library_->factory();
  if (auto* factory3 = vst3::query<IPluginFactory3>(&factory, path_, "the plug-in factory")) {
    factory3->setHostContext(static_cast<IHostApplication*>(&host_));
    factory3->release();
  }
  PFactoryInfo factoryInfo{};
  if (factory.getFactoryInfo(&factoryInfo) == kResultOk)
    vendor_ = textOf(factoryInfo.vendor, sizeof factoryInfo.vendor);

  // The first audio effect class, read as 8-bit info (every factory has it).
  auto* factory2 = vst3::query<IPluginFactory2>(&factory, path_, "the plug-in factory");
  TUID cid = {};
  bool found = false;
  for (int32 i = 0; i < factory.countClasses() && !found; ++i) {
    PClassInfo2 info2{};
    PClassInfo info{};
    if (factory2 != nullptr && factory2->getClassInfo2(i, &info2) == kResultOk) {
      std::memcpy(&info, &info2, sizeof info);  // the first fields are the same
      subCategories_ = textOf(info2.subCategories, sizeof info2.subCategories);
      if (info2.vendor[0] != '\0') vendor_ = textOf(info2.vendor, sizeof info2.vendor);
      version_ = versionNumber(textOf(info2.version, sizeof info2.version));
    } else if (factory.getClassInfo(i, &info) != kResultOk) {
      continue;
    }
    // A factory may also list other classes, such as a separate edit controller, so the category
    // decides and not the position.
    if (textOf(info.category, sizeof info.category) != kVstAudioEffectClass) continue;
    std::memcpy(cid, info.cid, sizeof cid);
    name_ = textOf(info.name, sizeof info.name);
    found = true;
  }
  if (factory2 != nullptr) factory2->release();
  if (!found) throw PluginError(path_ + ": the module holds no audio effect");
  classId_ = vst3::uidText(cid);

  // The destructor does not run when a constructor throws, so the catch below calls shutDown
  // itself. That works at any point because steps not reached yet have left their pointers null
  // and their flags false.
  try {
    void* object = nullptr;
    check(factory.createInstance(cid, IComponent::iid.bytes, &object),
          "createInstance of the component");
    component_ = vst3::checked<IComponent>(object, path_, "the component from createInstance");
    check(component_->initialize(static_cast<IHostApplication*>(&host_)),
          "the component's initialize");
    // Set after initialize has succeeded, since shutDown calls terminate on the strength of this
    // flag.
    componentInitialized_ = true;
    processor_ = vst3::query<IAudioProcessor>(component_, path_, "the component's IAudioProcessor");
    if (processor_ == nullptr) throw PluginError(path_ + ": the effect is no audio processor");

    controller_ =
        vst3::query<IEditController>(component_, path_, "the component's IEditController");
    // A component that answers IEditController is its own controller. It is initialized already
    // and has no second object to connect to, so the creation and connection steps are for a
    // separate controller class.
    controllerIsComponent_ = controller_ != nullptr;
    if (!controllerIsComponent_) {
      TUID controllerId = {};
      check(component_->getControllerClassId(controllerId), "getControllerClassId");
      controllerClassId_ = vst3::uidText(controllerId);
      object = nullptr;
      check(factory.createInstance(controllerId, IEditController::iid.bytes, &object),
            "createInstance of the controller");
      controller_ =
          vst3::checked<IEditController>(object, path_, "the controller from createInstance");
      check(controller_->initialize(static_cast<IHostApplication*>(&host_)),
            "the controller's initialize");
      controllerInitialized_ = true;
    }
    controller_->setComponentHandler(&host_);
    if (!controllerIsComponent_) {
      componentPoint_ =
          vst3::query<IConnectionPoint>(component_, path_, "the component's IConnectionPoint");
      controllerPoint_ =
          vst3::query<IConnectionPoint>(controller_, path_, "the controller's IConnectionPoint");
      // The connection runs both ways, so both sides must offer a point. If one lacks it, nothing
      // is connected and shutDown merely releases the point that was found.
      if (componentPoint_ != nullptr && controllerPoint_ != nullptr) {
        componentPoint_->connect(controllerPoint_);
        controllerPoint_->connect(componentPoint_);
        connected_ = true;
      }
    }
    // The controller learns the processor's values from its state.
    vst3::MemoryStream state;
    if (component_->getState(&state) == kResultOk) {
      state.rewind();
      controller_->setComponentState(&state);
    }

    // The main buses: an output is needed, an input may be missing (an instrument).
    for (BusDirection dir : {kInput, kOutput}) {
      const char* const name = dir == kInput ? "input" : "output";
      const int32 buses = component_->getBusCount(kAudio, dir);
      if (buses <= 0) {
        if (dir == kOutput) throw PluginError(path_ + ": the effect has no audio output bus");
        // inputs_ keeps its 0 here, and process then passes no input bus.
        continue;
      }
      BusInfo bus{};
      if (component_->getBusInfo(kAudio, dir, 0, bus) != kResultOk)
        throw PluginError(path_ + ": the effect describes no main audio " + name + " bus");
      if (bus.channelCount < 1 || bus.channelCount > kMaxChannels)
        throw PluginError(path_ + ": the main audio " + name + " bus has " +
                          std::to_string(bus.channelCount) + " channels, not 1 to " +
                          std::to_string(kMaxChannels));
      (dir == kInput ? inputs_ : outputs_) = bus.channelCount;
    }
    // Leaving out the bypass shifts the indices: with the bypass at the controller's index 0,
    // index 0 in ids_ is the controller's parameter 1. An index of this class must therefore go
    // through parameterId before it reaches the controller.
    for (int32 i = 0; i < controller_->getParameterCount(); ++i) {
      ParameterInfo p{};
      if (controller_->getParameterInfo(i, p) == kResultOk &&
          (p.flags & ParameterInfo::kIsBypass) == 0)
        ids_.push_back(p.id);
    }
  } catch (...) {
    shutDown();
    throw;
  }
}

Vst3Effect::~Vst3Effect() { shutDown(); }

// Processing stops before the component is deactivated, and the two sides are disconnected before
// either is terminated. The steps depend on flags and pointers that are reset on the way, so a
// half-built effect can be taken down and a second call does nothing.
void Vst3Effect::shutDown() noexcept {
  if (sampleSize_ >= 0) {
    processor_->setProcessing(false);
    component_->setActive(false);
    sampleSize_ = -1;
  }
  if (connected_) {
    componentPoint_->disconnect(controllerPoint_);
    controllerPoint_->disconnect(componentPoint_);
    connected_ = false;
  }
  for (IConnectionPoint** point : {&componentPoint_, &controllerPoint_}) {
    if (*point != nullptr) (*point)->release();
    *point = nullptr;
  }
  // When the component is its own controller, controllerInitialized_ is false, so the shared
  // object gets its one terminate through component_ below.
  if (controller_ != nullptr) {
    controller_->setComponentHandler(nullptr);
    // An object whose initialize failed is released without terminate.
    if (controllerInitialized_) controller_->terminate();
    controller_->release();
    controller_ = nullptr;
  }
  if (processor_ != nullptr) processor_->release();
  processor_ = nullptr;
  if (component_ != nullptr) {
    if (componentInitialized_) component_->terminate();
    component_->release();
    component_ = nullptr;
  }
  // The objects' code lives in the module, so the library goes after their last release. Resetting
  // it here also keeps host_, the factory's host context, alive while the module exits: declared
  // after library_, it would otherwise be destroyed first.
  library_.reset();
}

// Any result but kResultOk throws, kResultFalse included, so calls that may be refused, such as
// setBusArrangements, do not go through here.
void Vst3Effect::check(tresult result, const char* what) const {
  if (result != kResultOk) {
    throw PluginError(path_ + ": " + what + " failed (result " + std::to_string(result) + ")");
  }
}

ParamID Vst3Effect::parameterId(VstInt32 index) const {
  if (index < 0 || index >= numParameters())
    throw PluginError(path_ + ": no parameter " + std::to_string(index));
  return ids_[static_cast<std::size_t>(index)];
}

VstInt32 Vst3Effect::uniqueId() const {
  // "565354" ("VST"), then the VST 2 id as eight digits.
  if (classId_.compare(0, 6, "565354") != 0) return 0;
  // For "5653546D7277326D6172726F77626F78" the eight digits are "6D727732", giving 1836218162. An
  // id with the top bit set comes out negative.
  return static_cast<VstInt32>(std::strtoul(classId_.substr(6, 8).c_str(), nullptr, 16));
}

VstIntPtr Vst3Effect::category() {
  // The start of the text decides: "Fx|Distortion" is an effect, "Instrument|Fx" is not.
  return subCategories_.compare(0, 2, "Fx") == 0 ? kPlugCategEffect : kPlugCategUnknown;
}

VstInt32 Vst3Effect::flags() const {
  VstInt32 f = effFlagsCanReplacing | effFlagsProgramChunks;
  if (processor_->canProcessSampleSize(kSample64) == kResultTrue) f |= effFlagsCanDoubleReplacing;
  return f;
}

VstInt32 Vst3Effect::initialDelay() const {
  return static_cast<VstInt32>(processor_->getLatencySamples());
}

// Searches by id because ids_ does not keep the controller's own indices.
ParameterInfo Vst3Effect::info(VstInt32 index) const {
  const ParamID id = parameterId(index);
  for (int32 i = 0; i < controller_->getParameterCount(); ++i) {
    ParameterInfo p{};
    if (controller_->getParameterInfo(i, p) == kResultOk && p.id == id) return p;
  }
  throw PluginError(path_ + ": parameter " + std::to_string(index) + " has no description");
}

float Vst3Effect::parameter(VstInt32 index) const {
  return static_cast<float>(controller_->getParamNormalized(parameterId(index)));
}

void Vst3Effect::setParameterById(ParamID id, double value) {
  // parameter() reads the controller and so returns the new value at once, even while switched
  // off. The component's state may still hold the old one, which is why chunk flushes first.
  controller_->setParamNormalized(id, value);
  pending_.add(id, 0, value);
}

void Vst3Effect::setParameter(VstInt32 index, float value) {
  setParameterById(parameterId(index), static_cast<double>(value));
}

std::string Vst3Effect::parameterName(VstInt32 index) {
  const ParameterInfo p = info(index);
  return narrow(p.title, 128);
}

std::string Vst3Effect::parameterLabel(VstInt32 index) {
  const ParameterInfo p = info(index);
  return narrow(p.units, 128);
}

std::string Vst3Effect::parameterDisplay(VstInt32 index) {
  const ParamID id = parameterId(index);
  String128 text = {};
  // The controller formats its own current value; if it fails to, the display is empty and nothing
  // is thrown.
  if (controller_->getParamStringByValue(id, controller_->getParamNormalized(id), text) !=
      kResultOk)
    return {};
  return narrow(text, 128);
}

std::vector<unsigned char> Vst3Effect::chunk(bool) {
  // The state is the processor's: values set since the last block must be in it.
  deliverPendingChanges();
  vst3::MemoryStream state;
  check(component_->getState(&state), "getState");
  return state.bytes();
}

void Vst3Effect::deliverPendingChanges() {
  if (pending_.empty()) return;
  // A block of no frames, as hosts flush parameters; process may only be called while
  // processing is on.
  const bool wasOn = sampleSize_ >= 0;
  // An effect that was off is switched on for this flush alone and off again at the end. One that
  // was on is flushed at its current sample size, because the other size would make process switch
  // it off and set it up again.
  if (!wasOn) setUp(kSample32);
  if (sampleSize_ == kSample64)
    process<double>(nullptr, nullptr, 0);
  else
    process<float>(nullptr, nullptr, 0);
  if (!wasOn) setMainsOn(false);
}

VstIntPtr Vst3Effect::setChunk(const void* data, std::size_t size, bool) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  vst3::MemoryStream state(std::vector<unsigned char>(bytes, bytes + size));
  // The component goes first: if it refuses, the exception leaves the controller and pending_ as
  // they were.
  if (component_->setState(&state) != kResultOk)
    throw PluginError(path_ + ": the effect refuses this state");
  // Reading has moved the stream's position, and the controller must get the same state from its
  // start.
  state.rewind();
  controller_->setComponentState(&state);
  // Nothing set before the state may override it at the next block.
  pending_.clear();
  return 0;
}

void Vst3Effect::setProcessLevel(VstInt32 level) noexcept {
  processMode_ = level == kVstProcessLevelOffline ? kOffline : kRealtime;
}

void Vst3Effect::setUp(int32 sampleSize) {
  // This lets process call setUp for each block at no cost. It also means that a sample rate or
  // block size changed while on reaches setupProcessing after the next switch-off or change of
  // sample size, not before.
  if (sampleSize_ == sampleSize) return;
  // VST 3 allows setupProcessing only while the component is inactive, so a change of sample size
  // has to switch it off first.
  setMainsOn(false);
  ProcessSetup setup{processMode_, sampleSize, blockSize_, static_cast<double>(sampleRate_)};
  SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
  // Stereo is proposed when both main buses have two channels; other widths keep the plug-in's own
  // arrangement. The proposal may be refused without ending the set-up.
  if (inputs_ == 2 && outputs_ == 2) processor_->setBusArrangements(&in, 1, &out, 1);
  check(processor_->setupProcessing(setup), "setupProcessing");
  for (BusDirection dir : {kInput, kOutput})
    if (component_->getBusCount(kAudio, dir) > 0) component_->activateBus(kAudio, dir, 0, true);
  check(component_->setActive(true), "setActive");
  processor_->setProcessing(true);
  // Recorded last, so that if a check above throws, the effect still counts as switched off.
  sampleSize_ = sampleSize;
}

void Vst3Effect::setMainsOn(bool on) {
  if (on) {
    // Switching on starts at 32 bits; a first processDouble then sets up again for 64.
    setUp(kSample32);
  } else if (sampleSize_ >= 0) {
    processor_->setProcessing(false);
    component_->setActive(false);
    sampleSize_ = -1;
  }
}

template <typename Sample>
void Vst3Effect::process(Sample* const* inputs, Sample* const* outputs, VstInt32 frames) {
  // The processor stays set up for the sample size it last processed.
  if (sampleSize_ < 0) throw PluginError(path_ + ": processing while switched off");
  setUp(sizeof(Sample) == sizeof(double) ? kSample64 : kSample32);
  AudioBusBuffers in{}, out{};
  in.numChannels = inputs_;
  out.numChannels = outputs_;
  if constexpr (sizeof(Sample) == sizeof(double)) {
    // The VST 3 fields take a plain Sample**; the cast drops the const of the channel pointer
    // array, not of the samples.
    in.channelBuffers64 = const_cast<Sample**>(inputs);
    out.channelBuffers64 = const_cast<Sample**>(outputs);
  } else {
    in.channelBuffers32 = const_cast<Sample**>(inputs);
    out.channelBuffers32 = const_cast<Sample**>(outputs);
  }
  ProcessData data{};
  data.processMode = processMode_;
  data.symbolicSampleSize = sampleSize_;
  data.numSamples = frames;
  // A flush (no frames) carries no buses, as hosts send it.
  data.numInputs = frames > 0 && inputs_ > 0 ? 1 : 0;
  data.numOutputs = frames > 0 && outputs_ > 0 ? 1 : 0;
  data.inputs = &in;
  data.outputs = &out;
  data.inputParameterChanges = &pending_;
  // What every host hands over: somewhere to put output changes and events, and the
  // transport, which here plays from the first block on at 120 BPM in 4/4.
  outputChanges_.clear();
  data.outputParameterChanges = &outputChanges_;
  data.inputEvents = &inputEvents_;
  data.outputEvents = &outputEvents_;
  ProcessContext context{};
  context.sampleRate = static_cast<double>(sampleRate_);
  context.projectTimeSamples = position_;
  context.continousTimeSamples = position_;
  context.tempo = kTempo;
  // At 120 BPM a second holds two quarter notes: position 120000 at 48000 Hz is 2.5 seconds or 5.0
  // quarter notes, and the bar position below becomes 4.0, the start of the second bar. Without a
  // positive rate both stay 0.
  if (context.sampleRate > 0.0)
    context.projectTimeMusic =
        static_cast<double>(position_) / context.sampleRate * (kTempo / 60.0);
  context.barPositionMusic =
      static_cast<double>(static_cast<int64>(context.projectTimeMusic / 4.0)) * 4.0;
  context.timeSigNumerator = 4;
  context.timeSigDenominator = 4;
  context.state = ProcessContext::kPlaying | ProcessContext::kContTimeValid |
                  ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid |
                  ProcessContext::kBarPositionValid | ProcessContext::kTimeSigValid;
  data.processContext = &context;
  const tresult result = processor_->process(data);
  // The transport moves on even when the block failed, while pending_ is cleared after the check,
  // so the changes of a failed block are offered again with the next one.
  if (frames > 0) position_ += frames;
  check(result, "process");
  pending_.clear();
}

void Vst3Effect::processFloat(float* const* inputs, float* const* outputs, VstInt32 frames) {
  process(inputs, outputs, frames);
}

void Vst3Effect::processDouble(double* const* inputs, double* const* outputs, VstInt32 frames) {
  process(inputs, outputs, frames);
}

}  // namespace mb2::host
