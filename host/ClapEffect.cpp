/*
 * Adapts one CLAP plug-in to the VST 2.4 shaped Plugin interface. The constructor loads the
 * library, creates the instance and takes a snapshot of the parameter infos, unique id, channel
 * counts and flags, which later calls work from. Parameter indexes refer to that snapshot; since
 * it leaves out the bypass parameter, they can differ from the plug-in's own. The sample rate and
 * block size are only stored by their setters and reach the plug-in when setMainsOn(true)
 * activates it, which has to come before any process call.
 */
#include "ClapEffect.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace mb2::host {

namespace {

// The VST 2.4 id a converter into this plug-in names as its source, or 0.
VstInt32 vst24Id(const ClapLibrary& library, const char* pluginId) {
  const auto* factory = static_cast<const clap_plugin_state_converter_factory_t*>(
      library.entry().get_factory(CLAP_PLUGIN_STATE_CONVERTER_FACTORY_ID));
  // The converters only name an id; a factory missing a function offers none.
  if (factory == nullptr || factory->count == nullptr || factory->get_descriptor == nullptr)
    return 0;
  for (std::uint32_t i = 0; i < factory->count(factory); ++i) {
    const clap_plugin_state_converter_descriptor_t* d = factory->get_descriptor(factory, i);
    // Only a converter from the "vst2" ABI into this very plug-in counts. The null tests come
    // first because strcmp needs real strings.
    if (d == nullptr || d->src_plugin_id.abi == nullptr || d->src_plugin_id.id == nullptr ||
        d->dst_plugin_id.id == nullptr || std::strcmp(d->src_plugin_id.abi, "vst2") != 0 ||
        std::strcmp(d->dst_plugin_id.id, pluginId) != 0)
      continue;
    const std::string_view text(d->src_plugin_id.id);
    VstInt32 id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The number must fill the whole text: "1234" is taken, while "12ab" stops early and an empty
    // text is an error, so both move on to the next converter.
    if (error == std::errc() && end == text.data() + text.size()) return id;
  }
  return 0;
}

// The main port's channels, and whether it takes 64-bit samples.
std::pair<VstInt32, bool> mainPort(const ClapInstance& instance, bool input) {
  const clap_plugin_audio_ports_t* ports = instance.audioPorts();
  clap_audio_port_info_t info{};
  // Port 0 is taken as the main port. Without the extension, a port or its info the result is 0
  // channels, which the constructor turns into an error.
  if (ports == nullptr || ports->count(&instance.plugin(), input) == 0 ||
      !ports->get(&instance.plugin(), 0, input, &info))
    return {0, false};
  return {static_cast<VstInt32>(info.channel_count),
          (info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS) != 0};
}

}  // namespace

ClapEffect::ClapEffect(const std::string& path)
    : path_(path), instance_(std::make_unique<ClapInstance>(std::make_shared<ClapLibrary>(path))) {
  for (std::uint32_t i = 0; i < instance_->parameterCount(); ++i) {
    const clap_param_info_t info = instance_->parameterInfo(i);
    // Leaving out bypass shifts what follows: if the plug-in's index 2 is bypass, its index 3
    // becomes index 2 here. Values are read and set by the stored id, so the plug-in never sees
    // the shifted index.
    if ((info.flags & CLAP_PARAM_IS_BYPASS) == 0) parameters_.push_back(info);
  }
  uniqueId_ = vst24Id(instance_->library(), instance_->library().descriptor().id);
  const auto [inputs, input64] = mainPort(*instance_, true);
  const auto [outputs, output64] = mainPort(*instance_, false);
  // ClapInstance::process declares two channels each way, so any other layout has to be turned
  // away here.
  if (inputs != 2 || outputs != 2)
    throw PluginError(path + ": the CLAP plug-in has no stereo main input and output");
  inputs_ = inputs;
  outputs_ = outputs;
  flags_ = effFlagsCanReplacing;
  // One flag speaks for both directions, so both ports must take 64-bit samples.
  if (input64 && output64) flags_ |= effFlagsCanDoubleReplacing;
  if (instance_->hasState()) flags_ |= effFlagsProgramChunks;
}

ClapEffect::~ClapEffect() = default;

std::string ClapEffect::effectName() { return instance_->library().descriptor().name; }

std::string ClapEffect::vendorString() {
  return ClapLibrary::text(instance_->library().descriptor().vendor);
}

std::string ClapEffect::productString() { return effectName(); }

