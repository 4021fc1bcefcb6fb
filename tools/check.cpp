#include "check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "check_cases.h"
#include "quote.h"
#include "qxadb.h"

namespace qxadb::cli {
namespace {

constexpr int kUsageError = 2;
// The child reports on this descriptor, so that what the plugin itself
// prints cannot pass for a report.
constexpr int kReportFd = 3;
constexpr int kChildNotLoaded = 98;
constexpr int kValgrindErrorStatus = 99;
constexpr int kExecFailed = 127;
constexpr double kDefaultLimit = 10;
constexpr double kValgrindLimit = 60;

// ---- the child: one case, one send, one free --------------------------

// Each string in a heap block of exactly its size, so that a plugin that
// reads past the end leaves the block (valgrind sees it).
template <class Char>
class OwnedVector {
 public:
  explicit OwnedVector(const std::vector<std::basic_string<Char>> &args) {
    for (const auto &a : args) {
      auto block = std::make_unique<Char[]>(a.size() + 1);
      std::copy(a.begin(), a.end(), block.get());
      block[a.size()] = 0;
      pointers_.push_back(block.get());
      blocks_.push_back(std::move(block));
    }
  }
  int32_t count() const { return static_cast<int32_t>(pointers_.size()); }
  Char **data() { return pointers_.data(); }

 private:
  std::vector<std::unique_ptr<Char[]>> blocks_;
  std::vector<Char *> pointers_;
};

void *loadAsHost(const CheckOptions &o) {
  return o.clip ? DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, o.name.c_str())
                : QXDBPluginGetIDByName(o.name.c_str());
}

std::string answerLine(bool answered, size_t length) {
  return answered ? "answered " + std::to_string(length) : std::string("none");
}

// A NULL response is handed back too: the free entry points take NULL.
std::string sendNarrow(void *node, const CheckCase &c, bool clip) {
  OwnedVector<char> v(c.narrow());
  char *response = clip ? DBSupCallNodeSend(node, v.count(), v.data())
                        : QXDBPluginSendCmd(node, v.count(), v.data());
  std::string line = answerLine(response != nullptr, response ? std::strlen(response) : 0);
  if (clip) {
    DBSupCallNodeFree(node, response);
    line +=
        " rights " + std::to_string(DBSupCallNodeGetRequiredUserRights(node, v.count(), v.data()));
    DBSupCallNodeDestroy(node);
  } else {
    QXDBPluginFreeData(node, response);
  }
  return line;
}

std::string sendWide(void *node, const CheckCase &c) {
  OwnedVector<char16_t> v(wideVector(c));
  ustring *response = QXDBPluginSendCmdW(node, v.count(), reinterpret_cast<ustring **>(v.data()));
  size_t units = 0;
  while (response != nullptr && response[units] != 0) {
    ++units;
  }
  const std::string line = answerLine(response != nullptr, units);
  QXDBPluginFreeDataW(node, response);
  return line;
}

void report(const std::string &line) {
  const std::string text = line + "\n";
  if (write(kReportFd, text.data(), text.size()) < 0) {
    std::cout << text;  // run by hand, without the parent's descriptor
  }
}

// The probe's name, which no case has: the child loads the plugin and
// reports which pairs it exports, so that the check itself never runs the
// plugin's code.
constexpr const char *kProbe = "-probe";

int runProbe(const CheckOptions &o) {
  const auto *record = static_cast<const DBSupLoadedNode *>(loadAsHost(o));
  if (record == nullptr) {
    // The library's reason, one line, for the parent to tell.
    report(std::string("not loaded ") + FWKGetLastReason());
    return kChildNotLoaded;
  }
  const bool plugin = record->type == DBSUP_NODE_TYPE_PLUGIN;
  report(std::string("loaded ") + (plugin && record->slots.plugin.pfnSendCmd ? "1 " : "0 ") +
         (plugin && record->slots.plugin.pfnSendCmdW ? "1" : "0"));
  return 0;
}

int runChild(const CheckOptions &o, const CheckCase &c) {
  void *node = loadAsHost(o);
  if (node == nullptr) {
    report("not loaded");
    return kChildNotLoaded;
  }
  report(o.wide ? sendWide(node, c) : sendNarrow(node, c, o.clip));
  return 0;
}

// ---- the parent: one child per case ---------------------------------

enum class Result { Answered, NoAnswer, Crashed, Hung, NotLoaded };

struct Outcome {
  Result result = Result::Crashed;
  std::string detail;        // the line printed after the case's name
  int valgrindErrors = 0;    // errors memcheck counted, leaks included
  std::string valgrindNote;  // "; valgrind: ..."
  bool endedBadly = false;   // answered, then a failing exit status
};

struct Child {
  pid_t pid = -1;
  int status = 0;
  bool hung = false;
  std::string report;
};

std::string selfPath() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("qxadb") : path.string();
}

