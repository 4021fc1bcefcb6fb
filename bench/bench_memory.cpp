// Heap bytes per registered node: the framework allocations of the
// library itself, counted through the recording framework, beside what the
// process heap grew by in all (the dynamic loader's share included).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qxadb.h"
#include "recorder.h"

int main() {
  setenv("QXA_PLUGIN_PATH", QXADB_BENCH_PLUGINS, 1);
  setenv("MNF_BYPASS_PLUGIN_INSTALL_CHECK", "", 1);
  constexpr int kNodes = 100;
  const size_t heapBefore = mallinfo2().uordblks;
  qxacs::rec::start();
  for (int i = 1; i <= kNodes; ++i) {
    if (QXDBPluginGetIDByName(("bp" + std::to_string(i)).c_str()) == nullptr) {
      std::fprintf(stderr, "bp%d did not load\n", i);
      return 1;
    }
  }
  qxacs::rec::stop();
  const size_t heapAfter = mallinfo2().uordblks;
  size_t frameworkBytes = 0;
  for (const auto &e : qxacs::rec::events()) {
    if (e.call == qxacs::Call::AllocMem) {
      frameworkBytes += e.value;
    }
  }
  // The list entry (three words) is the framework's, allocated with new.
  const size_t entryBytes = 3 * sizeof(void *);
  const double own = static_cast<double>(frameworkBytes) / kNodes + entryBytes;
  const double all = static_cast<double>(heapAfter - heapBefore) / kNodes;
  std::printf("{\"nodes\": %d, \"library_bytes_per_node\": %.1f, \"heap_bytes_per_node\": %.1f}\n",
              kNodes, own, all);
  return 0;
}
