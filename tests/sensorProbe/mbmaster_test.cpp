// Our Modbus master layer on its own, against libmodbus slaves: queue order,
// completions exactly once, exceptions, timeouts, closed sessions.
#include "mbmaster.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "peer.h"

using sensorprobe_test::Peer;

namespace {

// A copy of what the layer hands the callback. hadRx is kept apart from pdu because pdu is empty
// both when no receive buffer came and when one came with no bytes.
struct Completion {
  int tag;
  MBChannelRespStatus status;
  std::vector<uint8_t> pdu;
  bool hadRx;
};

// A line of the layer with a poll thread, as sensorProbe runs it.
class Line {
public:
  // Each config is filled with the layer's defaults first and then overridden, so the order
  // matters. The poll thread starts last, once the channel and the semaphore it uses exist. owner_
  // is not set here: a test sets it before its first request.
  explicit Line(const std::string &port, uint32_t channelTimeout = 10000, Lin232BaudRate baud = LIN232_BAUD_19200) {
    tmwtimer_initialize();
    appl_ = tmwappl_initApplication();
    tmwtarg_initConfig(&targ_);
    mbchnl_initConfig(&link_, &phys_);
    liniotarg_initConfig(&io_);
    strncpy(io_.lin232.portName, port.c_str(), sizeof io_.lin232.portName - 1);
    io_.lin232.baudRate = baud;
    io_.lin232.bModbusRTU = true;
    link_.type = MBLINK_TYPE_RTU;
    link_.channelResponseTimeout = channelTimeout;
    channel_ = mbchnl_openChannel(appl_, nullptr, nullptr, &link_, &phys_, &io_, &targ_);
    sem_init(&done_, 0, 0);
    pthread_create(&poller_, nullptr, poll, this);
  }
  // pause() joins the poll thread first, so no callback runs while sessions are torn down.
  // Sessions go before the channel, which refuses to close while one is left. The thread must be
  // running at this point: a test that paused the line has to resume it, or the same thread would
  // be joined twice.
  ~Line() {
    pause();
    for (MBSession *s : sessions_) mmbsesn_closeSession(s);
    mbchnl_closeChannel(channel_);
  }
  MBSession *session(uint16_t address, uint32_t timeout) {
    MMBSessionConfigStruct cfg;
    mmbsesn_initConfig(&cfg);
    cfg.slaveAddress = address;
    cfg.defaultResponseTimeout = timeout;
    MBSession *s = mmbsesn_openSession(channel_, &cfg, nullptr);
    sessions_.push_back(s);
    return s;
  }
  // For a session the test closes itself; otherwise the destructor would close it a second time.
  // The session must be in the list, since erasing end() is undefined.
  void forget(MBSession *s) { sessions_.erase(std::find(sessions_.begin(), sessions_.end(), s)); }
  // The tag indexes tags_, so it must be 0 to 7. The descriptor carries a pointer into this Line,
  // which therefore has to outlive its requests.
  MMBBRMReqDescStruct desc(MBSession *s, int tag) {
    MMBBRMReqDescStruct d;
    mmbbrm_initReqDesc(&d, s);
    d.pUserCallback = completed;
    d.pUserCallbackParam = &tags_[tag];
    return d;
  }
  // Takes one completion. The semaphore counts, so one that came before the call is not lost.
  // There is no time limit: a completion that never comes blocks the test here.
  void wait() { sem_wait(&done_); }
  // Stops and restarts the poll thread: what the line receives meanwhile waits.
  void pause() {
    // Set before the wake-up: a thread woken first could still read false and go back to waiting,
    // and the join would hang.
    stop_ = true;
    tmwappl_wakeUp(appl_);
    pthread_join(poller_, nullptr);
  }
  void resume() {
    stop_ = false;
    pthread_create(&poller_, nullptr, poll, this);
  }
  // Returns a copy made under the lock, as the poll thread may be appending.
  std::vector<Completion> completions() {
    pthread_mutex_lock(&lock_);
    auto c = completions_;
    pthread_mutex_unlock(&lock_);
    return c;
  }
  MBChannel *channel() const { return channel_; }

private:
  static void *poll(void *arg) {
    auto *self = static_cast<Line *>(arg);
    while (!self->stop_) {
      tmwappl_checkForInput(self->appl_);
      tmwpltmr_checkTimer();
      // The wait ends the round, so a wake-up from pause() leads straight to the check of stop_.
      tmwappl_waitForInput(self->appl_);
    }
    return nullptr;
  }
  // The callback parameter holds only the tag, so the Line is found through owner_. The semaphore
  // is posted after the entry is stored, so a test back from wait() finds it in completions().
  static void completed(void *param, MBChannelResponseStruct *r) {
    int *tag = static_cast<int *>(param);
    Line *self = owner_;
    Completion c{*tag, r->status, {}, r->pRxData != nullptr};
    if (r->pRxData) c.pdu.assign(r->pRxData->pMsgBuf, r->pRxData->pMsgBuf + r->pRxData->msgLength);
    pthread_mutex_lock(&self->lock_);
    self->completions_.push_back(c);
    pthread_mutex_unlock(&self->lock_);
    sem_post(&self->done_);
  }

public:
  // Shared by all Lines, so only one at a time can have requests under way. Left null, the first
  // completion would dereference it.
  static Line *owner_;

private:
  MBApplContext *appl_;
  TMWTargConfigStruct targ_;
  mblinkConfig link_;
  tmwphysConfig phys_;
  LinIOConfig io_;
  MBChannel *channel_;
  std::vector<MBSession *> sessions_;
  // Each element holds its own index: a request made with &tags_[3] reports tag 3.
  int tags_[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  sem_t done_;
  pthread_t poller_;
  std::atomic<bool> stop_{false};
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  std::vector<Completion> completions_;
};
Line *Line::owner_ = nullptr;

}  // namespace

TEST(Layer, RequestsOfALineAreSentOneAtATimeInOrder) {
  Peer peer({"-R", "h:1=11", "-R", "h:2=22", "-R", "h:3=33", "h:7"});
  Line line(peer.hydrogenPort());
  Line::owner_ = &line;
  MBSession *s = line.session(7, 5000);
  // All three are queued before the first wait, so the later ones have to queue behind the first.
  for (int i = 1; i <= 3; ++i) {
    auto d = line.desc(s, i);
    ASSERT_TRUE(mmbbrm_readHoldingRegisters(&d, static_cast<uint16_t>(i), 1));
  }
  for (int i = 0; i < 3; ++i) line.wait();
  auto c = line.completions();
  ASSERT_EQ(c.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c[i].tag, i + 1);
    EXPECT_EQ(c[i].status, MBCHNL_RESP_STATUS_SUCCESS);
    // Function, byte count, then the register high byte first: for i = 2 the value is 33, sent as
    // 00 21 hex.
    EXPECT_EQ(c[i].pdu, (std::vector<uint8_t>{0x03, 0x02, 0x00, static_cast<uint8_t>(11 * (i + 1))}));
  }
  auto log = peer.log();
  std::vector<std::string> reqs;
  for (auto &l : log)
    if (l.rfind("req", 0) == 0) reqs.push_back(l);
  EXPECT_EQ(reqs, (std::vector<std::string>{"req h 7 03 1 1", "req h 7 03 2 1", "req h 7 03 3 1"}));
}

