/*
 * Runs a stereo effect as a CLAP plug-in, with the engine, bypass, event timing, value texts and
 * state layout all handled here. The factory creates an Instance, and the callbacks that need it
 * get it back through self. In processing, the block is cut into slices at the parameter events
 * and each slice is rendered with constant values, through the engine to the output or, when
 * bypassed, into scratch memory beside a copy of the input. Activation stores the sample rate and
 * draws the seeds that reset later copies in, so it has to precede both. Saved states are checked
 * in full by decodeState before a value is changed.
 */
#include "clap/Marrowbox2.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <new>
#include <string_view>

#include "common/FloatingPointMode.h"
#include "common/Nonblocking.h"
#include "engine/Engine.h"
#include "vst2/AudioEffect.h"

namespace mb2::clap {

namespace {

// The closing nullptr marks the end of the list for the host.
const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_DISTORTION,
                                 CLAP_PLUGIN_FEATURE_STEREO, nullptr};

const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION_INIT, kPluginId, "Marrowbox2", "fenwright", "", "", "",
    MB2_VERSION,       "",        kFeatures};

// The bypassed engine still runs on the input, into these, a piece at a time.
constexpr std::uint32_t kScratchFrames = 1024;

// Everything one plug-in owns. Its clap_plugin_t holds a pointer back to this object, so it must
// not be moved or copied once the factory has filled it in.
struct Instance {
  clap_plugin_t plugin{};
  const clap_host_t* host = nullptr;
  // Null when the host has no params extension or one without rescan; stateLoad then skips its
  // notice.
  const clap_host_params_t* hostParams = nullptr;
  StereoEngine engine;
  // Set from events on the audio thread or from load on the main thread, read by both.
  std::atomic<bool> bypass{false};
  // Used by the render calls until activation supplies the host's rate.
  double sampleRate = kFallbackSampleRate;
  // What reset restores: cleared channels with generators seeded at activation,
  // since seeding draws on the C library's rand, which may lock.
  ChannelState resetLeft;
  // Kept apart from the running engine, so that drawing new seeds at activation leaves the current
  // channel state alone until reset copies these in.
  ChannelState resetRight;
  // Held inside the Instance so that bypassed processing allocates nothing. Two channels of 1024
  // frames take 8 KiB as float and 16 KiB as double.
  float scratch32[2][kScratchFrames] = {};
  double scratch64[2][kScratchFrames] = {};
};
// An atomic that is not lock-free may take a hidden lock, which the audio thread must not wait on;
// the build stops on such a platform.
static_assert(std::atomic<bool>::is_always_lock_free);

// Requires a plug-in made by factoryCreate, where plugin_data is set to the Instance.
Instance& self(const clap_plugin_t* plugin) noexcept {
  return *static_cast<Instance*>(plugin->plugin_data);
}

// Parameter values --------------------------------------------------------------

bool isParameter(clap_id id) noexcept { return id < kParameterCount; }

// The value a plain value sets, clamped to the range; NaN sets nothing.
void setParameter(Instance& instance, clap_id id, double value) noexcept {
  // NaN has to be caught before the clamp: its comparisons are all false, so std::clamp would hand
  // it through and it would be stored.
  if (!isParameter(id) || std::isnan(value)) return;
  // 1.7 becomes 1.0 and -0.2 becomes 0.0. For bypass the result is then split at the middle, so
  // 0.5 turns it on and 0.49 turns it off. Relaxed order is enough, as the flag publishes no other
  // data.
  const double clamped = std::clamp(value, 0.0, 1.0);
  if (id == kBypassId)
    instance.bypass.store(clamped >= 0.5, std::memory_order_relaxed);
  else
    instance.engine.params.set(static_cast<int>(id), static_cast<float>(clamped));
}

// Expects an id that has passed isParameter. Bypass is reported as exactly 0 or 1, whatever value
// between them had set it.
double parameterValue(const Instance& instance, clap_id id) noexcept {
  if (id == kBypassId) return instance.bypass.load(std::memory_order_relaxed) ? 1.0 : 0.0;
  return static_cast<double>(instance.engine.params.get(static_cast<int>(id)));
}

