// IAudioProcessor and the records of a processing call.
#pragma once

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vsttypes.h"

namespace Steinberg::Vst {

// Defines the audio side of an effect and the records it exchanges with the host. Bus arrangements
// and setupProcessing come before activation; process then runs once per block, taking audio,
// parameter changes and events through one ProcessData. The symbolic sample size links the calls,
// as it decides which buffer type a block carries.
enum ProcessModes : int32 { kRealtime = 0, kPrefetch, kOffline };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 };
constexpr uint32 kNoTail = 0;
// This is the largest uint32, so test for it before adding to a tail length: adding 1 wraps to 0.
constexpr uint32 kInfiniteTail = 0xFFFFFFFF;

struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  SampleRate sampleRate;
};

struct AudioBusBuffers {
  int32 numChannels;
  // With channels 0 and 1 silent the value is 3. Shift a 64-bit one when building the mask, as an
  // int shift fails for high channels.
  uint64 silenceFlags;  // bit n: channel n is silent
  // Nothing in this record tells which member is valid; ProcessData::symbolicSampleSize does.
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 numSamples;
  int32 numInputs;   // audio buses, not channels
  int32 numOutputs;  // audio buses
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
 public:
  virtual tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                SpeakerArrangement* outputs, int32 numOuts) = 0;
  virtual tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index,
                                               SpeakerArrangement& arr) = 0;
  virtual tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) = 0;
  virtual uint32 PLUGIN_API getLatencySamples() = 0;
  virtual tresult PLUGIN_API setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult PLUGIN_API setProcessing(TBool state) = 0;
  virtual tresult PLUGIN_API process(ProcessData& data) = 0;
  virtual uint32 PLUGIN_API getTailSamples() = 0;
  MB2_VST3_IID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

// A separate interface, not an extension of IAudioProcessor: it has its own vtable and is reached
// through queryInterface.
class IProcessContextRequirements : public FUnknown {
 public:
  virtual uint32 PLUGIN_API getProcessContextRequirements() = 0;
  MB2_VST3_IID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

}  // namespace Steinberg::Vst
