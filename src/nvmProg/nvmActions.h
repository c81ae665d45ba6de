// nvmProg's three NVM actions; each opens its controller, works on it and
// closes it again. Each returns 0 when what was asked for happened, else -1
// (every failure has been reported on standard output).
#pragma once

int dumpNvm(int nicNumber);
int programImage(int nicNumber, const char *fileName);
// 0 also when the iNVM already holds this MAC address as its newest.
int programMac(int nicNumber, const unsigned char *macDigits);
