/*
 * Keeps one normalised value per parameter and answers the host's questions about names, units and
 * text from the shared parameter table. Values arrive one at a time through setParamNormalized, or
 * all together from the processor's saved state through setComponentState, and are read back with
 * getParamNormalized. The conversions between normalised and plain values are left to the core.
 * References to the handler and the peer are given back in terminate or, at the latest, in the
 * destructor.
 */
#include "Controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "StateStream.h"
#include "Strings.h"

namespace mb2::vst3 {

Controller::Controller() {
  // These are the defaults getParameterInfo reports, so both agree until a state or a host edit
  // arrives.
  for (int i = 0; i < kNumParameters; ++i)
    values_[i] = mb2::plainToNormalised(i, kParameters[i].defaultValue);
  values_[kBypassParameterId] = 0.0;
}

Controller::~Controller() { dropHostReferences(); }

void Controller::dropHostReferences() {
  // Each pointer is cleared once released, so terminate followed by the destructor gives a
  // reference back only once.
  if (handler_ != nullptr) handler_->release();
  handler_ = nullptr;
  peer_.drop();
}

tresult PLUGIN_API Controller::queryInterface(const TUID queried, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  // Both base interfaces derive from FUnknown, so a direct conversion would be ambiguous. Going
  // through IEditController also yields the same FUnknown pointer on each query, by which hosts
  // recognise one object.
  if (FUnknown::iid.matches(queried) || IPluginBase::iid.matches(queried)) {
    *obj = static_cast<IEditController*>(this);
    addRef();
    return kResultOk;
  }
  if (answerAs<IEditController>(queried, this, obj) ||
      answerAs<IConnectionPoint>(queried, this, obj))
    return kResultOk;
  return noInterface(obj);
}

uint32 PLUGIN_API Controller::release() {
  const uint32 count = refs_.drop();
  // The count is held in a local because refs_ no longer exists after the delete.
  if (count == 0) delete this;
  return count;
}

tresult PLUGIN_API Controller::initialize(FUnknown*) {
  if (initialized_) return kResultFalse;
  initialized_ = true;
  return kResultOk;
}

tresult PLUGIN_API Controller::terminate() {
  dropHostReferences();
  initialized_ = false;
  return kResultOk;
}

tresult PLUGIN_API Controller::setComponentState(IBStream* state) {
  if (state == nullptr) return kInvalidArgument;
  unsigned char bytes[kMaxStateBytes + 1];
  const std::ptrdiff_t size = readStream(*state, bytes, sizeof bytes);
  // A negative size means the read failed; it must not reach the cast, where it would become a
  // huge length.
  const auto decoded = size < 0 ? std::nullopt : decodeState(bytes, static_cast<std::size_t>(size));
  // Nothing is stored before the whole state has decoded, so a bad one leaves the current values
  // alone.
  if (!decoded) return kResultFalse;
  for (int i = 0; i < kNumParameters; ++i)
    values_[i] = mb2::plainToNormalised(i, decoded->values[i]);
  values_[kBypassParameterId] = decoded->bypassed ? 1.0 : 0.0;
  return kResultOk;
}

// Everything the controller knows is in the processor's state.
tresult PLUGIN_API Controller::setState(IBStream* state) {
  return state != nullptr ? kResultOk : kInvalidArgument;
}
tresult PLUGIN_API Controller::getState(IBStream* state) {
  return state != nullptr ? kResultOk : kInvalidArgument;
}

int32 PLUGIN_API Controller::getParameterCount() { return kPluginParameterCount; }

tresult PLUGIN_API Controller::getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info) {
  if (!isPluginParameter(paramIndex)) return kInvalidArgument;
  // Fields not set below stay zero, among them the unit id, where zero is the root unit, and the
  // bypass's empty units text.
  std::memset(&info, 0, sizeof info);
  // List position and id are the same number, so the host's ids index values_ and kParameters
  // directly.
  info.id = static_cast<ParamID>(paramIndex);
  if (paramIndex == kBypassParameterId) {
    copyText(info.title, "Bypass");
    copyText(info.shortTitle, "Bypass");
    // One step makes a two-state switch; the 0 used for the table's parameters means continuous.
    info.stepCount = 1;
    info.defaultNormalizedValue = 0.0;
    info.flags = Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass;
    return kResultOk;
  }
  const mb2::ParameterInfo& p = kParameters[paramIndex];
  copyText(info.title, p.name);
  copyText(info.shortTitle, p.name);
  copyText(info.units, p.label);
  info.stepCount = 0;
  info.defaultNormalizedValue = plainParamToNormalized(info.id, p.defaultValue);
  info.flags = Vst::ParameterInfo::kCanAutomate;
  return kResultOk;
}

// VST 3 shows and parses normalised values; the core's text is of plain ones.
tresult PLUGIN_API Controller::getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                     String128 string) {
  if (!isPluginParameter(id) || string == nullptr) return kInvalidArgument;
  DisplayText text;
  if (!displayText(id, normalizedParamToPlain(id, valueNormalized), text)) return kResultFalse;
  std::size_t i = 0;
  // Widens one character at a time and stops at the zero, which is therefore added afterwards.
  for (; text[i] != '\0'; ++i) string[i] = static_cast<char16>(text[i]);
  string[i] = u'\0';
  return kResultOk;
}

tresult PLUGIN_API Controller::getParamValueByString(ParamID id, TChar* string,
                                                     ParamValue& valueNormalized) {
  if (!isPluginParameter(id) || string == nullptr) return kInvalidArgument;
  const std::optional<float> value = parseText(id, narrowText(string));
  if (!value) return kResultFalse;
  // Written only once the text has parsed, so a refusal leaves the caller's value untouched.
  valueNormalized = plainParamToNormalized(id, *value);
  return kResultOk;
}

ParamValue PLUGIN_API Controller::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
  return mb2::normalisedToPlain(id, valueNormalized);
}

ParamValue PLUGIN_API Controller::plainParamToNormalized(ParamID id, ParamValue plainValue) {
  return mb2::plainToNormalised(id, plainValue);
}

ParamValue PLUGIN_API Controller::getParamNormalized(ParamID id) {
  return isPluginParameter(id) ? values_[id] : 0.0;
}

// A normalised value is 0..1 by VST 3's own rule; the controller keeps the host's
// double, which the processor rounds as the core does.
tresult PLUGIN_API Controller::setParamNormalized(ParamID id, ParamValue value) {
  // NaN must be refused here, as std::clamp would pass it through: both its comparisons are false.
  // Of the other values, 1.5 is stored as 1.0 and -0.2 as 0.0.
  if (!isPluginParameter(id) || std::isnan(value)) return kInvalidArgument;
  values_[id] = std::clamp(value, 0.0, 1.0);
  return kResultOk;
}

tresult PLUGIN_API Controller::setComponentHandler(IComponentHandler* handler) {
  if (handler == handler_) return kResultOk;
  // The new handler is retained before the old one is released, and a null handler simply lets go
  // of the old one.
  if (handler != nullptr) handler->addRef();
  if (handler_ != nullptr) handler_->release();
  handler_ = handler;
  return kResultOk;
}

}  // namespace mb2::vst3
