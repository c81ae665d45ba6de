/* A program the simulator cannot enter (built static): if it ever runs, it
 * leaves the file named on its command line. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc > 1) close(open(argv[1], O_WRONLY | O_CREAT, 0644));
  return 0;
}
