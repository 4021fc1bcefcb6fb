// What marks a plugin to run apart from the host, as `doctor` and `list`
// tell it: each way of running apart is a row of kIsolationFlags, marked
// by a key in the plugin's section of the provider files or by its name
// in a setting.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace qxadb::cli {

struct IsolationFlag {
  const char *name;      // "isolated", as --json names it
  const char *key;       // the key of the provider files' section [NAME]
  const char *variable;  // the setting that lists the names it marks
  const char *shown;     // what a load so marked says: "isolated: it runs in ..."
};

// The rows; the first is "isolated", a plugin in a helper process, which
// the library's record of a load shows.
std::span<const IsolationFlag> isolationFlags();

// One place that marks a plugin.
struct Mark {
  const IsolationFlag *flag;
  std::string file;     // the provider file whose section holds the key; empty for the setting
  std::string setting;  // the setting that names the plugin; empty for a file
  std::string value;    // the key's value, or the setting's
};

// Every place that marks `name` with `flag`, settings first, then files in
// the order they are read.
std::vector<Mark> marksOf(const IsolationFlag &flag, const std::string &name);

// "isolated=1 in /etc/qxa/qxprv32.ini", "QXA_ISOLATE=echo".
std::string describe(const Mark &mark);

}  // namespace qxadb::cli
