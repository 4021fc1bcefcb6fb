// qxadb: reach the framework's plugins from the command line.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string>

#include "check.h"
#include "commands.h"
#include "core/names.h"
#include "quote.h"
#include "settings.h"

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

// What `get` answers with `variable` unset: the framework's own default.
template <class Get>
auto unsetValue(const char *variable, Get get) {
  const char *now = std::getenv(variable);
  const std::string saved = now != nullptr ? now : "";
  unsetenv(variable);
  auto value = get();
  if (now != nullptr) {
    setenv(variable, saved.c_str(), 1);
  }
  return value;
}

enum Setting { kConfigDir, kPluginPath, kBypass, kDebug, kHwsrcSysfs };

std::string describe(Setting s) {
  switch (s) {
    case kConfigDir:
      return std::string("  QXA_CONFIG_DIR    directory of the provider file ") +
             qxadb::kProviderFile + " (--config-dir);\n                    unset: " +
             unsetValue("QXA_CONFIG_DIR", qxacs::configDir) + "\n";
    case kPluginPath: {
      const auto dirs = unsetValue("QXA_PLUGIN_PATH", qxacs::pluginDirs);
      return "  QXA_PLUGIN_PATH   plugin directories searched first, colon-separated, absolute\n"
             "                    (--plugin-path); then " +
             (dirs.empty() ? std::string("none") : dirs.back()) +
             ", then the dynamic loader's search\n";
    }
    case kBypass:
      return std::string("  ") + qxadb::kBypassVariable +
             "  set to any value: every plugin counts as\n"
             "                    installed; unset: the provider file decides\n";
    case kDebug:
      return "  QXA_DEBUG         set (not empty, not 0): one line per step of a load on standard\n"
             "                    error, or in the file QXA_DEBUG_FILE; unset: no trace\n";
    case kHwsrcSysfs:
      return std::string("  QXA_HWSRC_SYSFS_DIR  where ") + qxadb::kChassisPlugin +
             " reads chassis_type; unset: /sys/class/dmi/id\n";
  }
  return "";
}

std::string footer(std::initializer_list<Setting> settings, const std::string &exitCodes,
                   const std::string &example) {
  std::string text = "\nSettings read:\n";
  for (const Setting s : settings) {
    text += describe(s);
  }
  return text + "\nExit status:\n" + exitCodes + "  2  usage error\n\nExample:\n  " + example +
         "\n";
}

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

// A first word that names no subcommand.
bool unknownSubcommand(const CLI::App &app) {
  const std::vector<std::string> rest = app.remaining();
  if (!app.get_subcommands().empty() || rest.empty() || rest.front().rfind('-', 0) == 0) {
    return false;
  }
  std::cerr << "qxadb: unknown subcommand " << qxacs::shown(rest.front()) << "; one of:";
  for (const CLI::App *sub : app.get_subcommands({})) {
    std::cerr << " " << sub->get_name();
  }
  std::cerr << " (qxadb --help)\n";
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"qxadb: load the framework's plugins, send them commands, and diagnose them"};
  app.require_subcommand(1);
  Options o;
  app.set_version_flag("--version", qxadb::cli::versionText,
                       "print the version and the directories searched, then exit");
  // Given twice, the last one counts, as for a setting set twice.
  app.add_option("--config-dir", o.configDir, "configuration directory (sets QXA_CONFIG_DIR)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--plugin-path", o.pluginPath,
                 "plugin directories, colon-separated (sets QXA_PLUGIN_PATH)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  const std::string loadFails =
      "  1  the plugin does not load (the library's reason follows), "
      "lacks the entry point, or gives no response\n";
  auto *send = withPlugin(app, "send", "send an 8-bit command and print the response", o, true);
  send->footer(footer({kConfigDir, kPluginPath, kBypass, kDebug},
                      "  0  the response was printed\n" + loadFails,
                      "qxadb send echo hello=world"));
  auto *sendw =
      withPlugin(app, "sendw", "send a wide (UTF-16) command and print the response", o, true);
  sendw->footer(footer({kConfigDir, kPluginPath, kBypass, kDebug},
                       "  0  the response was printed\n" + loadFails,
                       "qxadb sendw echo greeting=grüß"));
  auto *clip = withPlugin(app, "clip", "send a request to a CLI plugin", o, true);
  clip->footer(footer({kPluginPath, kDebug},
                      "  0  the response was printed\n"
                      "  1  the plugin does not load as a CLI plugin (the library's reason "
                      "follows), or gives no response\n",
                      "qxadb clip clipdemo qxacmd=showall"));
  auto *rights = withPlugin(app, "rights", "print the user rights a CLI request needs", o, true);
  rights->footer(footer({kPluginPath, kDebug},
                        "  0  the number the plugin answered was printed (7 too)\n"
                        "  1  the plugin does not load as a CLI plugin, or is loaded as a "
                        "plugin of the other kind (\"unavailable\")\n",
                        "qxadb rights clipdemo qxacmd=set"));
  auto *installed =
      withPlugin(app, "installed", "exit 0 when the plugin is installed, 1 when not", o, false);
  installed->footer(footer({kConfigDir, kBypass},
                           "  0  installed\n  1  not installed (the library's reason follows)\n",
                           "qxadb installed echo"));
  auto *doctor = withPlugin(app, "doctor", "explain why a plugin does or does not load", o, false);
  doctor->footer(footer({kConfigDir, kPluginPath, kBypass},
                        "  0  it loads as a plugin or as a CLI plugin\n  1  it loads as neither\n",
                        "qxadb doctor echo"));
  auto *list = app.add_subcommand("list", "list the plugins of the provider file");
  list->footer(footer({kConfigDir, kPluginPath, kBypass, kDebug},
                      "  0  listed (\"no plugins named\" for a file without sections)\n"
                      "  1  the provider file is missing or cannot be read\n",
                      "qxadb list"));
  auto *chassis = app.add_subcommand("chassis", "tell whether the chassis is modular");
  chassis->footer(footer({kConfigDir, kPluginPath, kBypass, kDebug, kHwsrcSysfs},
                         "  0  modular\n"
                         "  1  not modular, or cannot tell: hwsrc does not load (the reason on "
                         "standard error)\n",
                         "qxadb chassis"));
  qxadb::cli::CheckOptions checkOptions;
  auto *check = qxadb::cli::addCheckCommand(app, checkOptions);
  check->footer(footer({kConfigDir, kPluginPath, kBypass, kDebug},
                       "  0  no case crashed or hung (under valgrind: none had an error)\n"
                       "  1  a case crashed or hung, or the plugin does not load (the library's "
                       "reason follows)\n",
                       "qxadb check echo"));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (unknownSubcommand(app)) {
      return kUsageError;
    }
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
