// PciEeprom NVM operation sets of the three families and the routines they
// share: word reads and writes, firmware ownership, checksum, flash commit.
#pragma once

#include <cstdint>

#include "PciEeprom.h"

int readWordsDirect(NicRecord &rec, uint32_t offset, uint32_t count, uint32_t *words);
int writeShadowWords(NicRecord &rec, uint32_t offset, uint32_t count, uint32_t *words);
int getSoftwareSemaphore(NicRecord &rec);
void putSoftwareSemaphore(NicRecord &rec);
int commitFlashUpdate(NicRecord &rec);
int waitFlashUpdateDone(NicRecord &rec);
extern const NvmOps kOps82574;
extern const NvmOps kOpsI210;
extern const NvmOps kOpsI211;
