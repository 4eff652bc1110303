/*
 * Puts a stereo effect behind the C function tables of the CLAP plug-in interface and leaves
 * parameter rules, rendering and state bytes to EffectProcessor. The factory allocates an Instance
 * whose clap_plugin_t points back to it, and callbacks that need that state recover it through
 * self. Parameter events pass through changeOf: render hands them to the core with their frame,
 * while an empty block or a flush applies them at once. Memory and reset seeds are prepared in
 * activation, so processing and reset rely on it having run first. State travels through writeAll
 * and readAll, which cope with streams that move a few bytes at a time.
 */
#include "ClapShell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "EffectProcessor.h"
#include "Nonblocking.h"
#include "PluginParameters.h"

namespace mb2::clap {

namespace {

// CLAP reads this list up to a null entry, so nullptr must stay last.
const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_DISTORTION,
                                 CLAP_PLUGIN_FEATURE_STEREO, nullptr};

const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION_INIT, kPluginId, "Marrowbox2", "fenwright", "", "", "",
    MB2_VERSION,       "",        kFeatures};

// One plug-in as the host holds it. The clap_plugin_t is a member and its plugin_data points to
// the enclosing object, so an Instance must stay at its address from creation to destruction.
struct Instance {
  clap_plugin_t plugin{};
  const clap_host_t* host = nullptr;
  // Stays null unless the host offers a usable rescan; stateLoad tests this one pointer before it
  // reports new values.
  const clap_host_params_t* hostParams = nullptr;
  // Values, bypass, block cutting and state, as every shell has them.
  EffectProcessor processor;
};

// Valid for plug-ins made by factoryCreate, which stores the Instance in plugin_data; the cast
// itself checks nothing.
Instance& self(const clap_plugin_t* plugin) noexcept {
  return *static_cast<Instance*>(plugin->plugin_data);
}

// Parameter values --------------------------------------------------------------

// The change an event makes: the value the core accepts. NaN, other event spaces,
// notes, transport and modulation (no parameter takes it) change nothing.
std::optional<ParameterChange> changeOf(const clap_event_header_t* header) noexcept {
  // The event space is compared before the type, because type numbers have their CLAP meaning
  // inside the core space. The size test comes before the cast below, so a truncated event is not
  // read past its end.
  if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID ||
      header->type != CLAP_EVENT_PARAM_VALUE || header->size < sizeof(clap_event_param_value_t))
    return std::nullopt;
  const auto* event = reinterpret_cast<const clap_event_param_value_t*>(header);
  const std::optional<float> value = acceptedValue(event->param_id, event->value);
  if (!value) return std::nullopt;
  // Frame 0 is a placeholder: render overwrites it with the event's time, and applyEvents does not
  // look at it.
  return ParameterChange{0, static_cast<std::int32_t>(event->param_id), *value};
}

// Applies the events in list order without regard to their time, so of two changes to one
// parameter the later in the list wins. A null list counts as empty.
void applyEvents(Instance& instance, const clap_input_events_t* events) noexcept {
  const std::uint32_t count = events != nullptr ? events->size(events) : 0;
  for (std::uint32_t i = 0; i < count; ++i)
    if (const auto change = changeOf(events->get(events, i)))
      instance.processor.setParameter(change->id, change->value);
}

// Audio ---------------------------------------------------------------------------

template <typename Sample>
Sample* const* channels(const clap_audio_buffer_t& buffer) noexcept;
// The primary template has no body; float and double are the two sample types defined, and render
// for another type would fail to link.
template <>
float* const* channels<float>(const clap_audio_buffer_t& buffer) noexcept {
  return buffer.data32;
}
template <>
double* const* channels<double>(const clap_audio_buffer_t& buffer) noexcept {
  return buffer.data64;
}

