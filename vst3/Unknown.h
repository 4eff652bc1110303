// Reference counting and interface queries, shared by the plug-in's objects.
#pragma once

#include <atomic>

#include "pluginterfaces/base/funknown.h"

namespace mb2::vst3 {

// A new object starts with one reference; the last release deletes it.
class RefCount {
 public:
  Steinberg::uint32 add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The new count; 0 means the caller deletes the object.
  Steinberg::uint32 drop() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<Steinberg::uint32> count_{1};
};

// Hands out `self` as interface I when `iid` names it: the pointer converted to
// I's sub-object, with a reference added.
template <typename I, typename Self>
bool answerAs(const Steinberg::TUID iid, Self* self, void** obj) noexcept {
  if (!I::iid.matches(iid)) return false;
  *obj = static_cast<I*>(self);
  self->addRef();
  return true;
}

inline Steinberg::tresult noInterface(void** obj) noexcept {
  if (obj != nullptr) *obj = nullptr;
  return Steinberg::kNoInterface;
}

}  // namespace mb2::vst3
