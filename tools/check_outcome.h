// How a case of `qxadb check` went, from its child's end and report, and
// the counts of the run's summary line.
#pragma once

#include <cstddef>
#include <string>

#include "child_process.h"

namespace qxadb::cli {

enum class Result { Answered, NoAnswer, Crashed, Hung, NotLoaded };

struct Outcome {
  Result result = Result::Crashed;
  std::string detail;        // the line printed after the case's name
  int valgrindErrors = 0;    // errors memcheck counted, leaks included
  std::string valgrindNote;  // "; valgrind: ..."
  bool endedBadly = false;   // answered, then a failing exit status
};

// The outcome of a child that ran under a limit of `limit` seconds; the
// report is read as the 8-bit or the wide pair gives it.
Outcome classify(const ChildRun &child, double limit, bool wide, bool underValgrind);

// Whether the case counts against the plugin.
bool isFailure(const Outcome &out);

// "0.5 s".
std::string seconds(double s);

struct Tally {
  int answered = 0;
  int noAnswer = 0;
  int crashed = 0;
  int hung = 0;
  int notLoaded = 0;
  int endedBadly = 0;
  int withValgrindErrors = 0;

  void add(const Outcome &out);
  // "N case(s): 3 answered, 1 no answer, 0 crashed, 0 hung[, ...]".
  std::string summary(size_t cases, bool valgrind) const;
};

}  // namespace qxadb::cli
