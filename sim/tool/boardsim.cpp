// boardsim: create a simulated board, run a program on it, show its state.
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "armroot.h"
#include "boardview.h"
#include "program.h"
#include "sim.h"

namespace {

int usage() {
  std::fputs(
      "usage: boardsim init ROOT [--rev A|B|none] [--vtime] [--fault 'DEVICE KIND [ARGS]']...\n"
      "                          [--set MODEL.KEY=VALUE]...\n"
      "       boardsim run ROOT [--] PROGRAM [ARGS...]\n"
      "       boardsim show ROOT [--svg FILE]\n"
      "       boardsim log ROOT\n",
      stderr);
  return 2;
}

std::string selfDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string p(buf);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// What `boardsim init` leaves in a root; `run` works only on such roots.
const char kMarker[] = "board";
const char kMarkerText[] = "boardsim board root\n";

bool isBoardRoot(const std::string &root) {
  std::string text;
  return sim::readFile(root + "/.boardsim/" + kMarker, text) && text == kMarkerText;
}

int notABoard(const std::string &root) {
  std::fprintf(stderr, "boardsim: %s is not a board root (make one with boardsim init)\n", root.c_str());
  return 2;
}

// An architecture the simulator library is built for.
struct Arch {
  unsigned machine;    // ELF e_machine
  const char *triplet;  // multiarch directory
  const char *name;
};
const Arch kArm = {40, "arm-linux-gnueabihf", "armhf"};
#if defined(__x86_64__)
const Arch kOwn = {62, "x86_64-linux-gnu", "amd64"};
#elif defined(__aarch64__)
const Arch kOwn = {183, "aarch64-linux-gnu", "arm64"};
#elif defined(__arm__)
const Arch kOwn = kArm;
#else
#error "no multiarch name for this architecture"
#endif

const char *preloadVariable(const Arch &a) {
  return a.machine == kOwn.machine ? "BOARDSIM_PRELOAD" : "BOARDSIM_PRELOAD_ARMHF";
}

// The preload of an architecture: the environment's choice, else the
// library installed beside this command (<bindir>/../lib/<triplet>/...),
// else the system's. (A library the loader cannot read would be skipped
// with a warning, and the program would go to the PC's own devices: it is
// looked for here first.)
std::string preloadFor(const Arch &a) {
  const char *env = std::getenv(preloadVariable(a));
  if (env && *env) return access(env, R_OK) == 0 ? env : std::string();
  std::string rel = std::string("/lib/") + a.triplet + "/norvane-boardsim/libboardsim.so";
  std::vector<std::string> places = {selfDir() + "/.." + rel, "/usr" + rel};
  // A plain (not multiarch) install of the PC's own, and a build tree (the
  // host build makes the armhf one in armhf/ beside the command).
  if (a.machine == kOwn.machine) {
    places.push_back(selfDir() + "/../lib/norvane-boardsim/libboardsim.so");
    places.push_back(selfDir() + "/libboardsim.so");
  } else {
    places.push_back(selfDir() + "/" + a.name + "/libboardsim.so");
  }
  for (const std::string &p : places)
    if (access(p.c_str(), R_OK) == 0) return p;
  return {};
}

// The program as execvp would find it.
std::string findProgram(const std::string &name) {
  std::string found = sim::findOnPath(name, std::getenv("PATH"));
  return found.empty() ? name : found;
}

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> list;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t sp = text.find(' ', pos);
    if (sp == std::string::npos) sp = text.size();
    if (sp > pos) list.push_back(text.substr(pos, sp - pos));
    pos = sp + 1;
  }
  return list;
}

int init(const std::string &root, int argc, char **argv) {
  sim::Options opts{{"rev", "B"}};
  std::vector<std::string> faultLines;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--vtime") {
      opts["vtime"] = "1";
    } else if ((a == "--rev" || a == "--fault" || a == "--set") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--rev") {
        if (v != "A" && v != "B" && v != "none") return usage();
        opts["rev"] = v;
      } else if (a == "--fault") {
        faultLines.push_back(v);
      } else {
        size_t eq = v.find('=');
        if (eq == std::string::npos) return usage();
        opts[v.substr(0, eq)] = v.substr(eq + 1);
      }
    } else {
      return usage();
    }
  }
  setenv("BOARDSIM_ROOT", root.c_str(), 1);
  sim::makeDirs(sim::simFile("state"));
  for (const char *d : {"/dev", "/tmp", "/proc/bus/pci", "/sys/class/thermal/thermal_zone0", "/run/lock"})
    sim::makeDirs(root + d);
  std::string faults;
  for (auto &f : faultLines) faults += f + "\n";
  sim::writeFile(sim::simFile("faults"), faults);
  sim::writeFile(sim::simFile("log"), "");
  if (opts.count("vtime")) sim::writeFile(sim::simFile("vtime"), "");
  for (sim::Model *m : sim::models()) m->init(opts);
  if (!sim::writeFile(sim::simFile(kMarker), kMarkerText)) {
    std::fprintf(stderr, "boardsim: cannot make a board root in %s\n", root.c_str());
    return 1;
  }
  return 0;
}

