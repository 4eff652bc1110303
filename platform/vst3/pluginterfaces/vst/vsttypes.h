// Types of the VST 3 audio interfaces.
#pragma once

#include "pluginterfaces/base/ftypes.h"

namespace Steinberg::Vst {

using String128 = TChar[128];
using ParamID = uint32;
using ParamValue = double;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using TSamples = int64;
using TQuarterNotes = double;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using CtrlNumber = int16;

constexpr ParamID kNoParamId = 0xFFFFFFFF;

namespace SpeakerArr {
constexpr SpeakerArrangement kEmpty = 0;
constexpr SpeakerArrangement kMono = 0x80000;  // kSpeakerM, not the centre speaker
constexpr SpeakerArrangement kStereo = 0x3;    // left | right
}  // namespace SpeakerArr

}  // namespace Steinberg::Vst
