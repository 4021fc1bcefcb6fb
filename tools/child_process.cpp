#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
// Of the report, the end kept; far more than the child's own line.
constexpr size_t kReportKept = 65536;
constexpr int kPollMilliseconds = 2;

// The process group of the child that runs now, and the signal that
// interrupted it, for the signal handler.
volatile sig_atomic_t gRunningGroup = 0;
volatile sig_atomic_t gInterrupted = 0;

void dieOf(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

// With a child running, its group is killed here and the rest once the
// child is reaped (run() then dies of the signal): finding what it left
// elsewhere is no work for a signal handler.
void interrupt(int sig) {
  if (gRunningGroup > 0) {
    kill(-gRunningGroup, SIGKILL);
    gInterrupted = sig;
    return;
  }
  dieOf(sig);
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

// Appends what the descriptor holds now; of a report that goes on and
// on, only the end is kept, which holds the child's own line.
void readAvailable(int fd, std::string &text) {
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 2 * kReportKept) {
      text.erase(0, text.size() - kReportKept);
    }
  }
}

// The last whole line: the child's report is the last line it writes, and
// what code it ran wrote before it, or a line cut short by its end, is not.
std::string lastLine(const std::string &text) {
  const size_t end = text.find_last_of('\n');
  if (end == std::string::npos) {
    return "";
  }
  const size_t start = text.find_last_of('\n', end == 0 ? 0 : end - 1);
  return start == std::string::npos || start >= end ? text.substr(0, end)
                                                    : text.substr(start + 1, end - start - 1);
}

// The processes whose parent is this one, from /proc/PID/stat.
std::vector<pid_t> ownChildren() {
  std::vector<pid_t> pids;
  const long self = getpid();
  std::error_code ec;
  const std::filesystem::directory_iterator end;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path &path = it->path();
    const std::string name = path.filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // Read with the system's calls: a process that ends meanwhile makes
    // the read fail, which a stream would throw for.
    char buffer[1024];
    const int fd = open((path / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : read(fd, buffer, sizeof buffer);
    if (fd >= 0) {
      close(fd);
    }
    if (got <= 0) {
      continue;
    }
    const std::string stat(buffer, static_cast<size_t>(got));
    const size_t nameEnd = stat.rfind(')');  // the command's name may hold anything
    std::istringstream rest(nameEnd == std::string::npos ? "" : stat.substr(nameEnd + 1));
    char state = 0;
    long parent = 0;
    if (rest >> state >> parent && parent == self) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

// Ends what a child left behind. As a subreaper this process adopts the
// orphans of its descendants, a daemon in a session of its own too, so
// every process left is its child: killed and reaped until none is left.
void endLeftovers() {
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) {
      return;  // no child left, none to look for
    }
    for (const pid_t pid : ownChildren()) {
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs `body` in a child under the limit and collects its report, read
// while the child runs so that a full pipe cannot stop it.
ChildRun run(const std::function<void()> &body, double limit) {
  int fds[2];
  ChildRun child;
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return child;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  child.pid = spawn(body, fds[1]);
  close(fds[1]);
  // A grandchild that keeps the pipe open must not block the report.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  while (child.pid > 0 && waitpid(child.pid, &child.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-child.pid, SIGKILL);
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &child.status, 0);
      child.hung = true;
      break;
    }
    pollfd ready{fds[0], POLLIN, 0};
    poll(&ready, 1, kPollMilliseconds);
    readAvailable(fds[0], report);
  }
  // What the child started and left behind ends with it.
  if (child.pid > 0) {
    kill(-child.pid, SIGKILL);
    endLeftovers();
  }
  gRunningGroup = 0;
  if (gInterrupted != 0) {
    dieOf(gInterrupted);
  }
  readAvailable(fds[0], report);
  close(fds[0]);
  child.report = lastLine(report);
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
  action.sa_handler = interrupt;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      sigaction(sig, &action, nullptr);
    }
  }
}

void reportLine(const std::string &line) {
  // After a newline of its own: what the code before wrote is a line apart.
  const std::string text = "\n" + line + "\n";
  if (write(kReportFd, text.data(), text.size()) < 0) {
    std::cout << line << "\n";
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
