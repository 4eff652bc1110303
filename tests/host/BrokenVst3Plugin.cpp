// A small VST 3 stereo effect (it passes its input through) for the host's tests.
// Well-formed when MB2_BROKEN_KIND is 0: then it records what the host hands to each
// process call (mb2Vst3ProbeRecord). Otherwise it is broken in exactly the one way the
// kind names (see the kinds in tests/host/CMakeLists.txt, same order). One object
// is component, processor and controller, unless a kind needs a separate controller.
#include <cstring>

#include "Vst3ProbeRecord.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include "TestExport.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Builds one VST 3 module whose defect is picked at compile time by kKind. A host gets the static
// factory from GetPluginFactory, reads its class and has createInstance make an Effect, which
// counts its references and deletes itself at the last release. From there queryInterface leads to
// the processor and, in most kinds, the controller on the same object. Each process call is logged
// in the module-wide record before the audio is copied, and mb2Vst3ProbeRecord hands that record
// to a test.
enum Kind {
  kSound,
  kNoGetFactory,
  kNullFactory,
  kFactoryNullEntry,
  kNoEffectClass,
  kClassInfoFails,
  kCreateFails,
  kCreateGivesNull,
  kComponentNullEntry,
  kInitializeFails,
  kNoProcessor,
  kControllerFails,
  kControllerInitializeFails,
  kNoOutputBus,
  kAbsurdChannels,
};
// The number comes from the build, so the order of the enumerators matters. kNoGetFactory must
// also stay 1, because the preprocessor check around GetPluginFactory cannot see the enum and
// compares with the number.
constexpr Kind kKind = static_cast<Kind>(MB2_BROKEN_KIND);

constexpr Uid kEffectId = Uid::fromWords(0x6D623274, 0x65737442, 0x726F6B65, 0x6E564333);
constexpr Uid kControllerId = Uid::fromWords(0x6D623274, 0x65737443, 0x6F6E7472, 0x6F6C6572);

// One record serves all instances in the module, so their blocks are counted together. Nothing in
// this module sets it back.
mb2::test::Vst3ProbeRecord record;

// Replaces the object's table of functions with a copy that has `slot` empty, as a
// plug-in built against a wrong interface would hand over. The two words before the
// table (offset and type) are copied too, so the object still knows its own type.
// Used once per library, so one table serves.
void emptySlot(void* object, int slots, int slot) {
  // Room for the two leading words and 16 functions, so slots may be at most 16. The table is
  // static because the object goes on using it after the call.
  static void* table[2 + 16];
  // The first word of an object with virtual functions points at its table in the C++ ABI used
  // here; the offset and type lie just before that address, hence the - 2 below.
  void** const original = *static_cast<void***>(object);
  std::memcpy(table, original - 2, (2 + static_cast<std::size_t>(slots)) * sizeof(void*));
  table[2 + slot] = nullptr;
  *static_cast<void***>(object) = table + 2;
}

// Kinds that need the controller as an object of its own, made by the factory.
constexpr bool separateController =
    kKind == kControllerFails || kKind == kControllerInitializeFails;

class Effect final : public IComponent, public IAudioProcessor, public IEditController {
 public:
  explicit Effect(bool isController = false) : isController_(isController) {}

  tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
    *obj = nullptr;
    // FUnknown and IPluginBase are reached through several bases, so a direct cast would be
    // ambiguous. Going through IComponent also gives the same pointer for FUnknown each time,
    // which callers may compare to identify an object.
    if (FUnknown::iid.matches(queried) || IPluginBase::iid.matches(queried) ||
        IComponent::iid.matches(queried))
      *obj = static_cast<IComponent*>(this);
    else if (IAudioProcessor::iid.matches(queried) && kKind != kNoProcessor)
      *obj = static_cast<IAudioProcessor*>(this);
    else if (IEditController::iid.matches(queried) && !separateController)
      *obj = static_cast<IEditController*>(this);
    // A refused interface leaves obj null and takes no reference. On success the caller gets a
    // reference of its own and must release it.
    if (*obj == nullptr) return kNoInterface;
    addRef();
    return kResultOk;
  }
  uint32 PLUGIN_API addRef() override { return ++references_; }
  // The count starts at 1 for whoever created the object. After delete the member is gone, so the
  // last call returns a literal 0.
  uint32 PLUGIN_API release() override {
    if (--references_ > 0) return references_;
    delete this;
    return 0;
  }

  tresult PLUGIN_API initialize(FUnknown*) override {
    // The flag keeps each defect on its own object: with kControllerInitializeFails the component
    // still initializes and only the separate controller refuses.
    if (kKind == kInitializeFails && !isController_) return kResultFalse;
    if (kKind == kControllerInitializeFails && isController_) return kResultFalse;
    return kResultOk;
  }
  tresult PLUGIN_API terminate() override { return kResultOk; }

  // IComponent
  tresult PLUGIN_API getControllerClassId(TUID id) override {
    // Given in every kind, but createInstance makes an object for this id only under
    // kControllerInitializeFails. Under kControllerFails the id is therefore announced and then
    // refused.
    kControllerId.copyTo(id);
    return kResultOk;
  }
  tresult PLUGIN_API setIoMode(IoMode) override { return kResultOk; }
  int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override {
    // There are no event buses. kNoOutputBus removes only the output, so the input bus is still
    // counted.
    if (type != kAudio || (dir == kOutput && kKind == kNoOutputBus)) return 0;
    return 1;
  }
  tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index,
                                BusInfo& bus) override {
    if (type != kAudio || index != 0) return kInvalidArgument;
    bus = {};
    bus.mediaType = kAudio;
    bus.direction = dir;
    // 1 << 20 is 1048576, the number BrokenPluginTest.cpp expects in the message, so the two must
    // change together. The input bus keeps its 2 channels.
    bus.channelCount = dir == kOutput && kKind == kAbsurdChannels ? 1 << 20 : 2;
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
  }
  tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
  tresult PLUGIN_API activateBus(MediaType, BusDirection, int32, TBool) override {
    return kResultOk;
  }
  tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
  tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
  tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }

  // IAudioProcessor
  tresult PLUGIN_API setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*,
                                        int32) override {
    return kResultOk;
  }
  tresult PLUGIN_API getBusArrangement(BusDirection, int32, SpeakerArrangement& arr) override {
    arr = SpeakerArr::kStereo;
    return kResultOk;
  }
  tresult PLUGIN_API canProcessSampleSize(int32 size) override {
    // Only 32-bit samples are accepted, which is why process reads channelBuffers32 without
    // checking the sample size.
    return size == kSample32 ? kResultTrue : kResultFalse;
  }
  uint32 PLUGIN_API getLatencySamples() override { return 0; }
  tresult PLUGIN_API setupProcessing(ProcessSetup&) override { return kResultOk; }
  tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
  tresult PLUGIN_API process(ProcessData& data) override {
    // Details are kept for the first kMaxBlocks calls only, but the counter below goes on. A
    // reader must therefore limit its index to kMaxBlocks and not rely on blocks alone.
    if (record.blocks < mb2::test::Vst3ProbeRecord::kMaxBlocks) {
      mb2::test::Vst3ProbeBlock& b = record.block[record.blocks];
      b.numSamples = data.numSamples;
      // The context is optional in VST 3. Without one the time fields of the block stay as they
      // were.
      if (const ProcessContext* c = data.processContext) {
        b.hasContext = true;
        b.state = c->state;
        b.sampleRate = c->sampleRate;
        b.projectTimeSamples = c->projectTimeSamples;
        b.continuousTimeSamples = c->continousTimeSamples;
        b.tempo = c->tempo;
        b.timeSigNumerator = c->timeSigNumerator;
        b.timeSigDenominator = c->timeSigDenominator;
      }
      b.hasInputChanges = data.inputParameterChanges != nullptr;
      if (data.outputParameterChanges != nullptr)
        b.outputChanges = data.outputParameterChanges->getParameterCount();
      if (data.inputEvents != nullptr) b.inputEvents = data.inputEvents->getEventCount();
      b.hasOutputEvents = data.outputEvents != nullptr;
    }
    ++record.blocks;
    // A host may call process without audio buses, just to pass parameter changes. Such a call is
    // already recorded here and has nothing to copy.
    if (data.numInputs < 1 || data.numOutputs < 1) return kResultOk;
    // memmove, because the host may pass the same buffers for input and output.
    for (int32 c = 0; c < 2; ++c)
      std::memmove(data.outputs[0].channelBuffers32[c], data.inputs[0].channelBuffers32[c],
                   static_cast<std::size_t>(data.numSamples) * sizeof(float));
    return kResultOk;
  }
  uint32 PLUGIN_API getTailSamples() override { return kNoTail; }

  // IEditController, without parameters
  tresult PLUGIN_API setComponentState(IBStream*) override { return kResultOk; }
  int32 PLUGIN_API getParameterCount() override { return 0; }
  tresult PLUGIN_API getParameterInfo(int32, ParameterInfo&) override { return kInvalidArgument; }
  tresult PLUGIN_API getParamStringByValue(ParamID, ParamValue, String128) override {
    return kInvalidArgument;
  }
  tresult PLUGIN_API getParamValueByString(ParamID, TChar*, ParamValue&) override {
    return kInvalidArgument;
  }
  ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
  ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue value) override { return value; }
  ParamValue PLUGIN_API getParamNormalized(ParamID) override { return 0.0; }
  tresult PLUGIN_API setParamNormalized(ParamID, ParamValue) override { return kInvalidArgument; }
  tresult PLUGIN_API setComponentHandler(IComponentHandler*) override { return kResultOk; }
  IPlugView* PLUGIN_API createView(FIDString) override { return nullptr; }

 private:
  bool isController_;
  uint32 references_ = 1;
};

