// qxadb: reach the framework's plugins from the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "commands.h"
#include "core/qxadb_internal.h"
#include "qxacs_internal.h"

namespace {

constexpr int kUsageError = 2;

// The framework ignores relative directories; a relative argument is
// taken from the working directory here.
std::string absolutePath(const std::string &dir) {
  std::error_code ignored;
  return dir.empty() || dir.front() == '/' ? dir : std::filesystem::absolute(dir, ignored).string();
}

// The same, entry by entry of a colon list.
std::string absolutePaths(const std::string &list) {
  std::string out;
  for (const std::string_view entry : qxacs::splitList(list)) {
    out += absolutePath(std::string(entry));
    out += ':';
  }
  out.pop_back();
  return out;
}

struct Options {
  bool version = false;
  std::string configDir;
  std::string pluginPath;
  std::string name;
  std::vector<std::string> args;
  bool isolated = false;  // run NAME in a helper process for this command
  bool sandbox = false;   // and in a sandbox
  bool json = false;      // list, doctor: one JSON text
  bool names = false;     // list: the names alone, no load tried
  qxadb::cli::CheckOptions check;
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

enum Setting { kConfigDir, kPluginPath, kBypass, kDebug, kHwsrcSysfs, kIsolate };

// A setting's name in the column of the settings' names.
std::string name(const char *variable) {
  std::string text = std::string("  ") + variable;
  text.resize(std::max<size_t>(text.size() + 1, 20), ' ');
  return text;
}

std::string describe(Setting s) {
  switch (s) {
    case kConfigDir:
      return name(qxacs::kConfigDirVariable) + "directory of the provider file " +
             qxadb::kProviderFile +
             " and its drop-in directory (--config-dir);\n                    unset: " +
             std::string(unsetValue(qxacs::kConfigDirVariable, [] { return qxacs::configDir(); })) +
             "\n";
    case kPluginPath: {
      const auto dirs = unsetValue(qxacs::kPluginPathVariable, [] { return qxacs::pluginDirs(); });
      return name(qxacs::kPluginPathVariable) +
             "plugin directories searched first, colon-separated, absolute\n"
             "                    (--plugin-path); then " +
             (dirs.empty() ? std::string("none") : std::string(dirs.back())) +
             ", then the dynamic loader's search\n";
    }
    case kBypass:
      return std::string("  ") + qxadb::kBypassVariable +
             "  set to any value: every plugin counts as\n"
             "                    installed; unset: the provider file decides\n";
    case kDebug:
      return name(qxacs::kDebugVariable) +
             "set (not empty, not 0): one line per step of a load on standard\n"
             "                    error, or in the file " +
             qxacs::kDebugFileVariable + "; unset: no trace\n";
    case kHwsrcSysfs:
      return std::string("  QXA_HWSRC_SYSFS_DIR  where ") + qxadb::kChassisPlugin +
             " reads chassis_type; unset: /sys/class/dmi/id\n";
    case kIsolate:
      return name(qxacs::kIsolateVariable) +
             "plugin names, separated by commas, colons or blanks, that run\n"
             "                    in a helper process (--isolated adds NAME), beside those\n"
             "                    marked isolated=1 in the provider files; unset: those alone\n" +
             name(qxacs::kSandboxVariable) +
             "plugin names, the same way, that run sandboxed in a helper\n"
             "                    process (--sandbox adds NAME), beside those marked\n"
             "                    isolated_sandbox=1, whose isolated_network (none, host),\n"
             "                    isolated_readable, isolated_writable (PATH:PATH...) and\n"
             "                    isolated_capabilities (CAP_NAME,...) say what they may\n"
             "                    reach; unset: those alone\n";
  }
  return "";
}

std::string footer(const std::vector<Setting> &settings, const std::string &exitCodes,
                   const std::string &example, const char *note) {
  std::string text = note != nullptr ? std::string("\n") + note : "";
  text += "\nSettings read:\n";
  for (const Setting s : settings) {
    text += describe(s);
  }
  return text + "\nExit status:\n" + exitCodes + "  2  usage error\n\nExample:\n  " + example +
         "\n";
}

// --isolated, --sandbox: the plugin runs in a helper process (sandboxed)
// for this one command, as one the administrator marked does, to try it
// before that.
void addIsolatedOption(CLI::App &sub, Options &o) {
  sub.add_flag("--isolated", o.isolated,
               std::string("run the plugin in a helper process for this command (adds NAME to ") +
                   qxacs::kIsolateVariable + ")");
  sub.add_flag("--sandbox", o.sandbox,
               std::string("run it in a helper process, sandboxed, for this command (adds NAME "
                           "to ") +
                   qxacs::kSandboxVariable + "; the sandbox's keys are read as always)");
}

// Adds `name` to the list in `variable`.
void addToList(const char *variable, const std::string &name) {
  const char *marked = std::getenv(variable);
  const std::string list = marked != nullptr && *marked != '\0' ? marked + std::string(",") : "";
  setenv(variable, (list + name).c_str(), 1);
}

// What a subcommand takes after its name: NameAndArgs a command it must
// have, NameAndCommand one it may have.
// --json: one JSON text on standard output, of the schema the manual page
// gives (JSON OUTPUT); the exit status is the same.
void addJsonOption(CLI::App &sub, Options &o) {
  sub.add_flag("--json", o.json, "print one JSON text (schema 1: see qxadb(1), JSON OUTPUT)");
}

qxadb::cli::Output outputOf(const Options &o) {
  using qxadb::cli::Output;
  return o.json ? Output::Json : o.names ? Output::Names : Output::Text;
}

enum class Takes { Nothing, Name, NameAndArgs, NameAndCommand };

// One subcommand: its line in --help, its operands, what its help's
// footer says, and the function that runs it once the settings are set.
struct Subcommand {
  const char *name;
  const char *help;
  Takes takes;
  std::vector<Setting> settings;
  std::string exitCodes;  // the lines before "2  usage error"
  const char *example;
  int (*run)(const Options &);
  // Options of its own, beside NAME and ARGS.
  void (*addOptions)(CLI::App &, Options &) = nullptr;
  // Said in its help before the settings.
  const char *note = nullptr;
};

const std::vector<Subcommand> &subcommands() {
  namespace cmd = qxadb::cli;
  const std::string loadFails =
      "  1  the plugin does not load (the library's reason follows), "
      "lacks the entry point, or gives no response\n";
  static const std::vector<Subcommand> table = {
      {"send",
       "send an 8-bit command and print the response",
       Takes::NameAndArgs,
       {kConfigDir, kPluginPath, kBypass, kDebug, kIsolate},
       "  0  the response was printed\n" + loadFails,
       "qxadb send echo hello=world",
       [](const Options &o) { return cmd::send(o.name, o.args); },
       addIsolatedOption},
      {"sendw",
       "send a wide (UTF-16) command and print the response",
       Takes::NameAndArgs,
       {kConfigDir, kPluginPath, kBypass, kDebug, kIsolate},
       "  0  the response was printed\n" + loadFails,
       "qxadb sendw echo greeting=grüß",
       [](const Options &o) { return cmd::sendWide(o.name, o.args); },
       addIsolatedOption},
      {"clip",
       "send a request to a CLI plugin",
       Takes::NameAndArgs,
       {kConfigDir, kPluginPath, kDebug, kIsolate},
       "  0  the response was printed\n"
       "  1  the plugin does not load as a CLI plugin (the library's reason follows), or gives "
       "no response\n",
       "qxadb clip clipdemo qxacmd=showall",
       [](const Options &o) { return cmd::clip(o.name, o.args); },
       addIsolatedOption},
      {"rights",
       "print the user rights a CLI request needs",
       Takes::NameAndArgs,
       {kConfigDir, kPluginPath, kDebug, kIsolate},
       "  0  \"required user rights: N\" was printed, N as the plugin answered (7 too)\n"
       "  1  the plugin does not load as a CLI plugin, or is loaded as a plugin of the other "
       "kind (\"unavailable\")\n",
       "qxadb rights clipdemo qxacmd=set",
       [](const Options &o) { return cmd::rights(o.name, o.args); },
       addIsolatedOption},
      {"installed",
       "exit 0 when the plugin is installed, 1 when not",
       Takes::Name,
       {kConfigDir, kBypass},
       "  0  installed\n  1  not installed (the library's reason follows)\n",
       "qxadb installed echo",
       [](const Options &o) { return cmd::installed(o.name); }},
      {"doctor",
       "explain why a plugin does or does not load",
       Takes::Name,
       {kConfigDir, kPluginPath, kBypass, kIsolate},
       "  0  it loads as a plugin or as a CLI plugin\n  1  it loads as neither\n",
       "qxadb doctor echo",
       [](const Options &o) { return cmd::doctor(o.name, outputOf(o)); },
       addJsonOption},
      {"list",
       "list the plugins named or found, whether installed and loadable",
       Takes::Nothing,
       {kConfigDir, kPluginPath, kBypass, kDebug, kIsolate},
       "  0  listed (\"no plugins named\" for a file without sections); a file\n"
       "     refused beside others that were read is named on standard error\n"
       "  1  neither the provider file nor any drop-in file can be read\n",
       "qxadb list",
       [](const Options &o) {
         if (o.json && o.names) {
           std::cerr << "qxadb list: --json and --names exclude each other\n";
           return kUsageError;
         }
         return cmd::list(outputOf(o));
       },
       [](CLI::App &sub, Options &o) {
         addJsonOption(sub, o);
         sub.add_flag("--names", o.names,
                      "print the names alone, one a line, with no load tried (for completion)");
       },
       "Lists the plugins that the provider files name, then the plugin files\n"
       "lib<name>.so in the plugin directories that no section names (\"not\n"
       "installed\", with their file), each with whether it loads.\n"},
      {"chassis",
       "tell whether the chassis is modular",
       Takes::Nothing,
       {kConfigDir, kPluginPath, kBypass, kDebug, kHwsrcSysfs, kIsolate},
       "  0  modular\n"
       "  1  not modular, or cannot tell: hwsrc does not load (the reason on standard error)\n",
       "qxadb chassis",
       [](const Options &) { return cmd::chassis(); }},
      {"check",
       "run a plugin through hostile commands, alone and built on a working one",
       Takes::NameAndCommand,
       {kConfigDir, kPluginPath, kBypass, kDebug, kIsolate},
       "  0  no case crashed or hung (under valgrind: none had an error)\n"
       "  1  a case crashed or hung, or the plugin does not load (the library's reason "
       "follows)\n"
       "  2  also: --valgrind without valgrind on PATH, or without a temporary directory\n"
       "  3  no case got an answer: the plugin's answer and its free were never run\n"
       "     (give a command it answers; not with --case)\n",
       "qxadb check echo a=1",
       [](const Options &o) {
         qxadb::cli::CheckOptions c = o.check;
         c.name = o.name;
         c.command = o.args;
         c.isolated = o.isolated;
         c.sandboxed = o.sandbox;
         return cmd::check(c);
       },
       [](CLI::App &sub, Options &o) {
         qxadb::cli::addCheckOptions(sub, o.check);
         addIsolatedOption(sub, o);
       },
       "With a working command (key=value arguments the plugin answers), the check\n"
       "runs the command itself, each hostile case built on it, and each alone, so\n"
       "that the cases reach the code behind the answer, not only the refusal.\n"
       "\n"
       "The check finds faults in a plugin; it does not contain a hostile one: the\n"
       "plugin's code runs with your rights, and can reach the report descriptor\n"
       "and forge its own report.\n"},
  };
  return table;
}

// NAME and the command are checked once the line is parsed, so that a
// line without them is answered with what a command looks like.
CLI::App *addSubcommand(CLI::App &app, const Subcommand &s, Options &o) {
  CLI::App *sub = app.add_subcommand(s.name, s.help);
  if (s.takes != Takes::Nothing) {
    sub->add_option("NAME", o.name, "plugin name");
  }
  if (s.takes == Takes::NameAndArgs) {
    sub->add_option("ARGS", o.args, "the command: key=value arguments");
  }
  if (s.takes == Takes::NameAndCommand) {
    sub->add_option("ARGS", o.args, "a working command, key=value arguments the plugin answers");
  }
  if (s.addOptions != nullptr) {
    s.addOptions(*sub, o);
  }
  sub->footer(footer(s.settings, s.exitCodes, s.example, s.note));
  return sub;
}

// The options of qxadb itself, which go before the subcommand.
constexpr const char *kOwnOptions[] = {"--config-dir", "--plugin-path", "--version"};

// An option of qxadb itself given after the subcommand, where the
// subcommand's parser sees an argument it does not expect: says so, with
// the line as it would work.
bool ownOptionAfterSubcommand(const CLI::App &app, int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  size_t subcommand = args.size();
  for (size_t i = 0; i < args.size() && subcommand == args.size(); ++i) {
    for (const CLI::App *sub : app.get_subcommands({})) {
      subcommand = sub->get_name() == args[i] ? i : subcommand;
    }
  }
  for (size_t i = subcommand + 1; i < args.size() && args[i] != "--"; ++i) {
    for (const char *own : kOwnOptions) {
      const bool joined = args[i].rfind(std::string(own) + "=", 0) == 0;
      if (args[i] != own && !joined) {
        continue;
      }
      std::string line = std::string("qxadb ") + own;
      if (std::string(own) != "--version") {
        // The option with its value first, then the rest as given.
        const size_t taken = joined || i + 1 == args.size() ? 1 : 2;
        line = "qxadb " + args[i] + (taken == 2 ? " " + args[i + 1] : joined ? "" : " DIR");
        for (size_t k = 0; k < args.size(); ++k) {
          line += k >= i && k < i + taken ? "" : " " + args[k];
        }
      }
      std::cerr << "qxadb: " << own << " is an option of qxadb, not of " << args[subcommand]
                << ": options go before the subcommand, as in: " << line << "\n";
      return true;
    }
  }
  return false;
}

// A first word that names no subcommand.
bool unknownSubcommand(const CLI::App &app) {
  const std::vector<std::string> rest = app.remaining();
  if (!app.get_subcommands().empty() || rest.empty() || rest.front().rfind('-', 0) == 0) {
    return false;
  }
  std::cerr << "qxadb: unknown subcommand " << qxacs::shownName(rest.front()) << "; one of:";
  for (const CLI::App *sub : app.get_subcommands({})) {
    std::cerr << " " << sub->get_name();
  }
  std::cerr << " (qxadb --help)\n";
  return true;
}

// A line that lacks the plugin's name or, where one is needed, its
// command: says what the line looks like.
bool lacksOperands(const CLI::App &sub, const Subcommand &s, const Options &o) {
  const bool named = s.takes != Takes::Nothing && sub.count("NAME") != 0;
  const bool needsArgs = s.takes == Takes::NameAndArgs;
  if (s.takes == Takes::Nothing || (named && (!needsArgs || !o.args.empty()))) {
    return false;
  }
  const std::string name = named ? qxacs::shownName(o.name) : "NAME";
  std::cerr << "qxadb " << s.name << ": " << (named ? "no command for " + name : "no plugin named")
            << ": ";
  if (needsArgs) {
    std::cerr << "a command is one or more key=value arguments after the plugin's name, as in: "
              << "qxadb " << s.name << " " << name << " key=value";
  } else if (s.takes == Takes::NameAndCommand) {
    // The check is worth most with a command the plugin answers.
    std::cerr << "the plugin's name follows the subcommand, then a command it answers, as in: "
              << "qxadb " << s.name << " echo a=1";
  } else {
    std::cerr << "the plugin's name follows the subcommand, as in: qxadb " << s.name << " echo";
  }
  std::cerr << " (qxadb " << s.name << " --help)\n";
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"qxadb: load the framework's plugins, send them commands, and diagnose them"};
  // One subcommand, or --version alone: checked once the line is parsed,
  // so that --version sees the directories the options on its line set.
  app.require_subcommand(0, 1);
  Options o;
  app.add_flag("--version", o.version, "print the version and the directories searched, then exit");
  // Given twice, the last one counts, as for a setting set twice.
  app.add_option("--config-dir", o.configDir,
                 std::string("configuration directory (sets ") + qxacs::kConfigDirVariable + ")")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--plugin-path", o.pluginPath,
                 std::string("plugin directories, colon-separated (sets ") +
                     qxacs::kPluginPathVariable + ")")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  std::vector<std::pair<CLI::App *, const Subcommand *>> given;
  for (const Subcommand &s : subcommands()) {
    given.emplace_back(addSubcommand(app, s, o), &s);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (unknownSubcommand(app) || ownOptionAfterSubcommand(app, argc, argv)) {
      return kUsageError;
    }
    const int status = app.exit(e);
    return status == 0 ? 0 : kUsageError;
  }
  // The library reads these settings at each call, so they take effect now.
  // One directory, ':' and all; only the plugin path is a list.
  if (!o.configDir.empty()) {
    setenv(qxacs::kConfigDirVariable, absolutePath(o.configDir).c_str(), 1);
  }
  if (!o.pluginPath.empty()) {
    setenv(qxacs::kPluginPathVariable, absolutePaths(o.pluginPath).c_str(), 1);
  }
  if (o.version) {
    std::cout << qxadb::cli::versionText() << "\n";
    return 0;
  }
  if (o.isolated) {
    addToList(qxacs::kIsolateVariable, o.name);
  }
  if (o.sandbox) {
    addToList(qxacs::kSandboxVariable, o.name);
  }
  for (const auto &[sub, s] : given) {
    if (*sub) {
      return lacksOperands(*sub, *s, o) ? kUsageError : s->run(o);
    }
  }
  const int status = app.exit(CLI::RequiredError("A subcommand"));
  return status == 0 ? 0 : kUsageError;
}
