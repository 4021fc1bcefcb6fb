// The unruly fixture in process: each act does what the isolation tests
// count on, and each fault takes its host with it (in a forked host here).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using qxatest::ScopedEnv;
using Clock = std::chrono::steady_clock;

class Unruly : public qxatest::RegistryTest {
 protected:
  void *load(int32_t kind, const char *name) {
    void *node = DBSupLoadNodeByName(kind, name);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A null node is
    // therefore still returned to the test.
    EXPECT_NE(node, nullptr) << name;
    return node;
  }
  void *plugin() { return load(DBSUP_NODE_TYPE_PLUGIN, "unruly"); }

  static std::string send(void *node, std::vector<std::string> arguments) {
    return qxatest::send(node, std::move(arguments));
  }
  static std::u16string sendW(void *node, std::vector<std::u16string> arguments) {
    std::vector<ustring *> vector;
    for (auto &a : arguments) {
      // The pointers lead into the strings of the by-value parameter, which stay in place until
      // this function returns.
      vector.push_back(reinterpret_cast<ustring *>(a.data()));
    }
    ustring *answer = DBSupCallNodeSendW(node, static_cast<int32_t>(vector.size()), vector.data());
    // Copied before the free below, since the answer must not be read after it.
    std::u16string text = answer != nullptr ? reinterpret_cast<char16_t *>(answer) : u"(null)";
    DBSupCallNodeFreeW(node, answer);
    return text;
  }
  static long number(const std::string &answer, const char *word) {
    // Stays -1 if the answer does not fit the format. Callers must check for a number above 0
    // before they signal it, as kill() with -1 reaches every process it may signal.
    long n = -1;
    EXPECT_EQ(std::sscanf(answer.c_str(), (std::string(word) + " %ld").c_str(), &n), 1) << answer;
    return n;
  }

  // As a member it holds for the whole test, and the forked hosts inherit it with the environment.
  ScopedEnv bypass_{"MNF_BYPASS_PLUGIN_INSTALL_CHECK", ""};
};

// "abc...zab..." of n characters: a size=N answer without its NUL.
std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // Starts again at 'a' after 26 letters, so pattern(31) is the alphabet followed by "abcde".
    s += static_cast<char>('a' + i % 26);
  }
  return s;
}

TEST_F(Unruly, ActsAnswerWhatTheyDid) {
  void *node = plugin();
  // The N of size=N counts the terminating NUL, so 32 gives 31 letters, and 0 gives an empty
  // answer. A first argument that is no act, such as the long key, is echoed with the rest, joined
  // by semicolons. The pid is this process's own, as the plugin runs in it.
  struct {
    std::vector<std::string> vector;
    std::string answer;
  } cases[] = {
      {{"a=1", "b=\xc3\xa9", "c="}, "a=1;b=\xc3\xa9;c="},
      {{"note=x", "crash="}, "note=x;crash="},  // only the first argument acts
      {{"size=32"}, pattern(31)},
      {{"size=65536"}, pattern(65535)},
      {{"size=0"}, ""},
      {{"sleep=0"}, "slept 0"},
      {{"fork="}, "fork 7"},
      {{"pid="}, "pid " + std::to_string(getpid())},
      {{"ondestroy=crash"}, "ondestroy crash"},
      {{"averyveryverylongkey=1"}, "averyveryverylongkey=1"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(send(node, c.vector), c.answer) << c.vector[0];
  }
}

TEST_F(Unruly, WideSendKeepsEveryUnitAndActsOnAsciiKeys) {
  // 0xd800 is half of a surrogate pair and no character by itself. It is appended as a number
  // because a literal cannot name it, and it must come back unchanged.
  void *node = plugin();
  EXPECT_EQ(sendW(node, {u"a=\u00e9", std::u16string(u"b=") + char16_t(0xd800)}),
            std::u16string(u"a=\u00e9;b=") + char16_t(0xd800));
  EXPECT_EQ(sendW(node, {u"size=32"}), std::u16string(u"abcdefghijklmnopqrstuvwxyzabcde"));
  const std::string pid = "pid " + std::to_string(getpid());
  EXPECT_EQ(sendW(node, {u"pid="}), std::u16string(pid.begin(), pid.end()));
}

TEST_F(Unruly, SleepWaitsBeforeItAnswers) {
  void *node = plugin();
  // A steady clock, so a change of the system time cannot spoil the measurement. There is no upper
  // limit, since a busy machine may take longer.
  const auto start = Clock::now();
  EXPECT_EQ(send(node, {"sleep=80"}), "slept 80");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(80));
}

