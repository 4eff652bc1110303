// Latency in samples, fixed while active.
#pragma once

#include "clap/plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

// The host reads the latency through get; the plug-in calls changed so that the host does not keep
// an old number.
#define CLAP_EXT_LATENCY "clap.latency"

typedef struct clap_plugin_latency {
  uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
} clap_plugin_latency_t;

typedef struct clap_host_latency {
  void(CLAP_ABI* changed)(const clap_host_t* host);
} clap_host_latency_t;

#ifdef __cplusplus
}
#endif