// Applies a parameter event; anything else (other spaces, notes, transport,
// modulation of parameters that take none) changes nothing.
void applyEvent(Instance& instance, const clap_event_header_t* header) noexcept {
  // The size is checked before the cast, so a header that claims the right type but is too short
  // is not read beyond its end.
  if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID ||
      header->type != CLAP_EVENT_PARAM_VALUE || header->size < sizeof(clap_event_param_value_t))
    return;
  const auto* event = reinterpret_cast<const clap_event_param_value_t*>(header);
  setParameter(instance, event->param_id, event->value);
}

// Audio ---------------------------------------------------------------------------

template <typename Sample>
Sample* const* channels(const clap_audio_buffer_t& buffer) noexcept;
// The pointer array is chosen by sample type, so the render templates are written once for both.
// There is no general definition, and a third type would not link.
template <>
float* const* channels<float>(const clap_audio_buffer_t& buffer) noexcept {
  return buffer.data32;
}
template <>
double* const* channels<double>(const clap_audio_buffer_t& buffer) noexcept {
  return buffer.data64;
}

// These two overloads give the 32-bit and 64-bit engine calls one name, so that renderSlice need
// not know which sample type it has.
void renderBlock(StereoEngine& engine, double rate, const float* const* in, float* const* out,
                 std::uint32_t frames) noexcept {
  processFloatBlock(engine, rate, in, out, static_cast<std::int32_t>(frames));
}
void renderBlock(StereoEngine& engine, double rate, const double* const* in, double* const* out,
                 std::uint32_t frames) noexcept {
  processDoubleBlock(engine, rate, in, out, static_cast<std::int32_t>(frames));
}
// The unnamed second parameter just selects the overload by sample type. Returning a reference to
// the array keeps both of its dimensions in the type.
float (&scratch(Instance& instance, float))[2][kScratchFrames] { return instance.scratch32; }
double (&scratch(Instance& instance, double))[2][kScratchFrames] { return instance.scratch64; }

// One slice at constant parameter values. Bypassed, the input passes unchanged
// and the engine keeps running on it into scratch memory, so that turning bypass
// off continues from a warm state. Cutting a slice into scratch-sized pieces
// gives the same bits, since the values do not change inside it.
template <typename Sample>
void renderSlice(Instance& instance, Sample* const* in, Sample* const* out, std::uint32_t offset,
                 std::uint32_t frames) noexcept {
  // The slice's own start in each channel; the host's pointer arrays are left unchanged.
  const Sample* source[2] = {in[0] + offset, in[1] + offset};
  // Read once per slice, so a bypass change from the main thread takes effect at a slice boundary
  // and not in the middle of one.
  if (!instance.bypass.load(std::memory_order_relaxed)) {
    Sample* target[2] = {out[0] + offset, out[1] + offset};
    renderBlock(instance.engine, instance.sampleRate, source, target, frames);
    return;
  }
  auto& buffers = scratch(instance, Sample{});
  // The target does not advance with the pieces: each one overwrites the last, because only the
  // engine's inner state is wanted here.
  Sample* target[2] = {buffers[0], buffers[1]};
  for (std::uint32_t done = 0; done < frames; done += kScratchFrames) {
    // A bypassed slice of 2500 frames runs as pieces of 1024, 1024 and 452.
    const std::uint32_t piece = std::min(kScratchFrames, frames - done);
    const Sample* pieceSource[2] = {source[0] + done, source[1] + done};
    renderBlock(instance.engine, instance.sampleRate, pieceSource, target, piece);
  }
  // The copy comes after the engine has run, since the output may share memory with the input and
  // must not overwrite samples still to be read. A channel processed in place needs no copy, and
  // memmove allows for partial overlap.
  for (int c = 0; c < 2; ++c)
    if (out[c] + offset != source[c])
      std::memmove(out[c] + offset, source[c], frames * sizeof(Sample));
}

