// -i: report of every readable board state; -m: statistics of the inputs.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "boardtest.h"
#include "outcome.h"
#include "texts.h"

namespace {

const char *const kOnOff[] = {"off", "on"};
const char *const kModeNames[] = {"Not set", "4-20ma", "0-20ma", "0-24ma"};
const char *const kStatusBits[] = {"(Over temperature) ", "(Slew rate active) ", "(Iout fault)"};

const char *onOff(bool on) { return kOnOff[on ? 1 : 0]; }

// Table entry for a code the library gave; out-of-table codes read as the last entry.
const char *ledName(clientLedState_t s) { return clientLedEnumStr[s <= LED_NOT_SUPPORTED ? s : LED_NOT_SUPPORTED]; }
const char *controlName(unsigned char e) { return kOnOff[e ? 1 : 0]; }
const char *modeName(unsigned char m) { return kModeNames[m <= 3 ? m : 0]; }

void printStatus(const char *head, unsigned char status) {
  fputs(head, stdout);
  for (int bit = 0; bit < 3; ++bit)
    if (status & (1u << bit)) fputs(kStatusBits[bit], stdout);
  putchar('\n');
}

void printOutputs() {
  float current1 = 0, current2 = 0;
  int r = output420_getAll(&current1, &current2);
  if (!report(MSG_REPORT_CURRENT_FAIL, r)) printf(MSG_REPORT_CURRENT, current1, current2);

  unsigned char a = 0, b = 0;
  if (!report(MSG_REPORT_CONTROL_FAIL, output420_getOuputEnable(&a, &b)))
    printf(MSG_REPORT_CONTROL, controlName(a), controlName(b));

  if (!report(MSG_REPORT_CONTROL_FAIL, output420_getMode(&a, &b))) printf(MSG_REPORT_MODE, modeName(a), modeName(b));

  if (!report(MSG_REPORT_STATUS_FAIL, output420_getStatus(&a, &b))) {
    printStatus(MSG_REPORT_STATUS1, a);
    printStatus(MSG_REPORT_STATUS2, b);
  }
}

}  // namespace

int readBoardTemperature(float *celsius) {
  int fd = open("/sys/class/thermal/thermal_zone0/temp", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Nine bytes at most; a tenth tells a longer file, which would be cut off.
  char text[11];
  errno = 0;
  ssize_t n = read(fd, text, 10);
  if (n > 9) {
    close(fd);
    return ENODATA;
  }
  if (n <= 0) {
    // An empty zone file sets no errno; it still is no reading.
    int err = n < 0 && errno != 0 ? errno : ENODATA;
    close(fd);
    return err;
  }
  text[n] = '\0';
  close(fd);
  // Decimal thousandths and at most a line end after them: a leading 0 is no
  // octal, and text that is no number is no reading.
  char *end = nullptr;
  errno = 0;
  long milli = strtol(text, &end, 10);
  if (end == text || errno == ERANGE) return ENODATA;
  while (*end == '\n' || *end == '\r' || *end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return ENODATA;
  *celsius = static_cast<float>(milli) / 1000.0f;
  return 0;
}

void printDeviceInfo() {
  fputs(MSG_REPORT_LED_HEAD, stdout);
  clientLedState_t system = LED_OFF, hydrogen = LED_OFF, moisture = LED_OFF;
  if (!report(MSG_REPORT_LED_FAIL, getLEDState(&system, &hydrogen, &moisture)))
    printf(MSG_REPORT_LEDS, ledName(system), ledName(hydrogen), ledName(moisture));

  fputs(MSG_REPORT_GENERAL_HEAD, stdout);
  for (int relay = 0; relay < 3; ++relay) {
    bool on = false;
    if (!report(MSG_REPORT_RELAY_FAIL, relay, getRelayState(relay, &on))) printf(MSG_REPORT_RELAY, relay, onOff(on));
  }
  bool on = false;
  if (!report(MSG_REPORT_HEATER_FAIL, getHeaterState(&on))) printf(MSG_REPORT_HEATER, onOff(on));
  if (!report(MSG_REPORT_FAN_FAIL, getFanState(&on))) printf(MSG_REPORT_FAN, onOff(on));

  float t = 0;
  if (!report(MSG_REPORT_OIL_FAIL, getOilTemperature(&t))) printf(MSG_REPORT_OIL, static_cast<double>(t));
  if (!report(MSG_REPORT_BOARD_FAIL, readBoardTemperature(&t))) printf(MSG_REPORT_BOARD, static_cast<double>(t));

  fputs(MSG_REPORT_OUT_HEAD, stdout);
  if (output420_open() != 0) {
    // The line stays as it is known; the failure is in the exit status.
    fputs(MSG_REPORT_OUT_OPEN_FAIL, stdout);
    noteFailure();
  } else {
    printOutputs();
    output420_close();
  }

  fputs(MSG_REPORT_IN_HEAD, stdout);
  float in[3] = {0, 0, 0};
  if (!report(MSG_REPORT_IN_FAIL, get420Input(&in[0], &in[1], &in[2])))
    for (int k = 0; k < 3; ++k) printf(MSG_REPORT_IN, k, static_cast<double>(in[k]));
}

void printInputStatistics() {
  const int kSamples = 1000;
  float sample[3] = {0, 0, 0};
  double sum[3] = {0, 0, 0}, sumSquares[3] = {0, 0, 0};
  int failed = 0, lastError = 0;
  for (int i = 0; i < kSamples; ++i) {
    // A failed read leaves whatever it left in the samples; they are used as they are.
    int r = get420Input(&sample[0], &sample[1], &sample[2]);
    if (r != 0) {
      ++failed;
      lastError = r;
    }
    usleep(1000);
    for (int k = 0; k < 3; ++k) {
      sum[k] += static_cast<double>(sample[k]);
      float square = sample[k] * sample[k];
      sumSquares[k] += static_cast<double>(square);
    }
  }
  for (int k = 0; k < 3; ++k) {
    double mean = sum[k] / 1000.0;
    double deviation = sqrt((sumSquares[k] - (mean * 1000.0) * mean) / 1000.0);
    printf(MSG_STAT_INPUT, k);
    printf(MSG_STAT_CUR, static_cast<double>(sample[k]));
    printf(MSG_STAT_MEAN, mean);
    printf(MSG_STAT_RMS, deviation);
    printf(MSG_STAT_RMS_PCT, deviation / mean * 100.0);
  }
  if (failed != 0) {
    printf(MSG_STAT_FAILED, failed, strerror(lastError), lastError);
    noteFailure();
  }
}