int run(const std::string &root, int argc, char **argv) {
  if (argc > 0 && std::strcmp(argv[0], "--") == 0) {
    ++argv;
    --argc;
  }
  if (argc == 0) return usage();
  if (!isBoardRoot(root)) return notABoard(root);
  setenv("BOARDSIM_ROOT", root.c_str(), 1);
  std::string program = findProgram(argv[0]);
  // The loader would not take the simulator into it: it would run on the
  // PC's own devices.
  sim::ProgramCheck check = sim::checkProgram(program);
  if (!check.refusal.empty()) {
    std::fprintf(stderr, "boardsim: %s %s: the simulator cannot enter it, it is not started\n", program.c_str(),
                 check.refusal.c_str());
    return 2;
  }
  unsigned machine = check.machine;
  // A script runs under an interpreter of this machine.
  const Arch *arch = machine == 0 || machine == kOwn.machine ? &kOwn : machine == kArm.machine ? &kArm : nullptr;
  if (!arch) {
    std::fprintf(stderr, "boardsim: %s is a program for another machine (ELF machine %u)\n", program.c_str(), machine);
    return 2;
  }
  // A child of the program finds the libraries for either machine.
  for (const Arch *a : {&kOwn, &kArm}) {
    std::string found = preloadFor(*a);
    if (!found.empty()) setenv(preloadVariable(*a), found.c_str(), 1);
  }
  std::string lib = preloadFor(*arch);
  if (lib.empty()) {
    const char *var = preloadVariable(*arch), *env = std::getenv(var);
    if (env && *env)
      std::fprintf(stderr, "boardsim: %s=%s: %s\n", var, env, std::strerror(errno));
    else
      std::fprintf(stderr, "boardsim: no simulator library for %s: install norvane-boardsim-preload:%s or set %s\n",
                   arch->name, arch->name, var);
    return 2;
  }
  // Another machine's program runs under user-mode QEMU, which hands the
  // preload to the guest only. The cross build's own programs do too.
  std::vector<std::string> cmd = words(BOARDSIM_EMULATOR);
  if (arch != &kOwn && cmd.empty()) {
    cmd.push_back("qemu-arm");
    for (const std::string &a : sim::qemuArmLibraryArgs()) cmd.push_back(a);
  }
  if (!cmd.empty()) {
    cmd.push_back("-E");
    cmd.push_back("LD_PRELOAD=" + lib);
    unsetenv("LD_PRELOAD");
  } else {
    setenv("LD_PRELOAD", lib.c_str(), 1);
  }
  for (int i = 0; i < argc; ++i) cmd.push_back(argv[i]);
  std::vector<char *> args;
  for (auto &w : cmd) args.push_back(&w[0]);
  args.push_back(nullptr);
  execvp(args[0], args.data());
  std::fprintf(stderr, "boardsim: cannot run %s: %s\n", args[0], std::strerror(errno));
  return 127;
}

// The chips' registers as the models show them, then the board they make.
int show(const std::string &root, int argc, char **argv) {
  std::string svgFile;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--svg") == 0 && i + 1 < argc && argv[i + 1][0]) svgFile = argv[++i];
    else return usage();
  }
  if (!isBoardRoot(root)) return notABoard(root);
  setenv("BOARDSIM_ROOT", root.c_str(), 1);
  char *text = nullptr;
  size_t len = 0;
  FILE *mem = open_memstream(&text, &len);
  if (!mem) return 1;
  {
    sim::BoardLock lock;  // the chips as one moment has them
    for (sim::Model *m : sim::models()) m->lateEvents();
    for (sim::Model *m : sim::models()) m->show(mem);
  }
  std::fclose(mem);
  std::string chips(text, len);
  std::free(text);
  std::fputs(chips.c_str(), stdout);
  boardview::Board board = boardview::decode(chips);
  boardview::print(stdout, board);
  if (!svgFile.empty()) {
    std::string picture = boardview::svg(board);
    FILE *f = std::fopen(svgFile.c_str(), "w");
    bool ok = f && std::fwrite(picture.data(), 1, picture.size(), f) == picture.size();
    int err = errno;
    if (f && std::fclose(f) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      std::fprintf(stderr, "boardsim: cannot write %s: %s\n", svgFile.c_str(), std::strerror(err));
      return 1;
    }
  }
  return 0;
}

int printLog(const std::string &root) {
  if (!isBoardRoot(root)) return notABoard(root);
  setenv("BOARDSIM_ROOT", root.c_str(), 1);
  {
    // A late event changes a chip's state: one device operation, as any other.
    sim::BoardLock lock;
    for (sim::Model *m : sim::models()) m->lateEvents();
  }
  std::string text;
  if (!sim::readFile(sim::simFile("log"), text)) {
    std::fprintf(stderr, "boardsim: %s has no log\n", root.c_str());
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  std::string root = argv[2];
  if (root.empty() || root[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 1;
    root = std::string(cwd) + "/" + root;
  }
  if (cmd == "init") return init(root, argc - 3, argv + 3);
  if (cmd == "run") return run(root, argc - 3, argv + 3);
  if (cmd == "show") return show(root, argc - 3, argv + 3);
  if (cmd == "log") return printLog(root);
  return usage();
}
