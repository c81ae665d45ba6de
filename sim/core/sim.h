// Board simulator core: what a device model sees.
//
// libboardsim.so is preloaded into an unchanged program. It redirects the
// board's fixed paths into the board root (BOARDSIM_ROOT) and lets device
// models answer the system calls made on them. A model is one file in
// sim/models/ that registers itself with BOARDSIM_MODEL.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// libc's own entry points, bypassing the simulator.
namespace real {
int open(const char *path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void *buf, size_t n);
ssize_t pread(int fd, void *buf, size_t n, long long offset);
ssize_t write(int fd, const void *buf, size_t n);
int ioctl(int fd, unsigned long req, void *arg);
FILE *fopen(const char *path, const char *mode);
int fstat(int fd, struct stat *st);
int stat(const char *path, struct stat *st);
int rename(const char *from, const char *to);
int flock(int fd, int op);
// CLOCK_MONOTONIC as the kernel has it (never the virtual clock), in ns.
long long monotonicNs();
// Sleeps in real time (never virtual), without letting the devices work.
void sleepNs(long long ns);
}  // namespace real

// Board root of this process; empty when the simulator is off.
// Read again on every call, so one test process can switch boards.
std::string root();

// The board path that an absolute path names (".", ".." and repeated
// slashes resolved) when it is one of the board's fixed paths and a root is
// set; otherwise empty.
std::string boardPath(const char *path);
// "/a/./b/../c//d" as "/a/c/d".
std::string normalPath(const std::string &path);

// Host path of a board path (root + board path), or empty as boardPath.
std::string redirect(const char *path);

// Host path of a file of the simulator inside the root (.boardsim/<name>).
std::string simFile(const std::string &name);

