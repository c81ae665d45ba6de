// PciEeprom iNVM (one-time-programmable) access and the actions of nvmProg:
// dump, image programming, MAC address.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PciEeprom.h"

namespace {

const useconds_t kInvmWritePauseUs = 320;
const int kImageLineSize = 200;
const int kValuesPerLine = 8;
const uint32_t kMaxImageDwords = 56;
const uint32_t kMacRecordLow = 0x019;  // word-autoload record type
const uint32_t kLastMacRecordDword = 62;
const int kRowValues = 8;

uint32_t invmDword(uint32_t i) { return reg::INVM_DATA + 4 * i; }

// OTP cells only go from 0 to 1: a value that needs a burnt bit cleared
// cannot be written. Returns the first such dword, or n when there is none.
uint32_t firstConflict(NicRecord &rec, const uint32_t *dwords, uint32_t n, uint32_t &held) {
  for (uint32_t i = 0; i < n; ++i) {
    held = readReg(rec, invmDword(i));
    if (held & ~dwords[i]) return i;
  }
  return n;
}

// MAC word k from the typed digits: byte 2k low, byte 2k + 1 high.
uint32_t macWord(const unsigned char *d, int k) {
  return (static_cast<uint32_t>(d[4 * k]) << 4) | d[4 * k + 1] | (static_cast<uint32_t>(d[4 * k + 2]) << 12) |
         (static_cast<uint32_t>(d[4 * k + 3]) << 8);
}

// Writes rows of eight values separated by spaces, rows by "\n", no line
// break after the last; flushed row by row.
void writeRows(FILE *out, const uint32_t *values, uint32_t count, const char *format) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) std::fputc(i % kRowValues == 0 ? '\n' : ' ', out);
    std::fprintf(out, format, static_cast<unsigned>(values[i]));
    if (i % kRowValues == kRowValues - 1) std::fflush(out);
  }
  std::fflush(out);
}

// Clears, opens and types the record of an action.
void openAction(NicRecord &rec, int nicNumber) {
  clearRecord(rec);
  rec.requestedNic = static_cast<uint32_t>(nicNumber);
  openNic(rec);
  detectMemoryType(rec);
}

}  // namespace

int readInvm(NicRecord &rec, uint32_t *dwords) {
  for (uint32_t i = 0; i < kInvmDwords; ++i) dwords[i] = readReg(rec, invmDword(i));
  return 0;
}

int writeInvm(NicRecord &rec, const uint32_t *dwords, uint32_t n) {
  uint32_t held = 0;
  uint32_t bad = firstConflict(rec, dwords, n, held);
  if (bad < n) {
    std::printf("iNVM dword %u holds %08X: %08X would need burnt bits cleared, nothing written\n",
                static_cast<unsigned>(bad), static_cast<unsigned>(held), static_cast<unsigned>(dwords[bad]));
    return 255;
  }
  writeReg(rec, reg::INVM_PROTECT, readReg(rec, reg::INVM_PROTECT) | reg::INVM_WRITE_ENABLE);
  for (uint32_t i = 0; i < n; ++i) {
    usleep(kInvmWritePauseUs);
    writeReg(rec, invmDword(i), dwords[i]);
  }
  usleep(kInvmWritePauseUs);
  writeReg(rec, reg::INVM_PROTECT, readReg(rec, reg::INVM_PROTECT) | reg::INVM_WRITE_LOCK);
  return 0;
}

int verifyInvm(NicRecord &rec, const uint32_t *dwords, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (readReg(rec, invmDword(i)) != dwords[i]) return 255;
  return 0;
}

int readImageLine(FILE *file, char *buffer, int size) {
  for (;;) {
    if (!std::fgets(buffer, size, file)) return -1;
    if (buffer[0] == '\0') continue;
    size_t len = std::strlen(buffer);
    bool comment = false, lineEnd = false;
    for (size_t i = 0; i < len; ++i) {
      if (buffer[i] == ';') {
        buffer[i] = '\0';
        comment = true;
      } else if (buffer[i] == '\r' || buffer[i] == '\n') {
        lineEnd = true;
      }
    }
    if (comment && !lineEnd) {
      // The rest of an over-long comment line; "\r\n" ends it as one line.
      int c;
      while ((c = std::fgetc(file)) != EOF && c != '\r' && c != '\n') {
      }
      if (c == '\r') {
        c = std::fgetc(file);
        if (c != '\n' && c != EOF) std::ungetc(c, file);
      }
    }
    if (buffer[0] == '\0') continue;
    return 0;
  }
}

