// The parent's side of `qxadb check`: the probe, then one child per case,
// one line per case and the summary.
#include "check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "check_cases.h"
#include "check_child.h"
#include "check_outcome.h"
#include "child_process.h"
#include "commands.h"
#include "core/qxadb_internal.h"
#include "qxacs_internal.h"
#include "valgrind.h"

namespace qxadb::cli {
namespace {

constexpr int kUsageError = 2;
constexpr double kDefaultLimit = 10;
constexpr double kValgrindLimit = 60;

std::vector<std::string> childCommand(const CheckOptions &o, const std::string &caseName,
                                      const std::string &valgrindLog) {
  std::vector<std::string> argv;
  if (!valgrindLog.empty()) {
    argv = valgrindCommand(valgrindLog);
  }
  argv.insert(argv.end(), {selfPath(), "check", "--run-case", caseName});
  if (o.clip) argv.emplace_back("--clip");
  if (o.wide) argv.emplace_back("--wide");
  // The name and the command last, after "--": one that begins with '-'
  // stays a name.
  argv.insert(argv.end(), {"--", o.name});
  argv.insert(argv.end(), o.command.begin(), o.command.end());
  return argv;
}

// A word as a shell reads it back: as it is, or in single quotes.
std::string shellWord(const std::string &word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_@%+=:,./-") == std::string::npos;
  if (plain) {
    return word;
  }
  std::string quoted = "'";
  for (const char ch : word) {
    quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  }
  return quoted + "'";
}

// The plugin's name and the working command, as typed.
std::string nameAndCommand(const CheckOptions &o) {
  std::string text = shellWord(o.name);
  for (const std::string &argument : o.command) {
    text += " " + shellWord(argument);
  }
  return text;
}

std::string flags(const CheckOptions &o) {
  std::string text;
  if (o.clip) text += " --clip";
  if (o.wide) text += " --wide";
  if (o.valgrind) text += " --valgrind";
  if (o.isolated) text += " --isolated";
  if (o.sandboxed) text += " --sandbox";
  return text;
}

int usage(const std::string &message) {
  std::cerr << "qxadb check: " << message << "\n";
  return kUsageError;
}

int listCases(const std::vector<PlannedCase> &cases) {
  for (const PlannedCase &c : cases) {
    std::printf("%-26s %s\n", c.name.c_str(), c.what.c_str());
  }
  return 0;
}

// The line that runs one case again: the options after the command, or,
// when a word of it begins with '-', before it and after "--".
std::string rerunLine(const CheckOptions &o, const std::string &caseName) {
  const bool dash = o.name.rfind('-', 0) == 0 ||
                    std::any_of(o.command.begin(), o.command.end(),
                                [](const std::string &a) { return a.rfind('-', 0) == 0; });
  const std::string options = flags(o) + " --case " + shellWord(caseName);
  return "qxadb check" +
         (dash ? options + " -- " + nameAndCommand(o) : " " + nameAndCommand(o) + options);
}

// What the plugin exports, as the probe child found it.
struct Probe {
  std::string failure;  // why there is nothing to check; empty when there is
  bool narrow = false;
  bool wide = false;
  bool isolated = false;   // the plugin runs in a helper process
  bool sandboxed = false;  // sandboxed there
};

// Whether the name loads as a CLI plugin, asked of a probe child of its own.
bool loadsAsClip(const CheckOptions &o, double limit) {
  CheckOptions clip = o;
  clip.clip = true;
  clip.wide = false;
  return runChild(childCommand(clip, kProbe, ""), limit).report.rfind("loaded ", 0) == 0;
}

Probe probe(const CheckOptions &o, double limit) {
  const ChildRun child = runChild(childCommand(o, kProbe, ""), limit);
  Probe p;
  std::istringstream in(child.report);
  std::string word;
  // A probe that loaded and reported goes on whatever its exit: each case
  // shows how the process ends.
  if (!(in >> word >> p.narrow >> p.wide >> p.isolated >> p.sandboxed) || word != "loaded") {
    const Outcome out = classify(child, limit, false, false);
    const std::string notLoaded = "not loaded ";
    const std::string reason =
        child.report.rfind(notLoaded, 0) == 0
            ? child.report.substr(notLoaded.size(), child.report.find('\n') - notLoaded.size())
            : "no reason reported";
    p.failure = out.result == Result::NotLoaded
                    ? "plugin " + qxacs::shownName(o.name) + " does not load" +
                          (o.clip ? " as a CLI plugin" : "") + ": " + reason + nameHint(o.name)
                    : "loading plugin '" + o.name + "': " + out.detail;
    if (out.result == Result::NotLoaded && !o.clip && loadsAsClip(o, limit)) {
      p.failure += " (it loads as a CLI plugin: add --clip)";
    }
    return p;
  }
  if (!o.clip && !(o.wide ? p.wide : p.narrow)) {
    p.failure = "plugin '" + o.name + "' exports no " + o.name + "_" +
                qxadb::pluginSend(o.wide).entry + ": nothing to check" +
                (o.wide ? "" : " (the wide pair: add --wide)");
  }
  return p;
}

// How the cases run: each in a child process, and what else holds it.
std::string howCasesRun(const CheckOptions &o, const Probe &p) {
  std::string how = "each in a child process";
  if (o.valgrind) how += " under valgrind memcheck";
  if (p.isolated) {
    how += p.sandboxed ? ", the plugin sandboxed in a helper process"
                       : ", the plugin isolated in a helper process";
    if (o.valgrind) how += " (valgrind runs the child, not the helper)";
  }
  return how;
}

std::string header(const CheckOptions &o, const Probe &p, size_t count, double limit) {
  std::string pair = o.clip   ? "CLI plugin: send, free, rights query, destroy"
                     : o.wide ? "the wide pair"
                              : "the 8-bit pair";
  if (!o.clip && !o.wide && p.wide) {
    pair += " (it has the wide pair too: add --wide)";
  }
  return "qxadb check " + nameAndCommand(o) + ": " + pair + "; " + std::to_string(count) +
         " case(s), " + howCasesRun(o, p) + ", limit " + seconds(limit) + " each";
}

// After a run of the whole table in which nothing failed: a run in which
// no case got an answer never ran the plugin's answer, and says so.
int noAnswerStatus(const CheckOptions &o, const Tally &tally) {
  if (tally.answered != 0) {
    return 0;
  }
  std::cerr << "qxadb check: no case got an answer"
            << (o.command.empty() ? "" : ", not even the command itself")
            << ", so the plugin's answer and its free were never run; give a command that "
            << shellWord(o.name) << " answers, and each case is also built on it: qxadb check "
            << shellWord(o.name) << " KEY=VALUE...\n";
  return kNothingAnswered;
}

// Runs every case, one line each, then the summary and a line that reruns
// each failed case. Valgrind's logs, when `logDir` is set, go there.
int runCases(const CheckOptions &o, const std::vector<PlannedCase> &cases, double limit,
             const std::string &logDir) {
  Tally tally;
  std::vector<std::string> failed;
  for (const PlannedCase &c : cases) {
    const std::string log = o.valgrind ? logDir + "/" + c.name + ".log" : "";
    Outcome out =
        classify(runChild(childCommand(o, c.name, log), limit), limit, o.wide, o.valgrind);
    if (o.valgrind) {
      const ValgrindFindings found = readValgrindLog(log);
      out.valgrindErrors = found.errors;
      out.valgrindNote = found.note;
    }
    tally.add(out);
    if (isFailure(out)) {
      failed.push_back(c.name);
    }
    std::printf("  %-26s %s%s\n", c.name.c_str(), out.detail.c_str(), out.valgrindNote.c_str());
    std::fflush(stdout);
  }
  std::printf("%s\n", tally.summary(cases.size(), o.valgrind).c_str());
  for (const std::string &name : failed) {
    std::printf("rerun: %s\n", rerunLine(o, name).c_str());
  }
  std::fflush(stdout);
  if (!failed.empty()) {
    return 1;
  }
  return o.only.empty() ? noAnswerStatus(o, tally) : 0;
}

}  // namespace

void addCheckOptions(CLI::App &sub, CheckOptions &o) {
  sub.add_flag("--clip", o.clip, "a CLI plugin: each case also asks the rights, then destroys");
  sub.add_flag("--wide", o.wide, "the wide (UTF-16) pair, with unpaired surrogates");
  sub.add_flag("--valgrind", o.valgrind, "run each case under valgrind memcheck");
  sub.add_option("--case", o.only, "run only the case of this name");
  sub.add_option("--timeout", o.limit, "seconds each case may run (default 10, 60 with valgrind)")
      ->check(CLI::PositiveNumber);
  sub.add_flag("--list-cases", o.listCases, "print the cases and exit");
  // The child's side of the check: not for users.
  sub.add_option("--run-case", o.child)->group("");
}

int check(const CheckOptions &o) {
  if (o.clip && o.wide) {
    return usage("--clip and --wide exclude each other: CLI plugins have no wide pair");
  }
  if (o.child == kProbe) {
    return runProbe(o);
  }
  if (!o.child.empty()) {
    const auto plan = planCases(o.wide, !o.command.empty());
    const PlannedCase *c = findCase(plan, o.child);
    return c == nullptr ? kUsageError : runCase(o, *c);
  }
  const std::vector<PlannedCase> plan = planCases(o.wide, !o.command.empty());
  std::vector<PlannedCase> cases = plan;
  if (o.listCases) {
    return listCases(cases);
  }
  if (!o.only.empty()) {
    const PlannedCase *c = findCase(plan, o.only);
    if (c == nullptr) {
      const bool wideOnly = findCase(planCases(true, !o.command.empty()), o.only) != nullptr;
      return usage("no case '" + o.only + "'" + (wideOnly ? " without --wide" : "") +
                   " (see: qxadb check " + nameAndCommand(o) + flags(o) + " --list-cases)");
    }
    cases = {*c};
  }
  if (o.valgrind && !onPath("valgrind")) {
    return usage(
        "--valgrind needs valgrind, which is not on PATH (the Debian package valgrind: "
        "apt-get install valgrind)");
  }
  const double limit = o.limit > 0 ? o.limit : o.valgrind ? kValgrindLimit : kDefaultLimit;
  killChildOnInterrupt();
  const Probe plugin = probe(o, limit);
  if (!plugin.failure.empty()) {
    std::cerr << "qxadb check: " << plugin.failure << "\n";
    return 1;
  }
  const std::string logDir = o.valgrind ? makeLogDir() : "";
  if (o.valgrind && logDir.empty()) {
    return kUsageError;
  }
  std::cout << header(o, plugin, cases.size(), limit) << "\n" << std::flush;
  const int status = runCases(o, cases, limit, logDir);
  if (o.valgrind) {
    std::error_code ec;
    std::filesystem::remove(logDir, ec);  // only when every log was clean
  }
  return status;
}

}  // namespace qxadb::cli
