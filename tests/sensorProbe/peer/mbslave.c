/* Modbus RTU slaves for the sensorProbe tests, built on libmodbus.
 *
 * mbslave [-R LINE:REG=VALUE]... SLAVE...
 *   SLAVE is LINE:ADDRESS[:FAULT], LINE is m (moisture) or h (hydrogen).
 *   FAULT, what the slave does:
 *     exception=N  exception reply with code N      silent     no reply
 *     late=MS      reply MS milliseconds late
 *     hangup       the line hangs up when a request for it comes: the bus
 *                  closes its end of the line's pty (as an unplugged adapter)
 *   or what the bus makes of its reply. A SPOIL makes a frame that is no
 *   answer: the reply is replaced by it, or with first=SPOIL sent behind it.
 *     badcrc       last CRC byte changed            truncated  last two bytes lost
 *     wrongaddr    from address+1 (CRC right)       wrongfunc  function 03 as 04, others as 03
 *     wrongcount   03 reply with one register more (byte count and CRC to match)
 *     shortcount   03 reply with one register less (byte count and CRC to match)
 *     first=SPOIL  right before the reply, a frame with other register values spoiled so
 *     before=HEX   these bytes right before the reply    after=HEX  right after it
 *     twice=MS     the reply again, MS ms after it       pieces=MS  in three pieces, MS ms apart
 *     gap=MS       in two halves, MS ms apart
 *     cut=MS       its first half, then MS ms later the line hangs up (mid-frame)
 *
 * Each line is a pty pair; its path is what sensorProbe opens. Behind it a
 * bus hands each request to the slave it names (own pty, own libmodbus context)
 * and every reply back to the line. Prints "ready MOISTURE_PATH HYDROGEN_PATH" once serving, then one
 * line per request a slave took ("req LINE ADDRESS FUNCTION A B"), per
 * chunk the master sent ("bytes LINE N") and per reply put on the line
 * ("reply LINE ADDRESS N") and per line hung up ("hangup LINE"). Runs until killed.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { LINES = 2, MAX_SLAVES = 8 };
static const char kLineName[LINES] = {'m', 'h'};
static const int kBaud[LINES] = {9600, 19200};
static const char kParity[LINES] = {'E', 'N'};

struct slave {
  int line;
  int address;
  char fault[32];
  char argText[64];
  int arg;
  int busFd; /* our side of the slave's pty */
  char path[64];
  modbus_t *ctx;
  modbus_mapping_t *map;
};

static struct slave slaves[MAX_SLAVES];
static int nslaves;
static int lineFd[LINES];
static char linePath[LINES][64];
static pthread_mutex_t outLock = PTHREAD_MUTEX_INITIALIZER;

static void say(const char *fmt, ...) {
  va_list ap;
  pthread_mutex_lock(&outLock);
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  fflush(stdout);
  pthread_mutex_unlock(&outLock);
}

static void die(const char *what) {
  fprintf(stderr, "mbslave: %s: %s\n", what, strerror(errno));
  exit(3);
}

static int lineOf(char c) {
  for (int i = 0; i < LINES; ++i)
    if (kLineName[i] == c) return i;
  fprintf(stderr, "mbslave: unknown line %c\n", c);
  exit(3);
}

/* A pty pair: our master side, raw, and the path of its other end. */
static int newPty(char *path, size_t n) {
  int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) die("pty");
  struct termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  snprintf(path, n, "%s", ptsname(fd));
  /* Held open so the pair never reports a hang-up between the master's opens. */
  if (open(path, O_RDWR | O_NOCTTY) < 0) die("pty slave");
  return fd;
}

static void sendRaw(struct slave *s, const uint8_t *pdu, int len) {
  if (modbus_send_raw_request(s->ctx, pdu, len) < 0) die("send");
}

/* libmodbus serves addresses 1 to 247 only; a slave above them runs at
 * address - 100 behind the bus, which renames its requests, and answers with
 * frames of its own address that libmodbus completes with their CRC. */
static int mapped(const struct slave *s) { return s->address > 247; }

static void reply(struct slave *s, const uint8_t *req, int len) {
  const char *f = s->fault;
  uint8_t pdu[260];
  int n = 0;
  if (strcmp(f, "silent") == 0) return;
  if (strcmp(f, "late") == 0) usleep((useconds_t)s->arg * 1000);
  if (strcmp(f, "exception") == 0) {
    if (!mapped(s)) {
      modbus_reply_exception(s->ctx, req, (unsigned)s->arg);
      return;
    }
    pdu[n++] = (uint8_t)s->address;
    pdu[n++] = req[1] | 0x80;
    pdu[n++] = (uint8_t)s->arg;
    sendRaw(s, pdu, n);
    return;
  }
  if (!mapped(s)) {
    modbus_reply(s->ctx, req, len, s->map);
    return;
  }
  int a = req[2] << 8 | req[3], b = req[4] << 8 | req[5];
  pdu[n++] = (uint8_t)s->address;
  pdu[n++] = req[1];
  if (req[1] == 0x03 && b >= 1 && b <= 125) {
    int quantity = b;
    pdu[n++] = (uint8_t)(2 * quantity);
    for (int i = 0; i < quantity; ++i) {
      uint16_t v = s->map->tab_registers[(a + i) & 0xFFFF];
      pdu[n++] = (uint8_t)(v >> 8);
      pdu[n++] = (uint8_t)v;
    }
  } else if (req[1] == 0x06) {
    s->map->tab_registers[a] = (uint16_t)b;
    memcpy(pdu + n, req + 2, 4);
    n += 4;
  } else {
    pdu[1] |= 0x80;
    pdu[n++] = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
  }
  sendRaw(s, pdu, n);
}

