// PciEeprom iNVM: the 64 one-time-programmable dwords of the I210 and I211,
// the checked reader of image files, and the MAC address word-load records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PciEeprom.h"

const uint32_t kMaxImageDwords = 56;  // seven data lines of an image file
const size_t kMaxImageBytes = 64 * 1024;
const size_t kImageReasonSize = 256;

// Results of the iNVM routines besides 0 (done) and 255 (failed).
const int kMacAlreadyProgrammed = 1;

// Fills 64 dwords; returns 0.
int readInvm(NicRecord &rec, uint32_t *dwords);
// Burns dwords 0 to n - 1 between the protect register's enable and lock
// values, 320 us apart; returns 0. The caller has checked them (burnInvm).
int writeInvm(NicRecord &rec, const uint32_t *dwords, uint32_t n);
// 0 when iNVM dwords 0 to n - 1 equal the given ones, else 255.
int verifyInvm(NicRecord &rec, const uint32_t *dwords, uint32_t n);
// The first dword that would need a burnt bit of `held` cleared to become
// `dwords`, or n when every one can be burnt.
uint32_t firstConflict(const uint32_t *held, const uint32_t *dwords, uint32_t n);
// Burns dwords 0 to n - 1 over `held` (the 64 dwords as read) and verifies
// them: 0, or 255 with the reason printed; nothing is stored when a dword
// would need a burnt bit cleared.
int burnInvm(NicRecord &rec, const uint32_t *held, const uint32_t *dwords, uint32_t n);

// Checks a whole image file's text: 0 with its dwords (n a multiple of 8, at
// most 56; the other dwords 0), or 255 with n 0, every dword 0 and the reason
// in `why` ("line 3: ..."). Touches no register.
int parseImage(const char *text, size_t size, uint32_t *image, uint32_t *n, char *why, size_t whySize);
// Reads the image file (a regular file of at most 64 KiB) and checks it:
// 0, or 255 with the whole line to print in `why`.
int loadImage(const char *path, uint32_t *image, uint32_t *n, char *why, size_t whySize);
// Burns a checked image over what the iNVM holds and verifies it: 0 or 255.
int burnImage(NicRecord &rec, const uint32_t *image, uint32_t n);
// Checks, burns and verifies an image file: 0 or 255 (the reason printed).
int programInvmImage(NicRecord &rec, const char *path);

// The three word-load records of the MAC address go into the first three
// free dwords: 0, 255 (the reason printed) or kMacAlreadyProgrammed when
// the newest records already hold this address (nothing written then).
// `freeLeft`, when given, receives the free dwords left after a write.
int writeMacToInvm(NicRecord &rec, const unsigned char *macDigits, uint32_t *freeLeft = nullptr);