TEST(Layer, ExceptionReplyCompletesWithFailureAndItsPdu) {
  Peer peer({"h:7:exception=3"});
  Line line(peer.hydrogenPort());
  Line::owner_ = &line;
  auto d = line.desc(line.session(7, 5000), 0);
  mmbbrm_readHoldingRegisters(&d, 0, 1);
  line.wait();
  auto c = line.completions();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].status, MBCHNL_RESP_STATUS_FAILURE);
  // An exception reply is the function with its top bit set, 0x03 | 0x80 = 0x83, then the code.
  EXPECT_EQ(c[0].pdu, (std::vector<uint8_t>{0x83, 0x03}));
}

TEST(Layer, WriteIsAnsweredByItsEcho) {
  Peer peer({"h:1"});
  Line line(peer.hydrogenPort());
  Line::owner_ = &line;
  auto d = line.desc(line.session(1, 5000), 0);
  mmbbrm_writeSingleRegister(&d, 149, 0);
  line.wait();
  auto c = line.completions();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].status, MBCHNL_RESP_STATUS_SUCCESS);
  EXPECT_EQ(c[0].pdu, (std::vector<uint8_t>{0x06, 0x00, 149, 0x00, 0x00}));
}

TEST(Layer, UnansweredRequestsTimeOutOnceEachWithoutData) {
  // A silent slave, the channel timeout, and a port that cannot be opened.
  Peer peer({"h:7:silent"});
  struct Case {
    std::string port;
    uint32_t responseTimeout, channelTimeout;
  };
  // In the first case the response timeout (200) is the shorter one, in the second the channel
  // timeout (300), so each limit is seen to end a request by itself.
  for (const Case &k : {Case{peer.hydrogenPort(), 200, 10000}, Case{peer.hydrogenPort(), 20000, 300},
                        Case{"/nonexistent/ttymxc9", 200, 10000}}) {
    Line line(k.port, k.channelTimeout);
    Line::owner_ = &line;
    MBSession *s = line.session(7, k.responseTimeout);
    auto d0 = line.desc(s, 0), d1 = line.desc(s, 1);
    mmbbrm_readHoldingRegisters(&d0, 0, 1);
    mmbbrm_readHoldingRegisters(&d1, 1, 1);
    line.wait();
    line.wait();
    auto c = line.completions();
    ASSERT_EQ(c.size(), 2u) << k.port;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(c[i].tag, i);
      EXPECT_EQ(c[i].status, MBCHNL_RESP_STATUS_TIMEOUT);
      EXPECT_FALSE(c[i].hadRx);
    }
  }
}

