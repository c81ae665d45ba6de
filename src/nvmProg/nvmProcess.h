// nvmProg's process around its actions: the standard descriptors and
// output, the termination signals held off while the hardware is mid-way,
// and the lock of a controller.
#pragma once

#include <cstdint>

// Puts /dev/null on any of descriptors 0-2 that is closed, so nothing the
// tool opens later can take their numbers; then makes standard output
// line-buffered. False when standard output was closed.
bool prepareStandardStreams();
// True while everything written to standard output so far has reached it.
bool outputIntact();

// SIGINT, SIGTERM and SIGHUP are blocked for the whole run and taken at
// the points where nothing is half done; SIGPIPE is ignored, so a lost
// reader shows as a write error.
void holdStopSignals();
// The first of the three signals that arrived, or 0.
int pendingStopSignal();
// "SIGINT", "SIGTERM" or "SIGHUP".
const char *stopSignalName(int sig);
// Ends the process by the signal that arrived (default disposition, then
// unblocked); returns only when none is pending.
void endByPendingSignal();

// Holds an exclusive lock of the controller at its PCI address ("01:00.0")
// for the rest of the run: 0; or -1 with the reason printed (in use by
// another run, or the lock cannot be taken). Never waits.
int lockController(uint32_t nic, const char *address);