// Cuts the block at each event's time: the audio before an event is rendered with
// the values before it. An event at or past the block's end counts as the last frame.
template <typename Sample>
void renderWithEvents(Instance& instance, const clap_process_t& process) noexcept {
  Sample* const* in = channels<Sample>(process.audio_inputs[0]);
  Sample* const* out = channels<Sample>(process.audio_outputs[0]);
  const std::uint32_t frames = process.frames_count;
  const clap_input_events_t* events = process.in_events;
  const std::uint32_t count = events != nullptr ? events->size(events) : 0;
  std::uint32_t next = 0;
  std::uint32_t start = 0;
  // With 512 frames and events at 0, 100 and 600, the first is applied at once and frames 0 to 99
  // are rendered. The second is then applied and frames 100 to 510 follow; the third counts as
  // frame 511 and affects that last frame. Each pass ends beyond its start, so the loop always
  // advances.
  while (start < frames) {
    std::uint32_t end = frames;
    for (; next < count; ++next) {
      const clap_event_header_t* header = events->get(events, next);
      if (header == nullptr) continue;
      // Clamping to the last frame lets every event be reached before the loop ends, so a late
      // change is still in force for the next block.
      const std::uint32_t time = std::min(header->time, frames - 1);
      // The break leaves next where it is, so the same event is read again when its own frame is
      // the start and is applied then. An event that lies before the start, out of order, is
      // applied at once.
      if (time > start) {
        end = time;
        break;
      }
      applyEvent(instance, header);
    }
    renderSlice(instance, in, out, start, end - start);
    start = end;
  }
}

// One port with two channels or more is enough. Further channels are not touched, as rendering
// uses the first two.
bool isStereo(const clap_audio_buffer_t* buffers, std::uint32_t count) noexcept {
  return buffers != nullptr && count >= 1 && buffers[0].channel_count >= 2;
}

clap_process_status processBlock(const clap_plugin_t* plugin,
                                 const clap_process_t* process) noexcept MB2_NONBLOCKING {
  Instance& instance = self(plugin);
  // Handled apart because the loop in renderWithEvents does not run for zero frames, and the
  // events would be lost.
  if (process->frames_count == 0) {
    // Events only: no buffer is touched.
    const clap_input_events_t* events = process->in_events;
    const std::uint32_t count = events != nullptr ? events->size(events) : 0;
    for (std::uint32_t i = 0; i < count; ++i) applyEvent(instance, events->get(events, i));
    return CLAP_PROCESS_CONTINUE;
  }
  if (!isStereo(process->audio_inputs, process->audio_inputs_count) ||
      !isStereo(process->audio_outputs, process->audio_outputs_count))
    return CLAP_PROCESS_ERROR;
  const clap_audio_buffer_t& input = process->audio_inputs[0];
  clap_audio_buffer_t& output = process->audio_outputs[0];
  // Clears the host's per-channel constant marks, which would otherwise let it read one sample as
  // the value of a whole rendered channel.
  output.constant_mask = 0;

  // A named object lives until the function returns, and so spans whichever render call follows.
  // An unnamed temporary would end at its semicolon, before any audio is rendered.
  const StereoFloatingPointMode mode;
  // Input and output must agree on the sample type. Double is preferred when both sides have it,
  // and a mixed pair ends in an error, as no conversion is made.
  if (input.data64 != nullptr && output.data64 != nullptr)
    renderWithEvents<double>(instance, *process);
  else if (input.data32 != nullptr && output.data32 != nullptr)
    renderWithEvents<float>(instance, *process);
  else
    return CLAP_PROCESS_ERROR;
  return CLAP_PROCESS_CONTINUE;
}

// Life cycle ------------------------------------------------------------------------