int parseImageFile(FILE *file, uint32_t *image, uint32_t *n) {
  std::memset(image, 0, kInvmDwords * sizeof image[0]);
  *n = 0;
  char line[kImageLineSize];
  while (*n < kInvmDwords && readImageLine(file, line, kImageLineSize) == 0) {
    unsigned long v[kValuesPerLine] = {0};
    std::sscanf(line, "%08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                &v[6], &v[7]);
    for (int i = 0; i < kValuesPerLine; ++i) image[*n + i] = static_cast<uint32_t>(v[i]);
    *n += kValuesPerLine;
  }
  // A file that could not be read to its end is no image.
  return std::ferror(file) ? 255 : 0;
}

int programInvmImage(NicRecord &rec, const char *path) {
  if (!path) return 255;
  FILE *file = std::fopen(path, "r");
  if (!file) {
    std::printf("Unable to open specified file:  %s\n", path);
    return 255;
  }
  uint32_t image[kInvmDwords];
  uint32_t n = 0;
  int r = parseImageFile(file, image, &n);
  std::fclose(file);
  if (r != 0 || n > kMaxImageDwords) return 255;
  if (writeInvm(rec, image, n) != 0) return 255;
  return verifyInvm(rec, image, n) == 0 ? 0 : 255;
}

int writeMacToInvm(NicRecord &rec, const unsigned char *macDigits) {
  if (rec.hasInvm != 1) return 255;
  rec.wordSize = kInvmDwords;
  uint32_t image[kInvmDwords];
  readInvm(rec, image);
  uint32_t free[3];
  int found = 0;
  for (uint32_t i = 0; i < kInvmDwords && found < 3; ++i)
    if (image[i] == 0) free[found++] = i;
  if (found < 3 || free[2] > kLastMacRecordDword) return 255;
  for (int k = 0; k < 3; ++k)
    image[free[k]] = (macWord(macDigits, k) << 16) | (static_cast<uint32_t>(k) << 9) | kMacRecordLow;
  uint32_t n = free[2] + 1;
  if (writeInvm(rec, image, n) != 0) return 255;
  return verifyInvm(rec, image, n) == 0 ? 0 : 255;
}

int dumpNvm(int nicNumber) {
  NicRecord rec;
  openAction(rec, nicNumber);
  // Create no file unless there is NVM to dump: an earlier dump would be lost.
  if (!rec.devicesFile) {
    std::printf("No controller with NIC number %d, nothing dumped.\n", nicNumber);
    closeNic(rec);
    return -1;
  }
  if (!rec.hasFlash && !rec.hasInvm) {
    std::printf("No NVM detected on NIC %d, nothing dumped.\n", nicNumber);
    closeNic(rec);
    return -1;
  }
  char name[32];
  std::snprintf(name, sizeof name, "./%sNIC.otp", kSiliconNames[siliconIndex(rec.deviceId)]);
  FILE *out = std::fopen(name, "w");
  if (!out) {
    std::printf("Could not open file.\n");
    closeNic(rec);
    return -1;
  }
  int result = 0;
  if (rec.hasFlash == 1) {
    uint32_t *words = static_cast<uint32_t *>(std::calloc(rec.wordSize, sizeof(uint32_t)));
    if (!words) {
      std::printf("Could not get memory for actions.  Terminating\n");
      closeNic(rec);
      std::fclose(out);
      return -1;
    }
    for (uint32_t i = 0; i < rec.wordSize; ++i) {
      if (rec.ops.readWords(rec, i, 1, &words[i]) != 0) {
        std::printf("NVM read of word %X failed\n", static_cast<unsigned>(i));
        result = -1;
      }
    }
    writeRows(out, words, rec.wordSize, "%04X");
    std::free(words);
  } else {
    rec.wordSize = kInvmDwords;
    uint32_t dwords[kInvmDwords];
    readInvm(rec, dwords);
    writeRows(out, dwords, kInvmDwords, "%08X");
    if (dwords[0] == 0 && dwords[1] == 0 && dwords[2] == 0 && dwords[3] == 0) {
      std::fputs("\nOTP is BLANK!\n", out);
      std::printf("Device is BLANK!\n");
    }
  }
  closeNic(rec);
  if (std::fclose(out) != 0) result = -1;
  return result;
}

namespace {
// An iNVM programming action: flash controllers are refused, iNVM ones
// written by `write` and its result reported.
template <typename Write>
void invmAction(int nicNumber, const char *flashRefusal, Write write) {
  NicRecord rec;
  openAction(rec, nicNumber);
  if (rec.hasFlash == 1) {
    std::printf("%s\n", flashRefusal);
  } else if (rec.hasInvm == 1) {
    std::printf(write(rec) != 0 ? "Failed to write to INVM\n" : "Writing verification is successful\n");
  }
  closeNic(rec);
}
}  // namespace

int programImage(int nicNumber, const char *fileName) {
  invmAction(nicNumber, "External flash is not supported",
             [fileName](NicRecord &rec) { return programInvmImage(rec, fileName); });
  return 0;
}

int programMac(int nicNumber, const unsigned char *macDigits) {
  invmAction(nicNumber, "External flash is not supported for MAC address",
             [macDigits](NicRecord &rec) { return writeMacToInvm(rec, macDigits); });
  return 0;
}
