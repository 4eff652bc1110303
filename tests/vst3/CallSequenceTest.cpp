// The module through its own entry points, in the order hosts call them, and
// back down: every advertised interface answers, others give kNoInterface, every
// object ends at a count of zero, and the classes are described as the bundle's
// moduleinfo.json says.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Vst3Fixture.h"
#include "SharedLibrary.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace mb2::test {
namespace {

using host::vst3::uidText;

// Thirty-two hex digits, the form in which uidText prints an id and moduleinfo.json is searched
// for it. processorId in the first test is the same id as four words, so the two must be changed
// together.
constexpr char kProcessorCid[] = "5653546D7277326D6172726F77626F78";
// Differs from the processor id only in the third byte, 45 instead of 54, which is easy to
// overlook when reading a failure.
constexpr char kControllerCid[] = "5653456D7277326D6172726F77626F78";

// Queries `iid` on `object`: the answer and, when answered, releases it again.
tresult answers(FUnknown* object, const Uid& iid) {
  // Starts as a non-null value, so an object that refuses the interface but leaves the pointer
  // untouched fails the null check below.
  void* result = reinterpret_cast<void*>(1);
  const tresult r = object->queryInterface(iid.bytes, &result);
  if (r == kResultOk) {
    EXPECT_NE(result, nullptr);
    // A successful query has added a reference. Giving it back here keeps the exact counts checked
    // at the end of the test valid.
    static_cast<FUnknown*>(result)->release();
  } else {
    EXPECT_EQ(result, nullptr);
  }
  return r;
}

// Serves both as a class id the factory must not create and as an interface id the component must
// not answer.
const Uid kNotOurs = Uid::fromWords(0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF);

// ASSERT guards the calls whose result later lines dereference or depend on; EXPECT is used where
// the sequence can go on after a failure. The variable object is reused as the out pointer, so
// each result is cast to its own pointer before the next call overwrites it.
TEST(Vst3CallSequence, UpAndDownAsAHostDoesReleasingEverything) {
  // Declared first and so destroyed last: the code behind the raw interface pointers lives in this
  // module.
  host::Vst3Library module(MB2_VST3_BUNDLE);
  IPluginFactory& factory = module.factory();
  for (const Uid* iid :
       {&FUnknown::iid, &IPluginFactory::iid, &IPluginFactory2::iid, &IPluginFactory3::iid})
    EXPECT_EQ(answers(&factory, *iid), kResultOk);
  EXPECT_EQ(answers(&factory, IComponent::iid), kNoInterface);

  host::vst3::HostApplication hostApp;
  void* object = nullptr;
  // First a foreign class id with a valid interface, then the real processor class with an
  // interface it lacks. Both must fail and leave object null.
  EXPECT_EQ(factory.createInstance(kNotOurs.bytes, IComponent::iid.bytes, &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
  const Uid processorId = Uid::fromWords(0x5653546D, 0x7277326D, 0x6172726F, 0x77626F78);
  EXPECT_EQ(factory.createInstance(processorId.bytes, IEditController::iid.bytes, &object),
            kNoInterface);
  EXPECT_EQ(object, nullptr);

  // 1-3: create, initialize, the processor interface; no controller on the component.
  ASSERT_EQ(factory.createInstance(processorId.bytes, IComponent::iid.bytes, &object), kResultOk);
  auto* component = static_cast<IComponent*>(object);
  EXPECT_EQ(answers(component, IPluginBase::iid), kResultOk);
  // The host object is also passed as the component handler below, so it has more than one
  // FUnknown base; the cast picks the one to hand over.
  ASSERT_EQ(component->initialize(static_cast<IHostApplication*>(&hostApp)), kResultOk);
  // A second initialize is refused. A host reference taken by it and kept would show in the final
  // count of hostApp.
  EXPECT_EQ(component->initialize(static_cast<IHostApplication*>(&hostApp)), kResultFalse);
  for (const Uid* iid : {&FUnknown::iid, &IComponent::iid, &IAudioProcessor::iid,
                         &IConnectionPoint::iid, &IProcessContextRequirements::iid})
    EXPECT_EQ(answers(component, *iid), kResultOk);
  for (const Uid* iid : {&IEditController::iid, &IPluginFactory::iid, &kNotOurs})
    EXPECT_EQ(answers(component, *iid), kNoInterface);

  // 4-6: the controller the component names, its handler, the connection.
  TUID controllerId = {};
  ASSERT_EQ(component->getControllerClassId(controllerId), kResultTrue);
  EXPECT_EQ(uidText(controllerId), kControllerCid);
  // Uses the id the component returned instead of the constant, which is how a host finds the
  // matching controller.
  ASSERT_EQ(factory.createInstance(controllerId, IEditController::iid.bytes, &object), kResultOk);
  auto* controller = static_cast<IEditController*>(object);
  ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(&hostApp)), kResultOk);
  for (const Uid* iid :
       {&FUnknown::iid, &IPluginBase::iid, &IEditController::iid, &IConnectionPoint::iid})
    EXPECT_EQ(answers(controller, *iid), kResultOk);
  EXPECT_EQ(answers(controller, IComponent::iid), kNoInterface);
  EXPECT_EQ(controller->setComponentHandler(&hostApp), kResultOk);
  void* pointA = nullptr;
  void* pointB = nullptr;
  // Each query adds a reference, so component and controller are both held twice from here on,
  // apart from what the peers may hold while connected.
  ASSERT_EQ(component->queryInterface(IConnectionPoint::iid.bytes, &pointA), kResultOk);
  ASSERT_EQ(controller->queryInterface(IConnectionPoint::iid.bytes, &pointB), kResultOk);
  auto* a = static_cast<IConnectionPoint*>(pointA);
  auto* b = static_cast<IConnectionPoint*>(pointB);
  EXPECT_EQ(a->connect(b), kResultOk);
  EXPECT_EQ(b->connect(a), kResultOk);

  // 7: the controller follows the component's state.
  host::vst3::MemoryStream state;
  ASSERT_EQ(component->getState(&state), kResultOk);
  // Writing left the position at the end; without the rewind the controller would find nothing to
  // read.
  state.rewind();
  EXPECT_EQ(controller->setComponentState(&state), kResultOk);

  // 8-17: buses, arrangement, sizes, setup, activation, a block, and off again.
  auto* processor = static_cast<IAudioProcessor*>(nullptr);
  // The third reference on the component: one from createInstance, one from the connection point,
  // one from this view.
  ASSERT_EQ(component->queryInterface(IAudioProcessor::iid.bytes, &object), kResultOk);
  processor = static_cast<IAudioProcessor*>(object);
  EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(component->getBusCount(kEvent, kInput), 0);
  SpeakerArrangement stereo = SpeakerArr::kStereo, mono = SpeakerArr::kMono;
  // Mono on both sides and a stereo-to-mono mix are both refused; only stereo in and out is
  // accepted.
  EXPECT_EQ(processor->setBusArrangements(&mono, 1, &mono, 1), kResultFalse);
  EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &mono, 1), kResultFalse);
  EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
  // Zero is not the stereo arrangement, so the comparison passes only if the call wrote the value.
  SpeakerArrangement read = 0;
  EXPECT_EQ(processor->getBusArrangement(kOutput, 0, read), kResultOk);
  EXPECT_EQ(read, SpeakerArr::kStereo);
  EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultTrue);
  // Setup comes before setActive, and the maximum of 256 frames is the size of the block processed
  // below.
  ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
  EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
  EXPECT_EQ(component->activateBus(kAudio, kInput, 0, true), kResultOk);
  EXPECT_EQ(component->activateBus(kAudio, kOutput, 0, true), kResultOk);
  EXPECT_EQ(component->setActive(true), kResultOk);
  EXPECT_EQ(processor->getLatencySamples(), 0u);
  EXPECT_EQ(processor->setProcessing(true), kResultOk);
  // Only the return code of process is checked here, not the samples.
  StereoBuffer<float> in = noiseBuffer<float>(256, 7), out(256);
  Block<float> block(in.data(), out.data(), 256, nullptr);
  EXPECT_EQ(processor->process(block.data), kResultOk);
  EXPECT_EQ(processor->setProcessing(false), kResultOk);
  EXPECT_EQ(component->setActive(false), kResultOk);

  // 18: disconnect, drop the handler, terminate, release: everything to zero.
  EXPECT_EQ(a->disconnect(b), kResultOk);
  EXPECT_EQ(b->disconnect(a), kResultOk);
  EXPECT_EQ(a->release(), 2u);  // the component and its processor view remain
  EXPECT_EQ(b->release(), 1u);
  // The handler is dropped before terminate, and the host's count of 1 below shows that no
  // reference to it stayed behind.
  EXPECT_EQ(controller->setComponentHandler(nullptr), kResultOk);
  EXPECT_EQ(controller->terminate(), kResultOk);
  EXPECT_EQ(component->terminate(), kResultOk);
  EXPECT_EQ(controller->release(), 0u);
  // Component and processor are one object: after a's release 2 remain, this leaves 1, and the
  // component's own release leaves 0.
  EXPECT_EQ(processor->release(), 1u);
  EXPECT_EQ(component->release(), 0u);
  // Both are local objects whose own reference counts as 1, so 1 means the plug-in holds none.
  EXPECT_EQ(hostApp.references(), 1u);
  EXPECT_EQ(state.references(), 1u);
}

