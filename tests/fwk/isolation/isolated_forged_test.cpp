// Isolated plugins that write frames of their own to their helper's call
// socket, and hosts that do odd things: the host stays memory-safe and
// within the deadline, fails the call with a reason, and keeps nothing
// of the helper.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using qxatest::Config;
using qxatest::gone;
using qxatest::openDescriptors;
using qxatest::reason;
using qxatest::send;
using std::chrono::milliseconds;

class Forged : public qxatest::RegistryTest {
 protected:
  Config config_{
      "[forger]\napp=forger\nisolated=1\nisolated_deadline=0.3\n"
      "[forgerload]\napp=forgerload\nisolated=1\nisolated_deadline=5\n"};
};

std::string broke(const std::string &what) {
  return "plugin forger: its helper process broke the protocol in forger_sendCmd (" + what +
         "); it was ended";
}

struct ForgedCase {
  std::string what;  // the forger's act
  std::string reason;
  bool answered = false;  // the call answers; the one after it fails
};

void PrintTo(const ForgedCase &c, std::ostream *out) { *out << c.what; }

std::vector<ForgedCase> forgedCases() {
  return {
      // One byte at a time, each well within the deadline, the whole
      // answer far past it.
      {"trickle=60",
       "plugin forger: forger_sendCmd ran past its deadline of 0.3 s; its helper process was "
       "ended"},
      {"huge=", broke("an answer of 4294967295 bytes")},
      {"stray=", broke("a forged answer to call 1")},
      {"frame=1", broke("a ready frame where an answer was asked")},
      {"frame=4", broke("a linked frame where an answer was asked")},
      {"frame=7", broke("an ended frame where an answer was asked")},
      {"frame=99", broke("bytes that are no frame (kind 99)")},
      {"junk=", broke("bytes that are no frame (kind 1936287860)")},  // "this"
      {"value=", broke("a value answer to a call that answers text")},
      {"answer=9", broke("an answer of unknown kind 9")},
      {"ahead=", broke("the answer to call 2 where call 1 was asked")},
      // Written by the free entry point once call 1 was answered, numbered
      // for call 2 before call 2 was asked.
      {"later=", broke("a forged answer to call 2"), true},
  };
}

class ForgedFrame : public Forged, public ::testing::WithParamInterface<ForgedCase> {};

// Each frame that is not the answer a call expects ends the helper at
// once, with a reason that says what came; the next call is answered by a
// new helper.
TEST_P(ForgedFrame, FailsTheCallAtOnceWithAReason) {
  const ForgedCase &c = GetParam();
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "forger");  // its own: unloaded below
  ASSERT_NE(node, nullptr) << reason();
  if (c.answered) {
    EXPECT_EQ(send(node, {c.what}), "sound");
  }
  FWKSetLastReason("%s", "");
  const auto start = Clock::now();
  EXPECT_EQ(send(node, {c.answered ? "x=" : c.what}), "(null)");
  EXPECT_LT(Clock::now() - start, milliseconds(900));
  EXPECT_EQ(reason(), c.reason);
  EXPECT_EQ(send(node, {"x="}), "sound") << "the next call";
  DBSupNodeUnload(DBSupDeleteLoadedNodeByNodeID(node));
}

INSTANTIATE_TEST_SUITE_P(Acts, ForgedFrame, ::testing::ValuesIn(forgedCases()),
                         qxatest::NameFromWhat());

// A rights query answered by anything but a value fails with the rights
// value 7, not with what the frame seemed to say (a null answer read as
// rights 0).
TEST_F(Forged, ARightsQueryAnsweredWithoutAValueFailsWithSeven) {
  const Config clip{"[forgerclip]\nisolated=1\n"};
  struct Case {
    std::string act;
    std::string broken;
  } cases[] = {
      {"null=", "a null answer to a call that answers a value"},
      {"text=", "a text answer to a call that answers a value"},
  };
  for (Case &c : cases) {
    void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_CLIP, "forgerclip");  // its own: unloaded below
    ASSERT_NE(node, nullptr) << reason();
    astring *vector[1] = {c.act.data()};
    FWKSetLastReason("%s", "");
    EXPECT_EQ(DBSupCallNodeGetRequiredUserRights(node, 1, vector), 7u) << c.act;
    EXPECT_EQ(reason(),
              "plugin forgerclip: its helper process broke the protocol in "
              "forgerclip_getRequiredUserRights (" +
                  c.broken + "); it was ended")
        << c.act;
    char sound[] = "x=";
    vector[0] = sound;
    EXPECT_EQ(DBSupCallNodeGetRequiredUserRights(node, 1, vector), 5u) << c.act << ": the next";
    DBSupNodeUnload(node);
  }
}

