// The plugin layer against direct calls, the dynamic loader, GModule and
// libltdl, measured in pairs: A B B A in chunks of many calls, round after
// round, so that each round gives one ratio taken at one speed of the
// machine. Prints the per-call times of every round as JSON; report.py
// turns them into medians, percentiles and verdicts.
//
// qxadb_bench [--smoke] [--only=GROUP]   (--smoke: a few short rounds that
// check that it all runs)
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gmodule.h>
#include <link.h>
#include <linux/openat2.h>
#include <ltdl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qxadb.h"

namespace {

const std::string kPlugins = QXADB_BENCH_PLUGINS;

std::string pluginFile(const std::string &name) { return kPlugins + "/lib" + name + ".so"; }

// Keeps a value alive without letting the compiler see through it.
template <class T>
void keep(const T &value) {
  asm volatile("" : : "r,m"(value) : "memory");
}
template <class T>
T *opaque(T *pointer) {
  asm volatile("" : "+r"(pointer));
  return pointer;
}

// ---- configuration ---------------------------------------------------------

// A configuration directory whose qxprv32.ini names `sections` plugins,
// bp1..bpN, then bsmall and bbig, marked isolated, and bsandbox,
// sandboxed; bconst, bfmt and bload come last.
std::string writeConfig(int sections) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/qxadb-bench-" +
                          std::to_string(getpid()) + "-" + std::to_string(sections);
  std::filesystem::create_directories(dir);
  std::ofstream ini(dir + "/qxprv32.ini");
  for (int i = 1; i <= sections; ++i) {
    ini << "[bp" << i << "]\napp=bp" << i << "\nversion=1.0.0\n";
  }
  ini << "[bsmall]\napp=x\nisolated=1\n[bbig]\napp=x\nisolated=1\n";
  ini << "[bsandbox]\napp=x\nisolated_sandbox=1\n";
  ini << "[bconst]\napp=x\n[bfmt]\napp=x\n[bload]\napp=x\n";
  return dir;
}

std::map<int, std::string> &configDirs() {
  static std::map<int, std::string> dirs;
  return dirs;
}

// Each section count has a directory of its own.
void useConfig(int sections) {
  std::string &dir = configDirs()[sections];
  if (dir.empty()) {
    dir = writeConfig(sections);
  }
  setenv("QXA_CONFIG_DIR", dir.c_str(), 1);
}

void removeConfigs() {
  for (const auto &[sections, dir] : configDirs()) {
    std::filesystem::remove_all(dir);
  }
}

// Registers bp1..bpN in a fresh registry.
void registerPlugins(int n) {
  DBSupDetach();
  DBSupAttach();
  useConfig(100);
  for (int i = 1; i <= n; ++i) {
    if (QXDBPluginGetIDByName(("bp" + std::to_string(i)).c_str()) == nullptr) {
      std::fprintf(stderr, "bp%d did not load\n", i);
      std::exit(1);
    }
  }
}

// ---- the paired measurement --------------------------------------------------

struct Settings {
  int rounds = 60;
  double chunkSeconds = 1e-3;
};
Settings gSettings;

// Runs `calls` calls of one side of a pair.
using Job = std::function<void(long calls)>;
// Runs one side on `threads` threads together and returns the seconds
// from the common start to the last finish.
using Runner = std::function<double(long calls)>;

