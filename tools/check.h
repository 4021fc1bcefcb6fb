// qxadb check: runs a plugin through hostile command vectors, each case in
// a child process of its own, and reports how the plugin took each one.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace qxadb::cli {

struct CheckOptions {
  std::string name;                  // the plugin
  std::vector<std::string> command;  // a working command, key=value...
  bool clip = false;                 // a CLI plugin: send, rights query, destroy
  bool wide = false;                 // the wide pair instead of the 8-bit one
  bool valgrind = false;             // each child under valgrind memcheck
  bool isolated = false;             // the plugin in a helper process (said in the rerun lines)
  bool sandboxed = false;            // sandboxed there (said in the rerun lines)
  std::string only;                  // run just this case
  double limit = 0;                  // seconds per case; 0 for the default
  bool listCases = false;
  std::string child;  // internal: this process is the child of that case
};

// Adds the options of `check`, beside NAME, to its subcommand `sub`.
void addCheckOptions(CLI::App &sub, CheckOptions &o);

// Exit status: 0 when no case crashed or hung (and, under valgrind, none
// had an error), 1 otherwise or when the plugin does not load, 2 for a
// usage error or what the run needs missing (valgrind, a temporary
// directory), kNothingAnswered when a run of the whole table got no
// answer from any case.
int check(const CheckOptions &o);

// The plugin refused every case: its answer and free were never run.
constexpr int kNothingAnswered = 3;

}  // namespace qxadb::cli
