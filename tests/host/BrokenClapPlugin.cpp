// A small CLAP stereo effect (it passes its input through) for the host's error
// reports: well-formed when MB2_BROKEN_KIND is 0, otherwise broken in exactly the one
// way the kind names (see kinds in tests/host/CMakeLists.txt, same order).
#include <cstring>

#include "clap/clap.h"

#include "TestExport.h"

namespace {

// Builds one CLAP module whose defect is picked at compile time by kKind: a null entry in a table
// or descriptor, an old version, or a function that answers with failure. A host walks it from
// clap_entry through factory and create to a clap_plugin_t, and asks extension for the parameter
// and port tables. Past the one defect, the rest of that path keeps working, so a host gets as far
// as the broken step. Instances share only constants.
enum Kind {
  kSound,
  kNullDeinitCreateFails,  // the crash once seen: deinit null and create_plugin failing
  kOldVersion,
  kNoInit,
  kInitFails,
  kNoGetFactory,
  kNullFactory,
  kNoPluginCount,
  kNoPlugins,
  kNullDescriptor,
  kNullId,
  kNullName,
  kCreateFails,
  kNoProcess,
  kPluginInitFails,
  kParamsWithoutInfo,
  kPortsWithoutGet,
};
// The build passes a plain number, so the order of the enumerators matters: 3 selects kNoInit, and
// a kind inserted before it would move every later number to another defect.
constexpr Kind kKind = static_cast<Kind>(MB2_BROKEN_KIND);

// F is deduced as a function pointer, so both branches have one type and the result can fill a
// constant table directly.
template <typename F>
constexpr F unless(Kind broken, F function) {
  return kKind == broken ? nullptr : function;
}

// CLAP passes no count with this list; the null pointer marks its end.
const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr};

const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION_INIT,
    kKind == kNullId ? nullptr : "test.marrowbox2.broken",
    kKind == kNullName ? nullptr : "Broken CLAP",
    nullptr,  // vendor, url, manual and support: optional, left out on purpose
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // version
    nullptr,
    kFeatures};

bool CLAP_ABI init(const clap_plugin_t*) { return kKind != kPluginInitFails; }
void CLAP_ABI destroy(const clap_plugin_t* plugin) { delete plugin; }
bool CLAP_ABI activate(const clap_plugin_t*, double, uint32_t, uint32_t) { return true; }
void CLAP_ABI nothing(const clap_plugin_t*) {}
bool CLAP_ABI startProcessing(const clap_plugin_t*) { return true; }

clap_process_status CLAP_ABI process(const clap_plugin_t*, const clap_process_t* p) {
  for (uint32_t c = 0; c < 2; ++c) {
    // The output port alone decides the sample size for both sides. memmove allows the host to
    // pass the same buffer as input and output.
    if (p->audio_outputs[0].data32 != nullptr)
      std::memmove(p->audio_outputs[0].data32[c], p->audio_inputs[0].data32[c],
                   p->frames_count * sizeof(float));
    else
      std::memmove(p->audio_outputs[0].data64[c], p->audio_inputs[0].data64[c],
                   p->frames_count * sizeof(double));
  }
  return CLAP_PROCESS_CONTINUE;
}

// No parameters.
uint32_t CLAP_ABI paramCount(const clap_plugin_t*) { return 0; }
bool CLAP_ABI paramInfo(const clap_plugin_t*, uint32_t, clap_param_info_t*) { return false; }
bool CLAP_ABI paramValue(const clap_plugin_t*, clap_id, double*) { return false; }
bool CLAP_ABI valueToText(const clap_plugin_t*, clap_id, double, char*, uint32_t) { return false; }
bool CLAP_ABI textToValue(const clap_plugin_t*, clap_id, const char*, double*) { return false; }
void CLAP_ABI flush(const clap_plugin_t*, const clap_input_events_t*, const clap_output_events_t*) {
}
// Under kParamsWithoutInfo the table is still offered with a count of 0, so a host meets the
// defect by looking at the slot, not by calling it.
const clap_plugin_params_t kParams = {
    paramCount, unless(kParamsWithoutInfo, paramInfo), paramValue, valueToText, textToValue, flush};

// One stereo port each way.
uint32_t CLAP_ABI portCount(const clap_plugin_t*, bool) { return 1; }
bool CLAP_ABI port(const clap_plugin_t*, uint32_t index, bool, clap_audio_port_info_t* info) {
  if (index != 0) return false;
  *info = {};
  std::strcpy(info->name, "main");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = CLAP_INVALID_ID;
  return true;
}
const clap_plugin_audio_ports_t kPorts = {portCount, unless(kPortsWithoutGet, port)};

const void* CLAP_ABI extension(const clap_plugin_t*, const char* id) {
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kPorts;
  return nullptr;
}

uint32_t CLAP_ABI pluginCount(const clap_plugin_factory_t*) { return kKind == kNoPlugins ? 0 : 1; }
// Under kNullDescriptor pluginCount still says 1, so plug-in 0 is announced and then has no
// descriptor.
const clap_plugin_descriptor_t* CLAP_ABI descriptor(const clap_plugin_factory_t*, uint32_t index) {
  return index == 0 && kKind != kNullDescriptor ? &kDescriptor : nullptr;
}
const clap_plugin_t* CLAP_ABI create(const clap_plugin_factory_t*, const clap_host_t*,
                                     const char* id) {
  // The id is compared with the literal and not with kDescriptor.id, which is null under kNullId.
  if (kKind == kCreateFails || kKind == kNullDeinitCreateFails || id == nullptr ||
      std::strcmp(id, "test.marrowbox2.broken") != 0)
    return nullptr;
  // The entries go by position: nothing stands in for deactivate, stop_processing, reset and
  // on_main_thread. The caller owns the object until it calls destroy, which deletes it.
  return new clap_plugin_t{
      &kDescriptor, nullptr,         init,    destroy, activate,
      nothing,      startProcessing, nothing, nothing, unless(kNoProcess, process),
      extension,    nothing};
}
const clap_plugin_factory_t kFactory = {unless(kNoPluginCount, pluginCount), descriptor, create};

bool CLAP_ABI entryInit(const char*) { return kKind != kInitFails; }
void CLAP_ABI entryDeinit() {}
const void* CLAP_ABI factory(const char* id) {
  if (kKind == kNullFactory || std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) != 0) return nullptr;
  return &kFactory;
}

}  // namespace

// kNullDeinitCreateFails needs both halves: create fails after a successful init, so the host's
// clean-up is what meets the null deinit.
MB2_TEST_EXPORT const clap_plugin_entry_t clap_entry = {
    kKind == kOldVersion ? clap_version_t{0, 3, 0} : clap_version_t CLAP_VERSION_INIT,
    unless(kNoInit, entryInit), unless(kNullDeinitCreateFails, entryDeinit),
    unless(kNoGetFactory, factory)};
