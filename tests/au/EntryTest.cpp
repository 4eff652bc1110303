// The component as a host finds it: registration, exports, the factory's interface
// and the Component Manager entry, the open and close requests, selector dispatch.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <thread>

#include "AuHost.h"

TEST(AuBundle, RegistersTheEffectUnderItsFactory) {
  const AuBundle& bundle = AuBundle::Get();
  EXPECT_EQ(bundle.description.componentType, kAudioUnitType_Effect);
  EXPECT_EQ(bundle.description.componentSubType, FourCharCodeFromString("Mrw2"));
  EXPECT_EQ(bundle.description.componentManufacturer, FourCharCodeFromString("Fnwr"));
  EXPECT_EQ(bundle.name, "fenwright: Marrowbox2");
  EXPECT_EQ(bundle.version, 65536);
  EXPECT_EQ(bundle.factoryFunction, "Marrowbox2Factory");
  EXPECT_TRUE(bundle.sandboxSafe);
  ASSERT_NE(bundle.factory, nullptr);
  ASSERT_NE(bundle.entry, nullptr);
}

TEST(AuBundle, ExportsOnlyTheFactoryAndTheEntry) {
  FILE* pipe = popen(("nm -D --defined-only '" + AuBundle::Get().binary + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char name[400];
    if (std::sscanf(line, "%*s %*s %399s", name) == 1) names.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"Marrowbox2Entry", "Marrowbox2Factory"}));
}

TEST(AuEntry, OpensAnswersVersionAndCloses) {
  AuInstance unit(Door::Entry);
  ASSERT_EQ(unit.openStatus(), noErr);
  ASSERT_NE(unit.unit()->storage, nullptr);
  EXPECT_EQ(unit.Version(), 0x00010000);
  EXPECT_EQ(unit.Close(), noErr);
}

// The loader's sequence: factory, Open, a method per call, Close. The unit lives
// behind the interface; nothing goes into the instance's storage.
TEST(AuFactoryInterface, OpensLooksUpEveryCallAndCloses) {
  AuInstance unit(Door::Factory);
  ASSERT_EQ(unit.openStatus(), noErr);
  AudioComponentPlugInInterface* plugIn = unit.unit()->plugIn;
  ASSERT_NE(plugIn, nullptr);
  EXPECT_EQ(plugIn->reserved, nullptr);
  EXPECT_EQ(unit.unit()->storage, nullptr);
  for (SInt16 s : {kAudioUnitInitializeSelect, kAudioUnitUninitializeSelect,
                   kAudioUnitGetPropertyInfoSelect, kAudioUnitGetPropertySelect,
                   kAudioUnitSetPropertySelect, kAudioUnitGetParameterSelect,
                   kAudioUnitSetParameterSelect, kAudioUnitResetSelect,
                   kAudioUnitAddPropertyListenerSelect,
                   kAudioUnitRemovePropertyListenerWithUserDataSelect, kAudioUnitRenderSelect,
                   kAudioUnitAddRenderNotifySelect, kAudioUnitRemoveRenderNotifySelect,
                   kAudioUnitScheduleParametersSelect})
    EXPECT_NE(unit.Lookup(s), nullptr) << s;
  // What the entry does not serve, nor the Component Manager's own requests.
  for (SInt16 s : {SInt16{kComponentOpenSelect}, SInt16{kComponentCloseSelect},
                   SInt16{kComponentCanDoSelect}, SInt16{kComponentVersionSelect}, SInt16{0}, SInt16{8},
                   SInt16{kAudioUnitRemovePropertyListenerSelect}, SInt16{12},
                   SInt16{kAudioUnitComplexRenderSelect}, SInt16{kAudioUnitProcessSelect},
                   SInt16{kAudioUnitProcessMultipleSelect}, SInt16{0x7FFF}})
    EXPECT_EQ(unit.Lookup(s), nullptr) << s;
  EXPECT_EQ(unit.Initialize(), noErr);
  EXPECT_EQ(unit.Close(), noErr);
}

TEST(AuFactoryInterface, MakesOneInterfacePerInstance) {
  AuInstance a(Door::Factory), b(Door::Factory);
  ASSERT_EQ(a.openStatus(), noErr);
  ASSERT_EQ(b.openStatus(), noErr);
  EXPECT_NE(a.unit()->plugIn, b.unit()->plugIn);
  ASSERT_EQ(a.SetGlobal(3, 0.9f), noErr);
  EXPECT_EQ(b.Parameter(3), 0.5f);
}

