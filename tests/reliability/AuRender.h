// A render request to the Audio Unit built on the stack, so that the test host
// itself makes no heap call while the unit renders.
#pragma once

#include <AudioUnit/AudioUnit.h>

#include "AuHost.h"

namespace mb2::test {

inline OSStatus renderOnStack(AuInstance& unit, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp,
                              UInt32 frames, AudioBufferList* data) {
  long storage[2 + 5 + 1] = {};
  auto* params = reinterpret_cast<ComponentParameters*>(storage);
  params->what = kAudioUnitRenderSelect;
  params->paramSize = static_cast<UInt8>(5 * sizeof(long));
  long* slots = &params->params[0];
  slots[0] = reinterpret_cast<long>(unit.unit());
  slots[1] = reinterpret_cast<long>(flags);
  slots[2] = reinterpret_cast<long>(stamp);
  slots[3] = 0;  // bus
  slots[4] = static_cast<long>(frames);
  slots[5] = reinterpret_cast<long>(data);
  return CallEntry(unit.unit()->component.entry, params, unit.unit()->storage);  // as the Component Manager calls it
}

}  // namespace mb2::test
