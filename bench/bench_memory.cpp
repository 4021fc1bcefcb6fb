// Heap bytes per registered node: what the library asks the framework
// allocator for (counted through the recording framework), what the
// allocator really spends on it (usable size plus chunk header of each
// block, the registry's list entry included), and what the process heap
// grew by in all (the dynamic loader's share included).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qxadb.h"
#include "recorder.h"

namespace {

// glibc keeps one size word in front of each block in use.
size_t chunkBytes(const void *block) {
  return block == nullptr ? 0 : malloc_usable_size(const_cast<void *>(block)) + sizeof(size_t);
}

// Every block that a registered plugin node owns, and its list entry.
size_t allocatorBytes(size_t *blocks) {
  size_t bytes = 0;
  for (FWKDLListEntry *entry = pDBNDL->pHead; entry != nullptr; entry = entry->pNext) {
    const auto *node = static_cast<const DBSupLoadedNode *>(entry->pData);
    const DBSupPluginSlots &s = node->slots.plugin;
    for (const void *block :
         {static_cast<const void *>(entry), static_cast<const void *>(node),
          static_cast<const void *>(node->name), static_cast<const void *>(s.pszSendCmdName),
          static_cast<const void *>(s.pszFreeDataName),
          static_cast<const void *>(s.pszSendCmdWName),
          static_cast<const void *>(s.pszFreeDataWName)}) {
      bytes += chunkBytes(block);
      *blocks += block != nullptr ? 1 : 0;
    }
  }
  return bytes;
}

}  // namespace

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
  size_t requested = 0;
  size_t allocations = 0;
  for (const auto &e : qxacs::rec::events()) {
    if (e.call == qxacs::Call::AllocMem) {
      requested += e.value;
      ++allocations;
    }
  }
  // The list entry (three words) is the framework's, allocated with new.
  const double asked = static_cast<double>(requested) / kNodes + 3 * sizeof(void *);
  size_t blocks = 0;
  const double spent = static_cast<double>(allocatorBytes(&blocks)) / kNodes;
  if (blocks != allocations + kNodes) {
    std::fprintf(stderr, "found %zu blocks, the library allocated %zu and %d entries\n", blocks,
                 allocations, kNodes);
    return 1;
  }
  const double all = static_cast<double>(heapAfter - heapBefore) / kNodes;
  std::printf(
      "{\"nodes\": %d, \"requested_bytes_per_node\": %.1f, \"allocator_bytes_per_node\": %.1f, "
      "\"blocks_per_node\": %.1f, \"heap_bytes_per_node\": %.1f}\n",
      kNodes, asked, spent, static_cast<double>(blocks) / kNodes, all);
  return 0;
}
