// Time types and calls of macOS's libSystem (struct tm carries tm_gmtoff and tm_zone).
#ifndef MB2_DARWIN_TIME_H
#define MB2_DARWIN_TIME_H

#include "_mb2_darwin.h"

// clock() counts in microseconds of processor time: 1500000 is 1.5 seconds.
#define CLOCKS_PER_SEC 1000000
#define TIME_UTC 1

MB2_BEGIN_C
struct timespec {
  time_t tv_sec;
  long tv_nsec;
};
struct tm {
  // Months count from 0 and years from 1900, so March 2024 is tm_mon 2 and tm_year 124.
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
  long tm_gmtoff;
  char* tm_zone;
};
typedef enum {
  _CLOCK_REALTIME = 0,
  _CLOCK_MONOTONIC = 6,
  _CLOCK_MONOTONIC_RAW = 4,
  _CLOCK_UPTIME_RAW = 8,
} clockid_t;
#define CLOCK_REALTIME _CLOCK_REALTIME
#define CLOCK_MONOTONIC _CLOCK_MONOTONIC
#define CLOCK_MONOTONIC_RAW _CLOCK_MONOTONIC_RAW
#define CLOCK_UPTIME_RAW _CLOCK_UPTIME_RAW

clock_t clock(void);
time_t time(time_t*);
double difftime(time_t, time_t);
time_t mktime(struct tm*);
// The result points to shared storage that a later call may overwrite; copy it to keep it.
struct tm* gmtime(const time_t*);
struct tm* localtime(const time_t*);
size_t strftime(char*, size_t, const char*, const struct tm*);
char* asctime(const struct tm*);
char* ctime(const time_t*);
// Success returns the base passed in and failure 0, the reverse of clock_gettime, where 0 is
// success.
int timespec_get(struct timespec*, int);
int clock_gettime(clockid_t, struct timespec*);
int nanosleep(const struct timespec*, struct timespec*);
MB2_END_C

#endif