double secondsOf(const Job &job, long calls) {
  const auto start = std::chrono::steady_clock::now();
  job(calls);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Calls per chunk: doubled until one chunk takes `seconds`. Each size is
// timed three times and the fastest counts, so that a time slice lost to
// another process cannot end the search at a size far too small.
long calibrate(const Runner &run, double seconds) {
  long calls = 1;
  while (calls < (1L << 40)) {
    const double fastest = std::min({run(calls), run(calls), run(calls)});
    if (fastest >= seconds) {
      break;
    }
    calls *= 2;
  }
  return calls;
}

struct Pair {
  std::string name, a, b;
  int threads = 1;
  std::vector<double> aNs, bNs;  // per call (aggregate over threads), one per round
};
std::vector<Pair> gPairs;

// One A B B A round; appends each side's nanoseconds per call.
void abbaRound(Pair &pair, const Runner &a, long aCalls, const Runner &b, long bCalls) {
  const double a1 = a(aCalls);
  const double b1 = b(bCalls);
  const double b2 = b(bCalls);
  const double a2 = a(aCalls);
  const double perThreadCalls = static_cast<double>(pair.threads);
  pair.aNs.push_back((a1 + a2) * 1e9 / (2.0 * static_cast<double>(aCalls) * perThreadCalls));
  pair.bNs.push_back((b1 + b2) * 1e9 / (2.0 * static_cast<double>(bCalls) * perThreadCalls));
}

Runner onThisThread(Job job) {
  return [job = std::move(job)](long calls) { return secondsOf(job, calls); };
}

void measure(const std::string &name, const std::string &aName, const Job &a,
             const std::string &bName, const Job &b) {
  const Runner ra = onThisThread(a);
  const Runner rb = onThisThread(b);
  Pair pair{name, aName, bName, 1, {}, {}};
  const long aCalls = calibrate(ra, gSettings.chunkSeconds);
  const long bCalls = calibrate(rb, gSettings.chunkSeconds);
  for (int r = 0; r < gSettings.rounds; ++r) {
    abbaRound(pair, ra, aCalls, rb, bCalls);
  }
  gPairs.push_back(std::move(pair));
}

// ---- pinned threads ----------------------------------------------------------

std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) {
        cpus.push_back(c);
      }
    }
  }
  return cpus;
}

// Pins the calling thread before it starts measuring.
void pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Runs `job` on `threads` threads, each pinned to its own processor, all
// released together once every one is running.
Runner onThreads(Job job, int threads) {
  return [job = std::move(job), threads](long calls) {
    static const std::vector<int> cpus = allowedCpus();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::chrono::steady_clock::time_point> ends(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        if (!cpus.empty()) {
          pinTo(cpus[static_cast<size_t>(t) % cpus.size()]);
        }
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) {
          std::this_thread::yield();
        }
        job(calls);
        ends[static_cast<size_t>(t)] = std::chrono::steady_clock::now();
      });
    }
    while (ready.load() != threads) {
      std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread &thread : pool) {
      thread.join();
    }
    auto last = start;
    for (const auto &end : ends) {
      last = std::max(last, end);
    }
    return std::chrono::duration<double>(last - start).count();
  };
}

// Pairs at each thread count, with the rounds of all counts interleaved,
// so that one round's figures at 1 and at N threads are taken well within
// a second of each other.
void measureThreads(const std::string &name, const std::string &aName, const Job &a,
                    const std::string &bName, const Job &b, const std::vector<int> &counts) {
  struct Side {
    Runner ra, rb;
    long aCalls, bCalls;
    size_t index;
  };
  // Longer chunks, so that releasing the threads is a small part of one.
  const double seconds = 4 * gSettings.chunkSeconds;
  std::vector<Side> sides;
  for (int threads : counts) {
    Runner ra = onThreads(a, threads);
    Runner rb = onThreads(b, threads);
    const long aCalls = calibrate(ra, seconds);
    const long bCalls = calibrate(rb, seconds);
    sides.push_back({std::move(ra), std::move(rb), aCalls, bCalls, gPairs.size()});
    gPairs.push_back({name + "/" + std::to_string(threads), aName, bName, threads, {}, {}});
  }
  for (int r = 0; r < gSettings.rounds; ++r) {
    for (Side &side : sides) {
      abbaRound(gPairs[side.index], side.ra, side.aCalls, side.rb, side.bCalls);
    }
  }
}

// ---- 1. dispatch ---------------------------------------------------------

char gArg[] = "qxacmd=getchassisprops";
char gOid[] = "oid=2";
astring *gVector[] = {gArg, gOid};
ustring gWarg[] = {'q', '=', '1', 0};
ustring *gWvector[] = {gWarg};