bool CLAP_ABI pluginInit(const clap_plugin_t* plugin) {
  Instance& instance = self(plugin);
  const clap_host_t* host = instance.host;
  if (host->get_extension != nullptr) {
    const auto* params =
        static_cast<const clap_host_params_t*>(host->get_extension(host, CLAP_EXT_PARAMS));
    // Absence of the extension is no failure: the plug-in works without it, and the host just gets
    // no notice after a state is loaded.
    if (params != nullptr && params->rescan != nullptr) instance.hostParams = params;
  }
  return true;
}

// This also frees the clap_plugin_t the host was given, since it is a member of the Instance.
void CLAP_ABI pluginDestroy(const clap_plugin_t* plugin) { delete &self(plugin); }

// The frame limits go unnamed because nothing is sized by them: the scratch is fixed, and longer
// bypassed slices are rendered in pieces.
bool CLAP_ABI pluginActivate(const clap_plugin_t* plugin, double sampleRate, std::uint32_t,
                             std::uint32_t) {
  Instance& instance = self(plugin);
  instance.sampleRate = sampleRate;
  const StereoEngine fresh;  // left seeded first, as in a new instance
  instance.resetLeft = fresh.left;
  instance.resetRight = fresh.right;
  return true;
}

void CLAP_ABI pluginDeactivate(const clap_plugin_t*) {}
bool CLAP_ABI pluginStartProcessing(const clap_plugin_t*) MB2_NONBLOCKING { return true; }
void CLAP_ABI pluginStopProcessing(const clap_plugin_t*) MB2_NONBLOCKING {}

// Clears the signal state of both channels and puts in the generator seeds drawn
// at activation, so the effect starts over like a new instance; parameter values
// and bypass stay.
void CLAP_ABI pluginReset(const clap_plugin_t* plugin) MB2_NONBLOCKING {
  Instance& instance = self(plugin);
  // Both copies come from what activation stored, so repeated resets without a new activation
  // start from the same seeds. The engine's params are not part of the copy.
  instance.engine.left = instance.resetLeft;
  instance.engine.right = instance.resetRight;
}

clap_process_status CLAP_ABI pluginProcess(const clap_plugin_t* plugin,
                                           const clap_process_t* process) MB2_NONBLOCKING {
  return processBlock(plugin, process);
}

void CLAP_ABI pluginOnMainThread(const clap_plugin_t*) {}

// Audio ports -------------------------------------------------------------------------

std::uint32_t CLAP_ABI portCount(const clap_plugin_t*, bool) { return 1; }

bool CLAP_ABI portGet(const clap_plugin_t*, std::uint32_t index, bool isInput,
                      clap_audio_port_info_t* info) {
  if (index != 0 || info == nullptr) return false;
  *info = clap_audio_port_info_t{};
  // The same id serves both directions, which CLAP numbers separately. The structure was cleared
  // first, so fields not set here read as zero.
  info->id = 0;
  std::snprintf(info->name, sizeof info->name, "%s", isInput ? "Input" : "Output");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = 0;  // the other side's port 0
  return true;
}

const clap_plugin_audio_ports_t kAudioPorts = {portCount, portGet};

// Parameters ------------------------------------------------------------------------------

std::uint32_t CLAP_ABI paramCount(const clap_plugin_t*) { return kParameterCount; }

bool CLAP_ABI paramInfo(const clap_plugin_t*, std::uint32_t index, clap_param_info_t* info) {
  if (!isParameter(index) || info == nullptr) return false;
  *info = clap_param_info_t{};
  info->id = index;
  // Bypass has its name and range written out here, so it is answered before the table is
  // consulted. Minimum and default remain 0 from the clearing, which means off.
  if (index == kBypassId) {
    info->flags = CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE;
    std::snprintf(info->name, sizeof info->name, "Bypass");
    info->max_value = 1.0;
    return true;
  }
  const ParameterInfo& p = kParameters[index];
  info->flags = CLAP_PARAM_IS_AUTOMATABLE;
  std::snprintf(info->name, sizeof info->name, "%s", p.name);
  info->min_value = p.minimum;
  info->max_value = p.maximum;
  info->default_value = p.defaultValue;
  return true;
}

