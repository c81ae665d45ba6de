// nvmProg's actions: the NVM dump to a file, iNVM programming from an image
// file, and the MAC address.
#include "nvmActions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PciEeprom.h"
#include "PciEepromInvm.h"
#include "PciEepromRegs.h"
#include "nvmProcess.h"

namespace {

const int kRowValues = 8;
const uint32_t kMaxFailedWordsInARow = 8;
const char kFailedInvm[] = "Failed to write to INVM";

// Clears, opens and types the record of an action; says so when there is
// no such controller.
NicOpen openAction(NicRecord &rec, int nicNumber) {
  clearRecord(rec);
  rec.requestedNic = static_cast<uint32_t>(nicNumber);
  NicOpen open = openNic(rec);
  detectMemoryType(rec);
  if (open == NIC_NOT_FOUND) std::printf("No controller with NIC number %d, nothing done.\n", nicNumber);
  return open;
}

// Writes rows of eight values separated by spaces, rows by "\n", no line
// break after the last; flushed row by row. False (errno kept) when a write
// failed.
bool writeRows(FILE *out, const uint32_t *values, uint32_t count, const char *format) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0 && std::fputc(i % kRowValues == 0 ? '\n' : ' ', out) == EOF) return false;
    if (std::fprintf(out, format, static_cast<unsigned>(values[i])) < 0) return false;
    if (i % kRowValues == kRowValues - 1 && std::fflush(out) != 0) return false;
  }
  return std::fflush(out) == 0;
}

// What a dump holds while it runs; released on every way out. The file is
// written beside its name and renamed into place only when complete, so a
// failed dump leaves an earlier one as it was, and a link planted under the
// name is replaced, never followed.
struct Dump {
  NicRecord rec;
  char name[32] = "";
  char temp[48] = "";
  FILE *out = nullptr;
  uint32_t *words = nullptr;
  bool placed = false;
  ~Dump() {
    closeNic(rec);
    if (out) std::fclose(out);
    if (temp[0] && !placed) unlink(temp);
    std::free(words);
  }
  bool create() {
    std::snprintf(name, sizeof name, "./%sNIC.otp", kSiliconNames[siliconIndex(rec.deviceId)]);
    std::snprintf(temp, sizeof temp, "%s.XXXXXX", name);
    int fd = mkostemp(temp, O_CLOEXEC);  // O_CREAT | O_EXCL: a link in its place fails it
    if (fd < 0) {
      temp[0] = '\0';
      return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0 || !(out = fdopen(fd, "w"))) {
      close(fd);
      return false;
    }
    return true;
  }
  // Closes the file and puts it in place; false (errno kept) on failure.
  bool place() {
    bool ok = std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    int err = ok ? 0 : errno;
    if (std::fclose(out) != 0 && ok) {
      ok = false;
      err = errno;
    }
    out = nullptr;
    if (!ok) {
      errno = err;
      return false;
    }
    if (std::rename(temp, name) != 0) return false;
    placed = true;
    return true;
  }
  int writeFailed() {
    std::printf("Could not write the dump file %s: %s\n", name, std::strerror(errno));
    return -1;
  }
};

// Why a dump ended without its file.
enum DumpEnd { DUMP_READ, DUMP_FAILED, DUMP_INTERRUPTED };

// The flash words one by one; DUMP_FAILED after the failed words are
// reported. A stop signal ends it between two words (no ownership held).
DumpEnd readFlash(Dump &d) {
  uint32_t failed = 0, inARow = 0;
  for (uint32_t i = 0; i < d.rec.wordSize; ++i) {
    int r = d.rec.ops.readWords(d.rec, i, 1, &d.words[i]);
    if (pendingStopSignal()) return DUMP_INTERRUPTED;
    if (r == 0) {
      inARow = 0;
      continue;
    }
    std::printf("NVM read of word %X failed\n", static_cast<unsigned>(i));
    ++failed;
    // A controller that stopped answering would take the whole timeout for
    // every word left.
    if (++inARow == kMaxFailedWordsInARow) {
      std::printf("NVM dump stopped: %u words in a row could not be read, the controller does not answer\n",
                  static_cast<unsigned>(inARow));
      return DUMP_FAILED;
    }
  }
  if (failed) std::printf("%u NVM words could not be read\n", static_cast<unsigned>(failed));
  return failed == 0 ? DUMP_READ : DUMP_FAILED;
}

// iNVM dwords are plain register reads with nothing to echo: a controller
// that dropped off the bus meanwhile reads all ones in its control, status
// and NVM control registers too.
bool stillAnswers(const NicRecord &rec) {
  return !(readReg(rec, reg::CTRL) == 0xFFFFFFFF && readReg(rec, reg::STATUS) == 0xFFFFFFFF &&
           readReg(rec, reg::EECD) == 0xFFFFFFFF);
}

}  // namespace

