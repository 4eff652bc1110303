#include "Vst3Checks.h"

namespace mb2::host::vst3 {

bool hasFunctions(const void* object, int count) noexcept {
  if (object == nullptr) return false;
  // Every VST 3 interface is laid out as COM's: the object's first word points at
  // its table of functions.
  const void* const* table = *static_cast<const void* const* const*>(object);
  if (table == nullptr) return false;
  for (int i = 0; i < count; ++i)
    if (table[i] == nullptr) return false;
  return true;
}

}  // namespace mb2::host::vst3