TEST(Layer, LateReplyDoesNotAnswerTheNextRequestOfTheSameSlave) {
  Peer peer({"-R", "h:1=11", "-R", "h:2=22", "h:7:late=400"});
  Line line(peer.hydrogenPort());
  Line::owner_ = &line;
  MBSession *s = line.session(7, 200);
  auto first = line.desc(s, 0);
  mmbbrm_readHoldingRegisters(&first, 1, 1);
  line.wait();
  // The first reply reaches the line after its request timed out, and is
  // still unread when the second request is sent.
  line.pause();
  ASSERT_TRUE(peer.waitFor("reply h 7 7"));
  auto second = line.desc(s, 1);
  // The peer delays every reply by 400 ms, so the session's 200 would time this request out as
  // well.
  second.responseTimeout = 5000;
  mmbbrm_readHoldingRegisters(&second, 2, 1);
  line.resume();
  line.wait();
  auto c = line.completions();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].status, MBCHNL_RESP_STATUS_TIMEOUT);
  EXPECT_EQ(c[1].tag, 1);
  EXPECT_EQ(c[1].status, MBCHNL_RESP_STATUS_SUCCESS);
  // Both replies have the same address, function and byte count; only the value, 22 and not 11,
  // tells whose answer was taken.
  EXPECT_EQ(c[1].pdu, (std::vector<uint8_t>{0x03, 0x02, 0x00, 22}));
}

TEST(Layer, ClosingASessionDropsItsRequestsWithoutCompletion) {
  Peer peer({"-R", "h:5=55", "h:7:silent", "h:8"});
  Line line(peer.hydrogenPort());
  Line::owner_ = &line;
  MBSession *silent = line.session(7, 20000);
  MBSession *other = line.session(8, 5000);
  auto d0 = line.desc(silent, 0), d1 = line.desc(silent, 1), d2 = line.desc(other, 2);
  mmbbrm_readHoldingRegisters(&d0, 0, 1);
  mmbbrm_readHoldingRegisters(&d1, 1, 1);
  mmbbrm_readHoldingRegisters(&d2, 5, 1);
  // Makes sure the first request is on the line, so that closing covers one under way and one
  // still queued. Their 20 s timeout keeps either from completing by itself.
  ASSERT_TRUE(peer.waitFor("req h 7 03 0 1"));
  line.forget(silent);
  mmbsesn_closeSession(silent);
  // The other session's request goes next and is the only completion.
  line.wait();
  auto c = line.completions();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].tag, 2);
  EXPECT_EQ(c[0].status, MBCHNL_RESP_STATUS_SUCCESS);
  EXPECT_FALSE(mbchnl_closeChannel(line.channel()));  // a session is left
}