bool CLAP_ABI paramValue(const clap_plugin_t* plugin, clap_id id, double* value) {
  // parameterValue does not check its id, so unknown ids have to be stopped here.
  if (!isParameter(id) || value == nullptr) return false;
  *value = parameterValue(self(plugin), id);
  return true;
}

// Indexed by the state, 0 for off and 1 for on. Display and parsing share these texts, so a shown
// text is accepted again; the comparison is exact, and a lower-case on is refused.
constexpr std::string_view kBypassTexts[2] = {"Off", "On"};

// The VST 2.4 display of the float the value sets.
void displayText(float value, char (&text)[kVstMaxParamStrLen + 1]) noexcept {
  // The array has one byte more than the length limit passed on, which leaves room for a
  // terminator after a text of full length.
  AudioEffect::float2string(value, text, kVstMaxParamStrLen);
}

bool CLAP_ABI paramToText(const clap_plugin_t*, clap_id id, double value, char* buffer,
                          std::uint32_t capacity) {
  // NaN is refused here because the clamp below would let it through to the display.
  if (!isParameter(id) || buffer == nullptr || capacity == 0 || std::isnan(value)) return false;
  const double clamped = std::clamp(value, 0.0, 1.0);
  // Zero-filled because the bypass branch copies characters without a terminator; the zeros behind
  // them end the string.
  char text[kVstMaxParamStrLen + 1] = {};
  if (id == kBypassId)
    std::memcpy(text, kBypassTexts[clamped >= 0.5].data(), kBypassTexts[clamped >= 0.5].size());
  else
    displayText(static_cast<float>(clamped), text);
  const std::size_t length = std::strlen(text);
  // The text is given whole or not at all: 5 characters need a capacity of at least 6.
  if (length >= capacity) return false;
  std::memcpy(buffer, text, length + 1);
  return true;
}

// Strips spaces and tabs and no other characters. The result is a view into the caller's string
// and is valid as long as that string is; a blank text gives an empty view.
std::string_view trimmed(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The display cuts digits rather than rounding, so the float nearest a shown text
// may show one digit less. Of the floats around it, the lowest that shows the
// same text is taken: shown again, it gives back the text it came from.
float valueOfDisplay(double parsed, std::string_view text) noexcept {
  const float nearest = static_cast<float>(std::clamp(parsed, 0.0, 1.0));
  // Ordered from low to high, so the first match is the lowest. The bounds -1 and 2 lie outside
  // the range, which makes the step move even at 0 and 1. Around 0.5 the neighbours are about
  // 0.00000003 below and 0.00000006 above.
  float candidates[3] = {std::nextafter(nearest, -1.0f), nearest, std::nextafter(nearest, 2.0f)};
  for (float candidate : candidates) {
    // At either end of the range one neighbour falls outside it: below 0 for a parsed 0, above 1
    // for a parsed 1.
    if (candidate < 0.0f || candidate > 1.0f) continue;
    char shown[kVstMaxParamStrLen + 1] = {};
    displayText(candidate, shown);
    if (text == shown) return candidate;
  }
  // Taken when no candidate shows exactly this text, as with a number typed in another form than
  // the display's. An input of 1.5 arrives here as the clamped 1.0.
  return nearest;
}

bool CLAP_ABI paramFromText(const clap_plugin_t*, clap_id id, const char* text, double* value) {
  if (!isParameter(id) || text == nullptr || value == nullptr) return false;
  const std::string_view input = trimmed(text);
  if (id == kBypassId) {
    for (int on = 0; on < 2; ++on)
      if (input == kBypassTexts[on]) {
        *value = on;
        return true;
      }
    return false;
  }
  double parsed = 0.0;
  // std::from_chars ignores the locale, so the decimal sign is a point everywhere. It stops at the
  // first character that does not fit, so 0.5x is caught by comparing the end; inf parses and is
  // caught by the finite test.
  const auto [end, error] = std::from_chars(input.data(), input.data() + input.size(), parsed);
  if (error != std::errc() || end != input.data() + input.size() || !std::isfinite(parsed))
    return false;
  *value = valueOfDisplay(parsed, input);
  return true;
}

// Takes events while process is not running: time means nothing here.
void CLAP_ABI paramFlush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                         const clap_output_events_t*) MB2_NONBLOCKING {
  if (in == nullptr) return;
  Instance& instance = self(plugin);
  const std::uint32_t count = in->size(in);
  // Applied in list order, so the last change to a parameter decides its value.
  for (std::uint32_t i = 0; i < count; ++i) applyEvent(instance, in->get(in, i));
}

