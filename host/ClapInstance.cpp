/*
 * Drives one CLAP plug-in through its C function tables, from creation to destruction. The
 * constructor hands the plug-in a clap_host whose host_data leads back to a HostContext, so
 * callbacks find their instance without globals. Extensions are looked up at each use through
 * optional() or required(), which also check that the functions the host needs are there. Audio
 * blocks of both sample types share one template and need a prior activate(). Parameter changes
 * travel as a ClapEventList, with a block or through flush(), and state moves through streams that
 * keep their place in a StreamPosition.
 */
#include "ClapInstance.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace mb2::host {

// The clap_host the plug-in sees, and what it asked of the host.
struct ClapInstance::HostContext {
  // Both tables are given to the plug-in by address, so this object must stay in place and outlive
  // the plug-in. It does: it sits on the heap, and ~ClapInstance destroys the plug-in before its
  // members go.
  clap_host_t host{};
  clap_host_params_t params{};
  // Atomic, so the count can be raised and read on different threads.
  std::atomic<int> valueRescans{0};
};

namespace {

ClapInstance::HostContext& context(const clap_host_t* host) {
  // The ClapInstance constructor stores the HostContext in host_data, so the cast restores the
  // type that went in.
  return *static_cast<ClapInstance::HostContext*>(host->host_data);
}

const void* CLAP_ABI hostExtension(const clap_host_t* host, const char* id) {
  // Parameters are the one extension this host offers; for any other id the plug-in gets null,
  // CLAP's way of saying not supported.
  if (id != nullptr && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &context(host).params;
  return nullptr;
}
// Stands in for the restart, process and callback requests and for the parameter flush request;
// none of them has an effect.
void CLAP_ABI hostRequest(const clap_host_t*) {}
void CLAP_ABI hostRescan(const clap_host_t* host, clap_param_rescan_flags flags) {
  // A rescan without the values bit, for example one for texts only, leaves the count as it is.
  if ((flags & CLAP_PARAM_RESCAN_VALUES) != 0) ++context(host).valueRescans;
}
void CLAP_ABI hostClear(const clap_host_t*, clap_id, clap_param_clear_flags) {}

}  // namespace

ClapEventList::ClapEventList(std::span<const ClapParameterEvent> source) {
  // All events are stored during construction and none is added later, so the header pointers that
  // get hands out stay valid as long as the list lives.
  events_.reserve(source.size());
  for (const ClapParameterEvent& e : source) {
    clap_event_param_value_t event{};
    // The size is that of the whole event, not of the header alone, because the plug-in receives a
    // header pointer and casts it to the full event.
    event.header = {sizeof event, e.time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = e.id;
    // -1 is CLAP's wildcard: the change is for the parameter as a whole, not for a single note,
    // port, channel or key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = e.value;
    events_.push_back(event);
  }
  list_.ctx = this;
  // Lambdas without captures convert to the plain function pointers CLAP expects; they reach the
  // object through ctx alone.
  list_.size = [](const clap_input_events_t* l) -> std::uint32_t {
    return static_cast<std::uint32_t>(static_cast<const ClapEventList*>(l->ctx)->events_.size());
  };
  list_.get = [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
    const auto& all = static_cast<const ClapEventList*>(l->ctx)->events_;
    // An index past the end gives null instead of reading outside the vector.
    return i < all.size() ? &all[i].header : nullptr;
  };
}

// An effect without an editor has nothing to say; whatever it pushes is dropped.
const clap_output_events_t kNoClapOutputEvents = {
    nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};

namespace {

// The cursor shared by saveState or loadState and its stream callback. Saving uses writeTo;
// loading uses readFrom, size and done. In both directions chunk caps what one call moves.
struct StreamPosition {
  const unsigned char* readFrom = nullptr;
  std::vector<unsigned char>* writeTo = nullptr;
  std::size_t size = 0;
  std::size_t done = 0;
  std::size_t chunk = 0;
};

// The first plug-in function the host would call that is missing, or null.
const char* missingFunction(const clap_plugin_t& p) {
  // All are checked before init, so later calls need no null tests of their own. on_main_thread is
  // not in the list because ClapInstance does not call it.
  if (p.init == nullptr) return "init";
  if (p.destroy == nullptr) return "destroy";
  if (p.activate == nullptr) return "activate";
  if (p.deactivate == nullptr) return "deactivate";
  if (p.start_processing == nullptr) return "start_processing";
  if (p.stop_processing == nullptr) return "stop_processing";
  if (p.reset == nullptr) return "reset";
  if (p.process == nullptr) return "process";
  if (p.get_extension == nullptr) return "get_extension";
  return nullptr;
}

// The first function of an extension that is missing, or null.
const char* missingFunction(const clap_plugin_params_t& e) {
  // These overloads let optional() choose the right check from the extension's type at compile
  // time; a new extension type needs its own overload.
  if (e.count == nullptr) return "count";
  if (e.get_info == nullptr) return "get_info";
  if (e.get_value == nullptr) return "get_value";
  if (e.value_to_text == nullptr) return "value_to_text";
  if (e.text_to_value == nullptr) return "text_to_value";
  if (e.flush == nullptr) return "flush";
  return nullptr;
}
const char* missingFunction(const clap_plugin_state_t& e) {
  if (e.save == nullptr) return "save";
  if (e.load == nullptr) return "load";
  return nullptr;
}
const char* missingFunction(const clap_plugin_audio_ports_t& e) {
  if (e.count == nullptr) return "count";
  if (e.get == nullptr) return "get";
  return nullptr;
}
const char* missingFunction(const clap_plugin_latency_t& e) {
  return e.get == nullptr ? "get" : nullptr;
}
const char* missingFunction(const clap_plugin_tail_t& e) {
  return e.get == nullptr ? "get" : nullptr;
}

}  // namespace

ClapInstance::ClapInstance(std::shared_ptr<const ClapLibrary> library, const std::string& id)
    : library_(std::move(library)), host_(std::make_unique<HostContext>()) {
  // The tables are filled before create_plugin, which already receives the host's address and may
  // call back into it.
  host_->host = {CLAP_VERSION_INIT, host_.get(),   "marrowbox2", "fenwright", "",
                 "1.0.0",           hostExtension, hostRequest,  hostRequest, hostRequest};
  host_->params = {hostRescan, hostClear, hostRequest};
  const clap_plugin_factory_t& factory = library_->factory();
  const std::string wanted = id.empty() ? std::string(library_->descriptor().id) : id;
  plugin_ = factory.create_plugin(&factory, &host_->host, wanted.c_str());
  if (plugin_ == nullptr) throw fault("cannot create the CLAP plug-in " + wanted);
  if (const char* missing = missingFunction(*plugin_)) {
    // Without destroy there is no way to give the plug-in back: it stays allocated.
    if (plugin_->destroy != nullptr) plugin_->destroy(plugin_);
    plugin_ = nullptr;
    throw fault("the CLAP plug-in " + wanted + " has no " + missing + " function");
  }
  if (!plugin_->init(plugin_)) {
    // A constructor that throws runs no destructor, so the plug-in has to be given back here.
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
    throw fault("the CLAP plug-in " + wanted + " refused init");
  }
}

ClapInstance::~ClapInstance() {
  // CLAP wants a plug-in deactivated before it is destroyed. library_ is released only after this
  // body, so the plug-in's code is still loaded for both calls.
  if (active_) plugin_->deactivate(plugin_);
  plugin_->destroy(plugin_);
}

PluginError ClapInstance::fault(const std::string& what) const {
  return PluginError(library_->path() + ": " + what);
}

template <typename Extension>
const Extension* ClapInstance::optional(const char* id) const {
  // get_extension returns an untyped pointer, so Extension must be the type that belongs to id;
  // the compiler cannot check the pair.
  const auto* found = static_cast<const Extension*>(plugin_->get_extension(plugin_, id));
  if (found == nullptr) return nullptr;
  if (const char* missing = missingFunction(*found))
    throw fault(std::string("the CLAP plug-in's extension ") + id + " has no " + missing +
                " function");
  return found;
}

// Turns an absent extension into an exception, so callers can use the reference without a test.
template <typename Extension>
const Extension& ClapInstance::required(const char* id) const {
  const auto* found = optional<Extension>(id);
  if (found == nullptr) throw fault(std::string("the CLAP plug-in has no extension ") + id);
  return *found;
}

const clap_plugin_audio_ports_t* ClapInstance::audioPorts() const {
  return optional<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
}

bool ClapInstance::hasState() const {
  return optional<clap_plugin_state_t>(CLAP_EXT_STATE) != nullptr;
}

void ClapInstance::activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames) {
  // CLAP does not allow activating an active plug-in, so a new rate or block size goes through
  // deactivate() first. If the plug-in then refuses, active_ stays false and the destructor does
  // not deactivate it again.
  if (active_) deactivate();
  if (!plugin_->activate(plugin_, sampleRate, minFrames, maxFrames))
    throw fault("the CLAP plug-in refused to activate at " + std::to_string(sampleRate) + " Hz");
  active_ = true;
  sampleRate_ = sampleRate;
}

void ClapInstance::deactivate() {
  // Repeated calls are allowed; only the first one reaches the plug-in.
  if (!active_) return;
  plugin_->deactivate(plugin_);
  active_ = false;
}

void ClapInstance::reset() {
  if (!active_) throw fault("reset needs an active CLAP plug-in");
  plugin_->reset(plugin_);
}

template <typename Sample>
clap_process_status ClapInstance::process(Sample* const* inputs, Sample* const* outputs,
                                          std::uint32_t frames,
                                          std::span<const ClapParameterEvent> events) {
  // Activation also set the largest block the plug-in expects. The frame count is not compared
  // with it here, so callers keep to the maxFrames they gave.
  if (!active_) throw fault("process needs an active CLAP plug-in");
  const ClapEventList list(events);
  clap_audio_buffer_t input{};
  clap_audio_buffer_t output{};
  // The count is fixed, so inputs and outputs must each hold two channel pointers.
  input.channel_count = output.channel_count = 2;
  if constexpr (std::is_same_v<Sample, float>) {
    // CLAP's buffer has no const on its pointer array, so the cast only makes the types fit. The
    // data pointer for the other sample size stays null from the {} above.
    input.data32 = const_cast<float**>(inputs);
    output.data32 = const_cast<float**>(outputs);
  } else {
    input.data64 = const_cast<double**>(inputs);
    output.data64 = const_cast<double**>(outputs);
  }
  clap_process_t call{};
  // -1 says that no steady sample clock is available. The transport stays null, which CLAP reads
  // as a free running host.
  call.steady_time = -1;
  call.frames_count = frames;
  call.audio_inputs = &input;
  call.audio_outputs = &output;
  call.audio_inputs_count = 1;
  call.audio_outputs_count = 1;
  call.in_events = list.get();
  call.out_events = &kNoClapOutputEvents;
  // A refusal throws before process is called, so stop_processing is owed only once the start has
  // succeeded.
  if (!plugin_->start_processing(plugin_))
    throw fault("the CLAP plug-in refused to start processing");
  const clap_process_status status = plugin_->process(plugin_, &call);
  // Stopping comes before anyone looks at the status, so start and stop stay paired even when the
  // block failed.
  plugin_->stop_processing(plugin_);
  return status;
}

clap_process_status ClapInstance::processFloat(float* const* inputs, float* const* outputs,
                                               std::uint32_t frames,
                                               std::span<const ClapParameterEvent> events) {
  return process(inputs, outputs, frames, events);
}

clap_process_status ClapInstance::processDouble(double* const* inputs, double* const* outputs,
                                                std::uint32_t frames,
                                                std::span<const ClapParameterEvent> events) {
  return process(inputs, outputs, frames, events);
}

std::uint32_t ClapInstance::parameterCount() const {
  const auto& params = required<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  return params.count(plugin_);
}

clap_param_info_t ClapInstance::parameterInfo(std::uint32_t index) const {
  const auto& params = required<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  clap_param_info_t info{};
  if (!params.get_info(plugin_, index, &info))
    throw fault("the CLAP plug-in has no parameter at index " + std::to_string(index));
  // The texts are the plug-in's to fill; a missing end must not run past them.
  info.name[sizeof info.name - 1] = '\0';
  info.module[sizeof info.module - 1] = '\0';
  return info;
}

std::optional<std::uint32_t> ClapInstance::bypassIndex() const {
  // The index returned is the plug-in's own, not one from ClapEffect, whose list leaves bypass
  // out.
  for (std::uint32_t i = 0; i < parameterCount(); ++i)
    if ((parameterInfo(i).flags & CLAP_PARAM_IS_BYPASS) != 0) return i;
  return std::nullopt;
}

double ClapInstance::parameter(clap_id id) const {
  const auto& params = required<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  double value = 0.0;
  // The lookup goes by the parameter's clap_id, not by its index; an id the plug-in does not know
  // throws.
  if (!params.get_value(plugin_, id, &value))
    throw fault("the CLAP plug-in has no parameter with id " + std::to_string(id));
  return value;
}

std::optional<std::string> ClapInstance::valueToText(clap_id id, double value) const {
  const auto& params = required<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  char text[CLAP_NAME_SIZE] = {};
  if (!params.value_to_text(plugin_, id, value, text, sizeof text)) return std::nullopt;
  // The last byte is forced to zero, so the string ends inside the buffer even if the plug-in
  // filled it to the brim.
  text[sizeof text - 1] = '\0';
  return std::string(text);
}

std::optional<double> ClapInstance::textToValue(clap_id id, const std::string& text) const {
  const auto& params = required<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  double value = 0.0;
  if (!params.text_to_value(plugin_, id, text.c_str(), &value)) return std::nullopt;
  return value;
}

void ClapInstance::flush(std::span<const ClapParameterEvent> events) {
  const auto& params = required<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  // Carries changes outside an audio block. Events the plug-in sends in return go to the list that
  // drops them.
  const ClapEventList list(events);
  params.flush(plugin_, list.get(), &kNoClapOutputEvents);
}

int ClapInstance::valueRescans() const noexcept { return host_->valueRescans.load(); }

std::vector<unsigned char> ClapInstance::saveState(std::size_t chunk) const {
  const auto& state = required<clap_plugin_state_t>(CLAP_EXT_STATE);
  std::vector<unsigned char> bytes;
  StreamPosition position{nullptr, &bytes, 0, 0, chunk};
  clap_ostream_t stream{
      &position, [](const clap_ostream_t* s, const void* data, std::uint64_t size) {
        auto& p = *static_cast<StreamPosition*>(s->ctx);
        // Takes at most chunk bytes and reports how many, so the plug-in has to offer the rest
        // again: with a chunk of 4, a plug-in writing 10 bytes gets 4, 4 and 2 accepted.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, p.chunk));
        const auto* from = static_cast<const unsigned char*>(data);
        p.writeTo->insert(p.writeTo->end(), from, from + n);
        return static_cast<std::int64_t>(n);
      }};
  if (!state.save(plugin_, &stream)) throw fault("the CLAP plug-in could not save its state");
  return bytes;
}

bool ClapInstance::loadState(const std::vector<unsigned char>& bytes, std::size_t chunk) {
  const auto& state = required<clap_plugin_state_t>(CLAP_EXT_STATE);
  StreamPosition position{bytes.data(), nullptr, bytes.size(), 0, chunk};
  clap_istream_t stream{&position, [](const clap_istream_t* s, void* data, std::uint64_t size) {
                          auto& p = *static_cast<StreamPosition*>(s->ctx);
                          // The smallest of the request, the cap and what is left: 10 bytes with a
                          // chunk of 4 are read as 4, 4 and 2, then 0, which marks the end of the
                          // stream. done never passes size, so the subtraction cannot wrap.
                          const std::size_t n = static_cast<std::size_t>(
                              std::min<std::uint64_t>({size, p.chunk, p.size - p.done}));
                          // An empty vector's data() may be null, which memcpy must not be given
                          // even for 0 bytes.
                          if (n > 0) std::memcpy(data, p.readFrom + p.done, n);
                          p.done += n;
                          return static_cast<std::int64_t>(n);
                        }};
  // A refusal comes back as false, unlike in saveState(), which throws; ClapEffect::setChunk turns
  // it into an exception.
  return state.load(plugin_, &stream);
}

std::uint32_t ClapInstance::latency() const {
  const auto* latency = optional<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
  // The extension is optional, and a plug-in without it counts as having no delay; tail() treats
  // its own extension the same way.
  return latency != nullptr ? latency->get(plugin_) : 0;
}

std::uint32_t ClapInstance::tail() const {
  const auto* tail = optional<clap_plugin_tail_t>(CLAP_EXT_TAIL);
  return tail != nullptr ? tail->get(plugin_) : 0;
}

}  // namespace mb2::host
