// The subcommands of qxadb. Each returns the process's exit status:
// 0 success, 1 a negative answer or a failed call.
#pragma once

#include <string>
#include <vector>

namespace qxadb::cli {

int send(const std::string &name, const std::vector<std::string> &args);
int sendWide(const std::string &name, const std::vector<std::string> &args);
int clip(const std::string &name, const std::vector<std::string> &args);
int rights(const std::string &name, const std::vector<std::string> &args);
int installed(const std::string &name);
int chassis();

// How list and doctor print: lines for people, or one JSON text whose
// schema the manual page describes (JSON OUTPUT); list can also
// print the names alone, with no load tried, for completion.
enum class Output { Text, Json, Names };
int list(Output how);
int doctor(const std::string &name, Output how);

// For a name given as a file name ("libhello.so", "dir/hello.so"): a
// note that suggests the plugin's name, else "".
std::string nameHint(const std::string &name);

// A line for each setting entry that the framework ignores, and why.
std::vector<std::string> ignoredSettings();

// The version of the front end and of the framework library it runs on,
// then the configuration directory and the plugin directories, in search
// order, as the settings of the environment make them.
std::string versionText();

}  // namespace qxadb::cli
