// sensorProbe: reads the moisture and the hydrogen sensor over two RS-485
// lines as a Modbus RTU master; can search the moisture sensor's address and
// put the hydrogen sensor back into its command-line mode.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "decode.h"
#include "mbmaster.h"

namespace {

// --- texts ---------------------------------------------------------------------
const char kUsage[] =
    "Usage : \n"
    "\t -m moisture_device_port | default is /dev/ttymxc0\n"
    "\t -h hydrogen_device_port | default is /dev/ttymxc4\n"
    "\t -r hydrogen sensor modbus port | default is 111\n"
    "\t -k | revert hydrogen sensor to CLI mode \n"
    "\t -d | try to find moisture sensor device id (from 255 to 0)\n";
const char kTestingId[] = "testing id %d \n";
const char kIdFound[] = "id found %d\n";
const char kNoId[] = "unable to find id for moisture. aborting";
const char kReverted[] = "H2Scan back in command line mode\n";
const char kMoisture[] = "Moisture : %f\n";
const char kHydrogen[] = "H2 value : %d\n";
const char kPathTooLong[] = "%s port path is longer than %d characters\n";
const char kSamePort[] = "moisture and hydrogen sensor cannot share the port %s\n";
// A request that did not succeed: sensor name, then what happened.
const char kException[] = "%s sensor: exception reply, code %d\n";
const char kNoReply[] = "%s sensor: no reply\n";
const char kCanceled[] = "%s sensor: request canceled\n";
const char kBadReply[] = "%s sensor: reply too short\n";
// A reply that came but was no answer, printed when the request ends unanswered.
const char kDiscardedUnit[] = "%s sensor: reply discarded: unit %u (expected %u)\n";
const char kDiscardedFunction[] = "%s sensor: reply discarded: function %02X (expected %02X)\n";
const char kDiscardedByteCount[] = "%s sensor: reply discarded: byte count %u (expected %u)\n";
const char kRevertNoReply[] =
    "hydrogen sensor: no reply to the switch to command line mode (it may have left Modbus mode before answering)\n";
// A port that cannot serve: sensor name, port, then why.
const char kCannotOpen[] = "%s sensor: cannot open %s: %s\n";
const char kNotTerminal[] = "%s sensor: %s is not a terminal\n";
const char kCannotSetUp[] = "%s sensor: cannot set up %s: %s\n";
const char kCannotRead[] = "%s sensor: cannot read %s: %s\n";
const char kCannotWrite[] = "%s sensor: cannot write %s: %s\n";
const char kHungUp[] = "%s sensor: %s hung up\n";
// On standard error: the values did not reach standard output.
const char kOutputFailed[] = "cannot write standard output: %s\n";
const char *const kSensorName[] = {"moisture", "hydrogen"};

// Exit status of a run in which a sensor failed.
constexpr int kSensorFailedStatus = 2;

// --- program-wide objects ----------------------------------------------------------
LinIOConfig IOCnfg, IOCnfg2;
TMWTargConfigStruct targConfig, targConfig2;
tmwphysConfig physConfig, physConfig2;
mblinkConfig linkConfig, linkConfig2;
MMBSessionConfigStruct mmbSesnConfig, mmbSesnConfig2;
MBApplContext *pApplContext;
MBChannel *pSclChannel, *pSclChannel2;
MBSession *pSessions[2];
MMBBRMReqDescStruct requests[2];
sem_t discMutex, moistureMutex, hydrogenMutex;
pthread_t pokeThread;
bool idfound = false;
// Per sensor: written by main before any request on its line, or on the
// poll thread before the semaphore post that main waits on.
bool sensorFailed[2];

// --- standard output -------------------------------------------------------------
// Both threads print; the first failed write is kept for the exit status.
std::atomic<int> outputErrno{0};

void noteOutput(int written) {
  int none = 0;
  if (written < 0) outputErrno.compare_exchange_strong(none, errno != 0 ? errno : EIO);
}

__attribute__((format(printf, 1, 2))) void say(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  noteOutput(vprintf(format, ap));
  va_end(ap);
}

void sayText(const char *text) { noteOutput(fputs(text, stdout)); }

// Descriptors 0-2 that are closed get /dev/null before anything is opened:
// else the first port opened becomes standard output, and the messages go
// out on a sensor's bus. Standard output closed means the values are lost.
void openStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
    if (fd == STDOUT_FILENO) outputErrno = EBADF;
  }
  // A run killed by a time limit keeps what it printed, line by line.
  setvbuf(stdout, nullptr, _IOLBF, 0);
}

