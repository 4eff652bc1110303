// A plug-in named across formats: the format ("clap", "vst2", "vst3", "au") and
// the id as that format writes it (VST 2.4: the unique id as a signed decimal).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_universal_plugin_id {
  const char* abi;
  const char* id;
} clap_universal_plugin_id_t;

#ifdef __cplusplus
}
#endif
