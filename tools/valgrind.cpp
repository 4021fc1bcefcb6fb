/*
 * Builds the memcheck command line, makes a directory for its logs and turns a finished log into
 * an error count and a note. The log's path links the steps: readValgrindLog needs the plain path
 * that valgrindCommand was given, once the child has ended, because memcheck writes its summary
 * last.
 */
#include "valgrind.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>

namespace qxadb::cli {
namespace {

// Valgrind expands %p and %q{VAR} in a log file's name, and refuses any
// other '%': one in the temporary directory's path must stay itself.
std::string valgrindFileName(const std::string &path) {
  std::string escaped;
  for (const char ch : path) {
    escaped += ch == '%' ? std::string("%%") : std::string(1, ch);
  }
  return escaped;
}

}  // namespace

std::vector<std::string> valgrindCommand(const std::string &logPath) {
  return {"valgrind",
          "--tool=memcheck",
          "--leak-check=full",
          "--show-leak-kinds=definite,indirect",
          "--errors-for-leak-kinds=definite,indirect",
          "--error-exitcode=" + std::to_string(kValgrindErrorStatus),
          "--log-file=" + valgrindFileName(logPath)};
}

ValgrindFindings readValgrindLog(const std::string &logPath) {
  std::ifstream in(logPath);
  // A log that can't be opened reads as empty text and so ends in the "no summary" result.
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto number = [&log](const char *pattern) -> std::optional<long> {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(pattern))) {
      return std::nullopt;
    }
    std::string digits = m[1];
    // Without this, std::stol would stop at the first comma and read "1,234" as 1.
    std::erase(digits, ',');
    return std::stol(digits);
  };
  const auto errors = number(R"(ERROR SUMMARY: ([0-9,]+) error)");
  if (!errors) {
    // A missing summary counts as one error, so a run that was cut short doesn't pass as clean.
    return {1, "; valgrind: no summary (log: " + logPath + ")"};
  }
  if (*errors == 0) {
    std::filesystem::remove(logPath);
    return {0, "; valgrind: clean"};
  }
  // The leak lines are absent when no heap block is left at exit, hence the zeros by default.
  return {static_cast<int>(*errors),
          "; valgrind: " + std::to_string(*errors) + " error(s), " +
              std::to_string(number(R"(definitely lost: ([0-9,]+) bytes)").value_or(0)) +
              " bytes definitely and " +
              std::to_string(number(R"(indirectly lost: ([0-9,]+) bytes)").value_or(0)) +
              " indirectly lost (log: " + logPath + ")"};
}

std::string makeLogDir() {
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) {
    // Valgrind itself needs it: it keeps its own files there.
    std::cerr << "qxadb check: --valgrind needs a temporary directory: " << ec.message()
              << " (TMPDIR)\n";
    return "";
  }
  std::string pattern = (tmp / "qxadb-check-XXXXXX").string();
  // mkdtemp replaces the X's in place, so on success `pattern` holds the new directory's name; on
  // failure the current directory is used.
  return mkdtemp(pattern.data()) != nullptr ? pattern : ".";
}

}  // namespace qxadb::cli
