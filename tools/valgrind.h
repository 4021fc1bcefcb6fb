// Cases of `qxadb check` under valgrind memcheck.
#pragma once

#include <string>
#include <vector>

namespace qxadb::cli {

// The exit status memcheck gives a child that had an error.
constexpr int kValgrindErrorStatus = 99;

// The words before a child's own command line: memcheck with leaks as
// errors, its log in `logPath`.
std::vector<std::string> valgrindCommand(const std::string &logPath);

struct ValgrindFindings {
  int errors = 0;    // leaks included
  std::string note;  // "; valgrind: ..." for the case's line
};

// Memcheck's summary in the log; a clean log is removed.
ValgrindFindings readValgrindLog(const std::string &logPath);

// A new directory for the logs, or empty after saying why there is none.
std::string makeLogDir();

}  // namespace qxadb::cli