TEST_F(Unruly, NoiseGoesToStdoutAndStderr) {
  void *node = plugin();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::string answer = send(node, {"noise=3"});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "noise 3");
  std::string lines;
  for (int i = 0; i < 3; ++i) {
    lines += "unruly: noise that must not reach the caller's answer\n";
  }
  // Each stream gets all three lines, and the answer above holds none of them.
  EXPECT_EQ(out, lines);
  EXPECT_EQ(err, lines);
}

// The free entry points count what they free, and what is no live answer
// of their width: an answer of the other width, or one freed before.
TEST_F(Unruly, FreesCountTheirOwnWidthAndTellForeignPointers) {
  void *node = plugin();
  // A query is itself a narrow answer, which send() frees after reading it, so each query raises
  // the narrow count that the next one sees.
  auto counts = [&] {
    unsigned long n = 0, w = 0, x = 0;
    const std::string answer = send(node, {"frees="});
    EXPECT_EQ(std::sscanf(answer.c_str(), "frees %lu %lu %lu", &n, &w, &x), 3) << answer;
    return std::vector<unsigned long>{n, w, x};
  };
  const auto before = counts();  // this query's own answer is freed after it
  char arg[] = "x=1";
  astring *argv[] = {arg};
  char16_t warg[] = u"x=1";
  ustring *wargv[] = {reinterpret_cast<ustring *>(warg)};

  astring *narrow = DBSupCallNodeSend(node, 1, argv);
  DBSupCallNodeFree(node, narrow);
  ustring *wide = DBSupCallNodeSendW(node, 1, wargv);
  DBSupCallNodeFreeW(node, wide);
  // Narrow rises by 2, for the first query's own answer and the one freed here; wide rises by 1.
  EXPECT_EQ(counts(), (std::vector<unsigned long>{before[0] + 2, before[1] + 1, before[2]}));

  wide = DBSupCallNodeSendW(node, 1, wargv);
  // The wrong free is counted as foreign and leaves the answer live, so the wide free after it
  // still counts.
  DBSupCallNodeFree(node, reinterpret_cast<astring *>(wide));  // the other width's free
  DBSupCallNodeFreeW(node, wide);
  DBSupCallNodeFreeW(node, wide);  // freed twice
  // Against the first query: narrow is up 3, one more for the second query's answer. Wide is up 2,
  // one for each wide answer. Foreign is up 2, for the wrong width and for the second free.
  EXPECT_EQ(counts(), (std::vector<unsigned long>{before[0] + 3, before[1] + 2, before[2] + 2}));
}

TEST_F(Unruly, ChildAndDaemonOutliveTheCall) {
  void *node = plugin();
  const long child = number(send(node, {"child="}), "child");
  ASSERT_GT(child, 0);
  // With WNOHANG a result of 0 means a child of this process that is still running.
  EXPECT_EQ(waitpid(static_cast<pid_t>(child), nullptr, WNOHANG), 0) << "a child of the host";
  kill(static_cast<pid_t>(child), SIGKILL);
  // Collects the killed child, so that no zombie is left behind.
  EXPECT_EQ(waitpid(static_cast<pid_t>(child), nullptr, 0), child);

  const long daemon = number(send(node, {"daemon="}), "daemon");
  ASSERT_GT(daemon, 0);
  // Signal 0 is not delivered; the call just tells whether the process exists.
  EXPECT_EQ(kill(static_cast<pid_t>(daemon), 0), 0) << "running";
  EXPECT_NE(getsid(static_cast<pid_t>(daemon)), getsid(0)) << "a session of its own";
  // The daemon is not this process's child, so it can be killed below but not waited for.
  EXPECT_EQ(waitpid(static_cast<pid_t>(daemon), nullptr, WNOHANG), -1) << "nobody's child here";
  kill(static_cast<pid_t>(daemon), SIGKILL);
}

