// nvmProg's command line: options, banners, help.
#pragma once

enum NvmAction { ACTION_NONE = 0, ACTION_HELP, ACTION_VERSION, ACTION_TEST, ACTION_DUMP, ACTION_IMAGE, ACTION_MAC, ACTION_LIST };

const int kFileNameSize = 84;
const int kMacDigits = 12;

// What the parse saw besides the action.
struct ParseNotes {
  bool error = false;              // a command-line error message was printed
  bool nicNotDigits = false;       // the -nic= value taken is not decimal digits only ("3abc", "+5")
  const char *repeated = nullptr;  // "-nic=", "-f=" or "-mac=" given twice with different values
  const char *empty = nullptr;     // "-nic=", "-f=" or "-mac=" given without a value
  const char *unknown = nullptr;   // the first argument that is no option of the tool
};

// The action chosen; a writing action (image, MAC) only when the whole
// command line was accepted and says one thing (else its refusal is printed).
int parseArguments(int argc, char **argv, char *fileName, int *nicNumber, unsigned char *macDigits,
                   ParseNotes *notes = nullptr);
void printListBanner();
void printVersionBanner();
void printHelp();
// The whole program: parse, act, and the exit status: 0 when what was
// asked for happened (or nothing was asked for), 1 after a command-line
// error, for -test, and when an action failed or was refused.
int nvmProgMain(int argc, char **argv);
