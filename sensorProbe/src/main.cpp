// sensorProbe: reads the moisture and the hydrogen sensor over two RS-485
// lines as a Modbus RTU master; can search the moisture sensor's address and
// put the hydrogen sensor back into its command-line mode.
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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
const char kRevertNoReply[] =
    "hydrogen sensor: no reply to the switch to command line mode (it may have left Modbus mode before answering)\n";
// A port that cannot serve: sensor name, port, then why.
const char kCannotOpen[] = "%s sensor: cannot open %s: %s\n";
const char kNotTerminal[] = "%s sensor: %s is not a terminal\n";
const char kCannotSetUp[] = "%s sensor: cannot set up %s: %s\n";
const char kCannotRead[] = "%s sensor: cannot read %s: %s\n";
const char kCannotWrite[] = "%s sensor: cannot write %s: %s\n";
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

void usage() {
  fputs(kUsage, stdout);
  exit(1);
}

void *pokeSocket(void *) {
  for (;;) {
    tmwappl_checkForInput(pApplContext);
    tmwpltmr_checkTimer();
    usleep(50000);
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
      printf(kCannotOpen, name, port, strerror(err));
      break;
    case MBCHNL_PORT_SETUP:
      if (err == ENOTTY) printf(kNotTerminal, name, port);
      else printf(kCannotSetUp, name, port, strerror(err));
      break;
    case MBCHNL_PORT_READ:
      printf(kCannotRead, name, port, strerror(err));
      break;
    case MBCHNL_PORT_WRITE:
      printf(kCannotWrite, name, port, strerror(err));
      break;
  }
  return false;
}

// A canceled request: its line failed under it.
void canceled(int sensor) {
  if (portServes(sensor)) printf(kCanceled, kSensorName[sensor]);
}

// False (and a line saying why) when the read did not give its registers.
bool replyGood(int sensor, const MBChannelResponseStruct *r, size_t registers) {
  const char *name = kSensorName[sensor];
  const MBMessage *rx = r->pRxData;
  switch (r->status) {
    case MBCHNL_RESP_STATUS_SUCCESS:
      if (rx && rx->pMsgBuf && rx->msgLength >= 2 + 2 * registers) return true;
      printf(kBadReply, name);
      return false;
    case MBCHNL_RESP_STATUS_FAILURE:
      printf(kException, name, rx && rx->msgLength >= 2 ? rx->pMsgBuf[1] : -1);
      return false;
    case MBCHNL_RESP_STATUS_TIMEOUT:
      printf(kNoReply, name);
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
      fputs(kReverted, stdout);
      break;
    case MBCHNL_RESP_STATUS_FAILURE:
      printf(kException, kSensorName[1], rx && rx->msgLength >= 2 ? rx->pMsgBuf[1] : -1);
      sensorFailed[1] = true;
      break;
    case MBCHNL_RESP_STATUS_TIMEOUT:
      // Once in its command-line mode the sensor no longer answers Modbus.
      fputs(kRevertNoReply, stdout);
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
  if (sensor == 0) {
    if (replyGood(0, pResponse, 2)) {
      const uint8_t *b = pResponse->pRxData->pMsgBuf;
      // Low word first: register 53 the low half, 54 the high half.
      uint32_t value = static_cast<uint32_t>(b[3]) | static_cast<uint32_t>(b[2]) << 8 |
                       static_cast<uint32_t>(b[5]) << 16 | static_cast<uint32_t>(b[4]) << 24;
      float moisture;
      memcpy(&moisture, &value, sizeof moisture);
      printf(kMoisture, static_cast<double>(moisture));
    } else {
      sensorFailed[0] = true;
    }
    sem_post(&moistureMutex);
  } else {
    if (replyGood(1, pResponse, 1)) {
      const uint8_t *b = pResponse->pRxData->pMsgBuf;
      // One register is asked for: the value is that register alone.
      printf(kHydrogen, static_cast<int>(b[3] | b[2] << 8));
    } else {
      sensorFailed[1] = true;
    }
    sem_post(&hydrogenMutex);
  }
}

void discoveryCallbackFcn(void *, MBChannelResponseStruct *pResponse) {
  if (pResponse->status == MBCHNL_RESP_STATUS_SUCCESS) idfound = true;
  sem_post(&discMutex);
}

// Copies a port path into a record field; false when it does not fit.
bool setPort(char (&field)[LIN232_NAME_SIZE], const char *path, const char *sensor) {
  if (strlen(path) >= sizeof field) {
    printf(kPathTooLong, sensor, LIN232_NAME_SIZE - 1);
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

}  // namespace

int main(int argc, char **argv) {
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
    return 1;
  // Two channels on one device would fight over its settings and its bytes.
  if (moistureEnable && samePort(moisturePort, hydrogenPort)) {
    printf(kSamePort, hydrogenPort);
    return 1;
  }
  setUpLine(IOCnfg, "moisture", LIN232_BAUD_9600, LIN232_PARITY_EVEN);
  setUpLine(IOCnfg2, "hydrogen", LIN232_BAUD_19200, LIN232_PARITY_NONE);
  linkConfig.type = MBLINK_TYPE_RTU;
  linkConfig2.type = MBLINK_TYPE_RTU;
  targConfig.numCharTimesBetweenFrames = 5;
  targConfig2.numCharTimesBetweenFrames = 5;

  pSclChannel = mbchnl_openChannel(pApplContext, nullptr, nullptr, &linkConfig, &physConfig, &IOCnfg, &targConfig);
  pSclChannel2 =
      mbchnl_openChannel(pApplContext, nullptr, nullptr, &linkConfig2, &physConfig2, &IOCnfg2, &targConfig2);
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
    sem_init(&discMutex, 0, 0);
    for (int newId = 255; newId >= 0; --newId) {
      mmbSesnConfig.slaveAddress = static_cast<uint16_t>(newId);
      mmbSesnConfig.defaultResponseTimeout = 2000;
      openSession(0, pSclChannel, mmbSesnConfig, discoveryCallbackFcn, reinterpret_cast<void *>(intptr_t{newId}));
      // The first probe's session opened the port: no search on a port that cannot serve.
      if (newId == 255) moistureServes = portServes(0);
      if (!moistureServes) break;
      printf(kTestingId, newId);
      mmbbrm_readHoldingRegisters(&requests[0], 53, 2);
      sem_wait(&discMutex);
      if (idfound) {
        moistureId = newId;
        printf(kIdFound, moistureId);
        break;
      }
    }
    if (moistureServes && !idfound) {
      fputs(kNoId, stdout);
      exit(255);
    }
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
    exit(exitStatus());
  }

  if (moistureServes) mmbbrm_readHoldingRegisters(&requests[0], 53, 2);
  // Modulo 65536, negative numbers included.
  if (hydrogenServes)
    mmbbrm_readHoldingRegisters(&requests[1], static_cast<uint16_t>(static_cast<unsigned long long>(hydrogenMBPort)),
                                1);
  if (moistureServes) sem_wait(&moistureMutex);
  if (hydrogenServes) sem_wait(&hydrogenMutex);

  mmbsesn_closeSession(pSessions[0]);
  mmbsesn_closeSession(pSessions[1]);
  if (moistureEnable) mbchnl_closeChannel(pSclChannel);
  mbchnl_closeChannel(pSclChannel2);
  return exitStatus();
}