// Three bytes are no whole UTF-16 unit: a copy that took them as units
// would end its terminator past what it allocated.
TEST_F(Forged, AWideAnswerOfAnOddSizeFailsTheCall) {
  void *node = DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "forger");  // its own: unloaded below
  ASSERT_NE(node, nullptr) << reason();
  ustring odd[] = {'o', 'd', 'd', '=', 0};
  ustring *vector[1] = {odd};
  ustring *answer = DBSupCallNodeSendW(node, 1, vector);
  EXPECT_EQ(answer, nullptr);
  DBSupCallNodeFreeW(node, answer);
  EXPECT_EQ(reason(),
            "plugin forger: its helper process broke the protocol in forger_sendCmdW (a wide "
            "answer of 3 bytes); it was ended");
  DBSupNodeUnload(DBSupDeleteLoadedNodeByNodeID(node));
}

// A load failure whose text claims nearly 4 GiB: no such text is read in.
TEST_F(Forged, AForgedLoadFailureOfAnySizeFailsTheLoadAtOnce) {
  const auto start = Clock::now();
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "forgerload"), nullptr);
  EXPECT_LT(Clock::now() - start, milliseconds(2500));
  EXPECT_EQ(reason(),
            "plugin forgerload: its helper process broke the protocol while loading "
            "libforgerload.so (a text of 4294967280 bytes); it was ended");
}

}  // namespace

// The host's highest descriptor.
int highestDescriptor() {
  int highest = -1;
  for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(fd.path().filename().string()));
  }
  return highest;
}

// Fills every free descriptor below the limit but `spare`; closes them
// when it goes.
#if defined(QXATEST_SANITIZED)
constexpr int kSanitizerDescriptors = 4;
#else
constexpr int kSanitizerDescriptors = 0;
#endif

struct Filled {
  std::vector<int> fds;
  explicit Filled(int spare) {
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
      fds.push_back(fd);
    }
    for (int i = 0; i < spare && !fds.empty(); ++i) {
      close(fds.back());
      fds.pop_back();
    }
  }
  ~Filled() {
    for (const int fd : fds) {
      close(fd);
    }
  }
  Filled(const Filled &) = delete;
  Filled &operator=(const Filled &) = delete;
};

// A host at its descriptor limit, each of the descriptors a load takes
// being the one too many in turn: the load answers or fails with a reason,
// and its unload leaves no descriptor and no child that was not reaped.
TEST_F(Forged, AHostAtItsDescriptorLimitLeavesNothingBehind) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = static_cast<rlim_t>(highestDescriptor() + 64);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  // UndefinedBehaviorSanitizer looks at memory through a pipe of its own
  // before it checks a polymorphic call, and takes what it cannot look at
  // for a bad object: in a sanitized build the test leaves the two
  // descriptors of that pipe free beside the two a provider-file read
  // holds while it makes such a call.
  for (int spare = kSanitizerDescriptors; spare <= 16; ++spare) {
    const size_t fds = openDescriptors();
    std::string why;
    std::string answer = "(no node)";
    {
      const Filled filled(spare);
      FWKSetLastReason("%s", "");
      void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "forger");
      why = reason();
      if (node != nullptr) {
        answer = send(node, {"x="});
        DBSupNodeUnload(DBSupDeleteLoadedNodeByNodeID(node));
      } else {
        EXPECT_NE(why, "") << spare << " spare";
      }
    }
    EXPECT_EQ(openDescriptors(), fds) << spare << " spare, " << answer << ", " << why;
    int status = 0;
    const pid_t left = waitpid(-1, &status, WNOHANG);
    EXPECT_LE(left, 0) << spare << " spare: a helper nobody waited for, " << answer << ", " << why;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// A host that forked keeps a child holding copies of its helper's sockets.
class HeldSockets : public qxatest::RegistryTest {
 protected:
  Config config_{"[unruly]\napp=unruly\nisolated=1\nisolated_deadline=0.3\n"};
};

// The host's end of its helper (an unload, or a call past its deadline)
// ends the helper at once, and so the daemon that its plugin started,
// while a child of the host still holds the sockets.
TEST_F(HeldSockets, TheHostsEndOfItsHelperEndsItAtOnce) {
  for (const char *end : {"unload", "hang="}) {
    void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "unruly");
    ASSERT_NE(node, nullptr) << reason();
    long daemon = -1;
    ASSERT_EQ(std::sscanf(send(node, {"daemon="}).c_str(), "daemon %ld", &daemon), 1);
    qxatest::BackgroundChild holder([] {
      for (;;) {
        pause();
      }
    });
    const auto start = Clock::now();
    if (std::string(end) == "unload") {
      DBSupNodeUnload(DBSupDeleteLoadedNodeByNodeID(node));
    } else {
      EXPECT_EQ(send(node, {end}), "(null)");
    }
    const auto took = Clock::now() - start;
    EXPECT_TRUE(qxatest::waitUntil([&] { return gone(daemon); }, 1500))
        << end << ": the plugin's daemon " << daemon << " outlived its helper";
    if (!gone(daemon)) {
      kill(static_cast<pid_t>(daemon), SIGKILL);
    }
    (void)holder.stop();
    EXPECT_LT(took, milliseconds(1000)) << end;
    if (std::string(end) != "unload") {
      DBSupNodeUnload(DBSupDeleteLoadedNodeByNodeID(node));
    }
  }
}
