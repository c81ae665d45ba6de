// -i: report of every readable board state; -m: statistics of the inputs.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "boardtest.h"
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
  if (r == 0) printf(MSG_REPORT_CURRENT, current1, current2);
  else printf(MSG_REPORT_CURRENT_FAIL, strerror(r), r);

  unsigned char a = 0, b = 0;
  if ((r = output420_getOuputEnable(&a, &b)) == 0) printf(MSG_REPORT_CONTROL, controlName(a), controlName(b));
  else printf(MSG_REPORT_CONTROL_FAIL, strerror(r), r);

  if ((r = output420_getMode(&a, &b)) == 0) printf(MSG_REPORT_MODE, modeName(a), modeName(b));
  else printf(MSG_REPORT_CONTROL_FAIL, strerror(r), r);

  if ((r = output420_getStatus(&a, &b)) == 0) {
    printStatus(MSG_REPORT_STATUS1, a);
    printStatus(MSG_REPORT_STATUS2, b);
  } else {
    printf(MSG_REPORT_STATUS_FAIL, strerror(r), r);
  }
}

}  // namespace

int readBoardTemperature(float *celsius) {
  int fd = open("/sys/class/thermal/thermal_zone0/temp", O_RDONLY);
  if (fd < 0) return errno;
  char text[10];
  errno = 0;
  ssize_t n = read(fd, text, 9);
  if (n <= 0) {
    // An empty zone file sets no errno; it still is no reading.
    int err = n < 0 && errno != 0 ? errno : ENODATA;
    close(fd);
    return err;
  }
  text[n] = '\0';
  *celsius = static_cast<float>(strtol(text, nullptr, 0)) / 1000.0f;
  close(fd);
  return 0;
}

void printDeviceInfo() {
  fputs(MSG_REPORT_LED_HEAD, stdout);
  clientLedState_t system = LED_OFF, hydrogen = LED_OFF, moisture = LED_OFF;
  int r = getLEDState(&system, &hydrogen, &moisture);
  if (r == 0) printf(MSG_REPORT_LEDS, ledName(system), ledName(hydrogen), ledName(moisture));
  else printf(MSG_REPORT_LED_FAIL, strerror(r), r);

  fputs(MSG_REPORT_GENERAL_HEAD, stdout);
  for (int relay = 0; relay < 3; ++relay) {
    bool on = false;
    if ((r = getRelayState(relay, &on)) == 0) printf(MSG_REPORT_RELAY, relay, onOff(on));
    else printf(MSG_REPORT_RELAY_FAIL, relay, strerror(r), r);
  }
  bool on = false;
  if ((r = getHeaterState(&on)) == 0) printf(MSG_REPORT_HEATER, onOff(on));
  else printf(MSG_REPORT_HEATER_FAIL, strerror(r), r);
  if ((r = getFanState(&on)) == 0) printf(MSG_REPORT_FAN, onOff(on));
  else printf(MSG_REPORT_FAN_FAIL, strerror(r), r);

  float t = 0;
  if ((r = getOilTemperature(&t)) == 0) printf(MSG_REPORT_OIL, static_cast<double>(t));
  else printf(MSG_REPORT_OIL_FAIL, strerror(r), r);
  if ((r = readBoardTemperature(&t)) == 0) printf(MSG_REPORT_BOARD, static_cast<double>(t));
  else printf(MSG_REPORT_BOARD_FAIL, strerror(r), r);

  fputs(MSG_REPORT_OUT_HEAD, stdout);
  if (output420_open() != 0) {
    fputs(MSG_REPORT_OUT_OPEN_FAIL, stdout);
  } else {
    printOutputs();
    output420_close();
  }

  fputs(MSG_REPORT_IN_HEAD, stdout);
  float in[3] = {0, 0, 0};
  if ((r = get420Input(&in[0], &in[1], &in[2])) == 0) {
    for (int k = 0; k < 3; ++k) printf(MSG_REPORT_IN, k, static_cast<double>(in[k]));
  } else {
    printf(MSG_REPORT_IN_FAIL, strerror(r), r);
  }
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
  if (failed != 0) printf(MSG_STAT_FAILED, failed, strerror(lastError), lastError);
}