TEST(AuEntry, AnswersCanDoForTheSelectorsItHandles) {
  AuInstance unit(Door::Entry);
  const SInt16 handled[] = {kComponentOpenSelect,
                            kComponentCloseSelect,
                            kComponentCanDoSelect,
                            kComponentVersionSelect,
                            kAudioUnitInitializeSelect,
                            kAudioUnitUninitializeSelect,
                            kAudioUnitGetPropertyInfoSelect,
                            kAudioUnitGetPropertySelect,
                            kAudioUnitSetPropertySelect,
                            kAudioUnitGetParameterSelect,
                            kAudioUnitSetParameterSelect,
                            kAudioUnitResetSelect,
                            kAudioUnitAddPropertyListenerSelect,
                            kAudioUnitRemovePropertyListenerWithUserDataSelect,
                            kAudioUnitRenderSelect,
                            kAudioUnitAddRenderNotifySelect,
                            kAudioUnitRemoveRenderNotifySelect,
                            kAudioUnitScheduleParametersSelect};
  for (SInt16 s : handled) EXPECT_EQ(unit.CanDo(s), 1) << s;
  for (SInt16 s : {SInt16{kComponentRegisterSelect}, SInt16{kComponentTargetSelect},
                   SInt16{kAudioUnitComplexRenderSelect}, SInt16{kAudioUnitProcessSelect},
                   SInt16{8}})
    EXPECT_EQ(unit.CanDo(s), 0) << s;
}

TEST(AuEntry, RefusesUnhandledSelectorsAndRequestsWithoutAnInstance) {
  AuInstance unit(Door::Entry);
  for (SInt16 s : {SInt16{kAudioUnitComplexRenderSelect}, SInt16{kAudioUnitProcessSelect},
                   SInt16{kAudioUnitProcessMultipleSelect}, SInt16{8}, SInt16{12},
                   SInt16{kComponentRegisterSelect}, SInt16{kComponentTargetSelect}})
    EXPECT_EQ(unit.Call(s, {0, 0, 0, 0, 0}), badComponentSelector) << s;

  // A record whose storage was never set: every request but open gets paramErr.
  ComponentInstanceRecord empty{};
  empty.component = unit.unit()->component;
  std::vector<long> request(8, 0);
  auto* params = reinterpret_cast<ComponentParameters*>(request.data());
  params->params[0] = reinterpret_cast<long>(&empty);
  for (SInt16 s : {SInt16{kAudioUnitInitializeSelect}, SInt16{kAudioUnitRenderSelect},
                   SInt16{kComponentCloseSelect}, SInt16{kComponentVersionSelect}}) {
    params->what = s;
    EXPECT_EQ(CallEntry(empty.component.entry, params, nullptr), kAudio_ParamError) << s;
  }
}

TEST(AuEntry, ReturnsAStatusThrownInsideARequestThroughEitherDoor) {
  for (Door door : {Door::Entry, Door::Factory}) {
    SCOPED_TRACE(DoorName(door));
    AuInstance unit(door);
    Float32 value = 0;
    // The base throws for a scope it does not have; the door hands the status back.
    EXPECT_EQ(unit.GetParameter(0, 9, 0, &value), kAudioUnitErr_InvalidScope);
    EXPECT_EQ(unit.SetParameter(0, 7, 0, 0.25f), kAudioUnitErr_InvalidScope);
    EXPECT_EQ(unit.GetParameter(0, kAudioUnitScope_Global, 1, &value), kAudioUnitErr_InvalidElement);
  }
}

TEST(AuEntry, OpensInstancesFromSeveralThreads) {
  const auto openAndClose = [] {
    for (int i = 0; i < 50; ++i) {
      AuInstance unit(i % 2 == 0 ? Door::Factory : Door::Entry);
      EXPECT_EQ(unit.openStatus(), noErr);
      EXPECT_EQ(unit.Parameter(9), 0.5f);
    }
  };
  std::thread a(openAndClose), b(openAndClose);
  a.join();
  b.join();
}
