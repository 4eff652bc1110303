/*
 * Loads a VST 3 effect and drives it through calls in the style of VST 2.4: indexed parameters,
 * state chunks, and float or double processing. Vst3Module enters the binary and gets its factory;
 * Vst3Plugin makes the component and controller from that factory, so the module has to outlive
 * both. Parameter changes go to the controller at once and wait in pending_ until the next
 * processed block takes them to the processor. sampleSize_ is the on/off state shared by setUp,
 * setMainsOn, process and shutDown: it is negative while the effect is inactive, and otherwise the
 * sample size it is set up for.
 */
#include "Vst3Plugin.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "PluginLibrary.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace mb2::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The platform folder inside a bundle: this host's own architecture, so a 32-bit
// host on a 64-bit system loads the 32-bit binary.
#if defined(MB2_HOST_MACHO)
// The macOS binary, run by the tests' Mach-O loader (tests/macho).
constexpr char kArchitecture[] = "MacOS";
constexpr char kBinarySuffix[] = "";
#elif defined(_WIN32)
#if defined(_WIN64)
constexpr char kArchitecture[] = "x86_64-win";
#else
constexpr char kArchitecture[] = "x86-win";
#endif
constexpr char kBinarySuffix[] = ".vst3";
#else
#if defined(__x86_64__)
constexpr char kArchitecture[] = "x86_64-linux";
#elif defined(__aarch64__)
constexpr char kArchitecture[] = "aarch64-linux";
#elif defined(__i386__)
constexpr char kArchitecture[] = "i686-linux";
#else
#error "no VST 3 bundle folder known for this processor"
#endif
constexpr char kBinarySuffix[] = ".so";
#endif

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps at least one character, so "/" stays "/" while "/x/Foo.vst3//" becomes "/x/Foo.vst3".
// Without this, binaryIn would find an empty name after the last slash.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// Stops at the terminator or at `limit`, whichever comes first, so an unterminated field is not
// read past its end. Each UTF-16 unit outside ASCII becomes one '?': "µs" gives "?s", and a
// surrogate pair gives two.
std::string narrow(const char16* text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < limit && text[i] != u'\0'; ++i)
    out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

// The factory's info structs hold fixed-size char arrays; strnlen bounds the read when text fills
// the whole array and leaves no terminator.
std::string textOf(const char* text, std::size_t limit) {
  return std::string(text, strnlen(text, limit));
}

// "1.2.3" as 1230, the VST 2.4 way of writing a version.
VstInt32 versionNumber(const std::string& text) {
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

// A successful query adds a reference, so the caller must release what it gets. A null object, or
// one without the interface, gives null.
template <typename I>
I* queryAs(FUnknown* object) {
  void* result = nullptr;
  if (object == nullptr || object->queryInterface(I::iid.bytes, &result) != kResultOk)
    return nullptr;
  return static_cast<I*>(result);
}

using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();
#if defined(_WIN32)
using WindowsEntryProc = bool(PLUGIN_API*)();
#endif

}  // namespace

// "/x/Foo.vst3/" becomes "/x/Foo.vst3/Contents/x86_64-linux/Foo.so" on 64-bit x86 Linux. Only the
// inner file name loses the ".vst3" ending; the folder keeps it.
std::string Vst3Module::binaryIn(const std::string& bundle) {
  const std::string folder = withoutTrailingSlashes(bundle);
  const auto slash = folder.find_last_of("/\\");
  std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0)
    name.resize(name.size() - 5);
  return folder + "/Contents/" + kArchitecture + "/" + name + kBinarySuffix;
}