// The exit status: a run whose output did not reach standard output did not
// do what it was asked (0 becomes 2), said on standard error.
int finish(int status) {
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout)) noteOutput(-1);
  int err = outputErrno.load();
  if (err == 0) return status;
  fprintf(stderr, kOutputFailed, strerror(err));
  return status == 0 ? kSensorFailedStatus : status;
}

void usage() {
  sayText(kUsage);
  exit(finish(1));
}

// The poll thread: a pass over the lines and timers whenever one of them
// has something to do, and no waking up in between.
void *pokeSocket(void *) {
  for (;;) {
    tmwappl_checkForInput(pApplContext);
    tmwpltmr_checkTimer();
    tmwappl_waitForInput(pApplContext);
  }
  return nullptr;
}

MBChannel *channelOf(int sensor) { return sensor == 0 ? pSclChannel : pSclChannel2; }
const char *portOf(int sensor) { return sensor == 0 ? IOCnfg.lin232.portName : IOCnfg2.lin232.portName; }

// False, and one line naming the sensor, its port and the reason, when the
// sensor's port failed.
bool portServes(int sensor) {
  int err = 0;
  MBChnlPortStep step = mbchnl_portError(channelOf(sensor), &err);
  const char *name = kSensorName[sensor], *port = portOf(sensor);
  switch (step) {
    case MBCHNL_PORT_OK:
      return true;
    case MBCHNL_PORT_OPEN:
      say(kCannotOpen, name, port, strerror(err));
      break;
    case MBCHNL_PORT_SETUP:
      if (err == ENOTTY) say(kNotTerminal, name, port);
      else say(kCannotSetUp, name, port, strerror(err));
      break;
    case MBCHNL_PORT_READ:
      say(kCannotRead, name, port, strerror(err));
      break;
    case MBCHNL_PORT_WRITE:
      say(kCannotWrite, name, port, strerror(err));
      break;
    case MBCHNL_PORT_HANGUP:
      say(kHungUp, name, port);
      break;
  }
  return false;
}

// A canceled request: its line failed under it.
void canceled(int sensor) {
  if (portServes(sensor)) say(kCanceled, kSensorName[sensor]);
}

// A request that ended without an answer: its line failed (said so), or
// a reply came that was wrong (said so), or nothing came.
void unanswered(int sensor, const MBChannelResponseStruct *r, const char *noReply) {
  if (!portServes(sensor)) return;
  const char *name = kSensorName[sensor];
  if (const MBDiscardedReply *d = r->pDiscarded) {
    switch (d->what) {
      case MBDISCARD_UNIT: say(kDiscardedUnit, name, d->got, d->expected); return;
      case MBDISCARD_FUNCTION: say(kDiscardedFunction, name, d->got, d->expected); return;
      case MBDISCARD_BYTE_COUNT: say(kDiscardedByteCount, name, d->got, d->expected); return;
    }
  }
  say(noReply, name);
}

