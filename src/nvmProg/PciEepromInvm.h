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
// An image file as read and checked whole, before any controller is opened.
struct InvmImage {
  uint32_t dwords[kInvmDwords];
  uint32_t n;
  int result;                        // 0 accepted, 255 refused
  char why[kImageReasonSize + 128];  // the line to print when refused
};
// Reads the image file (a regular file of at most 64 KiB) and checks it:
// 0, or 255 with the whole line to print in `why`.
int loadImage(const char *path, InvmImage &image);
// Burns a loaded image over what the iNVM holds and verifies it: 0, or 255
// with the reason printed (the file's refusal, a burnt bit in the way, a
// read-back difference).
int programInvmImage(NicRecord &rec, const InvmImage &image);

// The three word-load records of the MAC address go into the lowest free
// dwords above every record of MAC words 0 to 2 there is (the newest record
// of a word is the one in force): 0, 255 (the reason printed) or
// kMacAlreadyProgrammed when the records in force already give this
// address (nothing written then). 0 only when the records in force after
// the burn give the address asked for. `freeLeft`, when given, receives
// freeAboveNewestMac after a write.
int writeMacToInvm(NicRecord &rec, const unsigned char *macDigits, uint32_t *freeLeft = nullptr);
// The free dwords a later MAC write can use: above the newest MAC record, below 63.
uint32_t freeAboveNewestMac(const uint32_t *dwords);
