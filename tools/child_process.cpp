#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string_view>
#include <thread>

#include "qxacs_internal.h"

namespace qxadb::cli {
namespace {

constexpr int kExecFailed = 127;

// The process group of the child that runs now, for the signal handler.
volatile sig_atomic_t gRunningGroup = 0;

void killRunningGroupAndDie(int sig) {
  if (gRunningGroup > 0) {
    kill(-gRunningGroup, SIGKILL);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// In a process group of its own, so that a hung child is killed with
// whatever it started; `body` runs in the child and does not return.
pid_t spawn(const std::function<void()> &body, int reportFd) {
  std::cout.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // With standard input or output closed, the pipe itself may have got
    // kReportFd: then dup2 would do nothing and leave it close-on-exec.
    if (reportFd == kReportFd) {
      fcntl(kReportFd, F_SETFD, 0);
    } else {
      dup2(reportFd, kReportFd);
    }
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    body();
  }
  if (pid > 0) {
    setpgid(pid, pid);  // also here: the group must exist before any kill
    gRunningGroup = pid;
  }
  return pid;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Runs `body` in a child under the limit and collects its report.
ChildRun run(const std::function<void()> &body, double limit) {
  int fds[2];
  ChildRun child;
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return child;
  }
  child.pid = spawn(body, fds[1]);
  close(fds[1]);
  // A grandchild that keeps the pipe open must not block the report.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  while (child.pid > 0 && waitpid(child.pid, &child.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-child.pid, SIGKILL);
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &child.status, 0);
      child.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // What the child started and left behind ends with it.
  if (child.pid > 0) {
    kill(-child.pid, SIGKILL);
  }
  gRunningGroup = 0;
  child.report = readAll(fds[0]);
  close(fds[0]);
  return child;
}

}  // namespace

ChildRun runChild(const std::vector<std::string> &command, double limit) {
  std::vector<char *> argv;
  for (const std::string &s : command) {
    argv.push_back(const_cast<char *>(s.c_str()));
  }
  argv.push_back(nullptr);
  return run(
      [&argv] {
        execvp(argv[0], argv.data());
        _exit(kExecFailed);
      },
      limit);
}

ChildRun runForked(const std::function<int()> &body, double limit) {
  // _exit: the copy of this process runs none of its exit handlers, and
  // flushes none of its buffers, which the parent owns.
  return run([&body] { _exit(body()); }, limit);
}

std::string howItEnded(const ChildRun &child, double limit) {
  if (child.pid < 0) {
    return "could not start";
  }
  if (child.hung) {
    std::ostringstream text;
    text << "no end within " << limit << " s";
    return text.str();
  }
  if (WIFSIGNALED(child.status)) {
    return signalName(WTERMSIG(child.status));
  }
  return "exit status " + std::to_string(WEXITSTATUS(child.status));
}

void killChildOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = killRunningGroupAndDie;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      sigaction(sig, &action, nullptr);
    }
  }
}

void reportLine(const std::string &line) {
  const std::string text = line + "\n";
  if (write(kReportFd, text.data(), text.size()) < 0) {
    std::cout << text;
  }
}

std::string signalName(int sig) {
  const char *abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string selfPath() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("qxadb") : path.string();
}

bool onPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  for (const std::string_view dir : qxacs::splitList(path != nullptr ? path : "")) {
    if (!dir.empty() && access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace qxadb::cli
