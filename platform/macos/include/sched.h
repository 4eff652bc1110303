/*
 * Declares the processor yield call and an eight-byte scheduling parameter struct.
 */
#ifndef MB2_DARWIN_SCHED_H
#define MB2_DARWIN_SCHED_H

#include "_mb2_darwin.h"

MB2_BEGIN_C
struct sched_param {
  int sched_priority;
  char __opaque[4];
};
int sched_yield(void);
MB2_END_C

#endif