// Appends one line to the transaction log of the board, as "[PID] text".
void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Holds the board for one device operation (one ioctl, read or write, an
// open or a close): another process's operation on the board waits until it
// ends, as the kernel runs a driver's calls, so a chip's state is loaded and
// kept whole. Separate operations still interleave. Nests; one per thread.
// The program's signal handlers wait while it is held (nests; one per
// thread): a device operation is not interrupted by them, as a system call
// is not. The faults of the program's own instructions still arrive.
class SignalsHeld {
public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
};

class BoardLock {
public:
  BoardLock();
  ~BoardLock();
  BoardLock(const BoardLock &) = delete;
  BoardLock &operator=(const BoardLock &) = delete;

private:
  SignalsHeld held_;  // taken first, given back last
};

// One operation of this process on a board path has ended (an ioctl, read,
// write or flock, or one register access through a map); called outside the
// board lock. It counts for the fault "PATH hold K [first|PROGNAME]", and the
// process named there is held after its K-th until another process does an
// operation on PATH or 1 s of real time has passed.
void operationDone(const std::string &boardPath);
// This process opened a board path (the first opener is the one "first" names).
void opened(const std::string &boardPath);

// Faults: lines "<device> <kind> [args...]" in .boardsim/faults.
struct Fault {
  std::string device, kind;
  std::vector<std::string> args;
};
// The faults in force. Inside a FaultSnapshot the file is read once for the
// whole call, however many lookups the call makes; outside one it is read
// on every lookup.
// (The list stays valid until the snapshot ends, or outside one until the
// next lookup.)
const std::vector<Fault> &faults();
// First fault matching device and kind, or null.
const Fault *findFault(const std::string &device, const std::string &kind);

// Held for the span of one simulated system call (nests: the outermost
// holder reads the file). One per thread.
class FaultSnapshot {
public:
  FaultSnapshot();
  ~FaultSnapshot();
  FaultSnapshot(const FaultSnapshot &) = delete;
  FaultSnapshot &operator=(const FaultSnapshot &) = delete;
};

// Errno for a name such as "EIO" or a number such as "5"; 0 if unknown.
int errnoByName(const std::string &name);
const char *errnoName(int err);

// Whole-file helpers on host paths, through real libc.
bool readFile(const std::string &hostPath, std::string &out);
// In place: for the files that stand for device nodes and sysfs attributes,
// which programs open and lock.
bool writeFile(const std::string &hostPath, const std::string &data);
// Whole or not at all (a temporary file renamed over it): for the
// simulator's own files, which another process may read meanwhile.
bool replaceFile(const std::string &hostPath, const std::string &data);
bool exists(const std::string &hostPath);
// A text's lines, without their newlines.
std::vector<std::string> lines(const std::string &text);
void makeDirs(const std::string &hostPath);

// Chip state that outlives a process: .boardsim/state/<name>, raw bytes.
// The process remembers what it last loaded or saved per file and writes
// only bytes that differ (a chip is polled thousands of times without
// changing); a model loads its state before it saves it in the same call.
bool loadState(const std::string &name, void *buf, size_t len);
void saveState(const std::string &name, const void *buf, size_t len);

// Virtual time: when .boardsim/vtime exists, sleeps return at once and
// advance a clock that the time calls report.
bool virtualTime();

// What the simulator keeps for one open file of a model. Each call returns
// true when the model answered it (result in the out-parameter, errno set on
// failure) and false to let the call go to the real file underneath.
class Handle {
public:
  virtual ~Handle() = default;
  virtual bool read(int fd, void *buf, size_t n, ssize_t &result);
  // pread: a device that keeps no file position answers it as read.
  virtual bool pread(int fd, void *buf, size_t n, long long offset, ssize_t &result);
  virtual bool write(int fd, const void *buf, size_t n, ssize_t &result);
  virtual bool ioctl(int fd, unsigned long req, void *arg, int &result);
  virtual void close(int fd);
  // The file was mapped (mmap of the open file, at the given file offset).
  virtual void mapped(void *addr, size_t len, unsigned long long offset);
  // What the open file keeps that a new program image inheriting the
  // descriptor keeps too (an I2C address), as bytes; takeOver() in the new
  // image's handle, made by the model's open(), gets them back.
  virtual std::string handOver() const { return {}; }
  virtual void takeOver(const std::string &) {}
};

// What stat tells of a board path where the kernel's node differs from the
// file standing for it in the root: a device node, a sysfs attribute.
struct Node {
  mode_t mode = 0;  // file type and permissions
  unsigned major = 0, minor = 0;
  long long size = -1;  // -1: the size of the file in the root
};

// Options given to `boardsim init`: --rev, --vtime, --set model.key=value.
using Options = std::map<std::string, std::string>;

class Model {
public:
  virtual ~Model() = default;
  virtual const char *name() const = 0;
  // True when this model answers the board path.
  virtual bool claims(const std::string &boardPath) const = 0;
  // Called after the real file in the root was opened as realFd. Returns 0
  // and possibly a handle (null: plain file), or an errno to refuse the open.
  virtual int open(const std::string &boardPath, int flags, int realFd,
                   std::unique_ptr<Handle> &handle) = 0;
  // A descriptor inherited over exec (or from the program that started this
  // one): the same open file, taken up by the new image, with what its
  // handle's handOver() gave (empty when the descriptor came without it).
  // By default it is opened again and the handle takes the state over; a
  // model whose open claims the device (one holder at a time) answers it
  // without the claim, which the open file already has.
  virtual int adopt(const std::string &boardPath, int flags, int realFd, const std::string &handedOver,
                    std::unique_ptr<Handle> &handle) {
    int e = open(boardPath, flags, realFd, handle);
    if (e == 0 && handle && !handedOver.empty()) handle->takeOver(handedOver);
    return e;
  }
  // Populates a fresh root (boardsim init).
  virtual void init(const Options &) {}
  // Prints the device state (boardsim show).
  virtual void show(FILE *) {}
  // A range is about to be unmapped (munmap).
  virtual void unmapping(void *, size_t) {}
  // The program pauses (any sleep call): time passes for the devices.
  virtual void pause() {}
  // Records what happened on the board while no program looked at the
  // device (a watchdog that ran out): called before each log line and by
  // `boardsim log` and `show`.
  virtual void lateEvents() {}
  // The node at a path this model claims, when stat should see another
  // type, mode or size than the root's file has.
  virtual bool node(const std::string &, Node &) const { return false; }
};

// Heard after each register access through a map of a device that a model
// served (one load or store of the program, in program order): for faults
// that count a program's operations on a device.
using MapAccessHook = void (*)(const char *boardPath, bool store);
void setMapAccessHook(MapAccessHook hook);

std::vector<Model *> &models();
Model *modelFor(const std::string &boardPath);
// The node of a board path, from its model; false when the root's file says it.
bool nodeFor(const std::string &boardPath, Node &n);

struct ModelRegistration {
  explicit ModelRegistration(Model *m) { models().push_back(m); }
};
#define BOARDSIM_MODEL(Type) \
  static Type boardsim_model_instance_; \
  static ::sim::ModelRegistration boardsim_model_registration_(&boardsim_model_instance_)

}  // namespace sim
