// A plug-in's descriptor and instance.
#pragma once

#include "clap/host.h"
#include "clap/process.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pairs the constant description of a plug-in with the function table of one instance. An instance
// goes through init, activate and start_processing before process, and back through
// stop_processing and deactivate before destroy. Each call takes the instance itself, from which
// the plug-in reaches its own object in plugin_data.
typedef struct clap_plugin_descriptor {
  clap_version_t clap_version;
  const char* id;  // reverse DNS, never changed
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;  // ended by a null entry
} clap_plugin_descriptor_t;

typedef struct clap_plugin {
  const clap_plugin_descriptor_t* desc;
  void* plugin_data;  // the plug-in's
  bool(CLAP_ABI* init)(const struct clap_plugin* plugin);
  void(CLAP_ABI* destroy)(const struct clap_plugin* plugin);
  // The rate and frame bounds hold until deactivate, so buffers sized here for max_frames_count
  // are large enough for process.
  bool(CLAP_ABI* activate)(const struct clap_plugin* plugin, double sample_rate,
                           uint32_t min_frames_count, uint32_t max_frames_count);
  void(CLAP_ABI* deactivate)(const struct clap_plugin* plugin);
  bool(CLAP_ABI* start_processing)(const struct clap_plugin* plugin);
  void(CLAP_ABI* stop_processing)(const struct clap_plugin* plugin);
  void(CLAP_ABI* reset)(const struct clap_plugin* plugin);
  clap_process_status(CLAP_ABI* process)(const struct clap_plugin* plugin,
                                         const clap_process_t* process);
  // Returns the function table for an id such as "clap.latency", or null when unsupported.
  const void*(CLAP_ABI* get_extension)(const struct clap_plugin* plugin, const char* id);
  void(CLAP_ABI* on_main_thread)(const struct clap_plugin* plugin);
} clap_plugin_t;

#define CLAP_PLUGIN_FEATURE_AUDIO_EFFECT "audio-effect"
#define CLAP_PLUGIN_FEATURE_DISTORTION "distortion"
#define CLAP_PLUGIN_FEATURE_STEREO "stereo"

#ifdef __cplusplus
}
#endif