TEST(Layer, ValidReplyAmongOtherBytesIsTakenAndNothingElse) {
  // The spoilt frames carry other register values: taking one would show.
  for (const char *fault : {"twice=5", "before=00FF", "before=070300", "after=0703", "pieces=20", "first=badcrc",
                            "first=wrongaddr", "first=wrongfunc", "first=wrongcount", "first=truncated"}) {
    Peer peer({"-R", "h:1=0x1234", std::string("h:7:") + fault});
    Line line(peer.hydrogenPort());
    Line::owner_ = &line;
    auto d = line.desc(line.session(7, 5000), 0);
    mmbbrm_readHoldingRegisters(&d, 1, 1);
    line.wait();
    auto c = line.completions();
    ASSERT_EQ(c.size(), 1u) << fault;
    EXPECT_EQ(c[0].status, MBCHNL_RESP_STATUS_SUCCESS) << fault;
    // Register value 0x1234, high byte first. A spoilt copy sent by first= has these bytes
    // inverted, ED CB.
    EXPECT_EQ(c[0].pdu, (std::vector<uint8_t>{0x03, 0x02, 0x12, 0x34})) << fault;
  }
}

TEST(Layer, FrameRightBehindAReplyDoesNotAnswerTheNextRequest) {
  // The slave answers each request twice, 5 ms apart (after the poll thread
  // has taken the first). The next request of the line waits until the line
  // has been quiet for the silence between frames, 4 characters (the
  // default) of 11 bits, 36.7 ms at 1200 baud, so each gets its own reply.
  Peer peer({"-R", "h:1=11", "-R", "h:2=22", "h:7:twice=5"});
  // The low speed makes the silence outlast the 5 ms gap. At 19200 baud it would be 4 * 11 / 19200
  // s, about 2.3 ms, and the second request could go out before the repeated reply arrived.
  Line line(peer.hydrogenPort(), 10000, LIN232_BAUD_1200);
  Line::owner_ = &line;
  MBSession *s = line.session(7, 5000);
  auto d0 = line.desc(s, 0), d1 = line.desc(s, 1);
  mmbbrm_readHoldingRegisters(&d0, 1, 1);
  mmbbrm_readHoldingRegisters(&d1, 2, 1);
  line.wait();
  line.wait();
  auto c = line.completions();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].pdu, (std::vector<uint8_t>{0x03, 0x02, 0x00, 11}));
  EXPECT_EQ(c[1].pdu, (std::vector<uint8_t>{0x03, 0x02, 0x00, 22}));
}

TEST(Layer, PortThatCannotServeIsNamedWithTheStepAndTheReason) {
  char file[] = "/tmp/mbmaster-test-XXXXXX";
  int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    std::string port;
    MBChnlPortStep step;
    int err;
  };
  // A missing path and a directory fail at the open itself. A regular file and /dev/null do open,
  // but are no terminals, so they fail when the line settings are applied.
  for (const Case &k : {Case{"/nonexistent/ttymxc9", MBCHNL_PORT_OPEN, ENOENT}, Case{"/tmp", MBCHNL_PORT_OPEN, EISDIR},
                        Case{file, MBCHNL_PORT_SETUP, ENOTTY}, Case{"/dev/null", MBCHNL_PORT_SETUP, ENOTTY}}) {
    Line line(k.port);
    int err = -1;
    EXPECT_EQ(mbchnl_portError(line.channel(), &err), MBCHNL_PORT_OK) << k.port;  // not opened yet
    // Opening the session is what opens the port: the error can be read right after it, with no
    // request sent. With no request there is no completion either, so owner_ is not needed.
    line.session(7, 200);
    EXPECT_EQ(mbchnl_portError(line.channel(), &err), k.step) << k.port;
    EXPECT_EQ(err, k.err) << k.port;
  }
  unlink(file);
  Peer peer({"h:7"});
  Line line(peer.hydrogenPort());
  line.session(7, 200);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int err = -1;
  EXPECT_EQ(mbchnl_portError(line.channel(), &err), MBCHNL_PORT_OK);
  EXPECT_EQ(err, 0);
}
