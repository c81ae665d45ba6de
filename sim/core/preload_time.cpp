// Time: sleeps let the devices work; virtual time.
//
// Part of the interposer (see preload.h): compiled with the plain 32-bit
// off_t/time_t names, the 64-bit ones are declared where needed.
#include <dlfcn.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "preload.h"

using namespace interpose;

namespace {

// A plain atomic: the time functions are called by allocators (the
// sanitizers' among them) and during exit, so no lock, no lazy construction
// and no destructor.
std::atomic<int64_t> clockOffset{0};
// Zero and negative amounts are dropped, so the offset never shrinks and an absolute deadline
// already past leaves the clock where it is. Relaxed order is enough because the offset publishes
// no other data.
void advance(int64_t ns) {
  if (ns > 0) clockOffset.fetch_add(ns, std::memory_order_relaxed);
}
int64_t offsetNs() { return clockOffset.load(std::memory_order_relaxed); }
// Gives the clock without the virtual offset, through the entry that next looks up. Calling the
// clock_gettime defined below would already count the offset, and the TIMER_ABSTIME sums would
// then subtract it twice.
int64_t realNowNs(clockid_t clk) {
  // Read the clock through the kernel-facing call of this ABI.
  struct timespec ts;
  static auto fn = next<int (*)(clockid_t, struct timespec *)>("clock_gettime");
  fn(clk, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Every sleep lets the devices work (a controller answers in its own time).
void devicesPause() {
  // The lock covers only the models' turn and is given back on return, before the caller goes into
  // a real sleep. Held longer, it would keep other processes off the board for the whole sleep.
  sim::BoardLock board;
  for (sim::Model *m : sim::models()) m->pause();
}

}  // namespace

extern "C" {

int nanosleep(const struct timespec *req, struct timespec *rem) {
  devicesPause();
  static auto fn = next<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
  // A null request goes to the real call even in virtual time, since there is no duration to read.
  if (!sim::virtualTime() || !req) return fn(req, rem);
  advance(static_cast<int64_t>(req->tv_sec) * 1000000000 + req->tv_nsec);
  // A virtual sleep is not cut short, so nothing remains.
  if (rem) rem->tv_sec = rem->tv_nsec = 0;
  return 0;
}

int clock_nanosleep(clockid_t clk, int flags, const struct timespec *req, struct timespec *rem) {
  devicesPause();
  static auto fn = next<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>("clock_nanosleep");
  if (!sim::virtualTime() || !req) return fn(clk, flags, req, rem);
  int64_t ns = static_cast<int64_t>(req->tv_sec) * 1000000000 + req->tv_nsec;
  // An absolute deadline becomes the distance from the clock as the program sees it. With the real
  // clock at 100 s, an offset of 5 s and a deadline of 107 s, ns is 107 - 105 = 2 s, and the
  // offset grows to 7 s.
  if (flags & TIMER_ABSTIME) ns -= realNowNs(clk) + offsetNs();
  advance(ns);
  return 0;
}

int usleep(useconds_t us) {
  devicesPause();
  static auto fn = next<int (*)(useconds_t)>("usleep");
  if (!sim::virtualTime()) return fn(us);
  // Widened before multiplying: 5000000 us is 5000000000 ns, more than 32 bits hold.
  advance(static_cast<int64_t>(us) * 1000);
  return 0;
}

unsigned int sleep(unsigned int s) {
  devicesPause();
  static auto fn = next<unsigned int (*)(unsigned int)>("sleep");
  if (!sim::virtualTime()) return fn(s);
  advance(static_cast<int64_t>(s) * 1000000000);
  return 0;
}

// Adds the one shared offset to whichever clock is asked for, so a virtual sleep on one clock
// moves the others by the same amount.
int clock_gettime(clockid_t clk, struct timespec *ts) {
  static auto fn = next<int (*)(clockid_t, struct timespec *)>("clock_gettime");
  int r = fn(clk, ts);
  if (r == 0 && sim::virtualTime()) {
    int64_t ns = static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + offsetNs();
    // Splitting the sum again carries full seconds: 10 s 900000000 ns plus 200000000 ns becomes 11
    // s 100000000 ns.
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
  }
  return r;
}

int gettimeofday(struct timeval *tv, void *tz) {
  static auto fn = next<int (*)(struct timeval *, void *)>("gettimeofday");
  int r = fn(tv, tz);
  if (r == 0 && sim::virtualTime()) {
    // The offset is cut to whole microseconds, 1999 ns counting as 1.
    int64_t us = static_cast<int64_t>(tv->tv_sec) * 1000000 + tv->tv_usec + offsetNs() / 1000;
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
  }
  return r;
}

time_t time(time_t *t) {
  struct timespec ts;
  // Goes through clock_gettime so that the seconds include the offset.
  clock_gettime(CLOCK_REALTIME, &ts);
  if (t) *t = ts.tv_sec;
  return ts.tv_sec;
}

#if defined(__arm__)
// 32-bit ABI with 64-bit time (_TIME_BITS=64): glibc's own symbols and layouts.
struct ts64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  int32_t pad;
};
struct tv64 {
  int64_t tv_sec;
  int64_t tv_usec;
};

// Feeds the same clockOffset as the plain calls, so a program that mixes both sets sees one clock.
int __nanosleep64(const ts64 *req, ts64 *rem) {
  devicesPause();
  static auto fn = next<int (*)(const ts64 *, ts64 *)>("__nanosleep64");
  if (!sim::virtualTime() || !req) return fn(req, rem);
  advance(req->tv_sec * 1000000000 + req->tv_nsec);
  if (rem) rem->tv_sec = rem->tv_nsec = 0;
  return 0;
}

int __clock_nanosleep_time64(clockid_t clk, int flags, const ts64 *req, ts64 *rem) {
  devicesPause();
  static auto fn = next<int (*)(clockid_t, int, const ts64 *, ts64 *)>("__clock_nanosleep_time64");
  if (!sim::virtualTime() || !req) return fn(clk, flags, req, rem);
  int64_t ns = req->tv_sec * 1000000000 + req->tv_nsec;
  if (flags & TIMER_ABSTIME) ns -= realNowNs(clk) + offsetNs();
  advance(ns);
  return 0;
}

int __clock_gettime64(clockid_t clk, ts64 *ts) {
  static auto fn = next<int (*)(clockid_t, ts64 *)>("__clock_gettime64");
  int r = fn(clk, ts);
  if (r == 0 && sim::virtualTime()) {
    int64_t ns = ts->tv_sec * 1000000000 + ts->tv_nsec + offsetNs();
    ts->tv_sec = ns / 1000000000;
    // The remainder stays below 1000000000 and so fits the 32-bit field.
    ts->tv_nsec = static_cast<int32_t>(ns % 1000000000);
  }
  return r;
}

int __gettimeofday64(tv64 *tv, void *tz) {
  static auto fn = next<int (*)(tv64 *, void *)>("__gettimeofday64");
  int r = fn(tv, tz);
  if (r == 0 && tv && sim::virtualTime()) {
    int64_t us = tv->tv_sec * 1000000 + tv->tv_usec + offsetNs() / 1000;
    tv->tv_sec = us / 1000000;
    tv->tv_usec = us % 1000000;
  }
  return r;
}

int64_t __time64(int64_t *t) {
  ts64 ts;
  __clock_gettime64(CLOCK_REALTIME, &ts);
  if (t) *t = ts.tv_sec;
  return ts.tv_sec;
}

#endif

}  // extern "C"