// A file that can't be opened gives an empty string, so the searches in it fail the test instead
// of throwing.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Vst3CallSequence, ClassesAreDescribedAsModuleInfoSays) {
  host::Vst3Library module(MB2_VST3_BUNDLE);
  void* object = nullptr;
  // This query raises the factory's count; the release at the end must report 1, the reference
  // that remains with the module.
  ASSERT_EQ(module.factory().queryInterface(IPluginFactory3::iid.bytes, &object), kResultOk);
  auto* factory = static_cast<IPluginFactory3*>(object);
  PFactoryInfo info{};
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "fenwright");
  EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
  ASSERT_EQ(factory->countClasses(), 2);

  const std::string moduleInfo =
      readFile(std::string(MB2_VST3_BUNDLE) + "/Contents/Resources/moduleinfo.json");
  // Rows are in the factory's index order, so the test also fixes that the processor is class 0
  // and the controller class 1.
  const struct {
    const char* cid;
    const char* category;
    const char* name;
    const char* subCategories;
    uint32 flags;
  } expected[] = {
      {kProcessorCid, "Audio Module Class", "Marrowbox2", "Fx|Distortion", kDistributable},
      {kControllerCid, "Component Controller Class", "Marrowbox2 Controller", "", 0},
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].name);
    PClassInfoW w{};
    ASSERT_EQ(factory->getClassInfoUnicode(i, &w), kResultOk);
    EXPECT_EQ(uidText(w.cid), expected[i].cid);
    EXPECT_STREQ(w.category, expected[i].category);
    EXPECT_STREQ(w.subCategories, expected[i].subCategories);
    EXPECT_EQ(w.classFlags, expected[i].flags);
    EXPECT_EQ(w.cardinality, PClassInfo::kManyInstances);
    EXPECT_EQ(std::u16string(w.sdkVersion), u"VST 3.7.14");
    PClassInfo2 info2{};
    ASSERT_EQ(factory->getClassInfo2(i, &info2), kResultOk);
    EXPECT_STREQ(info2.name, expected[i].name);
    std::string wideName;
    // Keeps only the low byte of each character, which is exact for the plain ASCII names expected
    // here.
    for (const char16* c = w.name; *c != u'\0'; ++c) wideName.push_back(static_cast<char>(*c));
    EXPECT_EQ(wideName, expected[i].name);
    // The file names the same id, category and name.
    EXPECT_NE(moduleInfo.find(std::string("\"CID\": \"") + expected[i].cid + "\""),
              std::string::npos);
    EXPECT_NE(moduleInfo.find(std::string("\"Name\": \"") + expected[i].name + "\""),
              std::string::npos);
  }
  PClassInfo past{};
  // With two classes the valid indices are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(factory->getClassInfo(2, &past), kInvalidArgument);
  EXPECT_EQ(factory->release(), 1u);
}

