// The parent's side of `qxadb check`: the probe, then one child per case,
// one line per case and the summary.
#include "check.h"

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
  // The name last, after "--": one that begins with '-' stays a name.
  argv.insert(argv.end(), {"--", o.name});
  return argv;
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
  if (o.isolated) text += " --isolated";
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
  if (!(in >> word >> p.narrow >> p.wide) || word != "loaded") {
    const Outcome out = classify(child, limit, false, false);
    const std::string notLoaded = "not loaded ";
    const std::string reason =
        child.report.rfind(notLoaded, 0) == 0
            ? child.report.substr(notLoaded.size(), child.report.find('\n') - notLoaded.size())
            : "no reason reported";
    p.failure = out.result == Result::NotLoaded
                    ? "plugin " + qxacs::shown(o.name) + " does not load" +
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

// Runs every case, one line each, then the summary and a line that reruns
// each failed case. Valgrind's logs, when `logDir` is set, go there.
int runCases(const CheckOptions &o, const std::vector<const CheckCase *> &cases, double limit,
             const std::string &logDir) {
  Tally tally;
  std::vector<std::string> failed;
  for (const CheckCase *c : cases) {
    const std::string log = o.valgrind ? logDir + "/" + c->name + ".log" : "";
    Outcome out =
        classify(runChild(childCommand(o, c->name, log), limit), limit, o.wide, o.valgrind);
    if (o.valgrind) {
      const ValgrindFindings found = readValgrindLog(log);
      out.valgrindErrors = found.errors;
      out.valgrindNote = found.note;
    }
    tally.add(out);
    if (isFailure(out)) {
      failed.emplace_back(c->name);
    }
    std::printf("  %-26s %s%s\n", c->name, out.detail.c_str(), out.valgrindNote.c_str());
    std::fflush(stdout);
  }
  std::printf("%s\n", tally.summary(cases.size(), o.valgrind).c_str());
  for (const std::string &name : failed) {
    std::printf("rerun: qxadb check %s%s --case %s\n", o.name.c_str(), flags(o).c_str(),
                name.c_str());
  }
  return failed.empty() ? 0 : 1;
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
    const CheckCase *c = findCheckCase(o.child);
    return c == nullptr ? kUsageError : runCase(o, *c);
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
  killChildOnInterrupt();
  const Probe plugin = probe(o, limit);
  if (!plugin.failure.empty()) {
    std::cerr << "qxadb check: " << plugin.failure << "\n";
    return 1;
  }
  const std::string logDir = o.valgrind ? makeLogDir() : "";
  if (o.valgrind && logDir.empty()) {
    return 1;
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
