/* Preloaded behind the simulator in runs with virtual time: a poll that
 * would wait for its time limit lets that time pass as the simulator's
 * sleeps do (at once, on the virtual clock). The simulator's virtual time
 * covers sleeps only, and sensorProbe's poll thread waits in poll.
 *
 * What is ready is still told at once; a wait without a time limit waits. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <time.h>

static int vpoll(struct pollfd *fds, nfds_t n, int timeout) {
  static int (*real)(struct pollfd *, nfds_t, int);
  if (!real) real = (int (*)(struct pollfd *, nfds_t, int))dlsym(RTLD_NEXT, "poll");
  int ready = real(fds, n, 0);
  if (ready != 0 || timeout == 0) return ready;
  if (timeout < 0) return real(fds, n, -1);
  /* The simulator, earlier in the preload list, takes this sleep. */
  struct timespec t = {timeout / 1000, (long)(timeout % 1000) * 1000000L};
  nanosleep(&t, NULL);
  return 0;
}

int poll(struct pollfd *fds, nfds_t n, int timeout) { return vpoll(fds, n, timeout); }

/* What a fortified build calls. */
int __poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t fdslen) {
  (void)fdslen;
  return vpoll(fds, n, timeout);
}
