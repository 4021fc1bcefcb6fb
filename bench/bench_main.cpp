// The plugin layer against direct calls, the dynamic loader, GModule and
// libltdl, measured side by side in one run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gmodule.h>
#include <ltdl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qxadb.h"

namespace {

const std::string kPlugins = QXADB_BENCH_PLUGINS;

std::string pluginFile(const std::string &name) { return kPlugins + "/lib" + name + ".so"; }

// A configuration directory whose qxprv32.ini names `sections` plugins,
// bp1..bpN; bconst, bfmt and bload come last.
std::string writeConfig(int sections) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/qxadb-bench-" +
                          std::to_string(getpid()) + "-" + std::to_string(sections);
  std::filesystem::create_directories(dir);
  std::ofstream ini(dir + "/qxprv32.ini");
  for (int i = 1; i <= sections; ++i) {
    ini << "[bp" << i << "]\napp=bp" << i << "\nversion=1.0.0\n";
  }
  ini << "[bconst]\napp=x\n[bfmt]\napp=x\n[bload]\napp=x\n";
  return dir;
}

void useConfig(int sections) {
  static std::string dirs[2];
  std::string &dir = dirs[sections > 100 ? 1 : 0];
  if (dir.empty()) {
    dir = writeConfig(sections);
  }
  setenv("QXA_CONFIG_DIR", dir.c_str(), 1);
}

char gArg[] = "qxacmd=getchassisprops";
char gOid[] = "oid=2";
astring *gVector[] = {gArg, gOid};
ustring gWarg[] = {'q', '=', '1', 0};
ustring *gWvector[] = {gWarg};

// ---- 1. dispatch ---------------------------------------------------------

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

void BM_Dispatch_Direct(benchmark::State &state, const char *name) {
  const Direct d = openDirect(name);
  for (auto _ : state) {
    astring *r = d.send(2, gVector);
    benchmark::DoNotOptimize(r);
    d.free(r);
  }
  dlclose(d.lib);
}

void BM_Dispatch_QXDB(benchmark::State &state, const char *name) {
  useConfig(10);
  void *node = QXDBPluginGetIDByName(name);
  if (node == nullptr) {
    state.SkipWithError("plugin not loaded");
    return;
  }
  for (auto _ : state) {
    astring *r = QXDBPluginSendCmd(node, 2, gVector);
    benchmark::DoNotOptimize(r);
    QXDBPluginFreeData(node, r);
  }
}

void BM_DispatchW_Direct(benchmark::State &state, const char *name) {
  const Direct d = openDirect(name);
  for (auto _ : state) {
    ustring *r = d.sendW(1, gWvector);
    benchmark::DoNotOptimize(r);
    d.freeW(r);
  }
  dlclose(d.lib);
}

void BM_DispatchW_QXDB(benchmark::State &state, const char *name) {
  useConfig(10);
  void *node = QXDBPluginGetIDByName(name);
  for (auto _ : state) {
    ustring *r = QXDBPluginSendCmdW(node, 1, gWvector);
    benchmark::DoNotOptimize(r);
    QXDBPluginFreeDataW(node, r);
  }
}

BENCHMARK_CAPTURE(BM_Dispatch_Direct, const, "bconst");
BENCHMARK_CAPTURE(BM_Dispatch_QXDB, const, "bconst");
BENCHMARK_CAPTURE(BM_Dispatch_Direct, format, "bfmt");
BENCHMARK_CAPTURE(BM_Dispatch_QXDB, format, "bfmt");
BENCHMARK_CAPTURE(BM_DispatchW_Direct, const, "bconst");
BENCHMARK_CAPTURE(BM_DispatchW_QXDB, const, "bconst");

// ---- 2. a handle to a loaded plugin --------------------------------------

// Registers bp1..bpN (the registry is rebuilt when N changes).
void registerPlugins(int n) {
  static int registeredCount = -1;
  if (registeredCount == n) {
    return;
  }
  DBSupDetach();
  DBSupAttach();
  useConfig(100);
  for (int i = 1; i <= n; ++i) {
    QXDBPluginGetIDByName(("bp" + std::to_string(i)).c_str());
  }
  registeredCount = n;
}

// Arguments: plugins registered, position looked up (0 first, 1 middle, 2 last).
std::string lookedUp(const benchmark::State &state) {
  const auto n = static_cast<int>(state.range(0));
  const int pos = static_cast<int>(state.range(1));
  return "bp" + std::to_string(pos == 0 ? 1 : pos == 1 ? (n + 1) / 2 : n);
}

void BM_GetID_QXDB(benchmark::State &state) {
  registerPlugins(static_cast<int>(state.range(0)));
  const std::string name = lookedUp(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(QXDBPluginGetIDByName(name.c_str()));
  }
}

