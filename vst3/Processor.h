// The VST 3 audio processor: buses, processing and state, on the shared
// EffectProcessor. Its controller is a class of its own (Controller.h).
#pragma once

#include "Nonblocking.h"
#include "EffectProcessor.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "Connection.h"
#include "Unknown.h"

namespace mb2::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

// One object behind four interfaces, each with its own FUnknown base. queryInterface answers
// FUnknown with the IComponent sub-object whichever interface is asked, so hosts can compare
// identities. State calls and processing work on the same effect_, and setupProcessing has to come
// while the processor is inactive.
class Processor final : public IComponent,
                        public IAudioProcessor,
                        public IConnectionPoint,
                        public IProcessContextRequirements {
 public:
  Processor() = default;
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // FUnknown
  tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override;
  uint32 PLUGIN_API addRef() override { return refs_.add(); }
  // Deletes the object when the count reaches zero, so the caller must not touch it after giving
  // up its last reference.
  uint32 PLUGIN_API release() override;

  // IPluginBase
  tresult PLUGIN_API initialize(FUnknown* context) override;
  // Lets go of the peer and clears both flags, after which initialize succeeds again. The effect
  // keeps its settings.
  tresult PLUGIN_API terminate() override;

  // IComponent
  tresult PLUGIN_API getControllerClassId(TUID classId) override;
  tresult PLUGIN_API setIoMode(IoMode mode) override;
  // One audio bus in each direction; other media types, such as events, have none.
  int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override;
  tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index,
                                BusInfo& bus) override;
  tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
  tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index,
                                 TBool state) override;
  // Only records the flag; preparing the effect is left to setupProcessing, which refuses while
  // the flag is set.
  tresult PLUGIN_API setActive(TBool state) override;
  tresult PLUGIN_API setState(IBStream* state) override;
  tresult PLUGIN_API getState(IBStream* state) override;

  // IAudioProcessor
  tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                        SpeakerArrangement* outputs, int32 numOuts) override;
  tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index,
                                       SpeakerArrangement& arr) override;
  tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
  uint32 PLUGIN_API getLatencySamples() override { return 0; }
  tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override;
  tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
  // Runs in double for kSample64 and in float otherwise. Without samples or a stereo output it
  // still passes the parameter changes to the effect, with a length of 0.
  tresult PLUGIN_API process(ProcessData& data) MB2_NONBLOCKING override;
  uint32 PLUGIN_API getTailSamples() override;

  // IConnectionPoint (see Connection.h)
  tresult PLUGIN_API connect(IConnectionPoint* other) override { return peer_.connect(other); }
  tresult PLUGIN_API disconnect(IConnectionPoint* other) override {
    return peer_.disconnect(other);
  }
  tresult PLUGIN_API notify(IMessage*) override { return kResultFalse; }

  // IProcessContextRequirements: the engine needs no transport information.
  uint32 PLUGIN_API getProcessContextRequirements() override { return 0; }

 private:
  // Private, so that the object can live only on the heap and end only through release.
  ~Processor();

  RefCount refs_;
  EffectProcessor effect_;
  PeerConnection peer_;
  // Makes a second initialize without a terminate between them return kResultFalse.
  bool initialized_ = false;
  bool active_ = false;
};

}  // namespace mb2::vst3
