#include "check_outcome.h"

#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <sstream>

#include "check_child.h"
#include "valgrind.h"

namespace qxadb::cli {
namespace {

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
  if (in >> rightsWord >> rights && rightsWord == "rights") {
    out.detail += ", rights " + std::to_string(rights);
  }
  // An isolated plugin whose helper died or ran past its deadline: the
  // call failed, as a crash or a hang fails in process.
  const size_t failed = report.find(std::string("\t") + kFailedInFramework);
  if (failed != std::string::npos) {
    std::string why = report.substr(failed + 1 + std::strlen(kFailedInFramework));
    while (!why.empty() && why.back() == '\n') {
      why.pop_back();
    }
    out.result = Result::Crashed;
    out.detail = "crashed (" + why + ")";
  }
  return out;
}

}  // namespace

Outcome classify(const ChildRun &child, double limit, bool wide, bool underValgrind) {
  Outcome out;
  if (child.pid < 0) {
    out.detail = "crashed (could not start the child)";
  } else if (child.hung) {
    out.result = Result::Hung;
    out.detail = "hung (" + howItEnded(child, limit) + ")";
  } else if (WIFSIGNALED(child.status)) {
    out.detail = "crashed (" + howItEnded(child, limit) + ")";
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
    out.detail = "crashed (" + howItEnded(child, limit) + ")";
  }
  return out;
}

bool isFailure(const Outcome &out) {
  return out.result == Result::Crashed || out.result == Result::Hung ||
         out.result == Result::NotLoaded || out.valgrindErrors != 0 || out.endedBadly;
}

std::string seconds(double s) {
  std::ostringstream out;
  out << s << " s";
  return out.str();
}

void Tally::add(const Outcome &out) {
  switch (out.result) {
    case Result::Answered:
      ++answered;
      break;
    case Result::NoAnswer:
      ++noAnswer;
      break;
    case Result::Crashed:
      ++crashed;
      break;
    case Result::Hung:
      ++hung;
      break;
    case Result::NotLoaded:
      ++notLoaded;
      break;
  }
  endedBadly += out.endedBadly ? 1 : 0;
  withValgrindErrors += out.valgrindErrors != 0 ? 1 : 0;
}

std::string Tally::summary(size_t cases, bool valgrind) const {
  std::string text = std::to_string(cases) + " case(s): " + std::to_string(answered) +
                     " answered, " + std::to_string(noAnswer) + " no answer, " +
                     std::to_string(crashed) + " crashed, " + std::to_string(hung) + " hung";
  if (notLoaded != 0) text += ", " + std::to_string(notLoaded) + " not loaded";
  if (endedBadly != 0) text += ", " + std::to_string(endedBadly) + " failed after answering";
  if (valgrind) text += ", " + std::to_string(withValgrindErrors) + " with valgrind errors";
  return text;
}

}  // namespace qxadb::cli
