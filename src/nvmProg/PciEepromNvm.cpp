// PciEeprom NVM operation sets (filled in with the NVM access).
#include "PciEeprom.h"

namespace {
int none(NicRecord &) { return 0; }
void noneVoid(NicRecord &) {}
int noWords(NicRecord &, uint32_t, uint32_t, uint32_t *) { return 0; }
}  // namespace

const NvmOps kOps82574 = {none, noneVoid, noWords, noWords, none, none};
const NvmOps kOpsI210 = {none, noneVoid, noWords, noWords, none, none};
const NvmOps kOpsI211 = {none, noneVoid, noWords, noWords, none, none};

int dumpNvm(int) { return 0; }
int programImage(int, const char *) { return 0; }
int programMac(int, const unsigned char *) { return 0; }
