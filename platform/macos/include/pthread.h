// POSIX threads as macOS's libSystem lays them out (LP64): each object is a
// signature word followed by opaque bytes of Darwin's sizes, so that libc++'s
// mutexes embed objects the system library can use.
#ifndef MB2_DARWIN_PTHREAD_H
#define MB2_DARWIN_PTHREAD_H

#include <sched.h>
#include <time.h>

#include "_mb2_darwin.h"

MB2_BEGIN_C
struct _opaque_pthread_t;
// A pointer to a struct left incomplete here, so callers compare threads with pthread_equal and
// cannot look inside.
typedef struct _opaque_pthread_t* pthread_t;
typedef struct {
  long __sig;
  char __opaque[56];
} pthread_attr_t;
// 8 bytes of signature and 56 opaque ones make 64. A smaller object would let the library write
// past its end into whatever the embedding class stores next.
typedef struct {
  long __sig;
  char __opaque[56];
} pthread_mutex_t;
typedef struct {
  long __sig;
  char __opaque[8];
} pthread_mutexattr_t;
typedef struct {
  long __sig;
  char __opaque[40];
} pthread_cond_t;
typedef struct {
  long __sig;
  char __opaque[8];
} pthread_condattr_t;
typedef struct {
  long __sig;
  char __opaque[192];
} pthread_rwlock_t;
typedef struct {
  long __sig;
  char __opaque[16];
} pthread_rwlockattr_t;
typedef struct {
  long __sig;
  char __opaque[8];
} pthread_once_t;
typedef unsigned long pthread_key_t;

// The signature marks an object as statically initialised, which lets the library finish setting
// it up on first use; zeroed memory is not an equivalent start.
#define _PTHREAD_MUTEX_SIG_init 0x32AAABA7
#define _PTHREAD_RECURSIVE_MUTEX_SIG_init 0x32AAABA2
#define _PTHREAD_COND_SIG_init 0x3CB0B1BB
#define _PTHREAD_ONCE_SIG_init 0x30B1BCBA
#define _PTHREAD_RWLOCK_SIG_init 0x2DA8B3B4
// A constant initialiser, so a global mutex is usable before any constructor has run.
#define PTHREAD_MUTEX_INITIALIZER  \
  {                                \
    _PTHREAD_MUTEX_SIG_init, { 0 } \
  }
#define PTHREAD_RECURSIVE_MUTEX_INITIALIZER  \
  {                                          \
    _PTHREAD_RECURSIVE_MUTEX_SIG_init, { 0 } \
  }
#define PTHREAD_COND_INITIALIZER  \
  {                               \
    _PTHREAD_COND_SIG_init, { 0 } \
  }
#define PTHREAD_ONCE_INIT         \
  {                               \
    _PTHREAD_ONCE_SIG_init, { 0 } \
  }
#define PTHREAD_RWLOCK_INITIALIZER  \
  {                                 \
    _PTHREAD_RWLOCK_SIG_init, { 0 } \
  }
#define PTHREAD_MUTEX_NORMAL 0
#define PTHREAD_MUTEX_ERRORCHECK 1
#define PTHREAD_MUTEX_RECURSIVE 2
// The default type does not count owners: a thread that locks it twice deadlocks. Relocking needs
// PTHREAD_MUTEX_RECURSIVE or the recursive initialiser.
#define PTHREAD_MUTEX_DEFAULT PTHREAD_MUTEX_NORMAL

// Like most pthread calls, this returns the error number itself, 0 for success, and does not
// report through errno.
int pthread_mutex_init(pthread_mutex_t*, const pthread_mutexattr_t*);
int pthread_mutex_destroy(pthread_mutex_t*);
int pthread_mutex_lock(pthread_mutex_t*);
int pthread_mutex_trylock(pthread_mutex_t*);
int pthread_mutex_unlock(pthread_mutex_t*);
int pthread_mutexattr_init(pthread_mutexattr_t*);
int pthread_mutexattr_destroy(pthread_mutexattr_t*);
int pthread_mutexattr_settype(pthread_mutexattr_t*, int);
int pthread_cond_init(pthread_cond_t*, const pthread_condattr_t*);
int pthread_cond_destroy(pthread_cond_t*);
// The mutex must be held on entry; it is released while waiting and held again on return. Wakeups
// can be spurious, so recheck the condition in a loop.
int pthread_cond_wait(pthread_cond_t*, pthread_mutex_t*);
// The time is an absolute deadline, not a duration: to wait two seconds, add 2 to the current real
// time's tv_sec. Expiry returns ETIMEDOUT.
int pthread_cond_timedwait(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
int pthread_cond_signal(pthread_cond_t*);
int pthread_cond_broadcast(pthread_cond_t*);
int pthread_once(pthread_once_t*, void (*)(void));
// The destructor runs at thread exit, and only for threads whose value is not null.
int pthread_key_create(pthread_key_t*, void (*)(void*));
int pthread_key_delete(pthread_key_t);
void* pthread_getspecific(pthread_key_t);
int pthread_setspecific(pthread_key_t, const void*);
int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
// A thread is either joined once or detached; until then its resources stay allocated.
int pthread_join(pthread_t, void**);
int pthread_detach(pthread_t);
pthread_t pthread_self(void);
int pthread_equal(pthread_t, pthread_t);
int pthread_cancel(pthread_t);
__attribute__((noreturn)) void pthread_exit(void*);
int pthread_atfork(void (*)(void), void (*)(void), void (*)(void));
MB2_END_C

#endif
