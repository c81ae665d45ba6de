// How the run went. Every failure is printed where it happens and counted
// here, so that the exit status can say that something failed.
#pragma once

// Counts a failure whose message the caller has printed.
void noteFailure();
// True once any failure was counted.
bool anyFailure();

// When code is not 0: prints format with the strerror text and the code
// ("%s (%d)"), counts the failure and returns true.
bool report(const char *format, int code);
// The same for a format that names a numbered device first ("%d ... %s (%d)").
bool report(const char *format, int number, int code);

// Flushes standard output. A failed write there is a failure too: said once
// on standard error. False when standard output has failed.
bool flushOutput();

// Exit status of a run that got through its options: 0, or 2 when anything
// failed (standard output included).
int exitStatus();