/* CRC of a request the bus renames for a slave above 247. */
static uint16_t crc16(const uint8_t *p, size_t n) {
  uint16_t crc = 0xFFFF;
  while (n--) {
    crc ^= *p++;
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
  }
  return crc;
}

static void *serve(void *arg) {
  struct slave *s = arg;
  uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
  for (;;) {
    int len = modbus_receive(s->ctx, req);
    if (len <= 0) continue; /* another slave's request, or a broken frame */
    say("req %c %d %02d %d %d\n", kLineName[s->line], s->address, req[1], req[2] << 8 | req[3], req[4] << 8 | req[5]);
    reply(s, req, len);
  }
  return NULL;
}

static void writeAll(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

static void sleepMs(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

static void setCrc(uint8_t *f, size_t n) {
  uint16_t crc = crc16(f, n - 2);
  f[n - 2] = (uint8_t)crc;
  f[n - 1] = (uint8_t)(crc >> 8);
}

/* Spoils the frame f of n bytes (room for two more) as KIND says; its new
 * length, or -1 for a kind that is no spoil. */
static int spoil(const char *kind, uint8_t *f, int n) {
  if (n < 5) return n;
  if (strcmp(kind, "badcrc") == 0) {
    f[n - 1] ^= 0x5A;
  } else if (strcmp(kind, "truncated") == 0) {
    n -= 2;
  } else if (strcmp(kind, "wrongaddr") == 0) {
    f[0] = (uint8_t)(f[0] + 1);
    setCrc(f, (size_t)n);
  } else if (strcmp(kind, "wrongfunc") == 0) {
    f[1] = f[1] == 0x03 ? 0x04 : 0x03;
    setCrc(f, (size_t)n);
  } else if (strcmp(kind, "shortcount") == 0) {
    if (f[1] == 0x03 && f[2] >= 2) {
      f[2] = (uint8_t)(f[2] - 2);
      n -= 2;
      setCrc(f, (size_t)n);
    }
  } else if (strcmp(kind, "wrongcount") == 0) {
    if (f[1] == 0x03) {
      f[2] = (uint8_t)(f[2] + 2);
      f[n - 2] = f[n - 1] = 0; /* the register more */
      n += 2;
      setCrc(f, (size_t)n);
    }
  } else {
    return -1;
  }
  return n;
}

/* Bytes given as hex pairs ("00FF"); their count. */
static int unhex(const char *text, uint8_t *out, int room) {
  int n = 0;
  unsigned v;
  while (n < room && sscanf(text + 2 * n, "%2x", &v) == 1) out[n++] = (uint8_t)v;
  return n;
}

/* What the bus puts on the line for the reply frame f (n bytes) of s. */
static void deliver(struct slave *s, const uint8_t *f, int n) {
  int fd = lineFd[s->line];
  uint8_t out[1100]; /* before, a spoilt copy, the reply, after */
  int k = 0;
  const char *fault = s->fault;
  if (strcmp(fault, "before") == 0) k = unhex(s->argText, out, 256);
  if (strcmp(fault, "first") == 0 && n >= 5) {
    /* Other register values, so that taking this frame would show. */
    memcpy(out, f, (size_t)n);
    for (int i = f[1] == 0x03 ? 3 : 4; i < n - 2; ++i) out[i] ^= 0xFF;
    setCrc(out, (size_t)n);
    k = spoil(s->argText, out, n);
    if (k < 0) k = 0;
  }
  memcpy(out + k, f, (size_t)n);
  int spoilt = spoil(fault, out + k, n);
  k += spoilt < 0 ? n : spoilt;
  if (strcmp(fault, "after") == 0) k += unhex(s->argText, out + k, 256);
  if (strcmp(fault, "pieces") == 0) {
    /* A sender that pauses inside a frame. */
    int cut1 = k / 3, cut2 = 2 * k / 3;
    writeAll(fd, out, (size_t)cut1);
    sleepMs(s->arg);
    writeAll(fd, out + cut1, (size_t)(cut2 - cut1));
    sleepMs(s->arg);
    writeAll(fd, out + cut2, (size_t)(k - cut2));
  } else if (strcmp(fault, "gap") == 0) {
    writeAll(fd, out, (size_t)(k / 2));
    sleepMs(s->arg);
    writeAll(fd, out + k / 2, (size_t)(k - k / 2));
  } else if (strcmp(fault, "cut") == 0) {
    writeAll(fd, out, (size_t)(k / 2));
    sleepMs(s->arg);
    say("hangup %c\n", kLineName[s->line]);
    close(fd);
    lineFd[s->line] = -1;
    return;
  } else {
    writeAll(fd, out, (size_t)k);
  }
  say("reply %c %d %d\n", kLineName[s->line], s->address, k);
  if (strcmp(fault, "twice") == 0) {
    /* The bus waits here: one slave at a time answers like this. */
    sleepMs(s->arg);
    writeAll(fd, f, (size_t)n);
    say("reply %c %d %d\n", kLineName[s->line], s->address, n);
  }
}

/* The two buses: requests to every slave of the line, replies to the master. */
static void *bus(void *unused) {
  (void)unused;
  struct pollfd p[LINES + MAX_SLAVES];
  for (int i = 0; i < LINES; ++i) p[i] = (struct pollfd){lineFd[i], POLLIN, 0};
  for (int i = 0; i < nslaves; ++i) p[LINES + i] = (struct pollfd){slaves[i].busFd, POLLIN, 0};
  for (;;) {
    if (poll(p, (nfds_t)(LINES + nslaves), -1) < 0) continue;
    for (int i = 0; i < LINES + nslaves; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      uint8_t buf[512];
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n <= 0) continue;
      if (i < LINES) {
        say("bytes %c %zd\n", kLineName[i], n);
        /* Each request goes to the slave it names: libmodbus slaves do not
         * share a line well (after a frame for another address they lose the next). */
        uint8_t *req = buf;
        for (int k = 0; k < nslaves; ++k) {
          struct slave *s = &slaves[k];
          if (s->line != i || req[0] != s->address) continue;
          if (strcmp(s->fault, "hangup") == 0) {
            /* The master's end of the line closes: its other end hangs up.
             * Said first, so the log has it by the time the master sees it. */
            say("hangup %c\n", kLineName[i]);
            close(lineFd[i]);
            p[i].fd = -1;
            break;
          }
          if (mapped(s)) {
            if (n < 4 || crc16(req, (size_t)n) != 0) continue; /* a broken request reaches nobody */
            uint8_t renamed[512];
            memcpy(renamed, req, (size_t)n);
            renamed[0] = (uint8_t)(s->address - 100);
            setCrc(renamed, (size_t)n);
            writeAll(s->busFd, renamed, (size_t)n);
          } else {
            writeAll(s->busFd, req, (size_t)n);
          }
        }
        continue;
      }
      deliver(&slaves[i - LINES], buf, (int)n);
      /* A line the reply hung up is polled no more. */
      for (int l = 0; l < LINES; ++l)
        if (lineFd[l] < 0) p[l].fd = -1;
    }
  }
  return NULL;
}

int main(int argc, char **argv) {
  static uint16_t regs[LINES][65536];
  static uint8_t regSet[LINES][65536];
  int opt;
  while ((opt = getopt(argc, argv, "R:")) != -1) {
    char l;
    int reg, value;
    if (opt != 'R' || sscanf(optarg, "%c:%i=%i", &l, &reg, &value) != 3 || reg < 0 || reg > 65535 || value < 0 || value > 65535) {
      fprintf(stderr, "usage: mbslave [-R LINE:REG=VALUE]... LINE:ADDRESS[:FAULT]...\n");
      return 2;
    }
    regs[lineOf(l)][reg] = (uint16_t)value;
    regSet[lineOf(l)][reg] = 1;
  }
  for (int i = 0; i < LINES; ++i) lineFd[i] = newPty(linePath[i], sizeof linePath[i]);
  for (; optind < argc && nslaves < MAX_SLAVES; ++optind) {
    struct slave *s = &slaves[nslaves++];
    char l;
    char fault[32] = "";
    if (sscanf(argv[optind], "%c:%d:%31s", &l, &s->address, fault) < 2) {
      fprintf(stderr, "mbslave: bad slave %s\n", argv[optind]);
      return 2;
    }
    s->line = lineOf(l);
    char *eq = strchr(fault, '=');
    if (eq) {
      *eq = '\0';
      snprintf(s->argText, sizeof s->argText, "%s", eq + 1);
      s->arg = atoi(eq + 1);
    }
    snprintf(s->fault, sizeof s->fault, "%s", fault);
    s->busFd = newPty(s->path, sizeof s->path);
    s->ctx = modbus_new_rtu(s->path, kBaud[s->line], kParity[s->line], 8, 1);
    if (!s->ctx || modbus_set_slave(s->ctx, mapped(s) ? s->address - 100 : s->address) != 0 || modbus_connect(s->ctx) != 0) die("libmodbus");
    s->map = modbus_mapping_new(0, 0, 65536, 0);
    if (!s->map) die("mapping");
    for (int r = 0; r < 65536; ++r)
      if (regSet[s->line][r]) s->map->tab_registers[r] = regs[s->line][r];
  }
  pthread_t t;
  for (int i = 0; i < nslaves; ++i) pthread_create(&t, NULL, serve, &slaves[i]);
  pthread_create(&t, NULL, bus, NULL);
  say("ready %s %s\n", linePath[0], linePath[1]);
  pause();
  return 0;
}
