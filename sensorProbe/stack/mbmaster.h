// Our Modbus RTU master layer: configuration records, channels on serial
// lines, master sessions and the basic requests of sensorProbe.
//
// Every operation may be called from any thread; one lock guards the whole
// layer. Replies are taken only inside tmwappl_checkForInput and timeouts
// fire only inside tmwpltmr_checkTimer; completions run there, with the
// layer's lock held (a completion may submit or close, never wait). The
// thread that calls them waits between its passes in tmwappl_waitForInput,
// which returns as soon as there is something for a pass to do.
//
// A reply is taken as soon as the bytes received form a whole reply to the
// request in flight, wherever it starts among them; bytes that form none
// are dropped after the frame gap without a byte, counted from the read
// that got the last of them. After a reply, a line sends its next request
// once it has been quiet for the silence between frames
// (numCharTimesBetweenFrames characters), so that a frame right behind the
// reply answers nothing.
//
// A line that hangs up or fails under a request (its read or write fails)
// is closed for good: its pending and later requests complete at once with
// status timeout, and mbchnl_portError says why.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// --- serial line (target layer) ----------------------------------------------
typedef enum { LINIO_TYPE_232 = 1, LINIO_TYPE_TCP = 2, LINIO_TYPE_NONE = 3 } LinIOTypeEnum;
typedef enum { LIN232_MODE_NONE = 0, LIN232_MODE_HARDWARE = 1 } Lin232PortMode;
// The Linux termios speed codes.
typedef enum {
  LIN232_BAUD_110 = 3,
  LIN232_BAUD_300 = 7,
  LIN232_BAUD_600 = 8,
  LIN232_BAUD_1200 = 9,
  LIN232_BAUD_2400 = 11,
  LIN232_BAUD_4800 = 12,
  LIN232_BAUD_9600 = 13,
  LIN232_BAUD_19200 = 14,
  LIN232_BAUD_38400 = 15,
  LIN232_BAUD_57600 = 4097,
  LIN232_BAUD_115200 = 4098,
  LIN232_BAUD_230400 = 4099,
  LIN232_BAUD_576000 = 4102,
  LIN232_BAUD_921600 = 4103,
  LIN232_BAUD_1152000 = 4105
} Lin232BaudRate;
typedef enum { LIN232_PARITY_NONE = 0, LIN232_PARITY_EVEN = 1, LIN232_PARITY_ODD = 2 } Lin232ParityEnum;
typedef enum { LIN232_DATA_BITS_7 = 0, LIN232_DATA_BITS_8 = 1 } Lin232DataBitsEnum;
typedef enum { LIN232_STOP_BITS_1 = 0, LIN232_STOP_BITS_2 = 1 } Lin232StopBitsEnum;

#define LIN232_NAME_SIZE 256

typedef struct {
  char chnlName[LIN232_NAME_SIZE];
  char portName[LIN232_NAME_SIZE];
  Lin232PortMode portMode;
  Lin232BaudRate baudRate;
  Lin232ParityEnum parity;
  Lin232DataBitsEnum numDataBits;
  Lin232StopBitsEnum numStopBits;
  bool bModbusRTU;
} Lin232ConfigStruct;

// TCP lines are not served by this layer; the record keeps its place.
typedef struct {
  char ipAddress[64];
  uint16_t ipPort;
} LinTCPConfigStruct;

typedef struct {
  LinIOTypeEnum type;
  Lin232ConfigStruct lin232;
  LinTCPConfigStruct linTCP;
} LinIOConfig;

typedef struct {
  uint16_t numCharTimesBetweenFrames;
  uint16_t interCharTimeout;
  void *pChannelCallback;
  void *pChannelCallbackParam;
  void *pChannel;
} TMWTargConfigStruct;

// --- link and physical layer -------------------------------------------------
typedef enum { MBLINK_TYPE_TCP = 0, MBLINK_TYPE_ASCII = 1, MBLINK_TYPE_RTU = 2, MBLINK_TYPE_PLUS = 3 } MBLINK_TYPE_ENUM;

typedef struct {
  MBLINK_TYPE_ENUM type;
  uint16_t maxQueueSize;  // 0: no limit
  uint32_t rxFrameTimeout;
  uint32_t channelResponseTimeout;
  struct {
    uint16_t maxFrameSize;
  } tcp, ascii, rtu, plus;  // of no effect on an RTU line
} mblinkConfig;

typedef struct {
  uint16_t firstCharWait;
  uint16_t rxBufferSize;
  bool active;
  bool monitorMode;
  bool rcvModemData;
} tmwphysConfig;

// --- sessions, requests and completions ----------------------------------------
typedef struct MBApplContext MBApplContext;
typedef struct MBChannel MBChannel;
typedef struct MBSession MBSession;

typedef void (*MBChnlStatCallback)(void *pParam, int event, void *pEventData);
typedef void (*MMBSesnStatCallback)(void *pParam, int event);

typedef struct {
  uint16_t slaveAddress;
  uint32_t defaultResponseTimeout;
  bool active;
  MMBSesnStatCallback pStatCallback;
  void *pStatCallbackParam;
} MMBSessionConfigStruct;

// SUCCESS: a valid reply; FAILURE: an exception reply; TIMEOUT: no valid
// reply in time, or the line failed (mbchnl_portError says why); CANCELED
// is not given by this layer.
typedef enum {
  MBCHNL_RESP_STATUS_SUCCESS = 0,
  MBCHNL_RESP_STATUS_FAILURE = 1,
  MBCHNL_RESP_STATUS_TIMEOUT = 2,
  MBCHNL_RESP_STATUS_CANCELED = 3
} MBChannelRespStatus;

