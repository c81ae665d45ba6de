// boardsim: create a simulated board, run a program on it, show its state.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim.h"

namespace {

int usage() {
  std::fputs(
      "usage: boardsim init ROOT [--rev A|B|none] [--vtime] [--fault 'DEVICE KIND [ARGS]']...\n"
      "                          [--set MODEL.KEY=VALUE]...\n"
      "       boardsim run ROOT [--] PROGRAM [ARGS...]\n"
      "       boardsim show ROOT\n"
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

std::string preloadLibrary() {
  if (const char *lib = std::getenv("BOARDSIM_LIB")) return lib;
  std::string here = selfDir();
  for (const char *rel : {"/libboardsim.so", "/../lib/boardsim/libboardsim.so"}) {
    std::string p = here + rel;
    if (access(p.c_str(), R_OK) == 0) return p;
  }
  return here + "/libboardsim.so";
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
  for (const char *d : {"/dev", "/tmp", "/proc/bus/pci", "/sys/class/thermal/thermal_zone0"})
    sim::makeDirs(root + d);
  std::string faults;
  for (auto &f : faultLines) faults += f + "\n";
  sim::writeFile(sim::simFile("faults"), faults);
  sim::writeFile(sim::simFile("log"), "");
  if (opts.count("vtime")) sim::writeFile(sim::simFile("vtime"), "");
  for (sim::Model *m : sim::models()) m->init(opts);
  return 0;
}

int run(const std::string &root, int argc, char **argv) {
  if (argc > 0 && std::strcmp(argv[0], "--") == 0) {
    ++argv;
    --argc;
  }
  if (argc == 0) return usage();
  setenv("BOARDSIM_ROOT", root.c_str(), 1);
  std::string lib = preloadLibrary();
  std::vector<std::string> words;
  std::string emulator = BOARDSIM_EMULATOR;
  // The programs of a cross build run under the emulator, which hands the
  // preload to the guest only.
  size_t pos = 0;
  while (pos < emulator.size()) {
    size_t sp = emulator.find(' ', pos);
    if (sp == std::string::npos) sp = emulator.size();
    if (sp > pos) words.push_back(emulator.substr(pos, sp - pos));
    pos = sp + 1;
  }
  if (!words.empty()) {
    words.push_back("-E");
    words.push_back("LD_PRELOAD=" + lib);
    unsetenv("LD_PRELOAD");
  } else {
    setenv("LD_PRELOAD", lib.c_str(), 1);
  }
  for (int i = 0; i < argc; ++i) words.push_back(argv[i]);
  std::vector<char *> args;
  for (auto &w : words) args.push_back(&w[0]);
  args.push_back(nullptr);
  execvp(args[0], args.data());
  std::fprintf(stderr, "boardsim: cannot run %s: %s\n", args[0], std::strerror(errno));
  return 127;
}

int show(const std::string &root) {
  setenv("BOARDSIM_ROOT", root.c_str(), 1);
  for (sim::Model *m : sim::models()) m->show(stdout);
  return 0;
}

int printLog(const std::string &root) {
  setenv("BOARDSIM_ROOT", root.c_str(), 1);
  std::string text;
  if (!sim::readFile(sim::simFile("log"), text)) {
    std::fprintf(stderr, "boardsim: %s is not a board root\n", root.c_str());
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
  if (cmd == "show") return show(root);
  if (cmd == "log") return printLog(root);
  return usage();
}
