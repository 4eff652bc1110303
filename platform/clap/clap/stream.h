// Byte streams for saved state; both may move fewer bytes than asked.
#pragma once

#include "clap/version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_istream {
  void* ctx;  // the host's
  // Bytes read; 0 at the end of the stream, -1 on error.
  int64_t(CLAP_ABI* read)(const struct clap_istream* stream, void* buffer, uint64_t size);
} clap_istream_t;

typedef struct clap_ostream {
  void* ctx;  // the host's
  // Bytes written; -1 on error.
  int64_t(CLAP_ABI* write)(const struct clap_ostream* stream, const void* buffer, uint64_t size);
} clap_ostream_t;

#ifdef __cplusplus
}
#endif
