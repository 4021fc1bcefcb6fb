// Plugin code that calls back into the registry while DBSupCallNodeDestroyAll
// walks it: each node still registered when the walk comes to it is told
// once, in list order; a node unlinked before is not; one appended is.
// Plugin code that throws, or ends its thread: the call fails with its
// failure value, the caller's export context and the registry lock are
// put back.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

struct WalkCase {
  const char *what;
  std::vector<const char *> loaded;  // CLI plugins, in registration order
  std::vector<std::string> told;     // destroy calls, in order
  std::vector<std::string> after;    // the registry afterwards
};

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.what; }

std::vector<std::string> registeredNames() {
  std::vector<std::string> names;
  for (FWKDLListEntry *e = pDBNDL->pHead; e != nullptr; e = e->pNext) {
    names.emplace_back(static_cast<DBSupLoadedNode *>(e->pData)->name);
  }
  return names;
}

std::vector<std::string> destroyCalls() {
  std::vector<std::string> told;
  for (const std::string &line : qxatest::fixtureLog()) {
    const auto end = line.find("_destroyCLIP");
    if (end != std::string::npos) {
      told.push_back(line.substr(0, end));
    }
  }
  return told;
}

class DestroyWalk : public qxatest::RegistryTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(DestroyWalk, TellsEachNodeStillRegisteredOnceInOrder) {
  const WalkCase &c = GetParam();
  std::vector<void *> nodes;
  for (const char *name : c.loaded) {
    nodes.push_back(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, name));
    ASSERT_NE(nodes.back(), nullptr) << name;
  }
  qxatest::clearFixtureLog();
  // Lookups of another thread meanwhile: they wait for the walk, never
  // see it half done (and give ThreadSanitizer something to check).
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) {
      (void)DBSupFindLoadedNodeByName("clip");
    }
  });
  {
    qxatest::Watchdog watchdog(std::string("the destroy walk: ") + c.what, 20);
    DBSupCallNodeDestroyAll();
  }
  stop = true;
  other.join();
  EXPECT_EQ(destroyCalls(), c.told);
  EXPECT_EQ(registeredNames(), c.after);
  // A node that unlinked itself is the caller's from then on; one that
  // another released is gone.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::string name = c.loaded[i];
    if ((name == "clipself" || name == "clipswap") &&
        DBSupFindLoadedNodeByNodeID(nodes[i]) == nullptr) {
      DBSupNodeUnload(nodes[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DestroyWalk,
    ::testing::Values(WalkCase{"destroy unlinks its own node",
                               {"clip", "clipself", "clipb"},
                               {"clip", "clipself", "clipb"},
                               {"clip", "clipb"}},
                      WalkCase{"destroy unlinks its own node at the head",
                               {"clipself", "clip", "clipb"},
                               {"clipself", "clip", "clipb"},
                               {"clip", "clipb"}},
                      WalkCase{"destroy releases the next node before the walk comes to it",
                               {"clip", "clipkill", "clipb"},
                               {"clip", "clipkill"},
                               {"clip", "clipkill"}},
                      WalkCase{"destroy releases a node already told",
                               {"clipb", "clipkill", "clip"},
                               {"clipb", "clipkill", "clip"},
                               {"clipkill", "clip"}},
                      WalkCase{"destroy registers a node, which is told",
                               {"clip", "clipadd"},
                               {"clip", "clipadd", "clipb"},
                               {"clip", "clipadd", "clipb"}},
                      WalkCase{"the last node unlinks itself and registers another",
                               {"clip", "clipswap"},
                               {"clip", "clipswap", "clipb"},
                               {"clip", "clipb"}}),
    qxatest::NameFromWhat());

char gArg[] = "a=b";
astring *gVector[] = {gArg};
ustring gWideArg[] = {'a', '=', 'b', 0};
ustring *gWideVector[] = {gWideArg};

bool logged(const std::string &line) {
  const auto log = qxatest::fixtureLog();
  return std::find(log.begin(), log.end(), line) != log.end();
}

// The registry lock is free: a lookup from another thread ends.
void expectLockFree(const std::string &after) {
  qxatest::Watchdog watchdog("a registry lookup from another thread after " + after, 10);
  std::thread([] { (void)DBSupFindLoadedNodeByName("clip"); }).join();
}

// The export context of this thread.
FWKExportContext currentContext() {
  FWKExportContext now = nullptr;
  FWKGetExportContext(&now);
  return now;
}

struct ThrowCase {
  const char *what;
  int32_t kind;
  const char *entry;  // the entry point that throws
  // The call: whether it gave its failure value; none for a call without
  // a result, which can only return.
  std::function<std::optional<bool>(void *)> fails;
};

void PrintTo(const ThrowCase &c, std::ostream *os) { *os << c.what; }

const char *pluginOf(const ThrowCase &c, const char *stem) {
  static std::string name;
  name = std::string(stem) + (c.kind == DBSUP_NODE_TYPE_CLIP ? "clip" : "plugin");
  return name.c_str();
}

constexpr std::optional<bool> kNoResult;

std::vector<ThrowCase> throwCases() {
  constexpr int32_t kPlugin = DBSUP_NODE_TYPE_PLUGIN;
  constexpr int32_t kClip = DBSUP_NODE_TYPE_CLIP;
  return {
      {"QXDBPluginSendCmd", kPlugin, "sendCmd",
       [](void *n) { return QXDBPluginSendCmd(n, 1, gVector) == nullptr; }},
      {"QXDBPluginSendCmdW", kPlugin, "sendCmdW",
       [](void *n) { return QXDBPluginSendCmdW(n, 1, gWideVector) == nullptr; }},
      {"QXDBPluginFreeData", kPlugin, "freeData",
       [](void *n) { return QXDBPluginFreeData(n, nullptr), kNoResult; }},
      {"QXDBPluginFreeDataW", kPlugin, "freeDataW",
       [](void *n) { return QXDBPluginFreeDataW(n, nullptr), kNoResult; }},
      {"DBSupCallNodeSend", kPlugin, "sendCmd",
       [](void *n) { return DBSupCallNodeSend(n, 1, gVector) == nullptr; }},
      {"DBSupCallNodeSendW", kPlugin, "sendCmdW",
       [](void *n) { return DBSupCallNodeSendW(n, 1, gWideVector) == nullptr; }},
      {"DBSupCallNodeFree", kPlugin, "freeData",
       [](void *n) { return DBSupCallNodeFree(n, nullptr), kNoResult; }},
      {"DBSupCallNodeFreeW", kPlugin, "freeDataW",
       [](void *n) { return DBSupCallNodeFreeW(n, nullptr), kNoResult; }},
      {"DBSupCallNodeSend to a CLI plugin", kClip, "sendRequest",
       [](void *n) { return DBSupCallNodeSend(n, 1, gVector) == nullptr; }},
      {"DBSupCallNodeFree to a CLI plugin", kClip, "freeResponse",
       [](void *n) { return DBSupCallNodeFree(n, nullptr), kNoResult; }},
      {"DBSupCallNodeGetRequiredUserRights", kClip, "getRequiredUserRights",
       [](void *n) {
         return DBSupCallNodeGetRequiredUserRights(n, 1, gVector) == DBSUP_RIGHTS_UNAVAILABLE;
       }},
      {"DBSupCallNodeDestroy", kClip, "destroyCLIP",
       [](void *n) { return DBSupCallNodeDestroy(n), kNoResult; }},
      {"DBSupCallNodeDestroyAll goes on to the next node", kClip, "destroyCLIP",
       [](void *) -> std::optional<bool> {
         if (DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip") == nullptr) {
           return false;
         }
         DBSupCallNodeDestroyAll();
         return logged("clip_destroyCLIP");
       }},
  };
}

class PluginThrows : public qxatest::RegistryTest, public ::testing::WithParamInterface<ThrowCase> {
 protected:
  qxatest::Bypass bypass_;
};

TEST_P(PluginThrows, CallFailsAndContextAndLockArePutBack) {
  const ThrowCase &c = GetParam();
  const char *plugin = pluginOf(c, "throw");
  void *node = DBSupLoadNodeByName(c.kind, plugin);
  ASSERT_NE(node, nullptr) << plugin;
  int mine = 0;
  FWKExportContext callers = &mine;
  FWKExportContext save = nullptr;
  FWKSetExportContext(&save, &callers);
  bool escaped = false;
  std::optional<bool> failed;
  try {
    failed = c.fails(node);
  } catch (...) {
    escaped = true;  // as a C++ host would
  }
  const FWKExportContext after = currentContext();
  FWKResetExportContext(&save);
  EXPECT_FALSE(escaped) << c.what << ": the exception left the library";
  if (failed.has_value()) {
    EXPECT_TRUE(*failed) << c.what << ": not the failure value";
  }
  EXPECT_EQ(after, callers) << c.what << ": the caller's export context is not back";
  EXPECT_TRUE(logged(std::string(plugin) + "_" + c.entry)) << c.what;
  expectLockFree(c.what);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, PluginThrows, ::testing::ValuesIn(throwCases()),
                         qxatest::NameFromWhat());

// A thread that ends inside plugin code (pthread_exit unwinds as a
// cancellation does): the unwinding passes through the library, which puts
// the thread's export context back and releases the registry lock on the
// way.
struct ExitRun {
  const ThrowCase *c;
  void *node;
  bool returned = false;
  bool contextBack = false;
};

struct ContextCheck {
  ExitRun *run;
  FWKExportContext expected;
  ~ContextCheck() { run->contextBack = currentContext() == expected; }
};

void *runUntilExit(void *arg) {
  auto *run = static_cast<ExitRun *>(arg);
  int mine = 0;
  FWKExportContext callers = &mine;
  FWKExportContext save = nullptr;
  FWKSetExportContext(&save, &callers);
  const ContextCheck check{run, callers};
  (void)run->c->fails(run->node);
  run->returned = true;
  FWKResetExportContext(&save);
  return nullptr;
}

class PluginEndsThread : public PluginThrows {};

TEST_P(PluginEndsThread, UnwindingPassesAndPutsContextAndLockBack) {
  const ThrowCase &c = GetParam();
  const char *plugin = pluginOf(c, "exit");
  ExitRun run{&c, DBSupLoadNodeByName(c.kind, plugin)};
  ASSERT_NE(run.node, nullptr) << plugin;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, runUntilExit, &run), 0);
  {
    qxatest::Watchdog watchdog(std::string("the thread ending in ") + c.what, 10);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
  }
  EXPECT_FALSE(run.returned) << c.what << ": the thread's unwinding was stopped";
  EXPECT_TRUE(run.contextBack) << c.what << ": the thread's export context is not back";
  EXPECT_TRUE(logged(std::string(plugin) + "_" + c.entry)) << c.what;
  expectLockFree(c.what);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, PluginEndsThread, ::testing::ValuesIn([] {
                           auto cases = throwCases();
                           cases.pop_back();  // the walk ends with the thread
                           cases.push_back({"DBSupCallNodeDestroyAll", DBSUP_NODE_TYPE_CLIP,
                                            "destroyCLIP", [](void *) {
                                              DBSupCallNodeDestroyAll();
                                              return kNoResult;
                                            }});
                           return cases;
                         }()),
                         qxatest::NameFromWhat());

}  // namespace
