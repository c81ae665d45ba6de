// Channels, sessions, the per-line request queue, timeouts and completions.
#include "mbmaster.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "mbframe.h"
#include "mbserial.h"

namespace {

// The records are plain data and allocated with malloc: the layer needs
// nothing of the C++ run time, so a program on it need not load it.

// Reopening a port that could not be opened, while sessions wait on it.
constexpr int64_t kReopenIntervalMs = 1000;

struct Request {
  Request *next;
  MBSession *session;
  MMBBRMReqDescStruct desc;
  uint8_t frame[mbframe::kRequestSize];
  int64_t submittedMs;
  int64_t sentMs;  // < 0 while queued
  mbframe::Discard discarded;  // the first wrong reply received for it
};

}  // namespace

struct MBApplContext {
  MBApplContext *next;
  MBChannel *channels;
  int wakeFd;  // an eventfd: tmwappl_waitForInput returns when it is readable
};

struct MBChannel {
  MBChannel *next;
  MBApplContext *appl;
  mblinkConfig link;
  tmwphysConfig phys;
  LinIOConfig io;
  TMWTargConfigStruct targ;
  MBSession *sessions;
  Request *queue;  // head is the one in flight once sent
  unsigned queued;
  int fd;
  int64_t reopenMs;
  MBChnlPortStep portStep;  // why the port is closed
  int portErrno;
  // The port hung up or failed while serving: it stays closed, and every
  // request on the line completes at once.
  bool broken;
  // What was received for the request in flight. A reply ends as soon as it
  // is whole; bytes that do not form one are dropped after gapNs without a
  // byte (or at once on a line without a gap between frames).
  mbframe::Receiver rx;
  int64_t rxLastNs;  // when its last bytes were read
  int64_t gapNs;
  // A reply was taken: the next request waits until the line has been quiet
  // for the silence between frames (settleNs), so that a frame right behind
  // the reply cannot answer it.
  bool settling;
  int64_t settleNs;
};

struct MBSession {
  MBSession *next;
  MBChannel *channel;
  MMBSessionConfigStruct cfg;
  void *userHandle;
};