// False (and a line saying why) when the read did not give its registers.
bool replyGood(int sensor, const MBChannelResponseStruct *r, size_t registers) {
  const char *name = kSensorName[sensor];
  const MBMessage *rx = r->pRxData;
  switch (r->status) {
    case MBCHNL_RESP_STATUS_SUCCESS:
      if (rx && rx->pMsgBuf && rx->msgLength >= 2 + 2 * registers) return true;
      say(kBadReply, name);
      return false;
    case MBCHNL_RESP_STATUS_FAILURE:
      say(kException, name, rx && rx->msgLength >= 2 ? rx->pMsgBuf[1] : -1);
      return false;
    case MBCHNL_RESP_STATUS_TIMEOUT:
      unanswered(sensor, r, kNoReply);
      return false;
    default:
      canceled(sensor);
      return false;
  }
}

// The write of -k: its echo says the sensor took it.
void revertDone(const MBChannelResponseStruct *r) {
  const MBMessage *rx = r->pRxData;
  switch (r->status) {
    case MBCHNL_RESP_STATUS_SUCCESS:
      sayText(kReverted);
      break;
    case MBCHNL_RESP_STATUS_FAILURE:
      say(kException, kSensorName[1], rx && rx->msgLength >= 2 ? rx->pMsgBuf[1] : -1);
      sensorFailed[1] = true;
      break;
    case MBCHNL_RESP_STATUS_TIMEOUT:
      // Once in its command-line mode the sensor no longer answers Modbus;
      // a wrong reply says it still does, so the switch is not known to be done.
      if (!portServes(1)) {
        sensorFailed[1] = true;
      } else if (r->pDiscarded) {
        unanswered(1, r, kNoReply);
        sensorFailed[1] = true;
      } else {
        sayText(kRevertNoReply);
      }
      break;
    default:
      canceled(1);
      sensorFailed[1] = true;
      break;
  }
}

void myBrmCallbackFcn(void *pUserCallbackParam, MBChannelResponseStruct *pResponse) {
  int sensor = pUserCallbackParam == nullptr ? 0 : 1;
  // The revert write shares the hydrogen descriptor; its echo is no value.
  const MBMessage *tx = pResponse->pTxData;
  if (tx && tx->msgLength >= 1 && tx->pMsgBuf[0] == 0x06) {
    revertDone(pResponse);
    sem_post(&hydrogenMutex);
    return;
  }
  // The register bytes follow the function code and the byte count.
  if (sensor == 0) {
    if (replyGood(0, pResponse, 2))
      say(kMoisture, static_cast<double>(sensorprobe::moistureValue(pResponse->pRxData->pMsgBuf + 2)));
    else
      sensorFailed[0] = true;
    sem_post(&moistureMutex);
  } else {
    if (replyGood(1, pResponse, 1))
      say(kHydrogen, static_cast<int>(sensorprobe::hydrogenValue(pResponse->pRxData->pMsgBuf + 2)));
    else
      sensorFailed[1] = true;
    sem_post(&hydrogenMutex);
  }
}

void discoveryCallbackFcn(void *, MBChannelResponseStruct *pResponse) {
  if (pResponse->status == MBCHNL_RESP_STATUS_SUCCESS) idfound = true;
  // A probe answered wrongly is said; one whose line failed is said by the search.
  else if (pResponse->status == MBCHNL_RESP_STATUS_TIMEOUT && pResponse->pDiscarded) unanswered(0, pResponse, kNoReply);
  sem_post(&discMutex);
}

// Copies a port path into a record field; false when it does not fit.
bool setPort(char (&field)[LIN232_NAME_SIZE], const char *path, const char *sensor) {
  if (strlen(path) >= sizeof field) {
    say(kPathTooLong, sensor, LIN232_NAME_SIZE - 1);
    return false;
  }
  strcpy(field, path);
  return true;
}

void setUpLine(LinIOConfig &io, const char *name, Lin232BaudRate baud, Lin232ParityEnum parity) {
  io.type = LINIO_TYPE_232;
  strcpy(io.lin232.chnlName, name);
  io.lin232.baudRate = baud;
  io.lin232.numDataBits = LIN232_DATA_BITS_8;
  io.lin232.numStopBits = LIN232_STOP_BITS_1;
  io.lin232.parity = parity;
  io.lin232.portMode = LIN232_MODE_NONE;
  io.lin232.bModbusRTU = true;
}

