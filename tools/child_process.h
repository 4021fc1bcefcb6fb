// Child processes of the front end: one command at a time, its report on
// a descriptor of its own, a time limit, and nothing of it left behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qxadb::cli {

// The child reports on this descriptor, so that what the code it runs
// prints cannot pass for a report.
constexpr int kReportFd = 3;

struct ChildRun {
  pid_t pid = -1;      // -1: the child could not be started
  int status = 0;      // as waitpid gives it
  bool hung = false;   // killed at the limit
  std::string report;  // the last whole line it wrote on kReportFd
};

// Runs `command` (found on PATH as execvp does) with its report on
// kReportFd and its standard output discarded, in a process group of its
// own; kills the group at `limit` seconds, and when the child has ended,
// then every process the child left behind, wherever it went (this
// process becomes their subreaper).
ChildRun runChild(const std::vector<std::string> &command, double limit);

// As runChild, with `body` run in a copy of this process in place of a
// command; what it returns is the child's exit status.
ChildRun runForked(const std::function<int()> &body, double limit);

// How a child that did not end with status 0 ended: "SIGSEGV", "exit
// status 3", "no end within 10 s"; "could not start" for none.
std::string howItEnded(const ChildRun &child, double limit);

// From now on SIGINT, SIGTERM and SIGHUP end the running child's group,
// then this process; a signal ignored from the start stays ignored.
void killChildOnInterrupt();

// Writes one line to kReportFd, or to standard output when the process
// was started by hand, without the descriptor.
void reportLine(const std::string &line);

// "SIGSEGV", or "signal 77" for a number without a name.
std::string signalName(int sig);

// This program's own file, for running itself as the child.
std::string selfPath();

// Whether `program` is an executable file in a directory of PATH.
bool onPath(const std::string &program);

}  // namespace qxadb::cli
