// Norvane: drives every function of the board library from the command line.
// Every option acts at once, in command-line order.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "boardtest.h"
#include "outcome.h"
#include "texts.h"

void printUsage() { fputs(USAGE_TEXT, stdout); }

namespace {

const char kOptions[] = "l:n:o:r:h:f:is:b:wt:m";

// A standard descriptor that an init script or daemon closed would go to
// the first device opened, and our messages out on its bus: /dev/null
// takes each closed one first. False when one cannot be filled.
bool fillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, as the ones below are open.
    int null = open("/dev/null", O_RDWR);
    if (null != fd) {
      if (null >= 0) close(null);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // Nothing of ours is written, not even this, while a standard descriptor is closed.
  if (!fillStandardDescriptors()) return 1;
  // A pause of 1 ms (-m samples every millisecond) would otherwise last up
  // to the default 50 us slack longer each time.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  Parse420Output out420;
  ParseRelay relay;
  ParseOnBrdLed onBrdLed;
  ParseClientLed clientLed;

  int r = initHardware();
  if (r != 0) {
    printf(MSG_HW_INIT, strerror(r), r);
    return 1;
  }

  int option;
  bool ended = false;
  while (!ended && (option = getopt(argc, argv, kOptions)) != -1) {
    switch (option) {
      case 'l': clientLed.parse(); break;
      case 'n': onBrdLed.parse(); break;
      case 'o': out420.parse(); break;
      case 'r': relay.parse(); break;
      case 'h': report(MSG_HEATER_SET, setHeaterState(strcasecmp(optarg, "on") == 0)); break;
      case 'f': report(MSG_FAN_SET, setFanState(strcasecmp(optarg, "on") == 0)); break;
      case 'i': printDeviceInfo(); break;
      case 'm': printInputStatistics(); break;
      case 's': setRs485Mode(optarg); break;
      // Nothing after a loopback runs, also when its line has gone.
      case 'b': ended = runLoopback(optarg); break;
      case 'w': kickWatchdog(); break;
      case 't': runTlcTool(); break;
      default:
        printUsage();
        noteFailure();
        break;
    }
  }

  freeHardware();
  return exitStatus();
}
