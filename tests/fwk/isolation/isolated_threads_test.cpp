// Isolated plugins under load: many host threads sending to one isolated
// plugin, and a host that loads and unloads one again and again.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "isolation/isolation.h"
#include "test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXA_TEST_ASAN 1
#endif
#endif

namespace {

using qxatest::ScopedEnv;

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

size_t children() {
  size_t n = 0;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (long pid = 0; list >> pid;) {
      ++n;
    }
  }
  return n;
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  for (long value = 0; status >> key;) {
    if (key == "VmRSS:" && status >> value) {
      return value;
    }
  }
  return -1;
}

class IsolatedUnderLoad : public qxatest::RegistryTest {
 protected:
  ScopedEnv bypass_{"MNF_BYPASS_PLUGIN_INSTALL_CHECK", ""};
  ScopedEnv mark_{"QXA_ISOLATE", "full"};
};

// Each thread sends its own text and must get its own answer back: calls
// that crossed on the way would hand one thread another's response.
TEST_F(IsolatedUnderLoad, ManyThreadsSendingToOnePlugin) {
  const size_t kids = children();
  auto *node = static_cast<DBSupLoadedNode *>(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "full"));
  ASSERT_NE(node, nullptr) << FWKGetLastReason();
  ASSERT_EQ(children(), kids + 1) << "the plugin runs in a helper";
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string arg = "t" + std::to_string(t) + "=" + std::to_string(i);
        astring *vector[1] = {arg.data()};
        const bool wide = i % 2 == 1;
        if (wide) {
          std::vector<ustring> warg(arg.begin(), arg.end());
          warg.push_back(0);
          ustring *wvector[1] = {warg.data()};
          ustring *r = DBSupCallNodeSendW(node, 1, wvector);
          if (r == nullptr || std::vector<ustring>(r, r + warg.size()) != warg) {
            ++wrong;
          }
          DBSupCallNodeFreeW(node, r);
        } else {
          astring *r = DBSupCallNodeSend(node, 1, vector);
          if (r == nullptr || r != "full:cmd:" + arg) {
            ++wrong;
          }
          DBSupCallNodeFree(node, r);
        }
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  DBSupNodeUnload(node);
}

TEST_F(IsolatedUnderLoad, AThousandLoadsAndUnloadsLeaveNothingBehind) {
  auto once = [] {
    const size_t kids = children();
    auto *node = static_cast<DBSupLoadedNode *>(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "full"));
    if (node == nullptr || children() != kids + 1) {
      return false;
    }
    char arg[] = "a=b";
    astring *vector[1] = {arg};
    astring *r = DBSupCallNodeSend(node, 1, vector);
    const bool answered = r != nullptr;
    DBSupCallNodeFree(node, r);
    DBSupNodeUnload(node);
    return answered;
  };
  // The first rounds settle what a process allocates once.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(once()) << FWKGetLastReason();
  }
  const size_t fds = openDescriptors();
  const size_t kids = children();
  const long allocs = qxacs::rec::liveAllocs();
  const long rss = residentKiB();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(once()) << i << ": " << FWKGetLastReason();
  }
  EXPECT_EQ(openDescriptors(), fds);
  EXPECT_EQ(children(), kids);
  EXPECT_EQ(qxacs::rec::liveAllocs(), allocs);
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(QXA_TEST_ASAN)
  // AddressSanitizer keeps freed blocks aside, so memory use says nothing
  // there; its leak check at the end stands in.
  EXPECT_LT(residentKiB() - rss, 1024) << "KiB grown over 1000 loads";
#else
  (void)rss;
#endif
}

// Each isolated plugin loaded takes one forwarding entry point of each
// kind from a fixed table: one more than the table holds fails its load
// with a reason, and an unload gives its entry points back.
TEST_F(IsolatedUnderLoad, TheForwardersLimitIsToldAndTheirSlotsComeBack) {
  std::vector<DBSupLoadedNode *> nodes;
  for (size_t i = 0; i < qxacs::isolation::kForwarders; ++i) {
    auto *node = static_cast<DBSupLoadedNode *>(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "full"));
    ASSERT_NE(node, nullptr) << i << ": " << FWKGetLastReason();
    nodes.push_back(node);
  }
  EXPECT_EQ(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "full"), nullptr);
  EXPECT_STREQ(FWKGetLastReason(), "libfull.so: more than 128 isolated plugins loaded at once");
  DBSupNodeUnload(nodes.back());
  nodes.pop_back();
  auto *again = static_cast<DBSupLoadedNode *>(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "full"));
  ASSERT_NE(again, nullptr) << FWKGetLastReason();
  char arg[] = "a=b";
  astring *vector[1] = {arg};
  astring *r = DBSupCallNodeSend(again, 1, vector);
  EXPECT_STREQ(r, "full:cmd:a=b");
  DBSupCallNodeFree(again, r);
  nodes.push_back(again);
  for (DBSupLoadedNode *node : nodes) {
    DBSupNodeUnload(node);
  }
}

std::string send(void *node, std::string argument) {
  astring *vector[1] = {argument.data()};
  astring *answer = DBSupCallNodeSend(node, 1, vector);
  std::string text = answer != nullptr ? answer : "(null)";
  DBSupCallNodeFree(node, answer);
  return text;
}
class ForkedHost : public qxatest::RegistryTest {
 protected:
  qxatest::Config config_{"[unruly]\napp=unruly\nisolated=1\n"};
};

// A host forks while another of its threads waits in a call to the
// plugin: the child's own first call is answered by a helper of its own.
TEST_F(ForkedHost, AChildForkedDuringACallGetsItsOwnAnswer) {
  void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "unruly");
  ASSERT_NE(node, nullptr) << FWKGetLastReason();
  std::string slow;
  std::thread caller([&] { slow = send(node, "sleep=400"); });
  usleep(150000);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    _exit(send(node, "x=1") == "x=1" ? 0 : 1);
  }
  caller.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(slow, "slept 400");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child's call: status " << status;
  DBSupNodeUnload(DBSupDeleteLoadedNodeByNodeID(node));
}

}  // namespace
