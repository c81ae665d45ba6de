// nvmProg's numbered messages, printed as the text and a line break.
#include "nvmMessages.h"

#include <cstdio>

namespace {

// Turns a message code into a line of output by using it as the index into this table, so entries
// must keep their places: MSG_FILENAME_DASH is 8.
const char *const kMessages[] = {
    "Program terminated successfully",
    "Unknown error encountered.",
    "Unknown parameter used.",
    "Invalid NIC specified.",
    "Invalid filename length specified.",
    "Failure to allocate space for filename.",
    "Required parameter missing - make sure a filename and nic are both specified.",
    "Unknown parameter encountered, exiting now.",
    "Filename cannot begin with a '-'.",
    "Device proc location too long, could not parse device list.",
    "Unable to read devices, could not open devices file.",
};

}  // namespace

void printMessage(int code) {
  // The cast keeps the comparison signed; codes 0 to 10 print.
  if (code >= 0 && code < static_cast<int>(sizeof kMessages / sizeof kMessages[0])) std::printf("%s\n", kMessages[code]);
}
