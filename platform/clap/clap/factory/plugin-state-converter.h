// Converters that turn another plug-in's saved state into a CLAP plug-in's.
#pragma once

#include <stddef.h>

#include "clap/stream.h"
#include "clap/universal-plugin-id.h"

#ifdef __cplusplus
extern "C" {
#endif

// The host gets the factory under this id, looks through the descriptors for a matching source and
// destination plug-in, and creates a converter by the descriptor's id. The converter then
// translates a whole saved state between two streams, or one parameter value at a time, until
// destroy ends its life.
#define CLAP_PLUGIN_STATE_CONVERTER_FACTORY_ID "clap.plugin-state-converter-factory/1"

typedef struct clap_plugin_state_converter_descriptor {
  clap_version_t clap_version;
  clap_universal_plugin_id_t src_plugin_id;
  clap_universal_plugin_id_t dst_plugin_id;
  const char* id;
  const char* name;
  const char* vendor;
  const char* version;
  const char* description;
} clap_plugin_state_converter_descriptor_t;

typedef struct clap_plugin_state_converter {
  const clap_plugin_state_converter_descriptor_t* desc;
  void* converter_data;
  void(CLAP_ABI* destroy)(struct clap_plugin_state_converter* converter);
  // Reads the source plug-in's bytes from src and writes the destination plug-in's to dst. The
  // error text goes into the caller's buffer, bounded by error_buffer_size.
  bool(CLAP_ABI* convert_state)(struct clap_plugin_state_converter* converter,
                                const clap_istream_t* src, const clap_ostream_t* dst,
                                char* error_buffer, size_t error_buffer_size);
  // The id is translated together with the value, because the two plug-ins may number their
  // parameters differently as well as scale them differently.
  bool(CLAP_ABI* convert_normalized_value)(struct clap_plugin_state_converter* converter,
                                           clap_id src_param_id, double src_normalized_value,
                                           clap_id* dst_param_id, double* dst_normalized_value);
  bool(CLAP_ABI* convert_plain_value)(struct clap_plugin_state_converter* converter,
                                      clap_id src_param_id, double src_plain_value,
                                      clap_id* dst_param_id, double* dst_plain_value);
} clap_plugin_state_converter_t;

typedef struct clap_plugin_state_converter_factory {
  uint32_t(CLAP_ABI* count)(const struct clap_plugin_state_converter_factory* factory);
  const clap_plugin_state_converter_descriptor_t*(CLAP_ABI* get_descriptor)(
      const struct clap_plugin_state_converter_factory* factory, uint32_t index);
  clap_plugin_state_converter_t*(CLAP_ABI* create)(
      const struct clap_plugin_state_converter_factory* factory, const char* converter_id);
} clap_plugin_state_converter_factory_t;

#ifdef __cplusplus
}
#endif
