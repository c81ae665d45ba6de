// nvmProg's numbered message table, shared by the command line and the
// hardware units (the device list reports message 10).
#pragma once

// Prints message `code` of the table and a line break; nothing for a code
// outside the table.
void printMessage(int code);

enum NvmMessage {
  MSG_INVALID_NIC = 3,
  MSG_FILENAME_LENGTH = 4,
  MSG_PARAMETER_MISSING = 6,
  MSG_UNKNOWN_PARAMETER = 7,
  MSG_FILENAME_DASH = 8,
  MSG_NO_DEVICE_LIST = 10,
};
