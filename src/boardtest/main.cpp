// Norvane: drives every function of the board library from the command line.
// Every option acts at once, in command-line order.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "boardtest.h"
#include "texts.h"

void printUsage() { fputs(USAGE_TEXT, stdout); }

namespace {

const char kOptions[] = "l:n:o:r:h:f:is:b:wt:m";

void report(const char *format, int r) {
  if (r != 0) printf(format, strerror(r), r);
}

}  // namespace

int main(int argc, char **argv) {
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
  while ((option = getopt(argc, argv, kOptions)) != -1) {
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
      case 'b': runLoopback(optarg); break;
      case 'w': kickWatchdog(); break;
      case 't': runTlcTool(); break;
      default: printUsage(); break;
    }
  }

  freeHardware();
  return 0;
}