TEST(Vst3CallSequence, ExportsOnlyTheFactoryAndThePlatformsEntryPair) {
  host::SharedLibrary library(host::Vst3Library::binaryIn(MB2_VST3_BUNDLE));
#if defined(_WIN32)
  const char* present[] = {"GetPluginFactory", "InitDll", "ExitDll"};
  // The last name is the form stdcall decoration can give the export; hosts look up the plain
  // name.
  const char* absent[] = {"ModuleEntry", "ModuleExit", "GetPluginFactory@0"};
#elif defined(MB2_HOST_MACHO)
  const char* present[] = {"GetPluginFactory", "bundleEntry", "bundleExit"};
  // Besides other platforms' entry points, the VST 2.4 entry must not be exported from this
  // binary.
  const char* absent[] = {"ModuleEntry", "ModuleExit", "InitDll", "VSTPluginMain"};
#else
  const char* present[] = {"GetPluginFactory", "ModuleEntry", "ModuleExit"};
  const char* absent[] = {"InitDll", "ExitDll", "VSTPluginMain"};
#endif
  for (const char* name : present) EXPECT_NE(library.symbol(name), nullptr) << name;
  for (const char* name : absent) EXPECT_EQ(library.symbol(name), nullptr) << name;
}

}  // namespace
}  // namespace mb2::test