// The first session of a channel opens its port.
void openSession(int index, MBChannel *channel, const MMBSessionConfigStruct &cfg, MBCHNL_CALLBACK_FUNC fn,
                 void *param) {
  pSessions[index] = mmbsesn_openSession(channel, &cfg, nullptr);
  mmbbrm_initReqDesc(&requests[index], pSessions[index]);
  requests[index].pUserCallback = fn;
  requests[index].pUserCallbackParam = param;
}

// Whether both names lead to one device (the same text, or links to it).
bool samePort(const char *a, const char *b) {
  if (strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int exitStatus() { return sensorFailed[0] || sensorFailed[1] ? kSensorFailedStatus : 0; }

// Both channels, from the records of the two lines (their ports are set).
void openChannels() {
  setUpLine(IOCnfg, "moisture", LIN232_BAUD_9600, LIN232_PARITY_EVEN);
  setUpLine(IOCnfg2, "hydrogen", LIN232_BAUD_19200, LIN232_PARITY_NONE);
  linkConfig.type = MBLINK_TYPE_RTU;
  linkConfig2.type = MBLINK_TYPE_RTU;
  targConfig.numCharTimesBetweenFrames = 5;
  targConfig2.numCharTimesBetweenFrames = 5;
  pSclChannel = mbchnl_openChannel(pApplContext, nullptr, nullptr, &linkConfig, &physConfig, &IOCnfg, &targConfig);
  pSclChannel2 =
      mbchnl_openChannel(pApplContext, nullptr, nullptr, &linkConfig2, &physConfig2, &IOCnfg2, &targConfig2);
}

// Both reads in flight at once, each on its own line; their values are
// printed as their replies complete.
void readSensors(bool moisture, bool hydrogen, uint16_t hydrogenRegister) {
  if (moisture) mmbbrm_readHoldingRegisters(&requests[0], 53, 2);
  if (hydrogen) mmbbrm_readHoldingRegisters(&requests[1], hydrogenRegister, 1);
  if (moisture) sem_wait(&moistureMutex);
  if (hydrogen) sem_wait(&hydrogenMutex);
}

// The moisture sensor's address, searched from 255 down to 0 on its line;
// false when its line failed (said so) before an address answered. Ends the
// program when no address answered.
bool searchMoistureId(int *moistureId) {
  sem_init(&discMutex, 0, 0);
  for (int newId = 255; newId >= 0; --newId) {
    mmbSesnConfig.slaveAddress = static_cast<uint16_t>(newId);
    mmbSesnConfig.defaultResponseTimeout = 2000;
    openSession(0, pSclChannel, mmbSesnConfig, discoveryCallbackFcn, reinterpret_cast<void *>(intptr_t{newId}));
    // The first probe's session opened the port; a line that hangs up under
    // a probe ends the search at once.
    if (!portServes(0)) return false;
    say(kTestingId, newId);
    mmbbrm_readHoldingRegisters(&requests[0], 53, 2);
    sem_wait(&discMutex);
    if (idfound) {
      *moistureId = newId;
      say(kIdFound, newId);
      return true;
    }
  }
  if (!portServes(0)) return false;
  sayText(kNoId);
  exit(finish(255));
}

}  // namespace

int main(int argc, char **argv) {
  openStandardDescriptors();
  tmwtimer_initialize();
  tmwdb_init(10000);
  pApplContext = tmwappl_initApplication();
  tmwtarg_initConfig(&targConfig);
  tmwtarg_initConfig(&targConfig2);
  mbchnl_initConfig(&linkConfig, &physConfig);
  mbchnl_initConfig(&linkConfig2, &physConfig2);

  const char *moisturePort = "/dev/ttymxc0";
  const char *hydrogenPort = "/dev/ttymxc4";
  long long hydrogenMBPort = 111;
  bool moistureEnable = true;
  bool moistureIdDiscovery = false;
  bool revertHydrogenToCLI = false;
  int moistureId = 243;
  const int hydrogenId = 1;

  int opt;
  while ((opt = getopt(argc, argv, "m:h:r:dk")) != -1) {
    switch (opt) {
      case 'm':
        moisturePort = optarg;
        moistureEnable = strcmp(optarg, "/dev/null") != 0;
        break;
      case 'h':
        hydrogenPort = optarg;
        break;
      case 'r':
        // Base 10 like atoi, but out-of-range text saturates instead of overflowing.
        hydrogenMBPort = strtoll(optarg, nullptr, 10);
        break;
      case 'd':
        moistureIdDiscovery = true;
        break;
      case 'k':
        revertHydrogenToCLI = true;
        break;
      default:
        usage();
    }
  }

  liniotarg_initConfig(&IOCnfg);
  liniotarg_initConfig(&IOCnfg2);
  // A longer path would be cut into the name of another device.
  if (!setPort(IOCnfg.lin232.portName, moisturePort, kSensorName[0]) ||
      !setPort(IOCnfg2.lin232.portName, hydrogenPort, kSensorName[1]))
    return finish(1);
  // Two channels on one device would fight over its settings and its bytes.
  if (moistureEnable && samePort(moisturePort, hydrogenPort)) {
    say(kSamePort, hydrogenPort);
    return finish(1);
  }
  openChannels();
  mmbsesn_initConfig(&mmbSesnConfig);
  mmbsesn_initConfig(&mmbSesnConfig2);
  pthread_create(&pokeThread, nullptr, pokeSocket, nullptr);
  sem_init(&moistureMutex, 0, 0);
  sem_init(&hydrogenMutex, 0, 0);

  // A sensor whose port cannot serve is named at once and not waited for.
  bool moistureServes = moistureEnable, hydrogenServes = true;
  bool search = moistureIdDiscovery && moistureEnable;
  mmbSesnConfig2.slaveAddress = hydrogenId;
  if (search) {
    // Before a search of minutes, the hydrogen line is opened and checked too.
    openSession(1, pSclChannel2, mmbSesnConfig2, myBrmCallbackFcn, reinterpret_cast<void *>(intptr_t{1}));
    hydrogenServes = portServes(1);
    moistureServes = searchMoistureId(&moistureId);
  }

  mmbSesnConfig.slaveAddress = static_cast<uint16_t>(moistureId);
  openSession(0, pSclChannel, mmbSesnConfig, myBrmCallbackFcn, reinterpret_cast<void *>(intptr_t{0}));
  // Only the lines that are used are checked: -k reads no moisture value.
  if (moistureServes && !search && !revertHydrogenToCLI) moistureServes = portServes(0);
  if (!search) {
    openSession(1, pSclChannel2, mmbSesnConfig2, myBrmCallbackFcn, reinterpret_cast<void *>(intptr_t{1}));
    hydrogenServes = portServes(1);
  }
  sensorFailed[0] = moistureEnable && !moistureServes;
  sensorFailed[1] = !hydrogenServes;

  if (revertHydrogenToCLI) {
    // Awaited with the timeouts of a read; the completion says what came back.
    if (hydrogenServes && mmbbrm_writeSingleRegister(&requests[1], 149, 0)) sem_wait(&hydrogenMutex);
    exit(finish(exitStatus()));
  }

  // Modulo 65536, negative numbers included.
  readSensors(moistureServes, hydrogenServes, static_cast<uint16_t>(static_cast<unsigned long long>(hydrogenMBPort)));
  mmbsesn_closeSession(pSessions[0]);
  mmbsesn_closeSession(pSessions[1]);
  if (moistureEnable) mbchnl_closeChannel(pSclChannel);
  mbchnl_closeChannel(pSclChannel2);
  return finish(exitStatus());
}