Vst3Module::Vst3Module(const std::string& path)
    : path_(path), library_(isDirectory(path) ? binaryIn(path) : path) {
#if defined(_WIN32)
  // InitDll may be absent on Windows, so only a call that returns false is an error. The entry
  // points of the other platforms are required.
  if (auto entry = reinterpret_cast<WindowsEntryProc>(library_.symbol("InitDll")))
    if (!entry()) throw PluginError(path_ + ": InitDll failed");
#elif defined(MB2_HOST_MACHO)
  // The pair a Mac host calls; the library's handle stands for the bundle's CFBundleRef.
  auto entry = reinterpret_cast<ModuleEntryProc>(library_.symbol("bundleEntry"));
  if (entry == nullptr)
    throw PluginError(path_ + " is no macOS VST 3 plug-in: it exports no bundleEntry");
  if (!entry(library_.handle())) throw PluginError(path_ + ": bundleEntry failed");
#else
  auto entry = reinterpret_cast<ModuleEntryProc>(library_.symbol("ModuleEntry"));
  if (entry == nullptr)
    throw PluginError(path_ + " is no VST 3 plug-in: it exports no ModuleEntry");
  if (!entry(library_.handle())) throw PluginError(path_ + ": ModuleEntry failed");
#endif
  // GetPluginFactory hands over one reference and queryAs adds another. Releasing the first leaves
  // factory_ holding exactly the one the destructor gives back.
  auto getFactory = reinterpret_cast<GetFactoryProc>(library_.symbol("GetPluginFactory"));
  FUnknown* factory = getFactory != nullptr ? getFactory() : nullptr;
  factory_ = queryAs<IPluginFactory>(factory);
  if (factory != nullptr) factory->release();
  if (factory_ == nullptr) {
    // The destructor does not run for an object whose constructor throws, so the module that was
    // entered above has to be exited here.
    exitModule();
    throw PluginError(path_ + " is no VST 3 plug-in: it gives no plug-in factory");
  }
}

// The factory's code lives in the module, so it is released before the module's exit function
// runs.
Vst3Module::~Vst3Module() {
  if (factory_ != nullptr) factory_->release();
  factory_ = nullptr;
  exitModule();
}

void Vst3Module::exitModule() noexcept {
#if defined(_WIN32)
  if (auto exit = reinterpret_cast<WindowsEntryProc>(library_.symbol("ExitDll"))) exit();
#elif defined(MB2_HOST_MACHO)
  if (auto exit = reinterpret_cast<ModuleExitProc>(library_.symbol("bundleExit"))) exit();
#else
  if (auto exit = reinterpret_cast<ModuleExitProc>(library_.symbol("ModuleExit"))) exit();
#endif
}