TEST_F(Unruly, CliKindActsAndAnswersItsRights) {
  void *node = load(DBSUP_NODE_TYPE_CLIP, "unrulyclip");
  char rights[] = "rights=5", x[] = "x=1", y[] = "fork=";
  astring *one[] = {rights};
  astring *two[] = {x, y};
  astring *forked[] = {y};
  EXPECT_EQ(DBSupCallNodeGetRequiredUserRights(node, 1, one), 5u);
  // Without rights= in front the answer here equals the number of arguments: 2 for this vector, 1
  // for the next, although its argument is an act.
  EXPECT_EQ(DBSupCallNodeGetRequiredUserRights(node, 2, two), 2u);
  EXPECT_EQ(DBSupCallNodeGetRequiredUserRights(node, 1, forked), 1u);
  EXPECT_EQ(send(node, {"a=1", "b=2"}), "a=1;b=2");
  DBSupCallNodeDestroy(node);  // nothing asked of it: returns
}

// How a forked host ended: "signal N", "exit N", or "running" when it
// was still there after the grace time (then killed).
std::string hostEnd(const std::function<void()> &call) {
  const qxatest::ChildOutcome host = qxatest::runInChild(
      [&](int) {
        call();
        // Reached when the call returns. 100 differs from the codes that the exit= cases use, and
        // _exit() skips the exit handlers copied from the test process.
        _exit(100);
      },
      std::chrono::milliseconds(300));
  const int status = host.status;
  // Comes before the status is decoded, because a host that had to be killed after the 300 ms did
  // not end by itself.
  if (!host.ended) {
    return "running";
  }
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status));
  }
  return "exit " + std::to_string(WEXITSTATUS(status));
}

TEST_F(Unruly, EachFaultTakesItsHostWithIt) {
  // Both nodes are loaded before the forks, so each case starts from a copy of the same state, and
  // what a case does to the plugin is gone with its host.
  void *node = plugin();
  void *clip = load(DBSUP_NODE_TYPE_CLIP, "unrulyclip");
  const std::string sigsegv = "signal " + std::to_string(SIGSEGV);
  const std::string sigabrt = "signal " + std::to_string(SIGABRT);
  // The "sound" case is the control: it takes the same way without a fault and ends with 100. The
  // last case loads inside the host, because there the load itself is the fault.
  struct {
    const char *what;
    std::function<void()> call;
    std::string end;
  } cases[] = {
      {"crash", [&] { send(node, {"crash="}); }, sigsegv},
      {"abort", [&] { send(node, {"abort="}); }, sigabrt},
      {"exit=0", [&] { send(node, {"exit=0"}); }, "exit 0"},
      {"exit=3", [&] { send(node, {"exit=3"}); }, "exit 3"},
      {"hang", [&] { send(node, {"hang="}); }, "running"},
      {"sound", [&] { send(node, {"a=1"}); }, "exit 100"},
      {"wide crash", [&] { sendW(node, {u"crash="}); }, sigsegv},
      {"wide hang", [&] { sendW(node, {u"hang="}); }, "running"},
      {"sendRequest abort", [&] { send(clip, {"abort="}); }, sigabrt},
      {"rights crash",
       [&] {
         char a[] = "crash=";
         astring *v[] = {a};
         DBSupCallNodeGetRequiredUserRights(clip, 1, v);
       },
       sigsegv},
      {"destroy after ondestroy=abort",
       [&] {
         // This call just sets what destroy will do and returns; the fault comes with the next
         // line.
         send(clip, {"ondestroy=abort"});
         DBSupCallNodeDestroy(clip);
       },
       sigabrt},
      {"destroy after ondestroy=hang",
       [&] {
         send(clip, {"ondestroy=hang"});
         DBSupCallNodeDestroy(clip);
       },
       "running"},
      {"load of unrulyload", [&] { DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "unrulyload"); },
       sigsegv},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(hostEnd(c.call), c.end) << c.what;
  }
}

}  // namespace