namespace {

// One lock for the layer: the submitting thread and the polling thread meet
// here. Recursive, so a completion may submit or close.
pthread_mutex_t gLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
MBApplContext *gContexts = nullptr;
uint32_t gDbMaxSize = 0;
// Counts channels freed, so that a pass notices a completion closing one.
unsigned gChannelsFreed = 0;

struct Guard {
  Guard() { pthread_mutex_lock(&gLock); }
  ~Guard() { pthread_mutex_unlock(&gLock); }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;
};

int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t nowMs() { return nowNs() / 1000000; }

// Something a waiting poll thread must see: new requests, ports, timers.
void wake(MBApplContext *a) {
  if (!a || a->wakeFd < 0) return;
  uint64_t one = 1;
  ssize_t w;
  do w = write(a->wakeFd, &one, sizeof one);
  while (w < 0 && errno == EINTR);
  // EAGAIN: the counter is full, so the wait returns anyway.
}

void closePort(MBChannel *c) {
  if (c->fd >= 0) close(c->fd);
  c->fd = -1;
  mbframe::reset(c->rx);
}

void tryOpen(MBChannel *c, int64_t now) {
  c->portStep = MBCHNL_PORT_OK;
  c->broken = false;
  c->fd = mbserial::open(c->io.lin232, c->targ.numCharTimesBetweenFrames, &c->portStep, &c->portErrno);
  mbframe::reset(c->rx);
  if (c->fd < 0) c->reopenMs = now + kReopenIntervalMs;
}

Request *inFlight(const MBChannel *c) { return c->queue && c->queue->sentMs >= 0 ? c->queue : nullptr; }

// The port broke while serving. Its requests complete on the next timer
// pass (completions run only on the polling thread, and a write may fail
// inside a submission), which the wake-up starts at once.
void portFailed(MBChannel *c, MBChnlPortStep step, int err) {
  closePort(c);
  c->portStep = step;
  c->portErrno = err;
  c->broken = true;
  c->settling = false;
  wake(c->appl);
}

// When a request is due and the line is idle, send the head of the queue.
void sendNext(MBChannel *c, int64_t now) {
  Request *r = c->queue;
  if (!r || r->sentMs >= 0 || c->fd < 0) return;
  if (c->settling) {
    if (nowNs() - c->rxLastNs < c->settleNs) return;  // a timer pass sends it
    c->settling = false;
  }
  // What came before this request cannot answer it.
  mbserial::flushInput(c->fd);
  mbframe::reset(c->rx);
  r->sentMs = now;
  if (!mbserial::write(c->fd, r->frame, sizeof r->frame)) portFailed(c, MBCHNL_PORT_WRITE, errno);
}

void unlink(MBChannel *c, Request *r) {
  for (Request **p = &c->queue; *p; p = &(*p)->next) {
    if (*p == r) {
      *p = r->next;
      --c->queued;
      return;
    }
  }
}

// Completes r (already unlinked) and frees it.
void complete(Request *r, MBChannelRespStatus status, const uint8_t *pdu, size_t pduLen, int64_t now) {
  MBMessage tx = {r->frame + 1, static_cast<uint16_t>(sizeof r->frame - 3)};
  MBMessage rx = {pdu, static_cast<uint16_t>(pduLen)};
  MBDiscardedReply discarded = {MBDISCARD_UNIT, static_cast<uint16_t>(r->discarded.got),
                                static_cast<uint16_t>(r->discarded.expected)};
  switch (r->discarded.what) {
    case mbframe::Discard::None: break;
    case mbframe::Discard::Unit: discarded.what = MBDISCARD_UNIT; break;
    case mbframe::Discard::Function: discarded.what = MBDISCARD_FUNCTION; break;
    case mbframe::Discard::ByteCount: discarded.what = MBDISCARD_BYTE_COUNT; break;
  }
  MBChannelResponseStruct resp;
  resp.pSession = r->session;
  resp.status = status;
  resp.pTxData = &tx;
  resp.pRxData = pdu ? &rx : nullptr;
  resp.responseTime = static_cast<uint32_t>(now - r->submittedMs);
  resp.pDiscarded = status == MBCHNL_RESP_STATUS_TIMEOUT && r->discarded.what != mbframe::Discard::None ? &discarded : nullptr;
  if (r->desc.pUserCallback) r->desc.pUserCallback(r->desc.pUserCallbackParam, &resp);
  free(r);
}

int64_t deadline(const MBChannel *c, const Request *r) {
  int64_t d = INT64_MAX;
  if (r->desc.responseTimeout) d = r->submittedMs + r->desc.responseTimeout;
  if (r->sentMs >= 0 && c->link.channelResponseTimeout) {
    int64_t t = r->sentMs + c->link.channelResponseTimeout;
    if (t < d) d = t;
  }
  return d;
}

bool submit(const MMBBRMReqDescStruct *desc, uint8_t function, uint16_t a, uint16_t b) {
  if (!desc || !desc->pSession) return false;
  Guard g;
  MBSession *s = desc->pSession;
  MBChannel *c = s->channel;
  if (c->link.maxQueueSize && c->queued >= c->link.maxQueueSize) return false;
  Request *r = static_cast<Request *>(malloc(sizeof(Request)));
  if (!r) return false;
  r->next = nullptr;
  r->session = s;
  r->desc = *desc;
  mbframe::buildRequest(r->frame, static_cast<uint8_t>(s->cfg.slaveAddress), function, a, b);
  int64_t now = nowMs();
  r->submittedMs = now;
  r->sentMs = -1;
  r->discarded = {mbframe::Discard::None, 0, 0};
  // All requests of sensorProbe have the same priority: first in, first out;
  // a higher priority goes before lower ones that are still queued.
  Request **p = &c->queue;
  while (*p && ((*p)->sentMs >= 0 || (*p)->desc.priority >= r->desc.priority)) p = &(*p)->next;
  r->next = *p;
  *p = r;
  ++c->queued;
  sendNext(c, now);
  wake(c->appl);  // its timeout is a deadline of the wait
  return true;
}

// The request in flight takes the reply found for it; the line then serves
// the next request.
void take(MBChannel *c, Request *r, mbframe::Reply reply, const uint8_t *frame, size_t len) {
  // The completion may close the channel: it gets its own copy of the PDU.
  uint8_t pdu[mbframe::kMaxFrame];
  memcpy(pdu, frame + 1, len - 3);
  int64_t now = nowMs();
  unsigned freed = gChannelsFreed;
  unlink(c, r);
  c->settling = true;
  complete(r, reply == mbframe::Reply::Valid ? MBCHNL_RESP_STATUS_SUCCESS : MBCHNL_RESP_STATUS_FAILURE, pdu, len - 3,
           now);
  if (gChannelsFreed == freed) sendNext(c, now);
}

// What a line has, after a poll that gave it revents: read and looked
// through for the reply to the request in flight. Bytes received are kept
// only while the line is never silent for gapNs, counted from the read that
// got the last of them (the poll thread wakes for each arrival, so that read
// is their arrival); a silence that ran out before these reads ends them.
void receive(MBChannel *c, short revents) {
  if (c->fd < 0) return;
  if (c->rx.len > 0 && nowNs() - c->rxLastNs >= c->gapNs) mbframe::reset(c->rx);
  if (revents & POLLNVAL) {  // closed behind the layer's back: not ours to close again
    c->fd = -1;
    portFailed(c, MBCHNL_PORT_READ, EBADF);
    return;
  }
  if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
  for (;;) {
    size_t room = mbframe::room(c->rx);
    ssize_t n = mbserial::read(c->fd, c->rx.bytes + c->rx.len, room);
    if (n < 0 && errno == EAGAIN) break;
    if (n < 0) {
      portFailed(c, MBCHNL_PORT_READ, errno);
      return;
    }
    if (n == 0) {  // end of file: an unplugged adapter, a pty whose far end closed
      portFailed(c, MBCHNL_PORT_HANGUP, 0);
      return;
    }
    c->rxLastNs = nowNs();
    if (Request *r = inFlight(c)) {
      const uint8_t *frame = nullptr;
      size_t len = 0;
      mbframe::Reply reply = mbframe::received(c->rx, r->frame, static_cast<size_t>(n), &frame, &len, &r->discarded);
      if (reply == mbframe::Reply::Valid || reply == mbframe::Reply::Exception) {
        take(c, r, reply, frame, len);
        return;  // the line may now serve another request, or be gone
      }
      if (c->gapNs == 0) mbframe::reset(c->rx);
    } else {
      mbframe::reset(c->rx);  // nobody asked: stray bytes
    }
    if (static_cast<size_t>(n) < room) break;  // all that was waiting
  }
  // A hang-up that left bytes to read first.
  if (revents & (POLLHUP | POLLERR)) portFailed(c, MBCHNL_PORT_HANGUP, 0);
}

// When the wait must end for this line (ns on the monotonic clock), or
// INT64_MAX when nothing of it is due.
int64_t dueNs(const MBChannel *c, int64_t now) {
  int64_t due = INT64_MAX;
  auto sooner = [&due](int64_t t) {
    if (t < due) due = t;
  };
  if (c->broken && c->queue) sooner(now);
  for (const Request *r = c->queue; r; r = r->next) {
    int64_t d = deadline(c, r);
    if (d != INT64_MAX) sooner(d * 1000000);
  }
  if (c->sessions && c->fd < 0 && !c->broken) sooner(c->reopenMs * 1000000);
  if (c->fd >= 0 && c->rx.len > 0) sooner(c->rxLastNs + c->gapNs);
  if (c->fd >= 0 && c->settling && c->queue && c->queue->sentMs < 0) sooner(c->rxLastNs + c->settleNs);
  return due;
}

void freeChannel(MBChannel *c) {
  for (MBChannel **p = &c->appl->channels; *p; p = &(*p)->next) {
    if (*p == c) {
      *p = c->next;
      break;
    }
  }
  closePort(c);
  free(c);
  ++gChannelsFreed;
}

}  // namespace

