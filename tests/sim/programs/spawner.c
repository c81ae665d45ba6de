/* Starts "cat FILE" through one exec form, with an environment emptied the
 * way that form allows: what a program's own children get. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Runs cat on a file by the form named in the first argument and hands on a status. The execle,
   execve, execvpe and fexecve forms replace this process, so cat's exit status becomes its own.
   The spawn, system and popen forms keep a parent that waits for the child. For the spawn forms
   waitFor reports a signal as 128 plus its number, so SIGKILL (9) gives 137. */
static int waitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fputs("usage: spawner FORM FILE\n", stderr);
    return 2;
  }
  const char *form = argv[1], *file = argv[2];
  char *args[] = {"cat", (char *)file, NULL};
  char *empty[] = {NULL};
  char command[4096];
  snprintf(command, sizeof command, "cat %s", file);
  if (strcmp(form, "execle") == 0) {
    execle("/bin/cat", "cat", file, (char *)NULL, empty);
  } else if (strcmp(form, "execve") == 0) {
    execve("/bin/cat", args, empty);
  } else if (strcmp(form, "execvpe") == 0) {
    execvpe("cat", args, empty);
  } else if (strcmp(form, "fexecve") == 0) {
    int fd = open("/bin/cat", O_RDONLY);
    fexecve(fd, args, empty);
  } else if (strcmp(form, "posix_spawn") == 0 || strcmp(form, "posix_spawnp") == 0) {
    pid_t pid;
    /* "posix_spawn" has 11 characters, so index 11 is its terminating NUL, or the "p" of
       posix_spawnp. */
    int rc = form[11] == 'p' ? posix_spawnp(&pid, "cat", NULL, NULL, args, empty)
                             : posix_spawn(&pid, "/bin/cat", NULL, NULL, args, empty);
    /* The spawn calls return the error number instead of setting errno, hence strerror(rc). */
    if (rc != 0) {
      fprintf(stderr, "spawner: %s: %s\n", form, strerror(rc));
      return 126;
    }
    return waitFor(pid);
  } else if (strcmp(form, "system") == 0) {
    /* system takes no environment argument, so this process empties its own; PATH goes back in for
       the shell to find cat. */
    clearenv();
    setenv("PATH", "/bin:/usr/bin", 1);
    int status = system(command);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  } else if (strcmp(form, "popen") == 0) {
    clearenv();
    setenv("PATH", "/bin:/usr/bin", 1);
    FILE *p = popen(command, "r");
    if (!p) return 1;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) fwrite(buf, 1, n, stdout);
    return pclose(p) == 0 ? 0 : 1;
  } else {
    fprintf(stderr, "spawner: unknown form %s\n", form);
    return 2;
  }
  /* Reached only when an exec form returned, which it does only on failure. */
  perror(form);
  return 126;
}
