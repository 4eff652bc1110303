// One call's audio and events.
#pragma once

#include "clap/events.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_audio_buffer {
  // Exactly one of the two is set, one pointer per channel.
  float** data32;
  double** data64;
  uint32_t channel_count;
  uint32_t latency;
  uint64_t constant_mask;  // bit i: channel i holds one value throughout
} clap_audio_buffer_t;

struct clap_event_transport;

typedef struct clap_process {
  int64_t steady_time;  // -1 when unknown
  uint32_t frames_count;
  const struct clap_event_transport* transport;  // null: free running
  const clap_audio_buffer_t* audio_inputs;
  clap_audio_buffer_t* audio_outputs;
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const clap_input_events_t* in_events;
  const clap_output_events_t* out_events;
} clap_process_t;

enum {
  CLAP_PROCESS_ERROR = 0,
  CLAP_PROCESS_CONTINUE = 1,
  CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
  CLAP_PROCESS_TAIL = 3,
  CLAP_PROCESS_SLEEP = 4,
};
typedef int32_t clap_process_status;

#ifdef __cplusplus
}
#endif
