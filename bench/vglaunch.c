/* valgrind's launcher for programs on the simulated board: picks the tool
   as valgrind does and starts it by the system call itself, past the
   simulator's exec (which starts no statically linked program, as every
   valgrind tool is). */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
extern char **environ;
int main(int argc, char **argv) {
  const char *tool = "memcheck";
  for (int i = 1; i < argc && argv[i][0] == '-'; ++i)
    if (strncmp(argv[i], "--tool=", 7) == 0) tool = argv[i] + 7;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 127;
  self[n] = 0;
  setenv("VALGRIND_LAUNCHER", self, 1);
  setenv("VALGRIND_LIB", "/usr/libexec/valgrind", 0);
  char path[4096];
  snprintf(path, sizeof path, "/usr/libexec/valgrind/%s-amd64-linux", tool);
  syscall(SYS_execve, path, argv, environ);
  perror(path);
  return 127;
}