// The block, cut at each event's frame; the core applies one at or past the end after
// the block (changeFrame).
template <typename Sample>
void render(Instance& instance, const clap_process_t& process) noexcept MB2_NONBLOCKING {
  const clap_input_events_t* events = process.in_events;
  const std::uint32_t count = events != nullptr ? events->size(events) : 0;
  std::uint32_t index = 0;
  // Hands the core one change per call. The index lives outside the lambda and is captured by
  // reference, so each call resumes after the last event read; events that change nothing are
  // skipped, and false means the list is used up.
  auto next = [&](ParameterChange& change) noexcept {
    for (; index < count;) {
      const clap_event_header_t* header = events->get(events, index++);
      if (const auto found = changeOf(header)) {
        change = *found;
        // Event times are unsigned and frames are signed. A time of 3000000000 becomes 2147483647
        // here; a bare cast would make it negative and place the change before the block.
        change.frame = static_cast<std::int32_t>(
            std::min<std::uint32_t>(header->time, static_cast<std::uint32_t>(INT32_MAX)));
        return true;
      }
    }
    return false;
  };
  // The cast of the frame count cannot overflow, because pluginProcess has already refused blocks
  // longer than INT32_MAX.
  instance.processor.process(channels<Sample>(process.audio_inputs[0]),
                             channels<Sample>(process.audio_outputs[0]),
                             static_cast<std::int32_t>(process.frames_count), next);
}

// Looks at the first port alone. A missing port or a mono one fails, while a port with more than
// two channels passes.
bool isStereo(const clap_audio_buffer_t* buffers, std::uint32_t count) noexcept {
  return buffers != nullptr && count >= 1 && buffers[0].channel_count >= 2;
}

// Life cycle ------------------------------------------------------------------------

bool CLAP_ABI pluginInit(const clap_plugin_t* plugin) {
  Instance& instance = self(plugin);
  const clap_host_t* host = instance.host;
  if (host->get_extension != nullptr) {
    const auto* params =
        static_cast<const clap_host_params_t*>(host->get_extension(host, CLAP_EXT_PARAMS));
    // A params extension without rescan is treated like none at all. Init still succeeds, and the
    // host is merely not told when a loaded state changes the values.
    if (params != nullptr && params->rescan != nullptr) instance.hostParams = params;
  }
  return true;
}

// The clap_plugin_t is part of the Instance, so the host's pointer dies with this delete and must
// not be used again.
void CLAP_ABI pluginDestroy(const clap_plugin_t* plugin) { delete &self(plugin); }

// Scratch for the bypassed engine and the seeds for reset are prepared here,
// outside the audio thread.
bool CLAP_ABI pluginActivate(const clap_plugin_t* plugin, double sampleRate, std::uint32_t,
                             std::uint32_t maxFrames) {
  EffectProcessor& processor = self(plugin).processor;
  try {
    // The host's limit is unsigned and the core takes a signed count, so it is capped first:
    // 4294967295 becomes 2147483647 rather than -1.
    processor.prepare(sampleRate, static_cast<std::int32_t>(std::min<std::uint32_t>(
                                      maxFrames, static_cast<std::uint32_t>(INT32_MAX))));
  } catch (const std::bad_alloc&) {
    // An exception must not leave through the C interface, so running out of memory is reported as
    // a failed activation.
    return false;
  }
  processor.prepareReset();
  return true;
}

void CLAP_ABI pluginDeactivate(const clap_plugin_t*) {}
bool CLAP_ABI pluginStartProcessing(const clap_plugin_t*) MB2_NONBLOCKING { return true; }
void CLAP_ABI pluginStopProcessing(const clap_plugin_t*) MB2_NONBLOCKING {}

// Clears the signal state of both channels and puts in the generator seeds drawn
// at activation, so the effect starts over like a new instance; parameter values
// and bypass stay.
void CLAP_ABI pluginReset(const clap_plugin_t* plugin) MB2_NONBLOCKING {
  self(plugin).processor.reset();
}

