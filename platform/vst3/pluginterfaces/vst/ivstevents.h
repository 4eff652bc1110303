// IEventList: note and other events. An effect without event buses only sees the
// pointers, so the event record stays opaque here.
#pragma once

#include "pluginterfaces/base/funknown.h"

namespace Steinberg::Vst {

struct Event;

class IEventList : public FUnknown {
 public:
  virtual int32 PLUGIN_API getEventCount() = 0;
  virtual tresult PLUGIN_API getEvent(int32 index, Event& e) = 0;
  virtual tresult PLUGIN_API addEvent(Event& e) = 0;
  MB2_VST3_IID(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

}  // namespace Steinberg::Vst
