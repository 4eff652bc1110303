// What the host offers a plug-in.
#pragma once

#include "clap/version.h"

#ifdef __cplusplus
extern "C" {
#endif

// A plug-in receives this table at creation and calls back through it, passing the same pointer so
// the host can find its own object in host_data. The request calls ask for later action.
typedef struct clap_host {
  clap_version_t clap_version;
  void* host_data;  // the host's
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  const void*(CLAP_ABI* get_extension)(const struct clap_host* host, const char* extension_id);
  void(CLAP_ABI* request_restart)(const struct clap_host* host);
  void(CLAP_ABI* request_process)(const struct clap_host* host);
  void(CLAP_ABI* request_callback)(const struct clap_host* host);
} clap_host_t;

#ifdef __cplusplus
}
#endif