// The step at which a channel's port last failed.
typedef enum {
  MBCHNL_PORT_OK = 0,     // open and set up, or not tried yet
  MBCHNL_PORT_OPEN = 1,   // the device could not be opened
  MBCHNL_PORT_SETUP = 2,  // it refused the line settings (ENOTTY: not a terminal)
  MBCHNL_PORT_READ = 3,
  MBCHNL_PORT_WRITE = 4,
  MBCHNL_PORT_HANGUP = 5  // the line hung up (end of file, POLLHUP or POLLERR)
} MBChnlPortStep;

// A whole frame with a right CRC that came for a request but does not answer
// it: what was wrong, what it had and what the request asked for.
typedef enum {
  MBDISCARD_UNIT = 1,       // slave address
  MBDISCARD_FUNCTION = 2,   // function code
  MBDISCARD_BYTE_COUNT = 3  // byte count of a read
} MBDiscardWhat;

typedef struct {
  MBDiscardWhat what;
  uint16_t got;
  uint16_t expected;
} MBDiscardedReply;

// A frame's PDU: function code first, slave address and CRC removed.
typedef struct {
  const uint8_t *pMsgBuf;
  uint16_t msgLength;
} MBMessage;

typedef struct {
  MBSession *pSession;
  MBChannelRespStatus status;
  const MBMessage *pTxData;
  const MBMessage *pRxData;  // null on timeout and cancellation
  uint32_t responseTime;     // ms from submission to completion
  // On timeout, the first wrong reply received for the request; else null.
  const MBDiscardedReply *pDiscarded;
} MBChannelResponseStruct;

typedef void (*MBCHNL_CALLBACK_FUNC)(void *pUserCallbackParam, MBChannelResponseStruct *pResponse);

typedef struct {
  MBSession *pSession;
  MBChannel *pChannel;
  const char *pMsgDescription;
  uint8_t priority;
  uint32_t responseTimeout;
  void *pUserCallbackParam;
  MBCHNL_CALLBACK_FUNC pUserCallback;
} MMBBRMReqDescStruct;

// --- operations ------------------------------------------------------------------
// Readies the timer service; first call of all.
void tmwtimer_initialize(void);
// Limit of the database update queue (this layer queues no updates).
void tmwdb_init(uint32_t maxSize);
// A new application context; owns the channels opened on it.
MBApplContext *tmwappl_initApplication(void);

void tmwtarg_initConfig(TMWTargConfigStruct *pConfig);
void mbchnl_initConfig(mblinkConfig *pLinkConfig, tmwphysConfig *pPhysConfig);
void liniotarg_initConfig(LinIOConfig *pConfig);

// A channel served by polling; its port opens with its first session.
// Null when a record is missing or the line is not serial RTU.
MBChannel *mbchnl_openChannel(MBApplContext *pApplContext, MBChnlStatCallback pCallback, void *pCallbackParam,
                              const mblinkConfig *pLinkConfig, const tmwphysConfig *pPhysConfig,
                              const LinIOConfig *pIOConfig, const TMWTargConfigStruct *pTmwTargConfig);
// Closes the port and frees the channel when it has no session left; returns
// true then, false (nothing changed) otherwise.
bool mbchnl_closeChannel(MBChannel *pChannel);
// Why the channel's port is closed: MBCHNL_PORT_OK while it serves (or has
// not been opened yet), else the step that failed last, its errno in *pErrno.
// A port that could not be opened or set up is tried again every second
// while sessions wait on it; one that hung up or failed while serving is not.
MBChnlPortStep mbchnl_portError(const MBChannel *pChannel, int *pErrno);

void mmbsesn_initConfig(MMBSessionConfigStruct *pConfig);
MBSession *mmbsesn_openSession(MBChannel *pChannel, const MMBSessionConfigStruct *pConfig, void *pUserHandle);
// Drops the session's pending requests without completion; the last
// session of a channel closes its port.
bool mmbsesn_closeSession(MBSession *pSession);

void mmbbrm_initReqDesc(MMBBRMReqDescStruct *pReqDesc, MBSession *pSession);
// Queue a request (function 03 / 06); false when refused (no session, bad
// quantity, full queue): then no completion follows.
bool mmbbrm_readHoldingRegisters(const MMBBRMReqDescStruct *pReqDesc, uint16_t start, uint16_t quantity);
bool mmbbrm_writeSingleRegister(const MMBBRMReqDescStruct *pReqDesc, uint16_t address, uint16_t value);

// Receives what every open channel of the context has and completes the
// requests answered.
void tmwappl_checkForInput(MBApplContext *pApplContext);
// Waits until a line of the context has input or hangs up, a request or a
// session changed what is waited for, a timer of its lines is due, or
// tmwappl_wakeUp is called; without a time limit when no timer is due.
// Called between passes of tmwappl_checkForInput and tmwpltmr_checkTimer.
void tmwappl_waitForInput(MBApplContext *pApplContext);
// Makes a wait of tmwappl_waitForInput on the context return.
void tmwappl_wakeUp(MBApplContext *pApplContext);
// Fires expired response timeouts and port reopening attempts.
void tmwpltmr_checkTimer(void);

#ifdef __cplusplus
}
#endif
