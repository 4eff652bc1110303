// The component as the Component Manager sees it: registration, exports, the open
// and close requests, selector dispatch and the statuses exceptions become.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include "AUEffectBase.h"
#include "AuHost.h"

TEST(AuBundle, RegistersTheEffectUnderItsEntry) {
  const AuBundle& bundle = AuBundle::Get();
  EXPECT_EQ(bundle.description.componentType, kAudioUnitType_Effect);
  EXPECT_EQ(bundle.description.componentSubType, FourCharCodeFromString("Mrw2"));
  EXPECT_EQ(bundle.description.componentManufacturer, FourCharCodeFromString("Fnwr"));
  EXPECT_EQ(bundle.name, "fenwright: Marrowbox2");
  EXPECT_EQ(bundle.version, 65536);
  EXPECT_EQ(bundle.factoryFunction, "Marrowbox2Entry");
  ASSERT_NE(bundle.entry, nullptr);
}

TEST(AuBundle, ExportsOnlyTheEntry) {
  FILE* pipe = popen(("nm -D --defined-only '" + AuBundle::Get().binary + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char name[400];
    if (std::sscanf(line, "%*s %*s %399s", name) == 1) names.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, std::set<std::string>{"Marrowbox2Entry"});
}

TEST(AuEntry, OpensAnswersVersionAndCloses) {
  AuInstance unit;
  ASSERT_EQ(unit.openStatus(), noErr);
  ASSERT_NE(unit.unit()->storage, nullptr);
  EXPECT_EQ(unit.Version(), 0x00010000);
  EXPECT_EQ(unit.Close(), noErr);
}

TEST(AuEntry, AnswersCanDoForTheSelectorsItHandles) {
  AuInstance unit;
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
  AuInstance unit;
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

TEST(AuEntry, ReturnsAStatusThrownInsideARequest) {
  AuInstance unit;
  Float32 value = 0;
  // The base throws for a scope it does not have; the entry hands the status back.
  EXPECT_EQ(unit.GetParameter(0, 9, 0, &value), kAudioUnitErr_InvalidScope);
  EXPECT_EQ(unit.SetParameter(0, 7, 0, 0.25f), kAudioUnitErr_InvalidScope);
  EXPECT_EQ(unit.GetParameter(0, kAudioUnitScope_Global, 1, &value), kAudioUnitErr_InvalidElement);
}

TEST(AuEntry, OpensInstancesFromSeveralThreads) {
  const auto openAndClose = [] {
    for (int i = 0; i < 50; ++i) {
      AuInstance unit;
      EXPECT_EQ(unit.openStatus(), noErr);
      EXPECT_EQ(unit.Parameter(9), 0.5f);
    }
  };
  std::thread a(openAndClose), b(openAndClose);
  a.join();
  b.join();
}

// ---- the factory dispatch, on a unit class whose construction misbehaves ----

namespace {

struct ProbeUnit : AUEffectBase {
  static inline std::function<void()> duringConstruction;
  static inline std::function<void()> duringPostConstructor;
  static inline int liveObjects = 0;
  static inline bool openLockHeld = false;

  static void* operator new(std::size_t size) {
    ++liveObjects;
    return ::operator new(size);
  }
  static void operator delete(void* p) {
    --liveObjects;
    ::operator delete(p);
  }

  explicit ProbeUnit(ComponentInstance instance) : AUEffectBase(instance) {
    openLockHeld = pthread_mutex_trylock(&ComponentInitLocker::sComponentOpenMutex) == EBUSY;
    if (duringConstruction) duringConstruction();
  }
  void PostConstructor() override {
    AUEffectBase::PostConstructor();
    if (duringPostConstructor) duringPostConstructor();
  }
};

OSStatus openProbe(ComponentInstanceRecord& record) {
  long request[4] = {};
  auto* params = reinterpret_cast<ComponentParameters*>(request);
  params->what = kComponentOpenSelect;
  params->params[0] = reinterpret_cast<long>(&record);
  return ComponentEntryPoint<ProbeUnit>::Dispatch(params, nullptr);
}

bool openLockIsFree() {
  if (pthread_mutex_trylock(&ComponentInitLocker::sComponentOpenMutex) != 0) return false;
  pthread_mutex_unlock(&ComponentInitLocker::sComponentOpenMutex);
  return true;
}

struct OpenFailure {
  const char* what;
  std::function<void()> action;
  bool inPostConstructor;
  OSStatus expected;
};

}  // namespace

TEST(AuFactory, MapsEveryExceptionFromOpeningAndCleansUp) {
  const OpenFailure cases[] = {
      {"allocation failure", [] { throw std::bad_alloc(); }, false, -108},
      {"32-bit status", [] { throw OSStatus{-10875}; }, false, -10875},
      {"large 32-bit status", [] { throw OSStatus{100000}; }, false, 100000},
      {"16-bit status, sign-extended", [] { throw OSErr{-1234}; }, false, -1234},
      {"other exception", [] { throw std::runtime_error("x"); }, false, -1},
      {"anything else", [] { throw 1.5; }, false, -1},
      {"status from the second step", [] { throw OSStatus{-10868}; }, true, -10868},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeUnit::duringConstruction = c.inPostConstructor ? nullptr : c.action;
    ProbeUnit::duringPostConstructor = c.inPostConstructor ? c.action : nullptr;
    ProbeUnit::liveObjects = 0;
    ComponentInstanceRecord record{};
    EXPECT_EQ(openProbe(record), c.expected);
    EXPECT_EQ(ProbeUnit::liveObjects, 0) << "the object's storage must be freed";
    EXPECT_EQ(record.storage, nullptr);
    EXPECT_TRUE(openLockIsFree());
  }
  ProbeUnit::duringConstruction = nullptr;
  ProbeUnit::duringPostConstructor = nullptr;
}

TEST(AuFactory, ConstructsUnderTheOpenLockAndStoresTheObject) {
  ProbeUnit::openLockHeld = false;
  ComponentInstanceRecord record{};
  ASSERT_EQ(openProbe(record), noErr);
  EXPECT_TRUE(ProbeUnit::openLockHeld);
  EXPECT_TRUE(openLockIsFree());
  ASSERT_NE(record.storage, nullptr);

  long request[4] = {};
  auto* params = reinterpret_cast<ComponentParameters*>(request);
  params->what = kComponentCloseSelect;
  params->params[0] = reinterpret_cast<long>(&record);
  EXPECT_EQ(ComponentEntryPoint<ProbeUnit>::Dispatch(
                params, reinterpret_cast<ProbeUnit*>(record.storage)),
            noErr);
  EXPECT_EQ(ProbeUnit::liveObjects, 0);
}