void BM_GetID_dlopen(benchmark::State &state) {
  registerPlugins(static_cast<int>(state.range(0)));
  const std::string name = lookedUp(state);
  const std::string file = pluginFile(name);
  const std::string symbol = name + "_sendCmd";
  for (auto _ : state) {
    void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    benchmark::DoNotOptimize(dlsym(lib, symbol.c_str()));
    dlclose(lib);
  }
}

void BM_GetID_GModule(benchmark::State &state) {
  registerPlugins(static_cast<int>(state.range(0)));
  const std::string name = lookedUp(state);
  const std::string file = pluginFile(name);
  const std::string symbol = name + "_sendCmd";
  for (auto _ : state) {
    GModule *module = g_module_open(file.c_str(), G_MODULE_BIND_LOCAL);
    gpointer entry = nullptr;
    benchmark::DoNotOptimize(g_module_symbol(module, symbol.c_str(), &entry));
    g_module_close(module);
  }
}

void BM_GetID_ltdl(benchmark::State &state) {
  registerPlugins(static_cast<int>(state.range(0)));
  const std::string name = lookedUp(state);
  const std::string file = kPlugins + "/lib" + name;  // lt_dlopenext adds ".so"
  const std::string symbol = name + "_sendCmd";
  lt_dlinit();
  for (auto _ : state) {
    lt_dlhandle handle = lt_dlopenext(file.c_str());
    benchmark::DoNotOptimize(lt_dlsym(handle, symbol.c_str()));
    lt_dlclose(handle);
  }
  lt_dlexit();
}

void getIdArgs(benchmark::internal::Benchmark *b) {
  for (int n : {1, 10, 100}) {
    for (int pos : {0, 1, 2}) {
      b->Args({n, pos});
    }
  }
}
BENCHMARK(BM_GetID_QXDB)->Apply(getIdArgs);
BENCHMARK(BM_GetID_dlopen)->Apply(getIdArgs);
BENCHMARK(BM_GetID_GModule)->Apply(getIdArgs);
BENCHMARK(BM_GetID_ltdl)->Apply(getIdArgs);

// ---- 3. first load ---------------------------------------------------------

void BM_FirstLoad_QXDB(benchmark::State &state) {
  useConfig(10);
  for (auto _ : state) {
    void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "bload");
    DBSupDeleteLoadedNodeByNodeID(node);
    DBSupNodeUnload(node);
  }
}

void BM_FirstLoad_dlopen(benchmark::State &state) {
  const std::string file = pluginFile("bload");
  for (auto _ : state) {
    void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    for (const char *s : {"bload_sendCmd", "bload_sendCmdW", "bload_freeData", "bload_freeDataW"}) {
      benchmark::DoNotOptimize(dlsym(lib, s));
    }
    dlclose(lib);
  }
}
BENCHMARK(BM_FirstLoad_QXDB);
BENCHMARK(BM_FirstLoad_dlopen);

// ---- 4. installation check -------------------------------------------------

void BM_Installed_QXDB(benchmark::State &state) {
  useConfig(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(QXDBPluginInstalledByName("bload"));  // the last section
  }
}

void BM_Installed_readMemchr(benchmark::State &state) {
  useConfig(static_cast<int>(state.range(0)));
  const std::string file = std::string(std::getenv("QXA_CONFIG_DIR")) + "/qxprv32.ini";
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int fd = open(file.c_str(), O_RDONLY);
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    close(fd);
    size_t lines = 0;
    for (const char *p = buffer.data(), *end = p + n;
         (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) !=
         nullptr;
         ++p) {
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_Installed_QXDB)->Arg(10)->Arg(1000);
BENCHMARK(BM_Installed_readMemchr)->Arg(10)->Arg(1000);

// ---- 5. threads ------------------------------------------------------------

void BM_Threads_Send(benchmark::State &state) {
  static void *node = nullptr;
  if (state.thread_index() == 0) {
    useConfig(10);
    node = QXDBPluginGetIDByName("bconst");
  }
  for (auto _ : state) {
    astring *r = QXDBPluginSendCmd(node, 2, gVector);
    benchmark::DoNotOptimize(r);
    QXDBPluginFreeData(node, r);
  }
  state.SetItemsProcessed(state.iterations());
}

// The machine's own scaling: direct calls, writing no shared memory either.
void BM_Threads_Direct(benchmark::State &state) {
  static Direct direct{};
  if (state.thread_index() == 0) {
    direct = openDirect("bconst");
  }
  for (auto _ : state) {
    astring *r = direct.send(2, gVector);
    benchmark::DoNotOptimize(r);
    direct.free(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Threads_GetID(benchmark::State &state) {
  if (state.thread_index() == 0) {
    registerPlugins(10);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(QXDBPluginGetIDByName("bp5"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Threads_Send)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_Threads_Direct)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_Threads_GetID)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  setenv("QXA_PLUGIN_PATH", kPlugins.c_str(), 1);
  unsetenv("MNF_BYPASS_PLUGIN_INSTALL_CHECK");
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("cores", std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
