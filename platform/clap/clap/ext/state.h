// Saving and restoring the plug-in's state.
#pragma once

#include "clap/plugin.h"
#include "clap/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// State passes through a stream the caller supplies, and a bool reports success; mark_dirty tells
// the host that the state now differs from what it saved.
#define CLAP_EXT_STATE "clap.state"

typedef struct clap_plugin_state {
  bool(CLAP_ABI* save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
  bool(CLAP_ABI* load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
} clap_plugin_state_t;

typedef struct clap_host_state {
  void(CLAP_ABI* mark_dirty)(const clap_host_t* host);
} clap_host_state_t;

#ifdef __cplusplus
}
#endif