extern "C" {

void tmwtimer_initialize(void) {}

void tmwdb_init(uint32_t maxSize) {
  Guard g;
  gDbMaxSize = maxSize;
}

MBApplContext *tmwappl_initApplication(void) {
  MBApplContext *a = static_cast<MBApplContext *>(malloc(sizeof(MBApplContext)));
  if (!a) return nullptr;
  Guard g;
  a->channels = nullptr;
  a->wakeFd = mbserial::aboveStdio(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  a->next = gContexts;
  gContexts = a;
  return a;
}

void tmwtarg_initConfig(TMWTargConfigStruct *p) {
  if (!p) return;
  memset(p, 0, sizeof *p);
  p->numCharTimesBetweenFrames = 4;
  p->interCharTimeout = 0;
}

void mbchnl_initConfig(mblinkConfig *l, tmwphysConfig *ph) {
  if (l) {
    memset(l, 0, sizeof *l);
    l->type = MBLINK_TYPE_ASCII;
    l->maxQueueSize = 0;
    l->rxFrameTimeout = 4000;
    l->channelResponseTimeout = 10000;
    l->tcp.maxFrameSize = l->ascii.maxFrameSize = l->rtu.maxFrameSize = l->plus.maxFrameSize = 256;
  }
  if (ph) {
    ph->firstCharWait = 0;
    ph->rxBufferSize = 256;
    ph->active = true;
    ph->monitorMode = false;
    ph->rcvModemData = false;
  }
}

void liniotarg_initConfig(LinIOConfig *p) {
  if (!p) return;
  memset(p, 0, sizeof *p);
  p->type = LINIO_TYPE_232;
  strcpy(p->lin232.chnlName, "/dev/ttyS0");
  strcpy(p->lin232.portName, "/dev/ttyS0");
  p->lin232.portMode = LIN232_MODE_NONE;
  p->lin232.baudRate = LIN232_BAUD_9600;
  p->lin232.parity = LIN232_PARITY_NONE;
  p->lin232.numDataBits = LIN232_DATA_BITS_8;
  p->lin232.numStopBits = LIN232_STOP_BITS_1;
  p->lin232.bModbusRTU = false;
}

MBChannel *mbchnl_openChannel(MBApplContext *appl, MBChnlStatCallback, void *, const mblinkConfig *link,
                              const tmwphysConfig *phys, const LinIOConfig *io, const TMWTargConfigStruct *targ) {
  if (!appl || !link || !phys || !io || !targ) return nullptr;
  if (io->type != LINIO_TYPE_232 || link->type != MBLINK_TYPE_RTU) return nullptr;
  MBChannel *c = static_cast<MBChannel *>(malloc(sizeof(MBChannel)));
  if (!c) return nullptr;
  c->appl = appl;
  c->link = *link;
  c->phys = *phys;
  c->io = *io;
  // Names are used as C strings whatever the caller left in the record.
  c->io.lin232.portName[LIN232_NAME_SIZE - 1] = '\0';
  c->io.lin232.chnlName[LIN232_NAME_SIZE - 1] = '\0';
  c->targ = *targ;
  c->sessions = nullptr;
  c->queue = nullptr;
  c->queued = 0;
  c->fd = -1;
  c->reopenMs = 0;
  c->portStep = MBCHNL_PORT_OK;
  c->portErrno = 0;
  c->broken = false;
  mbframe::reset(c->rx);
  c->rxLastNs = 0;
  c->settling = false;
  c->settleNs = static_cast<int64_t>(mbserial::charTimesUs(c->io.lin232, c->targ.numCharTimesBetweenFrames)) * 1000;
  c->gapNs = static_cast<int64_t>(mbserial::frameGapTenths(c->io.lin232, c->targ.numCharTimesBetweenFrames)) * 100000000;
  Guard g;
  c->targ.pChannel = c;
  c->next = appl->channels;
  appl->channels = c;
  return c;
}

bool mbchnl_closeChannel(MBChannel *c) {
  if (!c) return false;
  Guard g;
  if (c->sessions) return false;
  MBApplContext *a = c->appl;
  freeChannel(c);
  wake(a);  // its port leaves the wait
  return true;
}

MBChnlPortStep mbchnl_portError(const MBChannel *c, int *pErrno) {
  if (!c) return MBCHNL_PORT_OK;
  Guard g;
  if (pErrno) *pErrno = c->portStep == MBCHNL_PORT_OK ? 0 : c->portErrno;
  return c->portStep;
}

void mmbsesn_initConfig(MMBSessionConfigStruct *p) {
  if (!p) return;
  p->slaveAddress = 1;
  p->defaultResponseTimeout = 20000;
  p->active = true;
  p->pStatCallback = nullptr;
  p->pStatCallbackParam = nullptr;
}

MBSession *mmbsesn_openSession(MBChannel *c, const MMBSessionConfigStruct *cfg, void *userHandle) {
  if (!c || !cfg || cfg->slaveAddress > 255) return nullptr;
  MBSession *s = static_cast<MBSession *>(malloc(sizeof(MBSession)));
  if (!s) return nullptr;
  s->channel = c;
  s->cfg = *cfg;
  s->userHandle = userHandle;
  Guard g;
  bool first = c->sessions == nullptr;
  s->next = c->sessions;
  c->sessions = s;
  if (first && c->fd < 0) tryOpen(c, nowMs());
  wake(c->appl);  // a new port to wait on, or a reopening to time
  return s;
}

bool mmbsesn_closeSession(MBSession *s) {
  if (!s) return false;
  Guard g;
  MBChannel *c = s->channel;
  bool found = false;
  for (MBSession **p = &c->sessions; *p; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      found = true;
      break;
    }
  }
  if (!found) return false;
  bool wasInFlight = c->queue && c->queue->sentMs >= 0 && c->queue->session == s;
  for (Request **p = &c->queue; *p;) {
    Request *r = *p;
    if (r->session == s) {
      *p = r->next;
      --c->queued;
      free(r);
    } else {
      p = &r->next;
    }
  }
  free(s);
  if (!c->sessions) {
    closePort(c);
  } else if (wasInFlight) {
    sendNext(c, nowMs());
  }
  wake(c->appl);
  return true;
}

void mmbbrm_initReqDesc(MMBBRMReqDescStruct *d, MBSession *s) {
  if (!d) return;
  d->pSession = s;
  d->pChannel = nullptr;
  d->pMsgDescription = nullptr;
  d->priority = 128;
  d->responseTimeout = s ? s->cfg.defaultResponseTimeout : 0;
  d->pUserCallbackParam = nullptr;
  d->pUserCallback = nullptr;
}

bool mmbbrm_readHoldingRegisters(const MMBBRMReqDescStruct *d, uint16_t start, uint16_t quantity) {
  // A reply carries at most 125 registers.
  if (quantity < 1 || quantity > 125) return false;
  return submit(d, 0x03, start, quantity);
}

bool mmbbrm_writeSingleRegister(const MMBBRMReqDescStruct *d, uint16_t address, uint16_t value) {
  return submit(d, 0x06, address, value);
}

void tmwappl_checkForInput(MBApplContext *appl) {
  if (!appl) return;
  Guard g;
  // One poll over the open lines of a batch. A completion may close a port
  // (its descriptor then no longer matches) or free a channel (the pass ends;
  // what waits is read on the next one).
  constexpr size_t kBatch = 16;
  unsigned freed = gChannelsFreed;
  MBChannel *c = appl->channels;
  while (c) {
    struct pollfd fds[kBatch];
    MBChannel *lines[kBatch];
    size_t n = 0, polled = 0;
    for (; c && n < kBatch; c = c->next, ++n) {
      lines[n] = c;
      fds[n] = {c->fd, POLLIN, 0};  // a negative descriptor is skipped by poll
      if (c->fd >= 0) ++polled;
    }
    if (polled > 0 && poll(fds, n, 0) < 0) {
      for (size_t i = 0; i < n; ++i) fds[i].revents = 0;
    }
    for (size_t i = 0; i < n; ++i) {
      receive(lines[i], lines[i]->fd == fds[i].fd ? fds[i].revents : 0);
      if (gChannelsFreed != freed) return;
    }
  }
}

void tmwpltmr_checkTimer(void) {
  Guard g;
  int64_t now = nowMs();
  for (MBApplContext *a = gContexts; a; a = a->next) {
    for (MBChannel *c = a->channels; c; c = c->next) {
      if (c->sessions && c->fd < 0 && !c->broken && now >= c->reopenMs) tryOpen(c, now);
      // Requests in order: a completion may change the queue, so start over.
      for (Request *r = c->queue; r;) {
        if (!c->broken && now < deadline(c, r)) {
          r = r->next;
          continue;
        }
        unlink(c, r);
        complete(r, MBCHNL_RESP_STATUS_TIMEOUT, nullptr, 0, now);
        r = c->queue;
      }
      sendNext(c, now);
    }
  }
}

void tmwappl_waitForInput(MBApplContext *appl) {
  if (!appl) return;
  // The lines and the deadline are taken under the lock, the wait is made
  // without it: whatever changes them meanwhile wakes the wait up.
  constexpr size_t kMost = 32;
  struct pollfd fds[kMost + 1];
  nfds_t n = 0;
  int64_t due = INT64_MAX;
  int64_t now = nowNs();
  {
    Guard g;
    if (appl->wakeFd >= 0) fds[n++] = {appl->wakeFd, POLLIN, 0};
    size_t lines = 0;
    for (MBChannel *c = appl->channels; c; c = c->next) {
      if (c->fd >= 0 && ++lines <= kMost) fds[n++] = {c->fd, POLLIN, 0};
      int64_t d = dueNs(c, now);
      if (d < due) due = d;
    }
    // Lines beyond the wait, or no wake-up: passes at the old poll period.
    constexpr int64_t kPeriodNs = 50000000;
    if ((lines > kMost || appl->wakeFd < 0) && now + kPeriodNs < due) due = now + kPeriodNs;
  }
  int timeout = -1;
  if (due != INT64_MAX) {
    int64_t left = due - now;
    // Rounded up: waking before a deadline would only wait again.
    timeout = left <= 0 ? 0 : left / 1000000 >= INT_MAX ? INT_MAX : static_cast<int>((left + 999999) / 1000000);
  }
  if (poll(fds, n, timeout) > 0 && appl->wakeFd >= 0 && (fds[0].revents & POLLIN)) {
    uint64_t count;
    (void)!read(appl->wakeFd, &count, sizeof count);
  }
}

void tmwappl_wakeUp(MBApplContext *appl) {
  Guard g;
  wake(appl);
}

}  // extern "C"
