// Lists and creates the plug-ins of one file.
#pragma once

#include "clap/plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

// The host passes this string to the entry's get_factory, walks the descriptors by index below the
// count, and gives the chosen descriptor's id, with its own clap_host, to create_plugin.
#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"

typedef struct clap_plugin_factory {
  uint32_t(CLAP_ABI* get_plugin_count)(const struct clap_plugin_factory* factory);
  const clap_plugin_descriptor_t*(CLAP_ABI* get_plugin_descriptor)(
      const struct clap_plugin_factory* factory, uint32_t index);
  const clap_plugin_t*(CLAP_ABI* create_plugin)(const struct clap_plugin_factory* factory,
                                                const clap_host_t* host, const char* plugin_id);
} clap_plugin_factory_t;

#ifdef __cplusplus
}
#endif
