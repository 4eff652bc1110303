// Checks on the objects a VST 3 module hands to the host, before the host calls them:
// a null object, or an interface whose table of functions has an empty entry (a
// module built against a wrong or half-filled interface), becomes a PluginError
// naming the file and the object instead of a jump through null.
#pragma once

#include <string>

#include "PluginError.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace mb2::host::vst3 {

// How many functions an interface's table holds, FUnknown's three included.
template <typename I>
inline constexpr int kFunctions = 0;
template <>
inline constexpr int kFunctions<Steinberg::FUnknown> = 3;
template <>
inline constexpr int kFunctions<Steinberg::IPluginFactory> = 7;
template <>
inline constexpr int kFunctions<Steinberg::IPluginFactory2> = 8;
template <>
inline constexpr int kFunctions<Steinberg::IPluginFactory3> = 10;
template <>
inline constexpr int kFunctions<Steinberg::Vst::IComponent> = 14;
template <>
inline constexpr int kFunctions<Steinberg::Vst::IAudioProcessor> = 11;
template <>
inline constexpr int kFunctions<Steinberg::Vst::IEditController> = 18;
template <>
inline constexpr int kFunctions<Steinberg::Vst::IConnectionPoint> = 6;

// Whether the object's table holds `count` functions, none of them null.
bool hasFunctions(const void* object, int count) noexcept;

// `object` as an I the module handed over (from createInstance or queryInterface):
// throws PluginError "path: <what> is null" or "... has an empty entry ..." when it is
// null or lacks a function, and then releases it if it can. `what` names the object,
// e.g. "the component from createInstance".
template <typename I>
I* checked(void* object, const std::string& path, const std::string& what) {
  static_assert(kFunctions<I> > 0, "kFunctions lacks this interface");
  auto* typed = static_cast<I*>(object);
  if (typed == nullptr) throw PluginError(path + ": " + what + " is null");
  if (!hasFunctions(typed, kFunctions<I>)) {
    if (hasFunctions(typed, kFunctions<Steinberg::FUnknown>)) typed->release();
    throw PluginError(path + ": " + what + " has an empty entry in its table of functions");
  }
  return typed;
}

// queryInterface for I: null when the object does not offer it; throws as checked()
// when what it offers is broken.
template <typename I>
I* query(Steinberg::FUnknown* object, const std::string& path, const std::string& what) {
  void* result = nullptr;
  if (object == nullptr || object->queryInterface(I::iid.bytes, &result) != Steinberg::kResultOk ||
      result == nullptr)
    return nullptr;
  return checked<I>(result, path, what);
}

}  // namespace mb2::host::vst3
