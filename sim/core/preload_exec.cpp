// Exec: a new program image stays on the board, and inherits the open
// devices of the one before.
//
// Part of the interposer (see preload.h): compiled with the plain 32-bit
// off_t/time_t names, the 64-bit ones are declared where needed.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "armroot.h"
#include "preload.h"
#include "program.h"

extern char **environ;

namespace interpose {

namespace {

// --- what the open devices keep over exec ---------------------------------
// Before the exec, each device descriptor the new image inherits leaves what
// its open file keeps in .boardsim/exec/<pid>; the new image (the same
// process) takes it up with the descriptor.

std::string handOverFile() { return sim::simFile("exec/" + std::to_string(getpid())); }

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(const std::string &text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// "FD DEV INO STATE" lines: the file must still be the one handed over.
void handOver() {
  std::string text;
  {
    std::lock_guard<TableMutex> g(tableLock());
    for (auto &e : table()) {
      if (!e.second.handle) continue;
      int fdFlags = static_cast<int>(syscall(SYS_fcntl, e.first, F_GETFD));
      if (fdFlags < 0 || (fdFlags & FD_CLOEXEC)) continue;
      std::string state = e.second.handle->handOver();
      struct stat st;
      if (state.empty() || sim::real::fstat(e.first, &st) != 0) continue;
      text += std::to_string(e.first) + " " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
              hex(state) + "\n";
    }
  }
  if (text.empty()) return;
  if (!sim::replaceFile(handOverFile(), text)) {
    sim::makeDirs(sim::simFile("exec"));
    sim::replaceFile(handOverFile(), text);
  }
}

// The exec failed: this image goes on with its own handles.
void handOverFailed() {
  int e = errno;
  ::unlink(handOverFile().c_str());
  errno = e;
}

std::map<int, std::string> takeHandedOver() {
  std::map<int, std::string> out;
  std::string text, path = handOverFile();
  if (!sim::readFile(path, text)) return out;
  ::unlink(path.c_str());
  for (const std::string &line : sim::lines(text)) {
    int fd = -1;
    unsigned long long dev = 0, ino = 0;
    char state[1024];
    struct stat st;
    if (std::sscanf(line.c_str(), "%d %llu %llu %1023s", &fd, &dev, &ino, state) == 4 &&
        sim::real::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino)
      out[fd] = unhex(state);
  }
  return out;
}

}  // namespace


// A shell opens a device for a command and then runs the command: the new
// image starts with the descriptor (and perhaps its working directory) in
// the root. They are taken up as if opened here.
void adoptInherited() {
  std::string root = sim::root();
  if (root.empty()) return;
  static auto realGetcwd = next<char *(*)(char *, size_t)>("getcwd");
  static auto realOpendir = next<DIR *(*)(const char *)>("opendir");
  char buf[4096];
  if (realGetcwd(buf, sizeof buf)) {
    std::string cwd = buf;
    boardName(buf);
    if (cwd != buf) boardCwd() = buf;
  }
  std::map<int, std::string> handed = takeHandedOver();
  DIR *dir = realOpendir("/proc/self/fd");
  if (!dir) return;
  std::vector<int> fds;
  while (struct dirent *e = readdir(dir))
    if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
  closedir(dir);
  for (int fd : fds) {
    char link[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    std::string host = link;
    boardName(link);
    if (host == link) continue;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) continue;
    std::unique_ptr<sim::Handle> handle;
    sim::Model *model = sim::modelFor(link);
    if (model) {
      sim::BoardLock lock;
      auto h = handed.find(fd);
      if (model->adopt(link, flags, fd, h == handed.end() ? std::string() : h->second, handle) != 0) continue;
    }
    {
      std::lock_guard<TableMutex> g(tableLock());
      table()[fd] = OpenFile{link, std::move(handle)};
    }
    afterChange(fd);
  }
}

// Linked after the models: their registration has run.
__attribute__((constructor)) void startUp() { adoptInherited(); }

namespace {

// --- starting programs ----------------------------------------------------
// Every exec form (execve and its library forms, posix_spawn, system,
// popen) starts the program on the board: the simulator's settings are put
// back into the environment it gets, whatever the caller left there; an ARM
// program runs under qemu-arm with the armhf preload; a program the
// preload cannot enter is never started (EACCES and a log line).

const char *const kOwnVariable = "BOARDSIM_PRELOAD";
const char *const kArmVariable = "BOARDSIM_PRELOAD_ARMHF";

// LD_PRELOAD as this image started with it (the sanitizers' runtime may be
// in front of the simulator), and this library's own file.
std::string &startPreload() {
  static auto *s = new std::string;
  return *s;
}
__attribute__((constructor)) void rememberPreload() {
  if (const char *p = std::getenv("LD_PRELOAD")) startPreload() = p;
}

std::string ownLibrary() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&ownLibrary), &info) && info.dli_fname) return info.dli_fname;
  return {};
}

