/* A board program as a distribution builds it (-O2 -D_FORTIFY_SOURCE=2):
 * sizes and flags known only at run time make the compiler call the
 * checking forms (__open_2, __read_chk, __pread_chk, __readlink_chk, ...).
 *
 *   fortified export LINE   exports the line (open, write)
 *   fortified gpio LINE     reads the line's value with read, then pread
 *   fortified i2c ADDRESS   reads two bytes from the chip with read
 *   fortified link PATH     prints readlink and realpath of PATH
 *   fortified fprintf PATH TEXT   fopen "w", fprintf, fclose
 *   fortified fdopen PATH TEXT    open, fdopen "w", fwrite, fflush, fclose
 *   fortified fgets PATH          fopen "r", fgets, prints the line
 *   fortified fileno PATH         fopen "r+" of an I2C bus, I2C_SLAVE on its
 *                                 fileno, fread of two bytes from 0x40
 *   fortified exec PROGRAM ARGS   execv of the program, an empty environment
 *   fortified thread LINE         reads the line's value in a second thread
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <linux/i2c-dev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* Known to the program only when it runs. */
static volatile size_t sizeLimit = 63;
static volatile int openFlags = O_RDWR;
static size_t runtimeSize(size_t n) { return n < sizeLimit ? n : sizeLimit; }

static int fail(const char *what) {
  perror(what);
  return 1;
}

/* A thread's start: the loader and libc must be of one build. */
static void *readValue(void *path) {
  char value[8] = "";
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || read(fd, value, sizeof value - 1) < 0) return NULL;
  close(fd);
  return strdup(value);
}

int main(int argc, char **argv) {
  char buf[64];
  int flags = openFlags;
  if (argc == 4 && strcmp(argv[1], "fprintf") == 0) {
    FILE *f = fopen(argv[2], "w");
    if (!f) return fail("fopen");
    if (fprintf(f, "%s\n", argv[3]) < 0) return fail("fprintf");
    return fclose(f) ? fail("fclose") : 0;
  }
  if (argc == 4 && strcmp(argv[1], "fdopen") == 0) {
    int fd = open(argv[2], O_WRONLY);
    if (fd < 0) return fail("open");
    FILE *f = fdopen(fd, "w");
    if (!f) return fail("fdopen");
    snprintf(buf, sizeof buf, "%s\n", argv[3]);
    if (fwrite(buf, 1, strlen(buf), f) != strlen(buf)) return fail("fwrite");
    if (fflush(f)) return fail("fflush");
    return fclose(f) ? fail("fclose") : 0;
  }
  if (argc > 2 && strcmp(argv[1], "exec") == 0) {
    char *empty[] = {NULL};
    execve(argv[2], argv + 2, empty);
    return fail("execve");
  }
  if (argc != 3) return 2;
  if (strcmp(argv[1], "fgets") == 0) {
    FILE *f = fopen(argv[2], "r");
    if (!f) return fail("fopen");
    if (!fgets(buf, (int)runtimeSize(sizeof buf), f)) return fail("fgets");
    printf("%s", buf);
    return fclose(f) ? fail("fclose") : 0;
  }
  if (strcmp(argv[1], "fileno") == 0) {
    FILE *f = fopen(argv[2], "r+");
    if (!f) return fail("fopen");
    if (ioctl(fileno(f), I2C_SLAVE, 0x40) < 0) return fail("I2C_SLAVE");
    char two[2]; /* a stream buffer of one transfer */
    setvbuf(f, two, _IOFBF, sizeof two);
    if (fread(buf, 1, runtimeSize(2), f) != 2) return fail("fread");
    printf("%02x %02x\n", (unsigned char)buf[0], (unsigned char)buf[1]);
    return fclose(f) ? fail("fclose") : 0;
  }
  if (strcmp(argv[1], "export") == 0) {
    /* export is write-only, as sysfs has it. */
    int fd = open("/sys/class/gpio/export", (flags & ~O_ACCMODE) | O_WRONLY);
    if (fd < 0) return fail("open");
    if (write(fd, argv[2], strlen(argv[2])) < 0) return fail("write");
    return close(fd) ? fail("close") : 0;
  }
  if (strcmp(argv[1], "gpio") == 0) {
    char path[64];
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%s/value", argv[2]);
    int fd = open(path, flags);
    if (fd < 0) return fail("open");
    ssize_t n = read(fd, buf, runtimeSize(sizeof buf - 1));
    if (n < 0) return fail("read");
    buf[n] = '\0';
    printf("read %s", buf);
    n = pread(fd, buf, runtimeSize(sizeof buf - 1), 0);
    if (n < 0) return fail("pread");
    buf[n] = '\0';
    printf("pread %s", buf);
    return close(fd) ? fail("close") : 0;
  }
  if (strcmp(argv[1], "i2c") == 0) {
    int fd = openat(AT_FDCWD, "/dev/i2c-3", flags);
    if (fd < 0) return fail("openat");
    if (ioctl(fd, I2C_SLAVE, strtol(argv[2], NULL, 0)) < 0) return fail("I2C_SLAVE");
    ssize_t n = read(fd, buf, runtimeSize(2));
    if (n < 0) return fail("read");
    printf("%02x %02x\n", (unsigned char)buf[0], (unsigned char)buf[1]);
    return close(fd) ? fail("close") : 0;
  }
  if (strcmp(argv[1], "thread") == 0) {
    char path[64];
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%s/value", argv[2]);
    pthread_t t;
    void *value = NULL;
    if (pthread_create(&t, NULL, readValue, path) || pthread_join(t, &value) || !value) return fail("thread");
    printf("thread %s", (char *)value);
    free(value);
    return 0;
  }
  if (strcmp(argv[1], "link") == 0) {
    char resolved[PATH_MAX];
    ssize_t n = readlink(argv[2], buf, runtimeSize(sizeof buf - 1));
    if (n < 0) printf("readlink: %s\n", strerror(errno));
    else printf("readlink %.*s\n", (int)n, buf);
    if (!realpath(argv[2], resolved)) return fail("realpath");
    printf("realpath %s\n", resolved);
    return 0;
  }
  return 2;
}