int dumpNvm(int nicNumber) {
  Dump d;
  NicOpen open = openAction(d.rec, nicNumber);
  if (open == NIC_NOT_FOUND || open == NIC_REFUSED) return -1;
  // Create no file unless there is NVM to dump.
  if (!d.rec.hasFlash && !d.rec.hasInvm) {
    std::printf("No NVM detected on NIC %d, nothing dumped.\n", nicNumber);
    return -1;
  }
  if (!d.create()) {
    std::printf("Could not open file.\n");
    return -1;
  }
  // The I211 has no flash, whatever EECD says: its NVM is the iNVM.
  bool flash = d.rec.hasFlash == 1 && siliconIndex(d.rec.deviceId) != FAMILY_I211;
  bool blank = false;
  DumpEnd end = DUMP_READ;
  if (flash) {
    d.words = static_cast<uint32_t *>(std::calloc(d.rec.wordSize, sizeof(uint32_t)));
    if (!d.words) {
      std::printf("Could not get memory for actions.  Terminating\n");
      return -1;
    }
    end = readFlash(d);
    if (end == DUMP_READ && !writeRows(d.out, d.words, d.rec.wordSize, "%04X")) return d.writeFailed();
  } else {
    d.rec.wordSize = kInvmDwords;
    uint32_t dwords[kInvmDwords];
    readInvm(d.rec, dwords);
    if (!stillAnswers(d.rec)) {
      std::printf("NIC %d stopped answering during the dump (control, status and NVM control registers read "
                  "FFFFFFFF)\n", nicNumber);
      end = DUMP_FAILED;
    } else if (pendingStopSignal()) {
      end = DUMP_INTERRUPTED;
    } else {
      if (!writeRows(d.out, dwords, kInvmDwords, "%08X")) return d.writeFailed();
      blank = dwords[0] == 0 && dwords[1] == 0 && dwords[2] == 0 && dwords[3] == 0;
      if (blank && (std::fputs("\nOTP is BLANK!\n", d.out) == EOF || std::fflush(d.out) != 0))
        return d.writeFailed();
    }
  }
  if (end == DUMP_INTERRUPTED) {
    std::printf("Interrupted by %s: nothing dumped, %s is left as it was\n", stopSignalName(pendingStopSignal()),
                d.name);
    return -1;
  }
  if (end == DUMP_FAILED) {
    std::printf("Nothing dumped: %s is left as it was\n", d.name);
    return -1;
  }
  if (!d.place()) return d.writeFailed();
  if (blank) std::printf("Device is BLANK!\n");
  char nic[kNicNameSize];
  // Two controllers of one silicon dumped in one directory share the name.
  std::printf("%s of %s dumped to %s\n", flash ? "Flash" : "iNVM", nicName(d.rec, nic, sizeof nic), d.name);
  return 0;
}

namespace {
// An iNVM programming action: flash controllers are refused, iNVM ones
// written by `write` (0, 255 or kMacAlreadyProgrammed) and the result
// reported. 0 when what was asked for happened, else -1.
template <typename Write>
int invmAction(int nicNumber, const char *flashRefusal, Write write) {
  NicRecord rec;
  NicOpen open = openAction(rec, nicNumber);
  int result = -1;
  if (open == NIC_NO_WINDOW) {
    std::printf("%s\n", kFailedInvm);
  } else if (open != NIC_OPEN) {
    // said why
  } else if (rec.hasFlash == 1) {
    std::printf("%s\n", flashRefusal);
  } else if (rec.hasInvm == 1) {
    int r = write(rec);
    result = r == 0 || r == kMacAlreadyProgrammed ? 0 : -1;
    if (r != kMacAlreadyProgrammed) std::printf("%s\n", r == 0 ? "Writing verification is successful" : kFailedInvm);
  }
  closeNic(rec);
  return result;
}
}  // namespace

int programImage(int nicNumber, const char *fileName) {
  // The whole file is read and checked before the controller is opened.
  static InvmImage image;
  loadImage(fileName, image);
  return invmAction(nicNumber, "External flash is not supported",
                    [&](NicRecord &rec) { return programInvmImage(rec, image); });
}

int programMac(int nicNumber, const unsigned char *macDigits) {
  uint32_t freeLeft = 0;
  bool written = false;
  int r = invmAction(nicNumber, "External flash is not supported for MAC address", [&](NicRecord &rec) {
    int w = writeMacToInvm(rec, macDigits, &freeLeft);
    if (w == kMacAlreadyProgrammed)
      std::printf("The iNVM's newest MAC address records already hold this address, nothing written\n");
    written = w == 0;
    return w;
  });
  if (written) std::printf("%u free iNVM dwords remain\n", static_cast<unsigned>(freeLeft));
  return r;
}