std::string dirOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool readable(const std::string &path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// The simulator library file for programs of a machine, or empty: this
// one, or for the other machine the environment's choice, else where an
// install or a build tree puts it beside this one.
std::string libraryFile(unsigned machine) {
  if (machine == sim::kOwnMachine) return ownLibrary();
  const char *var = nullptr;
  std::vector<std::string> places;
  std::string dir = dirOf(ownLibrary());
  if (machine == sim::kMachineArm && sim::kOwnMachine != sim::kMachineArm) {
    var = kArmVariable;
    places = {dir + "/armhf/libboardsim.so", dir + "/../../arm-linux-gnueabihf/norvane-boardsim/libboardsim.so",
              "/usr/lib/arm-linux-gnueabihf/norvane-boardsim/libboardsim.so"};
  } else if (machine == sim::kMachineX86_64 && sim::kOwnMachine == sim::kMachineArm) {
    var = kOwnVariable;
    places = {dir + "/../libboardsim.so", dir + "/../../x86_64-linux-gnu/norvane-boardsim/libboardsim.so",
              "/usr/lib/x86_64-linux-gnu/norvane-boardsim/libboardsim.so"};
  } else {
    return {};
  }
  // A library the loader would skip as of another machine is none.
  const char *env = std::getenv(var);
  if (env && *env) places.insert(places.begin(), env);
  for (const std::string &p : places)
    if (readable(p) && sim::checkProgram(p).machine == machine) return p;
  return {};
}

// LD_PRELOAD for programs of a machine: as this image has it for its own.
std::string libraryFor(unsigned machine) {
  if (machine == sim::kOwnMachine && startPreload().find("libboardsim") != std::string::npos) return startPreload();
  return libraryFile(machine);
}

bool named(const char *entry, const char *name) {
  size_t n = std::strlen(name);
  return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// How a program is started on the board: the file the kernel runs, its
// arguments and environment.
struct Start {
  std::string file;
  std::vector<std::string> args, env;
  std::vector<char *> argvList, envpList;  // for the exec itself
  std::vector<char *> argv() { return pointers(args); }
  std::vector<char *> envp() { return pointers(env); }
  static std::vector<char *> pointers(std::vector<std::string> &list) {
    std::vector<char *> out;
    for (std::string &s : list) out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
  }
};

// The start of path with argv and envp on the board; 0, or the errno that
// refuses it (logged).
int prepare(const char *path, char *const argv[], char *const envp[], Start &s) {
  sim::ProgramCheck check = sim::checkProgram(path);
  if (!check.refusal.empty()) {
    sim::log("exec %s refused: %s EACCES", path, check.refusal.c_str());
    return EACCES;
  }
  std::string root = sim::root();
  unsigned machine = check.machine ? check.machine : sim::kOwnMachine;  // not a program: as the kernel answers
  // User-mode QEMU started by the program itself (as boardsim run of the
  // cross build does) takes no preload; its guest gets the armhf one.
  const char *base = std::strrchr(path, '/');
  bool emulator = std::strncmp(base ? base + 1 : path, "qemu-arm", 8) == 0;
  std::string lib = emulator ? libraryFile(sim::kMachineArm) : libraryFor(machine);
  if (lib.empty()) {
    sim::log("exec %s refused: no simulator library for ELF machine %u EACCES", path, machine);
    return EACCES;
  }
  // The program's environment without the simulator's settings, then ours.
  std::string theirs;
  for (char *const *e = envp; e && *e; ++e) {
    if (named(*e, "LD_PRELOAD")) {
      theirs = *e + 11;
      continue;
    }
    if (named(*e, "BOARDSIM_ROOT")) continue;
    s.env.push_back(*e);
  }
  s.env.push_back("BOARDSIM_ROOT=" + root);
  // Where the child's own children find the libraries.
  for (unsigned m : {sim::kMachineX86_64, sim::kMachineArm}) {
    const char *var = m == sim::kMachineArm ? kArmVariable : kOwnVariable;
    bool set = false;
    for (const std::string &e : s.env) set = set || named(e.c_str(), var);
    std::string known = set ? std::string() : libraryFile(m);
    if (!known.empty()) s.env.push_back(std::string(var) + "=" + known);
  }
  if (emulator) {
    s.file = path;
    s.args = {argv && argv[0] ? argv[0] : path, "-E", "LD_PRELOAD=" + lib};  // the caller's own -E come after
    for (char *const *a = argv && argv[0] ? argv + 1 : argv; a && *a; ++a) s.args.push_back(*a);
    return 0;
  }
  bool emulated = machine == sim::kMachineArm && sim::kOwnMachine != sim::kMachineArm;
  // An ARM program started from an ARM one under user-mode QEMU: the kernel
  // knows no ARM programs here, QEMU runs it.
  if (machine == sim::kMachineArm && sim::kOwnMachine == sim::kMachineArm) {
    std::string qemu = sim::findOnPath("qemu-arm", std::getenv("PATH"));
    emulated = !qemu.empty() && sim::checkProgram(qemu).machine != sim::kMachineArm;
  }
  if (!emulated) {
    // The caller's own preloads stay, after the simulator.
    std::string preload = lib;
    if (!theirs.empty() && theirs.find("libboardsim") == std::string::npos) preload += ":" + theirs;
    s.env.push_back("LD_PRELOAD=" + preload);
    s.file = path;
    for (char *const *a = argv; a && *a; ++a) s.args.push_back(*a);
    return 0;
  }
  // QEMU itself takes no preload; the guest gets the armhf one.
  std::string qemu = sim::findOnPath("qemu-arm", std::getenv("PATH"));
  if (qemu.empty()) {
    sim::log("exec %s refused: no qemu-arm for an ARM program EACCES", path);
    return EACCES;
  }
  s.file = qemu;
  s.args = {"qemu-arm"};
  for (const std::string &a : sim::qemuArmLibraryArgs()) s.args.push_back(a);
  if (argv && argv[0]) s.args.insert(s.args.end(), {"-0", argv[0]});
  s.args.insert(s.args.end(), {"-E", "LD_PRELOAD=" + lib, path});
  for (char *const *a = argv && argv[0] ? argv + 1 : argv; a && *a; ++a) s.args.push_back(*a);
  return 0;
}

using ExecveFn = int (*)(const char *, char *const[], char *const[]);

// execve on the board. The simulator off (no root), it is the plain call.
int simExecve(const char *path, char *const argv[], char *const envp[]) {
  static auto fn = next<ExecveFn>("execve");
  if (sim::root().empty() || !path) return fn(path, argv, envp);
  // A child of vfork runs in its parent's memory until the exec: what it
  // allocates for the exec stays reachable (until the next one) instead of
  // leaking in the parent.
  static std::atomic<Start *> kept{nullptr};
  Start *s = new Start;
  delete kept.exchange(s);
  if (int e = prepare(path, argv, envp, *s)) {
    errno = e;
    return -1;
  }
  handOver();
  s->argvList = s->argv();
  s->envpList = s->envp();
  fn(s->file.c_str(), s->argvList.data(), s->envpList.data());
  handOverFailed();
  return -1;
}

// execvp's search: each directory of PATH in turn, a file that is no
// program run by the shell, as the C library does.
int simExecvpe(const char *file, char *const argv[], char *const envp[]) {
  if (!file || !*file) {
    errno = ENOENT;
    return -1;
  }
  auto attempt = [&](const char *path) {
    simExecve(path, argv, envp);
    if (errno == ENOEXEC) {
      std::vector<char *> shArgs = {const_cast<char *>("/bin/sh"), const_cast<char *>(path)};
      for (char *const *a = argv && argv[0] ? argv + 1 : argv; a && *a; ++a) shArgs.push_back(*a);
      shArgs.push_back(nullptr);
      simExecve("/bin/sh", shArgs.data(), envp);
    }
  };
  if (std::strchr(file, '/')) {
    attempt(file);
    return -1;
  }
  bool denied = false;
  for (const std::string &p : sim::searchPath(file, std::getenv("PATH"))) {
    attempt(p.c_str());
    if (errno == EACCES) denied = true;
    else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV && errno != ETIMEDOUT) return -1;
  }
  if (denied) errno = EACCES;
  return -1;
}

// The arguments of an execl form up to its null pointer (and, for
// execle, the environment after it).
std::vector<char *> listArgs(const char *first, va_list ap) {
  std::vector<char *> args = {const_cast<char *>(first)};
  while (args.back()) args.push_back(va_arg(ap, char *));
  return args;
}

// An environment for a child started by the C library's own spawning
// (system, popen), which takes environ: the board's settings for /bin/sh.
class BoardEnviron {
public:
  BoardEnviron() {
    if (sim::root().empty()) return;
    char *argv[] = {const_cast<char *>("sh"), nullptr};
    if (prepare("/bin/sh", argv, environ, start_) != 0 || start_.file != "/bin/sh") return;
    list_ = start_.envp();
    saved_ = environ;
    environ = list_.data();
  }
  ~BoardEnviron() {
    if (saved_) environ = saved_;
  }
  BoardEnviron(const BoardEnviron &) = delete;
  BoardEnviron &operator=(const BoardEnviron &) = delete;

private:
  Start start_;
  std::vector<char *> list_;
  char **saved_ = nullptr;
};

using SpawnFn = int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                        char *const[], char *const[]);

int simSpawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr,
             char *const argv[], char *const envp[], bool search) {
  static auto spawn = next<SpawnFn>("posix_spawn");
  static auto spawnp = next<SpawnFn>("posix_spawnp");
  if (sim::root().empty() || !path) return (search ? spawnp : spawn)(pid, path, actions, attr, argv, envp);
  std::string file = path;
  if (search && !std::strchr(path, '/')) {
    file = sim::findOnPath(path, std::getenv("PATH"));
    if (file.empty()) return spawnp(pid, path, actions, attr, argv, envp);
  }
  Start s;
  if (int e = prepare(file.c_str(), argv, envp, s)) return e;
  std::vector<char *> a = s.argv(), e = s.envp();
  return spawn(pid, s.file.c_str(), actions, attr, a.data(), e.data());
}

}  // namespace

}  // namespace interpose

using namespace interpose;

extern "C" {

int execve(const char *path, char *const argv[], char *const envp[]) { return simExecve(path, argv, envp); }
int execv(const char *path, char *const argv[]) { return simExecve(path, argv, environ); }
int execvp(const char *file, char *const argv[]) { return simExecvpe(file, argv, environ); }
int execvpe(const char *file, char *const argv[], char *const envp[]) { return simExecvpe(file, argv, envp); }

int execl(const char *path, const char *arg, ...) {
  va_list ap;
  va_start(ap, arg);
  std::vector<char *> args = listArgs(arg, ap);
  va_end(ap);
  return simExecve(path, args.data(), environ);
}

int execlp(const char *file, const char *arg, ...) {
  va_list ap;
  va_start(ap, arg);
  std::vector<char *> args = listArgs(arg, ap);
  va_end(ap);
  return simExecvpe(file, args.data(), environ);
}

int execle(const char *path, const char *arg, ...) {
  va_list ap;
  va_start(ap, arg);
  std::vector<char *> args = listArgs(arg, ap);
  char *const *envp = va_arg(ap, char *const *);
  va_end(ap);
  return simExecve(path, args.data(), envp);
}

int fexecve(int fd, char *const argv[], char *const envp[]) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return simExecve(path.c_str(), argv, envp);
}

int execveat(int dirfd, const char *path, char *const argv[], char *const envp[], int flags) {
  static auto fn = next<int (*)(int, const char *, char *const[], char *const[], int)>("execveat");
  if (sim::root().empty()) return fn(dirfd, path, argv, envp, flags);
  std::string file = path;
  if (path[0] != '/') {
    std::string dir = dirfd == AT_FDCWD ? "." : "/proc/self/fd/" + std::to_string(dirfd);
    file = path[0] ? dir + "/" + path : dir;
  }
  return simExecve(file.c_str(), argv, envp);
}

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr,
                char *const argv[], char *const envp[]) {
  return simSpawn(pid, path, actions, attr, argv, envp, false);
}

int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr,
                 char *const argv[], char *const envp[]) {
  return simSpawn(pid, file, actions, attr, argv, envp, true);
}

int system(const char *command) {
  static auto fn = next<int (*)(const char *)>("system");
  BoardEnviron board;
  return fn(command);
}

FILE *popen(const char *command, const char *mode) {
  static auto fn = next<FILE *(*)(const char *, const char *)>("popen");
  BoardEnviron board;
  return fn(command, mode);
}

}  // extern "C"
