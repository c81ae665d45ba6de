// nvmProg's command line: options, banners, help.
#pragma once

enum NvmAction { ACTION_NONE = 0, ACTION_HELP, ACTION_VERSION, ACTION_TEST, ACTION_DUMP, ACTION_IMAGE, ACTION_MAC, ACTION_LIST };

const int kFileNameSize = 84;
const int kMacDigits = 12;

int parseArguments(int argc, char **argv, char *fileName, int *nicNumber, unsigned char *macDigits);
void printListBanner();
void printVersionBanner();
void printHelp();
// The whole program: parse, act, and the exit status (always 0).
int nvmProgMain(int argc, char **argv);