const clap_plugin_params_t kParams = {paramCount,  paramInfo,     paramValue,
                                      paramToText, paramFromText, paramFlush};

// State -----------------------------------------------------------------------------------

bool CLAP_ABI stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
  const Instance& instance = self(plugin);
  unsigned char bytes[kBypassedStateBytes] = {};
  // The layout is one float per parameter in index order and native byte order; with 4-byte
  // floats, parameter 3 starts at byte 12. Bypass is not among them and is added below.
  for (int i = 0; i < kNumParameters; ++i) {
    const float value = instance.engine.params.get(i);
    std::memcpy(bytes + i * sizeof(float), &value, sizeof value);
  }
  // Without bypass the state ends after the floats. With it, a tag and a final byte of 1 follow,
  // so the length alone tells decodeState which form it has.
  std::size_t size = kChunkBytes;
  if (instance.bypass.load(std::memory_order_relaxed)) {
    std::memcpy(bytes + kChunkBytes, kBypassTag, sizeof kBypassTag);
    bytes[kBypassedStateBytes - 1] = 1;
    size = kBypassedStateBytes;
  }
  return writeAll(stream, bytes, size);
}

bool CLAP_ABI stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream) {
  Instance& instance = self(plugin);
  unsigned char bytes[kBypassedStateBytes];
  // The buffer is as long as the longest valid state, so readAll already refuses a longer stream.
  const std::optional<std::size_t> size = readAll(stream, bytes, sizeof bytes);
  if (!size) return false;
  // Decoded completely before the loop below sets the first parameter, so a state with one bad
  // value leaves the running settings untouched.
  const std::optional<SavedState> state = decodeState(bytes, *size);
  if (!state) return false;
  for (int i = 0; i < kNumParameters; ++i) instance.engine.params.set(i, state->values[i]);
  instance.bypass.store(state->bypass, std::memory_order_relaxed);
  if (instance.hostParams != nullptr)
    instance.hostParams->rescan(instance.host, CLAP_PARAM_RESCAN_VALUES);
  return true;
}

const clap_plugin_state_t kState = {stateSave, stateLoad};

// Latency and tail: the effect answers at once and rings on for no longer than
// the block that feeds it.
std::uint32_t CLAP_ABI noSamples(const clap_plugin_t*) { return 0; }
const clap_plugin_latency_t kLatency = {noSamples};
const clap_plugin_tail_t kTail = {noSamples};

const void* CLAP_ABI pluginExtension(const clap_plugin_t*, const char* id) {
  if (id == nullptr) return nullptr;
  // The host's id may be a different copy of the same text, so contents are compared and not
  // addresses. The tables returned are constants that outlive every instance.
  const std::string_view name(id);
  if (name == CLAP_EXT_AUDIO_PORTS) return &kAudioPorts;
  if (name == CLAP_EXT_PARAMS) return &kParams;
  if (name == CLAP_EXT_STATE) return &kState;
  if (name == CLAP_EXT_LATENCY) return &kLatency;
  if (name == CLAP_EXT_TAIL) return &kTail;
  return nullptr;
}

// Factory -------------------------------------------------------------------------------

std::uint32_t CLAP_ABI factoryCount(const clap_plugin_factory_t*) { return 1; }

const clap_plugin_descriptor_t* CLAP_ABI factoryDescriptor(const clap_plugin_factory_t*,
                                                           std::uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}

