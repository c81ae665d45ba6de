// How long getOilTemperature blocks its caller: runs it N times (default
// 20) on the board it finds and prints min, mean and max in milliseconds.
//
//   boardsim init ROOT --set ad7788.busy_reads=2
//   boardsim run ROOT build/host/bench/oiltemp_bench 20
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "norvane.h"

static double nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 20;
  if (runs <= 0) runs = 20;
  int r = thermocoupleADC.open("/dev/spidev0.2");
  if (r) {
    printf("cannot open the thermocouple ADC: %d\n", r);
    return 1;
  }
  double min = 1e30, max = 0, sum = 0;
  for (int i = 0; i < runs; ++i) {
    float t = 0;
    double start = nowMs();
    r = getOilTemperature(&t);
    double ms = nowMs() - start;
    if (r) {
      printf("getOilTemperature failed: %d\n", r);
      return 1;
    }
    if (ms < min) min = ms;
    if (ms > max) max = ms;
    sum += ms;
  }
  printf("getOilTemperature: %d runs, min %.2f ms, mean %.2f ms, max %.2f ms\n", runs, min, sum / runs, max);
  return 0;
}
