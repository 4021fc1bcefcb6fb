/*
 * Runs test code in forked children and reads /proc for what the process holds. runInChild gives
 * the child the write end of a pipe, has readUntilEnd collect its text up to end of file or the
 * deadline, then reaps it for its status. BackgroundChild keeps a pid instead, until stop() kills
 * and reaps it. Leftovers takes the descriptor count and child list when constructed, and
 * expectNone compares them with fresh ones.
 */
#include "processes.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "files/files.h"

namespace qxatest {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what the child writes until it ends; past `deadline`, kills it.
// False when it had to be killed.
bool readUntilEnd(int in, pid_t child, std::optional<Clock::time_point> deadline,
                  std::string *text) {
  char chunk[512];
  while (true) {
    int timeout = -1;
    if (deadline) {
      // The cast drops fractions, so 0.4 ms left polls with 0. A passed deadline is clamped to 0
      // too, since a negative timeout would make poll wait without end.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    pollfd ready{in, POLLIN, 0};
    const int n = poll(&ready, 1, timeout);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0) {
      (void)kill(child, SIGKILL);
      return false;
    }
    const ssize_t got = n > 0 ? read(in, chunk, sizeof chunk) : -1;
    if (got <= 0) {
      return true;  // the write end closed: the child (and any it forked) ended
    }
    text->append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

ChildOutcome runInChild(const std::function<void(int out)> &body,
                        std::optional<std::chrono::milliseconds> deadline) {
  ChildOutcome outcome;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    return outcome;
  }
  const std::optional<Clock::time_point> until =
      deadline ? std::optional(Clock::now() + *deadline) : std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    (void)close(pipeFds[0]);
    body(pipeFds[1]);
    _exit(0);
  }
  // With the parent's copy of the write end left open, the read loop would never meet end of file.
  qxacs::closeFd(pipeFds[1]);
  const qxacs::OwnedFd in(pipeFds[0]);
  if (child > 0) {
    outcome.ended = readUntilEnd(in.get(), child, until, &outcome.text);
    (void)waitpid(child, &outcome.status, 0);
  }
  return outcome;
}

BackgroundChild::BackgroundChild(const std::function<void()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  pid_ = pid;
}

BackgroundChild::~BackgroundChild() { (void)stop(); }

int BackgroundChild::stop() {
  // Resetting pid_ lets a second stop() return the saved status, and the guard keeps kill from
  // being called with -1, which addresses every process it may signal.
  if (pid_ > 0) {
    (void)kill(static_cast<pid_t>(pid_), SIGKILL);
    (void)waitpid(static_cast<pid_t>(pid_), &status_, 0);
    pid_ = -1;
  }
  return status_;
}

std::vector<long> children() {
  std::vector<long> pids;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (long pid = 0; list >> pid;) {
      pids.push_back(pid);
    }
  }
  return pids;
}

std::vector<int> descriptors() {
  std::vector<int> fds;
  // The iterator's own descriptor is listed as well, though it is closed on return.
  for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.push_back(std::stoi(fd.path().filename().string()));
  }
  return fds;
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// Signal 0 only probes. A zombie not yet reaped still exists, so it is not gone.
bool gone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

void Leftovers::expectNone(const std::string &what) const {
  EXPECT_EQ(openDescriptors(), fds) << what;
  EXPECT_EQ(children(), kids) << what;
}

}  // namespace qxatest
