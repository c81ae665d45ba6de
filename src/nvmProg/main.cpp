// nvmProg: lists, dumps and programs the NVM of the board's Ethernet controllers.
#include "nvmProgCli.h"

int main(int argc, char **argv) { return nvmProgMain(argc, argv); }