const clap_plugin_t* CLAP_ABI factoryCreate(const clap_plugin_factory_t*, const clap_host_t* host,
                                            const char* id) {
  // The id must match the descriptor's exactly; anything else gives null, as does a missing host.
  if (host == nullptr || id == nullptr || std::strcmp(id, kPluginId) != 0) return nullptr;
  // The nothrow form reports a failed allocation as null, so that no exception crosses the C
  // interface.
  auto* instance = new (std::nothrow) Instance;
  if (instance == nullptr) return nullptr;
  instance->host = host;  // nothing of the host is used before init
  // The order of the entries is CLAP's own. The second one, plugin_data, is the link that self
  // follows back to the Instance.
  instance->plugin = {&kDescriptor,
                      instance,
                      pluginInit,
                      pluginDestroy,
                      pluginActivate,
                      pluginDeactivate,
                      pluginStartProcessing,
                      pluginStopProcessing,
                      pluginReset,
                      pluginProcess,
                      pluginExtension,
                      pluginOnMainThread};
  return &instance->plugin;
}

const clap_plugin_factory_t kFactory = {factoryCount, factoryDescriptor, factoryCreate};

}  // namespace

const clap_plugin_factory_t& pluginFactory() noexcept { return kFactory; }

// Shared helpers -------------------------------------------------------------------------

std::optional<SavedState> decodeState(const unsigned char* bytes, std::size_t size) noexcept {
  // Just the two lengths stateSave writes are accepted, which also guarantees that the reads below
  // stay inside the data.
  if (size != kChunkBytes && size != kBypassedStateBytes) return std::nullopt;
  SavedState state{};
  for (int i = 0; i < kNumParameters; ++i) {
    float value;
    // Copied byte by byte because the buffer carries no promise of alignment for floats. A value
    // outside its range rejects the whole state here, where an event's value would be clamped.
    std::memcpy(&value, bytes + i * sizeof(float), sizeof value);
    // NaN fails both comparisons.
    if (!(value >= kParameters[i].minimum && value <= kParameters[i].maximum)) return std::nullopt;
    state.values[i] = value;
  }
  // The longer form exists to say that bypass is on, so its final byte must be 1; a 0 there is
  // refused and not read as off.
  if (size == kBypassedStateBytes) {
    if (std::memcmp(bytes + kChunkBytes, kBypassTag, sizeof kBypassTag) != 0 ||
        bytes[kBypassedStateBytes - 1] != 1)
      return std::nullopt;
    state.bypass = true;
  }
  return state;
}

bool writeAll(const clap_ostream_t* stream, const void* data, std::size_t size) noexcept {
  if (stream == nullptr || stream->write == nullptr) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // A stream may take part of what is offered. If 4 of 10 bytes go through, the next call starts
    // at byte 4 with 6 left.
    const std::int64_t written = stream->write(stream, bytes + done, size - done);
    // 0 would loop for ever; -1 is an error; more than asked is a broken stream.
    if (written <= 0 || static_cast<std::uint64_t>(written) > size - done) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

std::optional<std::size_t> readAll(const clap_istream_t* stream, unsigned char* buffer,
                                   std::size_t capacity) noexcept {
  if (stream == nullptr || stream->read == nullptr) return std::nullopt;
  std::size_t done = 0;
  for (;;) {
    // One byte more than fits tells an over-long stream from a full one.
    unsigned char spare;
    // Once the buffer is full, the read goes to the spare byte. For a capacity of 8, a stream of
    // exactly 8 bytes then answers 0 and succeeds, while a ninth byte makes the result empty.
    unsigned char* target = done < capacity ? buffer + done : &spare;
    const std::size_t room = done < capacity ? capacity - done : 1;
    const std::int64_t got = stream->read(stream, target, room);
    if (got == 0) return done;
    if (got < 0 || static_cast<std::uint64_t>(got) > room || done >= capacity) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace mb2::clap