clap_process_status CLAP_ABI pluginProcess(const clap_plugin_t* plugin,
                                           const clap_process_t* process) MB2_NONBLOCKING {
  Instance& instance = self(plugin);
  // Tested before the port checks, so a call that carries events and no audio buffers still
  // succeeds.
  if (process->frames_count == 0) {
    // Events only: no buffer is touched.
    applyEvents(instance, process->in_events);
    return CLAP_PROCESS_CONTINUE;
  }
  // A block refused here returns before its events are read, so its parameter changes are not
  // applied.
  if (process->frames_count > static_cast<std::uint32_t>(INT32_MAX) ||
      !isStereo(process->audio_inputs, process->audio_inputs_count) ||
      !isStereo(process->audio_outputs, process->audio_outputs_count))
    return CLAP_PROCESS_ERROR;
  const clap_audio_buffer_t& input = process->audio_inputs[0];
  clap_audio_buffer_t& output = process->audio_outputs[0];
  // The mask tells the host which output channels hold one constant value. It is cleared because
  // rendered audio varies, and a stale bit would let the host take one sample for the whole block.
  output.constant_mask = 0;
  // Both sides must offer the same sample type. Double is taken when both have it, then float;
  // 64-bit input with 32-bit output alone is an error, since nothing here converts.
  if (input.data64 != nullptr && output.data64 != nullptr)
    render<double>(instance, *process);
  else if (input.data32 != nullptr && output.data32 != nullptr)
    render<float>(instance, *process);
  else
    return CLAP_PROCESS_ERROR;
  return CLAP_PROCESS_CONTINUE;
}

void CLAP_ABI pluginOnMainThread(const clap_plugin_t*) {}

// Audio ports -------------------------------------------------------------------------

std::uint32_t CLAP_ABI portCount(const clap_plugin_t*, bool) { return 1; }

bool CLAP_ABI portGet(const clap_plugin_t*, std::uint32_t index, bool isInput,
                      clap_audio_port_info_t* info) {
  if (index != 0 || info == nullptr) return false;
  *info = clap_audio_port_info_t{};
  // Input and output can share id 0 because CLAP keeps the ids of the two directions apart.
  info->id = 0;
  std::snprintf(info->name, sizeof info->name, "%s", isInput ? "Input" : "Output");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = 0;  // the other side's port 0
  return true;
}

// The tables are filled by position, so the functions must stand in the order in which CLAP
// declares the members.
const clap_plugin_audio_ports_t kAudioPorts = {portCount, portGet};

// Parameters ------------------------------------------------------------------------------

std::uint32_t CLAP_ABI paramCount(const clap_plugin_t*) { return kPluginParameterCount; }

bool CLAP_ABI paramInfo(const clap_plugin_t*, std::uint32_t index, clap_param_info_t* info) {
  if (!isPluginParameter(index) || info == nullptr) return false;
  *info = clap_param_info_t{};
  // A parameter's id is its index, which lets the other callbacks use an id directly as a
  // position.
  info->id = index;
  // Bypass must be handled before kParameters is indexed, since its id lies just past the table.
  // Its minimum and default stay 0 from the clearing above, so it starts off.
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
  if (!isPluginParameter(id) || value == nullptr) return false;
  *value = self(plugin).processor.parameter(static_cast<std::int32_t>(id));
  return true;
}

bool CLAP_ABI paramToText(const clap_plugin_t*, clap_id id, double value, char* buffer,
                          std::uint32_t capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  // A CLAP value is a position in the range the host was told of.
  const std::optional<float> accepted = acceptedValue(id, value);
  DisplayText text;
  // The text is made from the accepted float and not from the host's double, so it shows the value
  // that setting the parameter would store.
  if (!accepted || !displayText(id, *accepted, text)) return false;
  const std::size_t length = std::strlen(text);
  // The terminator needs a place too: a text of 4 characters fits a capacity of 5 but not of 4. A
  // text that does not fit is refused, not cut.
  if (length >= capacity) return false;
  std::memcpy(buffer, text, length + 1);
  return true;
}