bool onPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Valgrind expands %p and %q{VAR} in a log file's name, and refuses any
// other '%': one in the temporary directory's path must stay itself.
std::string valgrindFileName(const std::string &path) {
  std::string escaped;
  for (const char ch : path) {
    escaped += ch == '%' ? std::string("%%") : std::string(1, ch);
  }
  return escaped;
}

std::vector<std::string> childCommand(const CheckOptions &o, const std::string &caseName,
                                      const std::string &valgrindLog) {
  std::vector<std::string> argv;
  if (!valgrindLog.empty()) {
    argv = {"valgrind",
            "--tool=memcheck",
            "--leak-check=full",
            "--show-leak-kinds=definite,indirect",
            "--errors-for-leak-kinds=definite,indirect",
            "--error-exitcode=" + std::to_string(kValgrindErrorStatus),
            "--log-file=" + valgrindFileName(valgrindLog)};
  }
  argv.insert(argv.end(), {selfPath(), "check", o.name, "--run-case", caseName});
  if (o.clip) argv.emplace_back("--clip");
  if (o.wide) argv.emplace_back("--wide");
  return argv;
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

// The process group of the case that runs now, for the signal handler:
// a check that is interrupted takes its case's processes with it.
volatile sig_atomic_t gRunningGroup = 0;

void killRunningGroupAndDie(int sig) {
  if (gRunningGroup > 0) {
    kill(-gRunningGroup, SIGKILL);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// A signal ignored from the start (nohup) stays ignored.
void killCasesOnInterrupt() {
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

// Starts the child with its report on kReportFd and its standard output
// (the check's own report) discarded, in a process group of its own so
// that a hung child is killed with whatever it started.
pid_t spawn(const std::vector<std::string> &command, int reportFd) {
  std::vector<char *> argv;
  for (const std::string &s : command) {
    argv.push_back(const_cast<char *>(s.c_str()));
  }
  argv.push_back(nullptr);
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
    execvp(argv[0], argv.data());
    _exit(kExecFailed);
  }
  if (pid > 0) {
    setpgid(pid, pid);  // also here: the group must exist before any kill
    gRunningGroup = pid;
  }
  return pid;
}

Child runChildProcess(const std::vector<std::string> &command, double limit) {
  int fds[2];
  Child child;
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return child;
  }
  child.pid = spawn(command, fds[1]);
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
  // What the case started and left behind ends with it.
  if (child.pid > 0) {
    kill(-child.pid, SIGKILL);
  }
  gRunningGroup = 0;
  child.report = readAll(fds[0]);
  close(fds[0]);
  return child;
}

std::string signalName(int sig) {
  const char *abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string seconds(double s) {
  std::ostringstream out;
  out << s << " s";
  return out.str();
}

// "answered 12[ rights 3]" or "none[ rights 3]" from the child's report.
Outcome fromReport(const std::string &report, bool wide) {
  Outcome out;
  std::istringstream in(report);
  std::string word;
  in >> word;
  if (word == "answered") {
    size_t length = 0;
    in >> length;
    out.result = Result::Answered;
    const char *unit = wide ? " unit" : " byte";
    out.detail = "answered (" + std::to_string(length) + unit + (length == 1 ? ")" : "s)");
  } else if (word == "none") {
    out.result = Result::NoAnswer;
    out.detail = "no answer";
  } else {
    out.detail = "crashed (no report)";
    return out;
  }
  std::string rightsWord;
  uint32_t rights = 0;
  if (in >> rightsWord >> rights) {
    out.detail += ", rights " + std::to_string(rights);
  }
  return out;
}

Outcome classify(const Child &child, double limit, bool wide, bool underValgrind) {
  Outcome out;
  if (child.pid < 0) {
    out.detail = "crashed (could not start the child)";
  } else if (child.hung) {
    out.result = Result::Hung;
    out.detail = "hung (no end within " + seconds(limit) + ")";
  } else if (WIFSIGNALED(child.status)) {
    out.detail = "crashed (" + signalName(WTERMSIG(child.status)) + ")";
  } else if (WEXITSTATUS(child.status) == kChildNotLoaded) {
    out.result = Result::NotLoaded;
    out.detail = "not loaded in the child";
  } else if (WEXITSTATUS(child.status) == 0 ||
             (underValgrind && WEXITSTATUS(child.status) == kValgrindErrorStatus)) {
    out = fromReport(child.report, wide);
  } else if (!child.report.empty()) {
    // The send came back, and the process ended badly after it: a
    // sanitizer's leak report at exit, or the plugin's own destructor.
    out = fromReport(child.report, wide);
    out.endedBadly = true;
    out.detail += "; then exit status " + std::to_string(WEXITSTATUS(child.status));
  } else {
    // A sanitizer's report or the plugin's own exit: the send never came
    // back.
    out.detail = "crashed (exit status " + std::to_string(WEXITSTATUS(child.status)) + ")";
  }
  return out;
}

// Memcheck's summary lines: errors (leaks included, by the options of
// childCommand) and the bytes definitely and indirectly lost.
void addValgrind(Outcome &out, const std::string &logPath) {
  std::ifstream in(logPath);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto number = [&log](const char *pattern) -> std::optional<long> {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(pattern))) {
      return std::nullopt;
    }
    std::string digits = m[1];
    std::erase(digits, ',');
    return std::stol(digits);
  };
  const auto errors = number(R"(ERROR SUMMARY: ([0-9,]+) error)");
  if (!errors) {
    out.valgrindErrors = 1;
    out.valgrindNote = "; valgrind: no summary (log: " + logPath + ")";
    return;
  }
  out.valgrindErrors = static_cast<int>(*errors);
  if (*errors == 0) {
    out.valgrindNote = "; valgrind: clean";
    std::filesystem::remove(logPath);
    return;
  }
  out.valgrindNote = "; valgrind: " + std::to_string(*errors) + " error(s), " +
                     std::to_string(number(R"(definitely lost: ([0-9,]+) bytes)").value_or(0)) +
                     " bytes definitely and " +
                     std::to_string(number(R"(indirectly lost: ([0-9,]+) bytes)").value_or(0)) +
                     " indirectly lost (log: " + logPath + ")";
}

bool isFailure(const Outcome &out) {
  return out.result == Result::Crashed || out.result == Result::Hung ||
         out.result == Result::NotLoaded || out.valgrindErrors != 0 || out.endedBadly;
}

// The cases of this mode: wide-only ones with --wide alone.
std::vector<const CheckCase *> selectCases(const CheckOptions &o) {
  std::vector<const CheckCase *> cases;
  for (const CheckCase &c : checkCases()) {
    if (c.narrow != nullptr || o.wide) {
      cases.push_back(&c);
    }
  }
  return cases;
}

std::string flags(const CheckOptions &o) {
  std::string text;
  if (o.clip) text += " --clip";
  if (o.wide) text += " --wide";
  if (o.valgrind) text += " --valgrind";
  return text;
}

int usage(const std::string &message) {
  std::cerr << "qxadb check: " << message << "\n";
  return kUsageError;
}

int listCases(const std::vector<const CheckCase *> &cases) {
  for (const CheckCase *c : cases) {
    std::printf("%-26s %s\n", c->name, c->what);
  }
  return 0;
}

// What the plugin exports, as the probe child found it.
struct Probe {
  std::string failure;  // why there is nothing to check; empty when there is
  bool narrow = false;
  bool wide = false;
};

Probe probe(const CheckOptions &o, double limit) {
  const Child child = runChildProcess(childCommand(o, kProbe, ""), limit);
  Probe p;
  std::istringstream in(child.report);
  std::string word;
  // A probe that loaded and reported goes on whatever its exit: each case
  // shows how the process ends.
  if (!(in >> word >> p.narrow >> p.wide) || word != "loaded") {
    const Outcome out = classify(child, limit, false, false);
    const std::string notLoaded = "not loaded ";
    const std::string reason =
        child.report.rfind(notLoaded, 0) == 0
            ? child.report.substr(notLoaded.size(), child.report.find('\n') - notLoaded.size())
            : "no reason reported";
    p.failure = out.result == Result::NotLoaded
                    ? "plugin " + qxacs::shown(o.name) + " does not load" +
                          (o.clip ? " as a CLI plugin" : "") + ": " + reason
                    : "loading plugin '" + o.name + "': " + out.detail;
    return p;
  }
  if (!o.clip && !(o.wide ? p.wide : p.narrow)) {
    p.failure = "plugin '" + o.name + "' exports no " + o.name +
                (o.wide ? "_sendCmdW" : "_sendCmd") + ": nothing to check" +
                (o.wide ? "" : " (the wide pair: add --wide)");
  }
  return p;
}

std::string header(const CheckOptions &o, const Probe &p, size_t count, double limit) {
  std::string pair = o.clip   ? "CLI plugin: send, free, rights query, destroy"
                     : o.wide ? "the wide pair"
                              : "the 8-bit pair";
  if (!o.clip && !o.wide && p.wide) {
    pair += " (it has the wide pair too: add --wide)";
  }
  return "qxadb check " + o.name + ": " + pair + "; " + std::to_string(count) +
         " case(s), each in a child process" + (o.valgrind ? " under valgrind memcheck" : "") +
         ", limit " + seconds(limit) + " each";
}

}  // namespace

