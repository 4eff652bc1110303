#include "Controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "AudioEffect.h"
#include "DecimalText.h"
#include "StateStream.h"
#include "Strings.h"

namespace mb2::vst3 {

namespace {

constexpr int32 kParameterCount = kNumParameters + 1;

bool isParameter(ParamID id) { return id < static_cast<ParamID>(kParameterCount); }

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

Controller::Controller() {
  for (int i = 0; i < kNumParameters; ++i) values_[i] = kParameters[i].defaultValue;
  values_[kBypassParameterId] = 0.0;
}

Controller::~Controller() { dropHostReferences(); }

void Controller::dropHostReferences() {
  if (handler_ != nullptr) handler_->release();
  handler_ = nullptr;
  peer_.drop();
}

tresult PLUGIN_API Controller::queryInterface(const TUID queried, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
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
  const auto decoded = size < 0 ? std::nullopt : decodeState(bytes, static_cast<std::size_t>(size));
  if (!decoded) return kResultFalse;
  for (int i = 0; i < kNumParameters; ++i) values_[i] = decoded->values[i];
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

int32 PLUGIN_API Controller::getParameterCount() { return kParameterCount; }

tresult PLUGIN_API Controller::getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info) {
  if (paramIndex < 0 || paramIndex >= kParameterCount) return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.id = static_cast<ParamID>(paramIndex);
  if (paramIndex == kBypassParameterId) {
    copyText(info.title, "Bypass");
    copyText(info.shortTitle, "Bypass");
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
  info.defaultNormalizedValue = p.defaultValue;
  info.flags = Vst::ParameterInfo::kCanAutomate;
  return kResultOk;
}

tresult PLUGIN_API Controller::getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                     String128 string) {
  if (!isParameter(id) || string == nullptr) return kInvalidArgument;
  char text[32] = {};
  if (id == static_cast<ParamID>(kBypassParameterId)) {
    std::strcpy(text, valueNormalized >= 0.5 ? "On" : "Off");
  } else {
    // The VST 2.4 plug-in's display of the same value.
    AudioEffect::float2string(static_cast<float>(valueNormalized), text, kVstMaxParamStrLen);
  }
  std::size_t i = 0;
  for (; text[i] != '\0'; ++i) string[i] = static_cast<char16>(text[i]);
  string[i] = u'\0';
  return kResultOk;
}

tresult PLUGIN_API Controller::getParamValueByString(ParamID id, TChar* string,
                                                     ParamValue& valueNormalized) {
  if (!isParameter(id) || string == nullptr) return kInvalidArgument;
  const std::string text = trimmed(narrowText(string));
  if (id == static_cast<ParamID>(kBypassParameterId)) {
    if (equalsIgnoringCase(text, "on") || text == "1") {
      valueNormalized = 1.0;
    } else if (equalsIgnoringCase(text, "off") || text == "0") {
      valueNormalized = 0.0;
    } else {
      return kResultFalse;
    }
    return kResultOk;
  }
  // A number as the display shows it, in the parameter's range.
  double value = 0.0;
  if (!mb2::parseDecimal(text, value)) return kResultFalse;
  valueNormalized = plainParamToNormalized(id, value);
  return kResultOk;
}

ParamValue PLUGIN_API Controller::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
  if (!isParameter(id) || id == static_cast<ParamID>(kBypassParameterId)) return valueNormalized;
  const mb2::ParameterInfo& p = kParameters[id];
  return p.minimum + valueNormalized * (static_cast<double>(p.maximum) - p.minimum);
}

ParamValue PLUGIN_API Controller::plainParamToNormalized(ParamID id, ParamValue plainValue) {
  if (!isParameter(id) || id == static_cast<ParamID>(kBypassParameterId))
    return std::clamp(plainValue, 0.0, 1.0);
  const mb2::ParameterInfo& p = kParameters[id];
  const double span = static_cast<double>(p.maximum) - p.minimum;
  return span > 0.0 ? std::clamp((plainValue - p.minimum) / span, 0.0, 1.0) : 0.0;
}

ParamValue PLUGIN_API Controller::getParamNormalized(ParamID id) {
  return isParameter(id) ? values_[id] : 0.0;
}

tresult PLUGIN_API Controller::setParamNormalized(ParamID id, ParamValue value) {
  if (!isParameter(id) || std::isnan(value)) return kInvalidArgument;
  values_[id] = std::clamp(value, 0.0, 1.0);
  return kResultOk;
}

tresult PLUGIN_API Controller::setComponentHandler(IComponentHandler* handler) {
  if (handler == handler_) return kResultOk;
  if (handler != nullptr) handler->addRef();
  if (handler_ != nullptr) handler_->release();
  handler_ = handler;
  return kResultOk;
}

}  // namespace mb2::vst3
