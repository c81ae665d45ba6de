// PciEeprom iNVM (one-time-programmable) access, the image-file reader and
// the MAC address records.
#include "PciEepromInvm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "PciEepromRegs.h"
#include "nvmProcess.h"

namespace {

const useconds_t kInvmWritePauseUs = 320;
// The line buffer of the image reader is 200 bytes: a data part that would
// not fit one read (with its line end) is not what the file's author sees.
const size_t kMaxDataChars = 198;
const int kValuesPerLine = 8;
const size_t kMaxTokenChars = 8;
const uint32_t kMacRecordLow = 0x019;  // word-load record: type and flags
const unsigned kMacWordShift = 9;
const uint32_t kLastMacRecordDword = 62;

uint32_t invmDword(uint32_t i) { return reg::INVM_DATA + 4 * i; }

// MAC word k from the typed digits: byte 2k low, byte 2k + 1 high.
uint32_t macWord(const unsigned char *d, int k) {
  return (static_cast<uint32_t>(d[4 * k]) << 4) | d[4 * k + 1] | (static_cast<uint32_t>(d[4 * k + 2]) << 12) |
         (static_cast<uint32_t>(d[4 * k + 3]) << 8);
}

uint32_t macRecord(const unsigned char *d, int k) {
  return (macWord(d, k) << 16) | (static_cast<uint32_t>(k) << kMacWordShift) | kMacRecordLow;
}

void say(char *why, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void say(char *why, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(why, size, fmt, ap);
  va_end(ap);
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A token as one "%08lx" conversion takes it whole: hexadecimal digits,
// optionally after 0x, at most 8 characters in all. Null when it is one,
// else why not.
const char *tokenFault(const char *t, size_t len) {
  if (t[0] == '+' || t[0] == '-') return "has a sign";
  if (len > kMaxTokenChars) return "is longer than 8 characters";
  size_t digits = len > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') ? 2 : 0;
  for (size_t i = digits; i < len; ++i)
    if (!isHex(t[i])) return "is not hexadecimal";
  return len > digits ? nullptr : "is not hexadecimal";
}

uint32_t tokenValue(const char *t, size_t len) {
  size_t i = len > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') ? 2 : 0;
  uint32_t v = 0;
  for (; i < len; ++i) {
    char c = t[i];
    v = (v << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// A token shown in a message only when it prints as it is.
bool printable(const char *t, size_t len) {
  if (len > 16) return false;
  for (size_t i = 0; i < len; ++i)
    if (t[i] < 0x21 || t[i] > 0x7E) return false;
  return true;
}

// One data part (the line before any ';', line end removed) into eight
// dwords; false with the reason.
bool parseDataPart(const char *p, size_t len, uint32_t *values, char *why, size_t whySize, unsigned line) {
  int count = 0;
  size_t i = 0;
  for (;;) {
    while (i < len && (p[i] == ' ' || p[i] == '\t')) ++i;
    if (i == len) break;
    size_t start = i;
    while (i < len && p[i] != ' ' && p[i] != '\t') ++i;
    if (count == kValuesPerLine) {
      say(why, whySize, "line %u: more than %d values", line, kValuesPerLine);
      return false;
    }
    if (const char *fault = tokenFault(p + start, i - start)) {
      if (printable(p + start, i - start))
        say(why, whySize, "line %u: value %d \"%.*s\" %s", line, count + 1, static_cast<int>(i - start), p + start,
            fault);
      else
        say(why, whySize, "line %u: value %d %s", line, count + 1, fault);
      return false;
    }
    values[count++] = tokenValue(p + start, i - start);
  }
  if (count == 0) {
    say(why, whySize, "line %u: no value before the comment (a comment line begins with ';')", line);
    return false;
  }
  return true;
}

}  // namespace

int readInvm(NicRecord &rec, uint32_t *dwords) {
  for (uint32_t i = 0; i < kInvmDwords; ++i) dwords[i] = readReg(rec, invmDword(i));
  return 0;
}

int writeInvm(NicRecord &rec, const uint32_t *dwords, uint32_t n) {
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

// OTP cells only go from 0 to 1: a value that needs a burnt bit cleared
// cannot be written.
uint32_t firstConflict(const uint32_t *held, const uint32_t *dwords, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (held[i] & ~dwords[i]) return i;
  return n;
}

int burnInvm(NicRecord &rec, const uint32_t *held, const uint32_t *dwords, uint32_t n) {
  uint32_t bad = firstConflict(held, dwords, n);
  if (bad < n) {
    std::printf("iNVM dword %u holds %08X: %08X would need burnt bits cleared, nothing written\n",
                static_cast<unsigned>(bad), static_cast<unsigned>(held[bad]), static_cast<unsigned>(dwords[bad]));
    return 255;
  }
  if (int sig = pendingStopSignal()) {
    std::printf("Interrupted by %s before programming, nothing written\n", stopSignalName(sig));
    return 255;
  }
  char name[kNicNameSize];
  std::printf("Programming iNVM dwords 0 to %u of %s\n", static_cast<unsigned>(n - 1), nicName(rec, name, sizeof name));
  writeInvm(rec, dwords, n);
  if (verifyInvm(rec, dwords, n) == 0) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t v = readReg(rec, invmDword(i));
    if (v != dwords[i]) {
      std::printf("iNVM dword %u reads %08X after programming, %08X was written\n", static_cast<unsigned>(i),
                  static_cast<unsigned>(v), static_cast<unsigned>(dwords[i]));
      break;
    }
  }
  return 255;
}

int parseImage(const char *text, size_t size, uint32_t *image, uint32_t *n, char *why, size_t whySize) {
  std::memset(image, 0, kInvmDwords * sizeof image[0]);
  *n = 0;
  why[0] = '\0';
  auto refuse = [&] {
    std::memset(image, 0, kInvmDwords * sizeof image[0]);
    *n = 0;
    return 255;
  };
  if (size > kMaxImageBytes) {
    say(why, whySize, "larger than %zu bytes", kMaxImageBytes);
    return refuse();
  }
  uint32_t count = 0;
  unsigned line = 0;
  for (size_t pos = 0; pos < size;) {
    ++line;
    const char *end = static_cast<const char *>(std::memchr(text + pos, '\n', size - pos));
    size_t len = (end ? static_cast<size_t>(end - text) : size) - pos;
    const char *p = text + pos;
    pos += len + (end ? 1 : 0);
    if (std::memchr(p, '\0', len)) {
      say(why, whySize, "line %u: a NUL byte", line);
      return refuse();
    }
    if (len > 0 && p[len - 1] == '\r') --len;  // CRLF
    if (len > 0 && p[0] == ';') continue;      // comment line
    const char *comment = static_cast<const char *>(std::memchr(p, ';', len));
    size_t data = comment ? static_cast<size_t>(comment - p) : len;
    if (std::memchr(p, '\r', data)) {
      say(why, whySize, "line %u: a carriage return inside the line", line);
      return refuse();
    }
    if (data > kMaxDataChars) {
      say(why, whySize, "line %u: longer than %zu characters before a comment", line, kMaxDataChars);
      return refuse();
    }
    uint32_t values[kValuesPerLine] = {0};
    // An empty line stands for eight zero dwords.
    if (len > 0 && !parseDataPart(p, data, values, why, whySize, line)) return refuse();
    if (count == kMaxImageDwords) {
      say(why, whySize, "line %u: more than %u data lines (%u dwords)", line, kMaxImageDwords / kValuesPerLine,
          kMaxImageDwords);
      return refuse();
    }
    std::memcpy(image + count, values, sizeof values);
    count += kValuesPerLine;
  }
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) any = any || image[i] != 0;
  if (!any) {
    say(why, whySize, "no data (every dword is 0, nothing to burn)");
    return refuse();
  }
  *n = count;
  return 0;
}

int loadImage(const char *path, InvmImage &image) {
  uint32_t *dwords = image.dwords;
  std::memset(dwords, 0, sizeof image.dwords);
  image.n = 0;
  image.why[0] = '\0';
  const size_t whySize = sizeof image.why;
  char *why = image.why;
  // Not blocking on a FIFO or a terminal: it is refused below, not waited for.
  int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd < 0) {
    say(why, whySize, "Unable to open specified file:  %s", path ? path : "");
    return image.result = 255;
  }
  static char text[kMaxImageBytes + 1];
  struct stat st;
  size_t size = 0;
  const char *fault = nullptr;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    fault = "not a regular file";
  } else if (st.st_size > static_cast<off_t>(kMaxImageBytes)) {
    fault = "larger than 65536 bytes";
  } else {
    // One byte more than allowed, to see a file that grew since fstat.
    while (size < sizeof text) {
      ssize_t got = read(fd, text + size, sizeof text - size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) err = errno;
      if (got <= 0) break;
      size += static_cast<size_t>(got);
    }
    if (!err && size > kMaxImageBytes) fault = "larger than 65536 bytes";
  }
  close(fd);
  char reason[kImageReasonSize];
  int r = 255;
  if (err)
    say(reason, sizeof reason, "cannot be read: %s", std::strerror(err));
  else if (fault)
    say(reason, sizeof reason, "%s", fault);
  else
    r = parseImage(text, size, dwords, &image.n, reason, sizeof reason);
  if (r != 0) say(why, whySize, "Image file %s refused, %s", path, reason);
  return image.result = r;
}

int programInvmImage(NicRecord &rec, const InvmImage &image) {
  if (image.result != 0) {
    std::printf("%s\n", image.why);
    return 255;
  }
  uint32_t held[kInvmDwords];
  readInvm(rec, held);
  return burnInvm(rec, held, image.dwords, image.n);
}

namespace {

// The word a word-load record loads (0 to 127), or -1 for another dword.
// Type 1 in bits 2:0, as the controller's autoload takes it; the word in
// bits 15:9.
int loadedWord(uint32_t dword) { return (dword & 0x7) == 1 ? static_cast<int>((dword >> kMacWordShift) & 0x7F) : -1; }

// The newest (highest) record of any of the MAC words 0 to 2, or -1.
int newestMacRecord(const uint32_t *dwords) {
  int newest = -1;
  for (uint32_t i = 0; i < kInvmDwords; ++i)
    if (loadedWord(dwords[i]) >= 0 && loadedWord(dwords[i]) <= 2) newest = static_cast<int>(i);
  return newest;
}

// The MAC words in force: each word's newest record wins. False when a
// word has none.
bool macInForce(const uint32_t *dwords, uint32_t *words) {
  bool all = true;
  for (int k = 0; k < 3; ++k) {
    int at = -1;
    for (uint32_t i = 0; i < kInvmDwords; ++i)
      if (loadedWord(dwords[i]) == k) at = static_cast<int>(i);
    all = all && at >= 0;
    words[k] = at >= 0 ? dwords[at] : 0;
  }
  return all;
}

bool macIs(const uint32_t *dwords, const unsigned char *macDigits) {
  uint32_t words[3];
  if (!macInForce(dwords, words)) return false;
  for (int k = 0; k < 3; ++k)
    if (words[k] >> 16 != macWord(macDigits, k)) return false;
  return true;
}

}  // namespace

uint32_t freeAboveNewestMac(const uint32_t *dwords) {
  uint32_t left = 0;
  // What a later MAC write can use: dword 63 never takes its records.
  for (int i = newestMacRecord(dwords) + 1; i <= static_cast<int>(kLastMacRecordDword); ++i) left += dwords[i] == 0;
  return left;
}

int writeMacToInvm(NicRecord &rec, const unsigned char *macDigits, uint32_t *freeLeft) {
  if (rec.hasInvm != 1) return 255;
  rec.wordSize = kInvmDwords;
  uint32_t held[kInvmDwords];
  readInvm(rec, held);
  if (macIs(held, macDigits)) return kMacAlreadyProgrammed;
  // The newest record of a word wins: new records go above every record of
  // the MAC words there is, never into a hole below one (they would burn
  // and change nothing).
  int newest = newestMacRecord(held);
  uint32_t free[3];
  int found = 0;
  for (uint32_t i = static_cast<uint32_t>(newest + 1); i <= kLastMacRecordDword && found < 3; ++i)
    if (held[i] == 0) free[found++] = i;
  if (found < 3) {
    if (newest >= 0)
      std::printf("iNVM has fewer than three free dwords above its newest MAC address record (dword %d) and below "
                  "dword 63, nothing written\n", newest);
    else
      std::printf("iNVM has fewer than three free dwords below dword 63 for the MAC records, nothing written\n");
    return 255;
  }
  uint32_t image[kInvmDwords];
  std::memcpy(image, held, sizeof image);
  for (int k = 0; k < 3; ++k) image[free[k]] = macRecord(macDigits, k);
  uint32_t n = free[2] + 1;
  if (burnInvm(rec, held, image, n) != 0) return 255;
  // What the controller will load, read back whole.
  uint32_t now[kInvmDwords];
  readInvm(rec, now);
  if (!macIs(now, macDigits)) {
    std::printf("iNVM records after programming do not give the MAC address asked for\n");
    return 255;
  }
  if (freeLeft) *freeLeft = freeAboveNewestMac(now);
  return 0;
}