bool CLAP_ABI paramFromText(const clap_plugin_t*, clap_id id, const char* text, double* value) {
  if (text == nullptr || value == nullptr) return false;
  // The host's value is written after a successful parse, so a refused text leaves it as it was.
  const std::optional<float> parsed = parseText(id, text);
  if (!parsed) return false;
  *value = *parsed;
  return true;
}

// Takes events while process is not running: time means nothing here.
void CLAP_ABI paramFlush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                         const clap_output_events_t*) MB2_NONBLOCKING {
  applyEvents(self(plugin), in);
}

const clap_plugin_params_t kParams = {paramCount,  paramInfo,     paramValue,
                                      paramToText, paramFromText, paramFlush};

// State -----------------------------------------------------------------------------------

bool CLAP_ABI stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
  // The state is taken as one finished copy before the first write, so a slow stream cannot mix
  // values from different moments into it.
  const SavedState state = self(plugin).processor.saveState();
  return writeAll(stream, state.bytes.data(), state.size);
}

// Read whole before anything changes; the host hears of the new values.
bool CLAP_ABI stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream) {
  Instance& instance = self(plugin);
  // The fixed buffer bounds what a stream can deliver: readAll refuses one that holds more than
  // kMaxStateBytes.
  unsigned char bytes[kMaxStateBytes];
  const std::optional<std::size_t> size = readAll(stream, bytes, sizeof bytes);
  if (!size || !instance.processor.restoreState(bytes, *size)) return false;
  // Reached after a successful restore, so a refused state causes no rescan.
  if (instance.hostParams != nullptr)
    instance.hostParams->rescan(instance.host, CLAP_PARAM_RESCAN_VALUES);
  return true;
}

const clap_plugin_state_t kState = {stateSave, stateLoad};

// Latency: none. Tail: the core's; CLAP counts anything from INT32_MAX up as endless.
std::uint32_t CLAP_ABI noLatency(const clap_plugin_t*) { return 0; }
std::uint32_t CLAP_ABI endlessTail(const clap_plugin_t*) { return kTailIsEndless ? UINT32_MAX : 0; }
const clap_plugin_latency_t kLatency = {noLatency};
const clap_plugin_tail_t kTail = {endlessTail};

const void* CLAP_ABI pluginExtension(const clap_plugin_t*, const char* id) {
  if (id == nullptr) return nullptr;
  // Compared by content, since the host's string need not share an address with the CLAP constant.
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
  if (host == nullptr || id == nullptr || std::strcmp(id, kPluginId) != 0) return nullptr;
  Instance* instance = nullptr;
  // Plain new with a catch, because the exception may come from a member's constructor; a nothrow
  // new would cover just the allocation of the Instance itself.
  try {
    instance = new Instance;  // the processor allocates its scratch
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  instance->host = host;  // nothing of the host is used before init
  // Filled by position in CLAP's order. The second entry is plugin_data, which self casts back to
  // the Instance.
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

bool writeAll(const clap_ostream_t* stream, const void* data, std::size_t size) noexcept {
  if (stream == nullptr || stream->write == nullptr) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // With 10 bytes to write and a stream that takes 4, done becomes 4 and the next call offers
    // the remaining 6.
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
    // With a capacity of 8 and 8 bytes read, the next read asks for one byte into spare. An answer
    // of 0 returns 8; an answer of 1 proves the stream too long and gives nothing.
    unsigned char* target = done < capacity ? buffer + done : &spare;
    const std::size_t room = done < capacity ? capacity - done : 1;
    const std::int64_t got = stream->read(stream, target, room);
    if (got == 0) return done;
    if (got < 0 || static_cast<std::uint64_t>(got) > room || done >= capacity) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace mb2::clap
