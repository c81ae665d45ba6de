// Failure count, the one error-line helper, and the exit status.
#include "outcome.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "texts.h"

namespace {

bool failed = false;
bool outputFailed = false;

}  // namespace

void noteFailure() { failed = true; }
bool anyFailure() { return failed; }

bool report(const char *format, int code) {
  if (code == 0) return false;
  printf(format, strerror(code), code);
  noteFailure();
  return true;
}

bool report(const char *format, int number, int code) {
  if (code == 0) return false;
  printf(format, number, strerror(code), code);
  noteFailure();
  return true;
}

bool flushOutput() {
  // Cleared first because ferror() may report an earlier write while this fflush() succeeds and
  // sets nothing; a stale errno would then be printed. Left at 0, it turns into EIO.
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return true;
  if (!outputFailed) {
    int e = errno != 0 ? errno : EIO;
    fprintf(stderr, MSG_STDOUT_WRITE, strerror(e), e);
    outputFailed = true;
  }
  noteFailure();
  return false;
}

int exitStatus() {
  // Must come before anyFailure(), since a failed flush counts as a failure itself.
  flushOutput();
  return anyFailure() ? 2 : 0;
}