// The order matters: the factory gets the host context before it makes anything, the component is
// initialized before it is queried, and the controller is connected before it receives the
// component's state.
Vst3Plugin::Vst3Plugin(const std::string& path) : path_(path) {
  module_ = std::make_unique<Vst3Module>(path);
  IPluginFactory& factory = module_->factory();
  if (auto* factory3 = queryAs<IPluginFactory3>(&factory)) {
    // host_ also serves as the component handler, so it has more than one FUnknown base; the cast
    // says which one is passed.
    factory3->setHostContext(static_cast<IHostApplication*>(&host_));
    factory3->release();
  }
  PFactoryInfo factoryInfo{};
  if (factory.getFactoryInfo(&factoryInfo) == kResultOk)
    vendor_ = textOf(factoryInfo.vendor, sizeof factoryInfo.vendor);

  // The first audio effect class, read as 8-bit info (every factory has it).
  auto* factory2 = queryAs<IPluginFactory2>(&factory);
  TUID cid = {};
  bool found = false;
  // The index runs over all classes of the factory, which may list controllers beside effects. The
  // loop ends at the first class of the audio effect category.
  for (int32 i = 0; i < factory.countClasses() && !found; ++i) {
    PClassInfo2 info2{};
    PClassInfo info{};
    if (factory2 != nullptr && factory2->getClassInfo2(i, &info2) == kResultOk) {
      std::memcpy(&info, &info2, sizeof info);  // the first fields are the same
      subCategories_ = textOf(info2.subCategories, sizeof info2.subCategories);
      // A vendor named by the class replaces the factory-wide one read above; an empty one leaves
      // it in place.
      if (info2.vendor[0] != '\0') vendor_ = textOf(info2.vendor, sizeof info2.vendor);
      version_ = versionNumber(textOf(info2.version, sizeof info2.version));
    } else if (factory.getClassInfo(i, &info) != kResultOk) {
      continue;
    }
    if (textOf(info.category, sizeof info.category) != kVstAudioEffectClass) continue;
    std::memcpy(cid, info.cid, sizeof cid);
    name_ = textOf(info.name, sizeof info.name);
    found = true;
  }
  if (factory2 != nullptr) factory2->release();
  // Nothing has been created from the factory yet, so this throw can stay outside the try block;
  // module_ is destroyed with the other members.
  if (!found) throw PluginError(path_ + ": the module holds no audio effect");
  classId_ = vst3::uidText(cid);

  try {
    void* object = nullptr;
    check(factory.createInstance(cid, IComponent::iid.bytes, &object), "createInstance");
    // Stored before initialize is called, so that shutDown releases the component if initialize
    // fails. The controller below is handled the same way.
    component_ = static_cast<IComponent*>(object);
    check(component_->initialize(static_cast<IHostApplication*>(&host_)), "initialize");
    processor_ = queryAs<IAudioProcessor>(component_);
    if (processor_ == nullptr) throw PluginError(path_ + ": the effect is no audio processor");

    // An effect may implement the controller in the component itself. Then controller_ is a second
    // reference to one object, which must not be initialized or terminated twice;
    // controllerIsComponent_ records this for shutDown.
    controller_ = queryAs<IEditController>(component_);
    controllerIsComponent_ = controller_ != nullptr;
    if (!controllerIsComponent_) {
      TUID controllerId = {};
      check(component_->getControllerClassId(controllerId), "getControllerClassId");
      object = nullptr;
      check(factory.createInstance(controllerId, IEditController::iid.bytes, &object),
            "createInstance of the controller");
      controller_ = static_cast<IEditController*>(object);
      check(controller_->initialize(static_cast<IHostApplication*>(&host_)),
            "the controller's initialize");
    }
    controller_->setComponentHandler(&host_);
    if (!controllerIsComponent_) {
      auto* a = queryAs<IConnectionPoint>(component_);
      auto* b = queryAs<IConnectionPoint>(controller_);
      // Messages between the halves need a connection point on both sides. The queried references
      // are dropped right away, and connected_ tells shutDown to query them again for the
      // disconnect.
      if (a != nullptr && b != nullptr) {
        a->connect(b);
        b->connect(a);
        connected_ = true;
      }
      if (a != nullptr) a->release();
      if (b != nullptr) b->release();
    }
    // The controller learns the processor's values from its state.
    vst3::MemoryStream state;
    if (component_->getState(&state) == kResultOk) {
      state.rewind();
      controller_->setComponentState(&state);
    }

    // Only the first audio bus of each direction is used. Its channel count later decides the
    // stereo arrangement in setUp and the buffers in process.
    for (BusDirection dir : {kInput, kOutput}) {
      BusInfo bus{};
      if (component_->getBusCount(kAudio, dir) > 0 &&
          component_->getBusInfo(kAudio, dir, 0, bus) == kResultOk)
        (dir == kInput ? inputs_ : outputs_) = bus.channelCount;
    }
    // A host index is a position in ids_, not the controller's own index, because the bypass
    // parameter is left out. With four parameters of which the second is the bypass, index 1 means
    // the controller's parameter 2.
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

Vst3Plugin::~Vst3Plugin() { shutDown(); }

// Undoes the constructor and setUp in reverse. Each step tests its own state and resets it, so
// this works on a half-built object and does nothing on a second call.
void Vst3Plugin::shutDown() noexcept {
  if (sampleSize_ >= 0) {
    processor_->setProcessing(false);
    component_->setActive(false);
    sampleSize_ = -1;
  }
  if (connected_) {
    auto* a = queryAs<IConnectionPoint>(component_);
    auto* b = queryAs<IConnectionPoint>(controller_);
    a->disconnect(b);
    b->disconnect(a);
    a->release();
    b->release();
    connected_ = false;
  }
  if (controller_ != nullptr) {
    // The controller must drop its pointer to host_ before it is let go, since host_ is a member
    // of this object.
    controller_->setComponentHandler(nullptr);
    if (!controllerIsComponent_) controller_->terminate();
    controller_->release();
    controller_ = nullptr;
  }
  if (processor_ != nullptr) processor_->release();
  processor_ = nullptr;
  if (component_ != nullptr) {
    component_->terminate();
    component_->release();
    component_ = nullptr;
  }
  // Last, because the code of every object released above is in this module.
  module_.reset();
}

// Any result but kResultOk throws, kResultFalse included. Calls an effect may decline, such as
// setBusArrangements, therefore do not go through here.
void Vst3Plugin::check(tresult result, const char* what) const {
  if (result != kResultOk) {
    throw PluginError(path_ + ": " + what + " failed (result " + std::to_string(result) + ")");
  }
}

ParamID Vst3Plugin::parameterId(VstInt32 index) const {
  if (index < 0 || index >= numParameters())
    throw PluginError(path_ + ": no parameter " + std::to_string(index));
  return ids_[static_cast<std::size_t>(index)];
}

// A class id starting "56535441424344" gives 0x41424344. Any other prefix, or a text shorter than
// six digits, gives 0.
VstInt32 Vst3Plugin::uniqueId() const {
  // "565354" ("VST"), then the VST 2 id as eight digits.
  if (classId_.compare(0, 6, "565354") != 0) return 0;
  return static_cast<VstInt32>(std::strtoul(classId_.substr(6, 8).c_str(), nullptr, 16));
}

// Looks at the first two letters only: "Fx|Dynamics" is an effect, "Instrument|Synth" is unknown.
VstIntPtr Vst3Plugin::category() {
  return subCategories_.compare(0, 2, "Fx") == 0 ? kPlugCategEffect : kPlugCategUnknown;
}

VstInt32 Vst3Plugin::flags() const {
  VstInt32 f = effFlagsCanReplacing | effFlagsProgramChunks;
  if (processor_->canProcessSampleSize(kSample64) == kResultTrue) f |= effFlagsCanDoubleReplacing;
  return f;
}

VstInt32 Vst3Plugin::initialDelay() const {
  return static_cast<VstInt32>(processor_->getLatencySamples());
}

// Searches the controller by ID on each call, since skipped bypass parameters shift its indices
// against ids_.
ParameterInfo Vst3Plugin::info(VstInt32 index) const {
  const ParamID id = parameterId(index);
  for (int32 i = 0; i < controller_->getParameterCount(); ++i) {
    ParameterInfo p{};
    if (controller_->getParameterInfo(i, p) == kResultOk && p.id == id) return p;
  }
  throw PluginError(path_ + ": parameter " + std::to_string(index) + " has no description");
}

float Vst3Plugin::parameter(VstInt32 index) const {
  return static_cast<float>(controller_->getParamNormalized(parameterId(index)));
}

// The controller gets the value now, so that parameter() reads it back at once; the processor sees
// it at offset 0 of the next block.
void Vst3Plugin::setParameterById(ParamID id, double value) {
  controller_->setParamNormalized(id, value);
  pending_.add(id, 0, value);
}

void Vst3Plugin::setParameter(VstInt32 index, float value) {
  setParameterById(parameterId(index), static_cast<double>(value));
}

std::string Vst3Plugin::parameterName(VstInt32 index) {
  const ParameterInfo p = info(index);
  return narrow(p.title, 128);
}

std::string Vst3Plugin::parameterLabel(VstInt32 index) {
  const ParameterInfo p = info(index);
  return narrow(p.units, 128);
}

std::string Vst3Plugin::parameterDisplay(VstInt32 index) {
  const ParamID id = parameterId(index);
  String128 text = {};
  if (controller_->getParamStringByValue(id, controller_->getParamNormalized(id), text) !=
      kResultOk)
    return {};
  return narrow(text, 128);
}

// The flag is ignored: there is one state, the component's, whichever kind of chunk is asked for.
std::vector<unsigned char> Vst3Plugin::chunk(bool) {
  vst3::MemoryStream state;
  check(component_->getState(&state), "getState");
  return state.bytes();
}

// The component takes the state first. If it refuses, the controller and the pending changes stay
// as they were; otherwise the controller reads the same bytes from the start, so both halves
// agree.
VstIntPtr Vst3Plugin::setChunk(const void* data, std::size_t size, bool) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  vst3::MemoryStream state(std::vector<unsigned char>(bytes, bytes + size));
  if (component_->setState(&state) != kResultOk)
    throw PluginError(path_ + ": the effect refuses this state");
  state.rewind();
  controller_->setComponentState(&state);
  // Nothing set before the state may override it at the next block.
  pending_.clear();
  return 0;
}

void Vst3Plugin::setProcessLevel(VstInt32 level) noexcept {
  processMode_ = level == kVstProcessLevelOffline ? kOffline : kRealtime;
}

// VST 3 allows setupProcessing and bus changes only while the effect is inactive, hence the
// switch-off first. sampleSize_ is set last, so a failed check leaves the effect marked as off.
void Vst3Plugin::setUp(int32 sampleSize) {
  if (sampleSize_ == sampleSize) return;
  setMainsOn(false);
  ProcessSetup setup{processMode_, sampleSize, blockSize_, static_cast<double>(sampleRate_)};
  SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
  // The answer is not checked: this is a request, made only when both buses already have two
  // channels.
  if (inputs_ == 2 && outputs_ == 2) processor_->setBusArrangements(&in, 1, &out, 1);
  check(processor_->setupProcessing(setup), "setupProcessing");
  for (BusDirection dir : {kInput, kOutput})
    if (component_->getBusCount(kAudio, dir) > 0) component_->activateBus(kAudio, dir, 0, true);
  check(component_->setActive(true), "setActive");
  processor_->setProcessing(true);
  sampleSize_ = sampleSize;
}

void Vst3Plugin::setMainsOn(bool on) {
  if (on) {
    setUp(kSample32);
  } else if (sampleSize_ >= 0) {
    processor_->setProcessing(false);
    component_->setActive(false);
    sampleSize_ = -1;
  }
}

// Switching between float and double deactivates the effect and sets it up again; runs of blocks
// of one type skip that. Needs a prior setMainsOn(true).
template <typename Sample>
void Vst3Plugin::process(Sample* const* inputs, Sample* const* outputs, VstInt32 frames) {
  // The processor stays set up for the sample size it last processed.
  if (sampleSize_ < 0) throw PluginError(path_ + ": processing while switched off");
  setUp(sizeof(Sample) == sizeof(double) ? kSample64 : kSample32);
  AudioBusBuffers in{}, out{};
  in.numChannels = inputs_;
  out.numChannels = outputs_;
  if constexpr (sizeof(Sample) == sizeof(double)) {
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
  // A direction without channels is passed as no bus at all instead of a bus of zero channels.
  data.numInputs = inputs_ > 0 ? 1 : 0;
  data.numOutputs = outputs_ > 0 ? 1 : 0;
  data.inputs = &in;
  data.outputs = &out;
  data.inputParameterChanges = &pending_;
  check(processor_->process(data), "process");
  // Reached only when the block succeeded; after a failure the changes stay queued for the next
  // one.
  pending_.clear();
}

void Vst3Plugin::processFloat(float* const* inputs, float* const* outputs, VstInt32 frames) {
  process(inputs, outputs, frames);
}

void Vst3Plugin::processDouble(double* const* inputs, double* const* outputs, VstInt32 frames) {
  process(inputs, outputs, frames);
}

}  // namespace mb2::host
