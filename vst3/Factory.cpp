// The module's exports: GetPluginFactory and the platform's entry and exit pair.
// The factory lists the processor and its controller and creates both.
#include <atomic>
#include <cstring>
#include <new>

#include "pluginterfaces/base/ipluginbase.h"
#include "Controller.h"
#include "Identity.h"
#include "Processor.h"
#include "Strings.h"

namespace mb2::vst3 {
namespace {

// One row of the class list. The id and strings are referred to, not copied, so they must outlive
// the table, as the constants in Identity.h do.
struct ClassEntry {
  const Uid& cid;
  const char* category;
  const char* name;
  uint32 classFlags;
  const char* subCategories;
};

// A row's position is the index hosts pass to the getClassInfo methods. kDistributable says the
// processor may run apart from its controller, which works because the two share nothing but the
// saved state.
const ClassEntry kClasses[] = {
    {kProcessorClassId, kVstAudioEffectClass, kEffectName, kDistributable, kSubCategories},
    {kControllerClassId, kVstComponentControllerClass, kControllerName, 0, ""},
};
// Follows the array, so a new row is listed at once; createInstance compares ids itself and needs
// a new branch as well.
constexpr int32 kClassCount = sizeof kClasses / sizeof kClasses[0];

bool isClass(int32 index) { return index >= 0 && index < kClassCount; }

// A template because the three info records share these field names but not one type: the name is
// 8-bit text in PClassInfo and PClassInfo2 and 16-bit in PClassInfoW.
template <typename Info>
void fillCommon(const ClassEntry& entry, Info& info) {
  // Clears the bytes that the short strings leave over, so no stale memory reaches the host.
  std::memset(&info, 0, sizeof info);
  entry.cid.copyTo(info.cid);
  info.cardinality = PClassInfo::kManyInstances;
  copyText(info.category, entry.category);
  copyText(info.name, entry.name);
}

// Adds the fields PClassInfo lacks, so it fits only PClassInfo2 and PClassInfoW.
template <typename Info>
void fillVersion2(const ClassEntry& entry, Info& info) {
  fillCommon(entry, info);
  info.classFlags = entry.classFlags;
  copyText(info.subCategories, entry.subCategories);
  copyText(info.vendor, kVendor);
  copyText(info.version, kVersion);
  copyText(info.sdkVersion, kSdkVersion);
}

// One factory for the module. It counts references like any object, but lives as
// long as the module: hosts release it before they unload.
class Factory final : public IPluginFactory3 {
 public:
  tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
    if (obj == nullptr) return kInvalidArgument;
    // The four interfaces form a single line of inheritance, so one pointer serves them all.
    if (FUnknown::iid.matches(queried) || IPluginFactory::iid.matches(queried) ||
        IPluginFactory2::iid.matches(queried) || IPluginFactory3::iid.matches(queried)) {
      *obj = static_cast<IPluginFactory3*>(this);
      addRef();
      return kResultOk;
    }
    return noInterface(obj);
  }
  // fetch_add returns the count from before the change, hence the extra one: the first call
  // returns 1.
  uint32 PLUGIN_API addRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32 PLUGIN_API release() override { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
    if (info == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    copyText(info->vendor, kVendor);
    copyText(info->url, kUrl);
    copyText(info->email, kEmail);
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
  }
  int32 PLUGIN_API countClasses() override { return kClassCount; }
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
    // The index comes from the host and is checked before it reaches the array.
    if (info == nullptr || !isClass(index)) return kInvalidArgument;
    fillCommon(kClasses[index], *info);
    return kResultOk;
  }
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
    if (info == nullptr || !isClass(index)) return kInvalidArgument;
    fillVersion2(kClasses[index], *info);
    return kResultOk;
  }
  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
    if (info == nullptr || !isClass(index)) return kInvalidArgument;
    fillVersion2(kClasses[index], *info);
    return kResultOk;
  }
  // The context is accepted but not kept, so there is no reference to give back later.
  tresult PLUGIN_API setHostContext(FUnknown*) override { return kResultOk; }

  tresult PLUGIN_API createInstance(FIDString cid, FIDString queried, void** obj) override {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    // The result is already null at this point, so a host that ignores the error code finds no
    // stale pointer.
    if (cid == nullptr || queried == nullptr) return kInvalidArgument;
    FUnknown* created = nullptr;
    // Nothing may throw into the host.
    try {
      // Each new object becomes an FUnknown by way of one named base, because it inherits FUnknown
      // more than once.
      if (kProcessorClassId.matches(cid))
        created = static_cast<IComponent*>(new Processor);
      else if (kControllerClassId.matches(cid))
        created = static_cast<IEditController*>(new Controller);
      else
        return kNoInterface;
    } catch (...) {
      // If construction throws, created is still null and there is nothing to release. Whatever
      // was thrown, the host sees out of memory.
      return kOutOfMemory;
    }
    // The caller gets the one reference its query added.
    const tresult result = created->queryInterface(queried, obj);
    // Gives up the reference the object was born with. After a successful query the count has gone
    // 1, 2, 1 and the caller's reference remains; after a failed one it goes 1, 0 and the object
    // deletes itself.
    created->release();
    return result;
  }

 private:
  std::atomic<uint32> refs_{0};
};

Factory gFactory;

// Hosts may enter the module more than once; each exit balances one entry.
std::atomic<int> gEntries{0};

// Relaxed order is enough, since the counter guards no other data.
bool enterModule() noexcept {
  gEntries.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Takes one off only while the count is above zero. A failed exchange reloads count, so the loop
// tests the fresh value, and count ends as the value before the decrement. After a single entry
// the first exit sees 1 and returns true; another sees 0, returns false and leaves the counter at
// 0.
bool exitModule() noexcept {
  int count = gEntries.load(std::memory_order_relaxed);
  while (count > 0 &&
         !gEntries.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
  return count > 0;
}

}  // namespace
}  // namespace mb2::vst3

#if defined(_WIN32)
// Hosts look these functions up by name, so C linkage keeps the names unmangled.
#define MB2_VST3_EXPORT extern "C" __declspec(dllexport)
#else
#define MB2_VST3_EXPORT extern "C" __attribute__((visibility("default")))
#endif

MB2_VST3_EXPORT Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
  // The caller receives a reference of its own, to be balanced by a release.
  mb2::vst3::gFactory.addRef();
  return &mb2::vst3::gFactory;
}

#if defined(_WIN32)
// Each platform prescribes its own names for the entry and exit pair, but all lead to the same
// counter.
MB2_VST3_EXPORT bool InitDll() { return mb2::vst3::enterModule(); }
MB2_VST3_EXPORT bool ExitDll() { return mb2::vst3::exitModule(); }
#elif defined(__APPLE__)
// The host passes its CFBundleRef; nothing here reads the bundle, so it is not kept.
MB2_VST3_EXPORT bool bundleEntry(void*) { return mb2::vst3::enterModule(); }
MB2_VST3_EXPORT bool bundleExit() { return mb2::vst3::exitModule(); }
#else
// The argument is the handle of the loaded library, which is not needed here either.
MB2_VST3_EXPORT bool ModuleEntry(void*) { return mb2::vst3::enterModule(); }
MB2_VST3_EXPORT bool ModuleExit() { return mb2::vst3::exitModule(); }
#endif
