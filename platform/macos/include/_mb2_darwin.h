// Shared opening of our Darwin-shaped C headers: C linkage in C++ and the basic
// types, with the sizes and names macOS's libSystem uses (LP64 on both of its
// 64-bit architectures).
#ifndef MB2_DARWIN_H
#define MB2_DARWIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define MB2_BEGIN_C extern "C" {
#define MB2_END_C }
#else
#define MB2_BEGIN_C
#define MB2_END_C
#endif

typedef long ssize_t;
typedef long off_t;
typedef long time_t;
typedef unsigned long clock_t;
typedef int pid_t;
typedef unsigned int uid_t;

#endif