CLI::App *addCheckCommand(CLI::App &app, CheckOptions &o) {
  CLI::App *sub = app.add_subcommand(
      "check", "run a plugin through hostile command vectors, each case in a child process");
  sub->add_option("NAME", o.name, "plugin name")->required();
  sub->add_flag("--clip", o.clip, "a CLI plugin: each case also asks the rights, then destroys");
  sub->add_flag("--wide", o.wide, "the wide (UTF-16) pair, with unpaired surrogates");
  sub->add_flag("--valgrind", o.valgrind, "run each case under valgrind memcheck");
  sub->add_option("--case", o.only, "run only the case of this name");
  sub->add_option("--timeout", o.limit, "seconds each case may run (default 10, 60 with valgrind)")
      ->check(CLI::PositiveNumber);
  sub->add_flag("--list-cases", o.listCases, "print the cases and exit");
  // The child's side of the check: not for users.
  sub->add_option("--run-case", o.child)->group("");
  return sub;
}

int check(const CheckOptions &o) {
  if (o.clip && o.wide) {
    return usage("--clip and --wide exclude each other: CLI plugins have no wide pair");
  }
  if (o.child == kProbe) {
    return runProbe(o);
  }
  if (!o.child.empty()) {
    const CheckCase *c = findCheckCase(o.child);
    return c == nullptr ? kUsageError : runChild(o, *c);
  }
  auto cases = selectCases(o);
  if (o.listCases) {
    return listCases(cases);
  }
  if (!o.only.empty()) {
    const CheckCase *c = findCheckCase(o.only);
    if (c == nullptr || (c->narrow == nullptr && !o.wide)) {
      return usage("no case '" + o.only + "'" + (c != nullptr ? " without --wide" : "") +
                   " (see: qxadb check " + o.name + flags(o) + " --list-cases)");
    }
    cases = {c};
  }
  if (o.valgrind && !onPath("valgrind")) {
    std::cerr << "qxadb check: --valgrind needs valgrind on PATH\n";
    return 1;
  }
  const double limit = o.limit > 0 ? o.limit : o.valgrind ? kValgrindLimit : kDefaultLimit;
  killCasesOnInterrupt();
  const Probe plugin = probe(o, limit);
  if (!plugin.failure.empty()) {
    std::cerr << "qxadb check: " << plugin.failure << "\n";
    return 1;
  }
  std::string logDir;
  if (o.valgrind) {
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) {
      // Valgrind itself needs it: it keeps its own files there.
      std::cerr << "qxadb check: --valgrind needs a temporary directory: " << ec.message()
                << " (TMPDIR)\n";
      return 1;
    }
    std::string pattern = (tmp / "qxadb-check-XXXXXX").string();
    logDir = mkdtemp(pattern.data()) != nullptr ? pattern : ".";
  }
  std::cout << header(o, plugin, cases.size(), limit) << "\n" << std::flush;
  int counts[5] = {};
  int valgrindFailures = 0;
  int endedBadly = 0;
  std::vector<std::string> failed;
  for (const CheckCase *c : cases) {
    const std::string log = o.valgrind ? logDir + "/" + c->name + ".log" : "";
    Outcome out =
        classify(runChildProcess(childCommand(o, c->name, log), limit), limit, o.wide, o.valgrind);
    if (o.valgrind) {
      addValgrind(out, log);
    }
    ++counts[static_cast<int>(out.result)];
    valgrindFailures += out.valgrindErrors != 0 ? 1 : 0;
    endedBadly += out.endedBadly ? 1 : 0;
    if (isFailure(out)) {
      failed.emplace_back(c->name);
    }
    std::printf("  %-26s %s%s\n", c->name, out.detail.c_str(), out.valgrindNote.c_str());
    std::fflush(stdout);
  }
  if (o.valgrind) {
    std::error_code ec;
    std::filesystem::remove(logDir, ec);  // only when every log was clean
  }
  std::printf("%zu case(s): %d answered, %d no answer, %d crashed, %d hung", cases.size(),
              counts[0], counts[1], counts[2], counts[3]);
  if (counts[4] != 0) std::printf(", %d not loaded", counts[4]);
  if (endedBadly != 0) std::printf(", %d failed after answering", endedBadly);
  if (o.valgrind) std::printf(", %d with valgrind errors", valgrindFailures);
  std::printf("\n");
  for (const std::string &name : failed) {
    std::printf("rerun: qxadb check %s%s --case %s\n", o.name.c_str(), flags(o).c_str(),
                name.c_str());
  }
  return failed.empty() ? 0 : 1;
}

}  // namespace qxadb::cli
