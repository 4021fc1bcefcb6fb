// qxadb: reach the framework's plugins from the command line.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "check.h"
#include "commands.h"

namespace {

constexpr int kUsageError = 2;

// The framework ignores relative directories; a relative argument is
// taken from the working directory here, entry by entry of a colon list.
std::string absolutePaths(const std::string &list) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t colon = list.find(':', start);
    const std::string item = list.substr(start, colon - start);
    std::error_code ignored;
    out += item.empty() || item.front() == '/' ? item
                                               : std::filesystem::absolute(item, ignored).string();
    if (colon == std::string::npos) {
      return out;
    }
    out += ':';
    start = colon + 1;
  }
}

struct Options {
  std::string configDir;
  std::string pluginPath;
  std::string name;
  std::vector<std::string> args;
};

// Each subcommand that names a plugin and takes key=value arguments.
CLI::App *withPlugin(CLI::App &app, const char *command, const char *help, Options &o,
                     bool takesArgs) {
  CLI::App *sub = app.add_subcommand(command, help);
  sub->add_option("NAME", o.name, "plugin name")->required();
  if (takesArgs) {
    sub->add_option("ARGS", o.args, "key=value arguments")->required();
  }
  return sub;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"qxadb: load the framework's plugins, send them commands, and diagnose them"};
  app.require_subcommand(1);
  Options o;
  app.set_version_flag("--version", qxadb::cli::versionText,
                       "print the version and the directories searched, then exit");
  app.add_option("--config-dir", o.configDir, "configuration directory (sets QXA_CONFIG_DIR)");
  app.add_option("--plugin-path", o.pluginPath,
                 "plugin directories, colon-separated (sets QXA_PLUGIN_PATH)");

  auto *send = withPlugin(app, "send", "send an 8-bit command and print the response", o, true);
  auto *sendw =
      withPlugin(app, "sendw", "send a wide (UTF-16) command and print the response", o, true);
  auto *clip = withPlugin(app, "clip", "send a request to a CLI plugin", o, true);
  auto *rights = withPlugin(app, "rights", "print the user rights a CLI request needs", o, true);
  auto *installed =
      withPlugin(app, "installed", "exit 0 when the plugin is installed, 1 when not", o, false);
  auto *doctor = withPlugin(app, "doctor", "explain why a plugin does or does not load", o, false);
  auto *list = app.add_subcommand("list", "list the plugins of the provider file");
  auto *chassis = app.add_subcommand("chassis", "tell whether the chassis is modular");
  qxadb::cli::CheckOptions checkOptions;
  auto *check = qxadb::cli::addCheckCommand(app, checkOptions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : kUsageError;
  }
  // The library reads these settings at each call, so they take effect now.
  if (!o.configDir.empty()) {
    setenv("QXA_CONFIG_DIR", absolutePaths(o.configDir).c_str(), 1);
  }
  if (!o.pluginPath.empty()) {
    setenv("QXA_PLUGIN_PATH", absolutePaths(o.pluginPath).c_str(), 1);
  }
  namespace cmd = qxadb::cli;
  if (*send) return cmd::send(o.name, o.args);
  if (*sendw) return cmd::sendWide(o.name, o.args);
  if (*clip) return cmd::clip(o.name, o.args);
  if (*rights) return cmd::rights(o.name, o.args);
  if (*installed) return cmd::installed(o.name);
  if (*doctor) return cmd::doctor(o.name);
  if (*list) return cmd::list();
  if (*chassis) return cmd::chassis();
  if (*check) return cmd::check(checkOptions);
  return kUsageError;
}
