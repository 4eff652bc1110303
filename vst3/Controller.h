// The VST 3 edit controller: the parameters as hosts list, show and parse them.
// It learns the processor's values only from its state (setComponentState).
#pragma once

#include <array>

#include "PluginParameters.h"
#include "StateCodec.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "Connection.h"
#include "Unknown.h"

namespace mb2::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Counts its own references: the factory creates it with new and the last release deletes it. Each
// of the two bases brings its own FUnknown, and the single set of overrides here serves both.
class Controller final : public IEditController, public IConnectionPoint {
 public:
  Controller();
  // A copy would hold the handler pointer without a reference of its own, and both objects would
  // release it.
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // FUnknown
  tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override;
  uint32 PLUGIN_API addRef() override { return refs_.add(); }
  uint32 PLUGIN_API release() override;

  // IPluginBase
  tresult PLUGIN_API initialize(FUnknown* context) override;
  tresult PLUGIN_API terminate() override;

  // IEditController
  tresult PLUGIN_API setComponentState(IBStream* state) override;
  tresult PLUGIN_API setState(IBStream* state) override;
  tresult PLUGIN_API getState(IBStream* state) override;
  int32 PLUGIN_API getParameterCount() override;
  tresult PLUGIN_API getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info) override;
  tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                           String128 string) override;
  tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string,
                                           ParamValue& valueNormalized) override;
  // The two conversions neither read nor change the stored values.
  ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
  ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plainValue) override;
  ParamValue PLUGIN_API getParamNormalized(ParamID id) override;
  tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override;
  tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) override;
  // Null tells the host there is no custom editor; it can build a generic one from
  // getParameterInfo.
  IPlugView* PLUGIN_API createView(FIDString) override { return nullptr; }

  // IConnectionPoint (see Connection.h)
  tresult PLUGIN_API connect(IConnectionPoint* other) override { return peer_.connect(other); }
  tresult PLUGIN_API disconnect(IConnectionPoint* other) override {
    return peer_.disconnect(other);
  }
  // Tells the peer that the message was not handled.
  tresult PLUGIN_API notify(IMessage*) override { return kResultFalse; }

 private:
  // Private, so outside code can neither delete the object nor put it on the stack; its life ends
  // through release.
  ~Controller();
  void dropHostReferences();

  RefCount refs_;
  // Normalised values by id: the table's ten, then the bypass. UI thread only.
  std::array<ParamValue, kPluginParameterCount> values_{};
  // Null or a counted reference, replaced in setComponentHandler. It is held but not called for
  // edits, as this class starts none.
  IComponentHandler* handler_ = nullptr;
  PeerConnection peer_;
  // Makes a second initialize fail; terminate clears it, so the object can be initialised again.
  bool initialized_ = false;
};

}  // namespace mb2::vst3