// "1.2.3" as VST 2.4 writes versions: 1230.
VstIntPtr ClapEffect::vendorVersion() {
  int parts[3] = {0, 0, 0};
  const char* at = ClapLibrary::text(instance_->library().descriptor().version);
  const char* end = at + std::strlen(at);
  // Parts that are missing stay 0: "2.5" gives 2500. Reading stops at the first character that is
  // neither digit nor dot, so "1.2.3-beta" still gives 1230.
  for (int& part : parts) {
    const auto result = std::from_chars(at, end, part);
    if (result.ec != std::errc() || result.ptr == end || *result.ptr != '.') break;
    at = result.ptr + 1;
  }
  return parts[0] * 1000 + parts[1] * 100 + parts[2] * 10;
}

VstInt32 ClapEffect::version() const { return kPresetVersion; }

VstIntPtr ClapEffect::category() {
  // The list ends with a null pointer and may itself be null; either way the category stays
  // unknown.
  for (const char* const* f = instance_->library().descriptor().features; f && *f; ++f)
    if (std::strcmp(*f, "audio-effect") == 0) return kPlugCategEffect;
  return kPlugCategUnknown;
}

VstInt32 ClapEffect::initialDelay() const {
  // The plug-in is asked only while active, so a host that reads the delay before setMainsOn(true)
  // gets 0.
  return static_cast<VstInt32>(instance_->active() ? instance_->latency() : 0);
}

const clap_param_info_t& ClapEffect::info(VstInt32 index) const {
  if (index < 0 || index >= numParameters())
    throw PluginError("the CLAP plug-in has no parameter " + std::to_string(index));
  return parameters_[static_cast<std::size_t>(index)];
}

float ClapEffect::parameter(VstInt32 index) const {
  const clap_param_info_t& p = info(index);
  // Maps the plain value to 0..1: on a range of -24 to 24, a value of 12 gives 36 / 48 = 0.75. A
  // parameter whose minimum equals its maximum yields 0 instead of a division by zero.
  const double range = p.max_value - p.min_value;
  const double value = instance_->parameter(p.id);
  return static_cast<float>(range > 0.0 ? (value - p.min_value) / range : 0.0);
}

void ClapEffect::setParameter(VstInt32 index, float value) {
  const clap_param_info_t& p = info(index);
  // The inverse of parameter(): 0.75 on -24 to 24 becomes -24 + 0.75 * 48 = 12. The value is not
  // clamped, so callers keep it within 0..1. The time is 0 because flush belongs to no block.
  const ClapParameterEvent event{0, p.id, p.min_value + value * (p.max_value - p.min_value)};
  instance_->flush(std::span(&event, 1));
}

std::string ClapEffect::parameterName(VstInt32 index) { return info(index).name; }

std::string ClapEffect::parameterDisplay(VstInt32 index) {
  const clap_param_info_t& p = info(index);
  return instance_->valueToText(p.id, instance_->parameter(p.id)).value_or("");
}

// The preset flag is ignored here and in setChunk: there are no programs, so both kinds of chunk
// hold the whole state.
std::vector<unsigned char> ClapEffect::chunk(bool) { return instance_->saveState(); }

VstIntPtr ClapEffect::setChunk(const void* data, std::size_t size, bool) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (!instance_->loadState(std::vector<unsigned char>(bytes, bytes + size)))
    throw PluginError(path_ + ": the CLAP plug-in refused the state (" + std::to_string(size) +
                      " bytes)");
  return 1;
}

// An active plug-in keeps the rate it was activated with; a new one counts from the next
// setMainsOn(true).
void ClapEffect::setSampleRate(float rate) { sampleRate_ = rate; }
void ClapEffect::setBlockSize(VstInt32 frames) { blockSize_ = frames; }

void ClapEffect::setMainsOn(bool on) {
  // A block size below 1 is raised to 1, so the maximum cannot fall below the minimum of 1 frame.
  if (on)
    instance_->activate(sampleRate_, 1,
                        static_cast<std::uint32_t>(std::max<VstInt32>(blockSize_, 1)));
  else
    instance_->deactivate();
}

namespace {
// Only the error status becomes an exception; the others, such as sleep or tail, count as success.
void check(clap_process_status status, const std::string& path) {
  if (status == CLAP_PROCESS_ERROR) throw PluginError(path + ": the CLAP plug-in failed a block");
}
}  // namespace

void ClapEffect::processFloat(float* const* inputs, float* const* outputs, VstInt32 frames) {
  // A negative count becomes 0 first, as the cast to unsigned would turn it into a huge one. No
  // events go along: setParameter has already flushed them.
  check(instance_->processFloat(inputs, outputs,
                                static_cast<std::uint32_t>(std::max<VstInt32>(frames, 0))),
        path_);
}

void ClapEffect::processDouble(double* const* inputs, double* const* outputs, VstInt32 frames) {
  check(instance_->processDouble(inputs, outputs,
                                 static_cast<std::uint32_t>(std::max<VstInt32>(frames, 0))),
        path_);
}

}  // namespace mb2::host
