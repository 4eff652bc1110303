// The general utilities of macOS's libSystem.
#ifndef MB2_DARWIN_STDLIB_H
#define MB2_DARWIN_STDLIB_H

#include "_mb2_darwin.h"

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 0x7fffffff
// A constant one byte per character, whatever locale is set.
#define MB_CUR_MAX 1

MB2_BEGIN_C
typedef struct {
  // Returned by value, so member order is part of the binary interface. Division cuts toward zero:
  // div(-7, 2) gives -3 and -1.
  int quot, rem;
} div_t;
typedef struct {
  long quot, rem;
} ldiv_t;
typedef struct {
  long long quot, rem;
} lldiv_t;

void* malloc(size_t);
void* calloc(size_t, size_t);
// On failure the old block stays valid, so keep its pointer until the result is known to be
// non-null.
void* realloc(void*, size_t);
void free(void*);
void* aligned_alloc(size_t, size_t);
// Returns the error number. The alignment must be a power of two and a multiple of the pointer
// size.
int posix_memalign(void**, size_t, size_t);
__attribute__((noreturn)) void abort(void);
__attribute__((noreturn)) void exit(int);
__attribute__((noreturn)) void _Exit(int);
int atexit(void (*)(void));
char* getenv(const char*);
int abs(int);
long labs(long);
long long llabs(long long);
div_t div(int, int);
ldiv_t ldiv(long, long);
lldiv_t lldiv(long long, long long);
double atof(const char*);
int atoi(const char*);
long atol(const char*);
long long atoll(const char*);
double strtod(const char*, char**);
float strtof(const char*, char**);
long double strtold(const char*, char**);
// Out-of-range input is clamped and sets ERANGE; clear errno beforehand to detect it.
long strtol(const char*, char**, int);
long long strtoll(const char*, char**, int);
unsigned long strtoul(const char*, char**, int);
unsigned long long strtoull(const char*, char**, int);
int rand(void);
void srand(unsigned);
void qsort(void*, size_t, size_t, int (*)(const void*, const void*));
void* bsearch(const void*, const void*, size_t, size_t, int (*)(const void*, const void*));
MB2_END_C

#endif