class Factory final : public IPluginFactory {
 public:
  tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
    if (FUnknown::iid.matches(queried) || IPluginFactory::iid.matches(queried)) {
      *obj = this;
      // No reference is counted, as the factory is a static object: addRef and release return a
      // constant and nothing deletes it.
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  // One factory for the module's life.
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
    *info = {};
    std::strcpy(info->vendor, "Marrowbox2 tests");
    return kResultOk;
  }
  int32 PLUGIN_API countClasses() override { return kKind == kNoEffectClass ? 0 : 1; }
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
    // Under kClassInfoFails countClasses still says 1, so the host is promised a class whose
    // description it cannot get.
    if (index != 0 || kKind == kClassInfoFails) return kInvalidArgument;
    *info = {};
    kEffectId.copyTo(info->cid);
    info->cardinality = PClassInfo::kManyInstances;
    std::strcpy(info->category, kVstAudioEffectClass);
    std::strcpy(info->name, "Broken VST 3");
    return kResultOk;
  }
  tresult PLUGIN_API createInstance(FIDString cid, FIDString, void** obj) override {
    *obj = nullptr;
    // Tested before the effect's id, since the line after it refuses every other id, the
    // controller's included.
    if (kKind == kControllerInitializeFails && kControllerId.matches(cid)) {
      *obj = static_cast<IEditController*>(new Effect(true));
      return kResultOk;
    }
    if (kKind == kCreateFails || !kEffectId.matches(cid)) return kResultFalse;
    // Reports success while obj is still null, so a host that checks only the result would go on
    // with a null component.
    if (kKind == kCreateGivesNull) return kResultOk;
    auto* effect = new Effect;
    // The conversion to IComponent must come before the pointer is stored as void*, which forgets
    // the type. The new object's first reference passes to the caller.
    IComponent* component = effect;
    // IComponent has 14 functions: 3 from FUnknown, 2 from IPluginBase and 9 of its own. Counted
    // from 0, setActive is number 11.
    if (kKind == kComponentNullEntry) emptySlot(component, 14, 11);  // setActive
    *obj = component;
    return kResultOk;
  }
};

[[maybe_unused]] Factory factory;  // unused by the kind without GetPluginFactory

}  // namespace

#if MB2_BROKEN_KIND != 1  // kNoGetFactory
MB2_TEST_EXPORT IPluginFactory* PLUGIN_API GetPluginFactory() {
  if (kKind == kNullFactory) return nullptr;
  if (kKind == kFactoryNullEntry) {
    // The factory is one object for all calls, and after the first its table is already the copy.
    // A second pass would copy that table onto itself, so the flag allows just one. The 7
    // functions are 3 from FUnknown and 4 of the factory, with createInstance last at 6.
    static bool emptied = false;
    if (!emptied) emptySlot(&factory, 7, 6);  // createInstance
    emptied = true;
  }
  return &factory;
}
#endif
MB2_TEST_EXPORT bool ModuleEntry(void*) { return true; }
MB2_TEST_EXPORT bool ModuleExit() { return true; }
// Gives the live record and not a copy, so the pointer holds only while the module stays loaded.
MB2_TEST_EXPORT mb2::test::Vst3ProbeRecord* mb2Vst3ProbeRecord() { return &record; }