struct Direct {
  void *lib;
  DBSupSendCmdFn send;
  DBSupFreeDataFn free;
  DBSupSendCmdWFn sendW;
  DBSupFreeDataWFn freeW;
};

Direct openDirect(const std::string &name) {
  void *lib = dlopen(pluginFile(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  return {lib, reinterpret_cast<DBSupSendCmdFn>(dlsym(lib, (name + "_sendCmd").c_str())),
          reinterpret_cast<DBSupFreeDataFn>(dlsym(lib, (name + "_freeData").c_str())),
          reinterpret_cast<DBSupSendCmdWFn>(dlsym(lib, (name + "_sendCmdW").c_str())),
          reinterpret_cast<DBSupFreeDataWFn>(dlsym(lib, (name + "_freeDataW").c_str()))};
}

// The floor of any faithful layer: an entry that is not inlined, the
// framework's set and reset of the export context around the call, and the
// call through a pointer read from a record.
FWKExportContext gFloorContext = nullptr;

[[gnu::noinline]] astring *floorSend(const Direct *record, int32_t count, astring **vector) {
  FWKExportContext save;
  FWKSetExportContext(&save, &gFloorContext);
  astring *answer = record->send(count, vector);
  FWKResetExportContext(&save);
  return answer;
}

[[gnu::noinline]] void floorFree(const Direct *record, astring *answer) {
  FWKExportContext save;
  FWKSetExportContext(&save, &gFloorContext);
  record->free(answer);
  FWKResetExportContext(&save);
}

[[gnu::noinline]] ustring *floorSendW(const Direct *record, int32_t count, ustring **vector) {
  FWKExportContext save;
  FWKSetExportContext(&save, &gFloorContext);
  ustring *answer = record->sendW(count, vector);
  FWKResetExportContext(&save);
  return answer;
}

[[gnu::noinline]] void floorFreeW(const Direct *record, ustring *answer) {
  FWKExportContext save;
  FWKSetExportContext(&save, &gFloorContext);
  record->freeW(answer);
  FWKResetExportContext(&save);
}

Job directSend(const Direct *d) {
  return [d](long calls) {
    for (long i = 0; i < calls; ++i) {
      astring *r = d->send(2, gVector);
      keep(r);
      d->free(r);
    }
  };
}

Job floorSendJob(const Direct *d) {
  return [d](long calls) {
    for (long i = 0; i < calls; ++i) {
      const Direct *record = opaque(d);
      astring *r = floorSend(record, 2, gVector);
      keep(r);
      floorFree(record, r);
    }
  };
}

Job layerSend(void *node) {
  return [node](long calls) {
    for (long i = 0; i < calls; ++i) {
      astring *r = QXDBPluginSendCmd(node, 2, gVector);
      keep(r);
      QXDBPluginFreeData(node, r);
    }
  };
}

void dispatchPairs() {
  useConfig(10);
  FWKGetExportContext(&gFloorContext);
  for (const char *name : {"bconst", "bfmt"}) {
    void *node = QXDBPluginGetIDByName(name);
    if (node == nullptr) {
      std::fprintf(stderr, "%s did not load\n", name);
      std::exit(1);
    }
    static std::deque<Direct> records;  // stable addresses
    records.push_back(openDirect(name));
    const Direct *d = &records.back();
    const std::string tag = std::string("dispatch/") + name;
    measure(tag + "/direct", "direct", directSend(d), "layer", layerSend(node));
    measure(tag + "/floor", "floor", floorSendJob(d), "layer", layerSend(node));
    if (std::strcmp(name, "bconst") != 0) {
      continue;
    }
    const Job directW = [d](long calls) {
      for (long i = 0; i < calls; ++i) {
        ustring *r = d->sendW(1, gWvector);
        keep(r);
        d->freeW(r);
      }
    };
    const Job floorW = [d](long calls) {
      for (long i = 0; i < calls; ++i) {
        const Direct *record = opaque(d);
        ustring *r = floorSendW(record, 1, gWvector);
        keep(r);
        floorFreeW(record, r);
      }
    };
    const Job layerW = [node](long calls) {
      for (long i = 0; i < calls; ++i) {
        ustring *r = QXDBPluginSendCmdW(node, 1, gWvector);
        keep(r);
        QXDBPluginFreeDataW(node, r);
      }
    };
    measure("dispatchW/bconst/direct", "direct", directW, "layer", layerW);
    measure("dispatchW/bconst/floor", "floor", floorW, "layer", layerW);
  }
}

// ---- 2. a handle to a loaded plugin --------------------------------------

Job getIdJob(const std::string &name) {
  return [name](long calls) {
    for (long i = 0; i < calls; ++i) {
      keep(QXDBPluginGetIDByName(name.c_str()));
    }
  };
}

Job dlopenJob(const std::string &name) {
  return [file = pluginFile(name), symbol = name + "_sendCmd"](long calls) {
    for (long i = 0; i < calls; ++i) {
      void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      keep(dlsym(lib, symbol.c_str()));
      dlclose(lib);
    }
  };
}

Job gmoduleJob(const std::string &name) {
  return [file = pluginFile(name), symbol = name + "_sendCmd"](long calls) {
    for (long i = 0; i < calls; ++i) {
      GModule *module = g_module_open(file.c_str(), G_MODULE_BIND_LOCAL);
      gpointer entry = nullptr;
      keep(g_module_symbol(module, symbol.c_str(), &entry));
      g_module_close(module);
    }
  };
}

Job ltdlJob(const std::string &name) {
  // lt_dlopenext adds ".so".
  return [file = kPlugins + "/lib" + name, symbol = name + "_sendCmd"](long calls) {
    for (long i = 0; i < calls; ++i) {
      lt_dlhandle handle = lt_dlopenext(file.c_str());
      keep(lt_dlsym(handle, symbol.c_str()));
      lt_dlclose(handle);
    }
  };
}

// Registered 1, 10, 100; looked up first (0), middle (1), last (2).
void getIdPairs() {
  lt_dlinit();
  for (int n : {1, 10, 100}) {
    registerPlugins(n);
    for (int pos : {0, 1, 2}) {
      const std::string name = "bp" + std::to_string(pos == 0 ? 1 : pos == 1 ? (n + 1) / 2 : n);
      const std::string tag = "getid/" + std::to_string(n) + "/" + std::to_string(pos) + "/";
      const Job layer = getIdJob(name);
      measure(tag + "dlopen", "layer", layer, "dlopen", dlopenJob(name));
      measure(tag + "GModule", "layer", layer, "GModule", gmoduleJob(name));
      measure(tag + "ltdl", "layer", layer, "ltdl", ltdlJob(name));
    }
  }
  lt_dlexit();
}

// ---- 3. first load, 4. installation check ----------------------------------

// The least a checked first load can do, made directly: the provider
// file read, the plugin's directory opened in one walk without links, the
// file looked at and opened, its ELF header and program headers read, the
// file mapped through the directory's descriptor and its entry looked at
// again (the loader opened it by name: only the same file is the checked
// one), with 4 dlsym.
Job firstLoadFloor(const std::string &ini) {
  return [ini](long calls) {
    const std::string name = "libbload.so";
    std::vector<char> text(1 << 16);
    for (long i = 0; i < calls; ++i) {
      const int iniFd = open(ini.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      struct stat st {};
      fstat(iniFd, &st);
      const ssize_t got = read(iniFd, text.data(), text.size());
      close(iniFd);
      keep(memmem(text.data(), static_cast<size_t>(got > 0 ? got : 0), "[bload]", 7));
      struct open_how how {};
      how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
      how.resolve = RESOLVE_NO_SYMLINKS;
      const int dir =
          static_cast<int>(syscall(SYS_openat2, AT_FDCWD, kPlugins.c_str(), &how, sizeof how));
      fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat file {};
      fstat(fd, &file);
      fstat(dir, &st);
      // The header and the program headers in one read, as they lie in
      // every usual library.
      std::array<unsigned char, 1024> first{};
      const ssize_t head = pread(fd, first.data(), first.size(), 0);
      ElfW(Ehdr) header{};
      std::memcpy(&header, first.data(), sizeof header);
      std::vector<ElfW(Phdr)> table(header.e_phnum);
      if (head > 0 &&
          header.e_phoff + table.size() * sizeof(ElfW(Phdr)) <= static_cast<size_t>(head)) {
        std::memcpy(table.data(), first.data() + header.e_phoff, table.size() * sizeof(ElfW(Phdr)));
      }
      keep(table.data());
      close(fd);
      const std::string through = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
      void *lib = dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
      struct stat mapped {};
      fstatat(dir, name.c_str(), &mapped, AT_SYMLINK_NOFOLLOW);
      keep(mapped.st_ino == file.st_ino && mapped.st_dev == file.st_dev);
      for (const char *sym :
           {"bload_sendCmd", "bload_sendCmdW", "bload_freeData", "bload_freeDataW"}) {
        keep(dlsym(lib, sym));
      }
      dlclose(lib);
      close(dir);
    }
  };
}

void firstLoadPair() {
  useConfig(10);
  const Job layer = [](long calls) {
    for (long i = 0; i < calls; ++i) {
      void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "bload");
      DBSupDeleteLoadedNodeByNodeID(node);
      DBSupNodeUnload(node);
    }
  };
  const Job loader = [file = pluginFile("bload")](long calls) {
    for (long i = 0; i < calls; ++i) {
      void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      for (const char *s :
           {"bload_sendCmd", "bload_sendCmdW", "bload_freeData", "bload_freeDataW"}) {
        keep(dlsym(lib, s));
      }
      dlclose(lib);
    }
  };
  measure("firstload", "dlopen", loader, "layer", layer);
  const Job floor = firstLoadFloor(configDirs()[10] + "/qxprv32.ini");
  measure("firstload/floor", "floor", floor, "layer", layer);
  // The framework's part alone: its load, which reads the provider file
  // once (for a plugin's isolation mark), 4 links and the unload.
  const Job framework = [](long calls) {
    for (long i = 0; i < calls; ++i) {
      FWKLibHandle lib{};
      if (FWKLibLoad(&lib, "libbload.so") != 0) {
        std::fprintf(stderr, "libbload.so did not load: %s\n", FWKGetLastReason());
        std::exit(1);
      }
      for (const char *s :
           {"bload_sendCmd", "bload_sendCmdW", "bload_freeData", "bload_freeDataW"}) {
        keep(FWKLibLinkToExportFN(&lib, s));
      }
      FWKLibUnLoad(&lib);
    }
  };
  measure("firstload/framework", "floor", floor, "framework", framework);
}

void installedPairs() {
  for (int n : {10, 1000}) {
    useConfig(n);
    const Job layer = [](long calls) {
      for (long i = 0; i < calls; ++i) {
        keep(QXDBPluginInstalledByName("bload"));  // the last section
      }
    };
    const Job readMemchr = [file = configDirs()[n] + "/qxprv32.ini"](long calls) {
      std::vector<char> buffer(1 << 20);
      for (long i = 0; i < calls; ++i) {
        const int fd = open(file.c_str(), O_RDONLY);
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        close(fd);
        size_t lines = 0;
        const char *end = buffer.data() + (got > 0 ? got : 0);
        for (const char *p = buffer.data();
             (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) !=
             nullptr;
             ++p) {
          ++lines;
        }
        keep(lines);
      }
    };
    measure("installed/" + std::to_string(n), "read+memchr", readMemchr, "layer", layer);
  }
}

// ---- 5. threads ------------------------------------------------------------

// Sends against direct calls, then GetIDByName hits against dlopen, with
// 10 plugins registered and the name looked up last.
void threadPairs() {
  const std::vector<int> counts = {1, 2, 4, 8};
  registerPlugins(10);
  // Loaded outside the registry, so that the registry holds the ten alone.
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "bconst");
  static const Direct d = openDirect("bconst");
  measureThreads("threads/send", "direct", directSend(&d), "layer", layerSend(node), counts);
  measureThreads("threads/getid", "layer", getIdJob("bp10"), "dlopen", dlopenJob("bp10"), counts);
  DBSupNodeUnload(node);
}

// ---- 6. plugins in a helper process ----------------------------------------

// A process forked at the start that answers each request of a fixed size
// with an answer of a fixed size over a socketpair: the floor of any call
// into another process. It keeps the host's CPU affinity, as a helper does.
class Peer {
 public:
  Peer(size_t requestBytes, size_t answerBytes)
      : request_(requestBytes, 'q'), answer_(answerBytes, 'a') {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      std::perror("socketpair");
      std::exit(1);
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      serve(fds[1]);
      _exit(0);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Peer() {
    close(fd_);  // the peer reads end-of-file and ends
    waitpid(pid_, nullptr, 0);
  }
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  // One request written, its whole answer read.
  void roundTrip() {
    if (!transfer(fd_, request_.data(), request_.size(), false) ||
        !transfer(fd_, answer_.data(), answer_.size(), true)) {
      std::fprintf(stderr, "the peer process is gone\n");
      std::exit(1);
    }
    keep(answer_[answer_.size() - 1]);
  }

 private:
  // Reads or writes all of `size` bytes; false at end-of-file or error.
  static bool transfer(int fd, char *bytes, size_t size, bool reading) {
    while (size > 0) {
      const ssize_t n = reading ? read(fd, bytes, size) : send(fd, bytes, size, MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      bytes += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  void serve(int fd) {
    while (transfer(fd, request_.data(), request_.size(), true) &&
           transfer(fd, answer_.data(), answer_.size(), false)) {
    }
  }

  std::vector<char> request_, answer_;
  int fd_ = -1;
  pid_t pid_ = -1;
};

// The bytes of gVector as a call carries them: the count, and each string's
// length and bytes.
size_t requestBytes() {
  size_t bytes = sizeof(uint32_t);
  for (const astring *s : gVector) {
    bytes += sizeof(uint32_t) + std::strlen(s);
  }
  return bytes;
}

Job peerJob(Peer *peer) {
  return [peer](long calls) {
    for (long i = 0; i < calls; ++i) {
      peer->roundTrip();
    }
  };
}

// Whether the process has the plugin's file mapped: an isolated plugin's
// is mapped in its helper only.
bool mappedHere(const std::string &name) {
  std::ifstream maps("/proc/self/maps");
  const std::string file = "/lib" + name + ".so";
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= file.size() &&
        line.compare(line.size() - file.size(), file.size(), file) == 0) {
      return true;
    }
  }
  return false;
}

void *isolatedNode(const char *name) {
  void *node = QXDBPluginGetIDByName(name);
  if (node == nullptr || mappedHere(name)) {
    std::fprintf(stderr, "%s did not load in a helper process: %s\n", name,
                 node == nullptr ? FWKGetLastReason() : "mapped in the host");
    std::exit(1);
  }
  return node;
}

extern "C" char **environ;

// A process started and waited for: the floor of a helper's start.
Job spawnJob() {
  return [](long calls) {
    char program[] = "/bin/true";
    char *argv[] = {program, nullptr};
    for (long i = 0; i < calls; ++i) {
      pid_t pid = -1;
      if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0) {
        waitpid(pid, nullptr, 0);
      }
    }
  };
}

// A first load of an isolated plugin and its unload: the helper started,
// the plugin loaded there, its four entry points linked, the helper ended.
Job isolatedLoadJob(const char *name) {
  return [name](long calls) {
    for (long i = 0; i < calls; ++i) {
      void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, name);
      if (node == nullptr) {
        std::fprintf(stderr, "%s did not load: %s\n", name, FWKGetLastReason());
        std::exit(1);
      }
      DBSupDeleteLoadedNodeByNodeID(node);
      DBSupNodeUnload(node);
    }
  };
}

// A 32-byte and a 64 KiB answer: a bare round trip between two processes,
// and the send and free of the same answer by a plugin in a helper process;
// then a helper's start against a process's; then the same 32-byte answer
// and start sandboxed against isolated.
void isolationPairs() {
  useConfig(10);
  for (const auto &[name, bytes] : {std::pair<const char *, size_t>{"bsmall", 32},
                                    std::pair<const char *, size_t>{"bbig", 65536}}) {
    void *node = isolatedNode(name);
    Peer peer(requestBytes(), bytes);
    measure("isolation/" + std::to_string(bytes), "socketpair", peerJob(&peer), "isolated",
            layerSend(node));
  }
  measure("isolation/start", "posix_spawn", spawnJob(), "isolated load", isolatedLoadJob("bsmall"));
  measure("isolation/sandbox/32", "isolated", layerSend(isolatedNode("bsmall")), "sandboxed",
          layerSend(isolatedNode("bsandbox")));
  measure("isolation/sandbox/start", "isolated load", isolatedLoadJob("bsmall"), "sandboxed load",
          isolatedLoadJob("bsandbox"));
}

// ---- output ------------------------------------------------------------------

void printSeries(const std::vector<double> &values) {
  std::printf("[");
  for (size_t i = 0; i < values.size(); ++i) {
    std::printf("%s%.3f", i == 0 ? "" : ", ", values[i]);
  }
  std::printf("]");
}

void printJson() {
  std::printf("{\"cores\": %ld, \"rounds\": %d, \"chunk_seconds\": %g, \"pairs\": [\n",
              sysconf(_SC_NPROCESSORS_ONLN), gSettings.rounds, gSettings.chunkSeconds);
  for (size_t i = 0; i < gPairs.size(); ++i) {
    const Pair &p = gPairs[i];
    std::printf("  {\"name\": \"%s\", \"a\": \"%s\", \"b\": \"%s\", \"threads\": %d, \"a_ns\": ",
                p.name.c_str(), p.a.c_str(), p.b.c_str(), p.threads);
    printSeries(p.aNs);
    std::printf(", \"b_ns\": ");
    printSeries(p.bNs);
    std::printf("}%s\n", i + 1 == gPairs.size() ? "" : ",");
  }
  std::printf("]}\n");
}

}  // namespace

