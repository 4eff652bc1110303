// errno on macOS is the int that libSystem's __error() points at.
#ifndef MB2_DARWIN_ERRNO_H
#define MB2_DARWIN_ERRNO_H

#include "_mb2_darwin.h"

MB2_BEGIN_C
int* __error(void);
MB2_END_C
#define errno (*__error())

#define EPERM 1
#define ENOENT 2
#define EINTR 4
#define EIO 5
#define EBADF 9
#define EAGAIN 35
#define ENOMEM 12
#define EACCES 13
#define EBUSY 16
#define EEXIST 17
#define EINVAL 22
#define ENOSPC 28
#define EDOM 33
#define ERANGE 34
#define EDEADLK 11
#define ETIMEDOUT 60
#define EOVERFLOW 84
#define ENOTSUP 45
#define EILSEQ 92

#endif
