/* A register tool as people write them: maps part of a controller's BAR
 * through /dev/mem and polls the NVM read register without ever sleeping.
 * usage: regpoll BAR WORD [INVM_DWORD VALUE]  (numbers with 0x)
 * Prints the NVM word; with an iNVM dword and value, opens iNVM
 * programming, stores the value and exits without munmap or close. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#define EERD 0x14
#define INVM_DATA 0x12120
#define INVM_PROTECT 0x12324

static volatile uint32_t *reg(volatile uint8_t *base, uint32_t off) { return (volatile uint32_t *)(base + off); }

static int64_t nowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int main(int argc, char **argv) {
  if (argc != 3 && argc != 5) return 2;
  unsigned long long bar = strtoull(argv[1], NULL, 0);
  unsigned word = (unsigned)strtoul(argv[2], NULL, 0);
  int fd = open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    perror("/dev/mem");
    return 1;
  }
  /* The first page of registers, then the page of the iNVM. */
  volatile uint8_t *low = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)bar);
  volatile uint8_t *otp = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)bar + 0x12000);
  if (low == MAP_FAILED || otp == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  *reg(low, EERD) = (word << 2) | 1;
  int64_t limit = nowMs() + 10000;
  uint32_t v;
  while (!((v = *reg(low, EERD)) & 2))
    if (nowMs() > limit) {
      fprintf(stderr, "EERD: no done\n");
      return 1;
    }
  printf("word %u: 0x%04x\n", word, (unsigned)(v >> 16));
  if (argc == 5) {
    unsigned dword = (unsigned)strtoul(argv[3], NULL, 0);
    uint32_t value = (uint32_t)strtoul(argv[4], NULL, 0);
    *reg(otp, INVM_PROTECT - 0x12000) = 1;
    *reg(otp, INVM_DATA - 0x12000 + 4 * dword) = value;
  }
  fflush(stdout);
  _exit(0);
}