int main(int argc, char **argv) {
  // --only=NAME runs one group of the table below.
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      gSettings = {3, 2e-5};
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      only = argv[i] + 7;
    } else {
      std::fprintf(stderr, "usage: qxadb_bench [--smoke] [--only=GROUP]\n");
      return 2;
    }
  }
  setenv("QXA_PLUGIN_PATH", kPlugins.c_str(), 1);
  unsetenv("MNF_BYPASS_PLUGIN_INSTALL_CHECK");
  const std::pair<const char *, void (*)()> groups[] = {
      {"dispatch", dispatchPairs}, {"firstload", firstLoadPair}, {"installed", installedPairs},
      {"getid", getIdPairs},       {"threads", threadPairs},     {"isolation", isolationPairs}};
  // A misspelt group would print an empty table, which reads as a pass.
  if (!only.empty() && std::none_of(std::begin(groups), std::end(groups),
                                    [&](const auto &g) { return only == g.first; })) {
    std::string known;
    for (const auto &g : groups) {
      known += (known.empty() ? "" : ", ") + std::string(g.first);
    }
    std::fprintf(stderr, "qxadb_bench: no group '%s' (%s)\n", only.c_str(), known.c_str());
    return 2;
  }
  for (const auto &[name, run] : groups) {
    if (only.empty() || only == name) {
      run();
    }
  }
  removeConfigs();
  printJson();
  return 0;
}
