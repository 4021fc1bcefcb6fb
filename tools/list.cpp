// qxadb list: the plugins that the provider files name, and beside them
// the plugin files in the plugin directories that no section names, each
// with whether it is installed and whether it loads.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string_view>

#include "commands.h"
#include "core/qxadb_internal.h"
#include "json.h"
#include "load_probe.h"
#include "qxacs_internal.h"
#include "qxadb.h"

namespace qxadb::cli {
namespace {

using qxacs::shownName;

// One plugin of the list and how its load went.
struct Row {
  std::string name;
  std::string file;  // a plugin file that no section names; empty for a section
  bool installed = false;
  bool loads = false;
  bool asCli = false;  // it loads as a CLI plugin, not as a plugin
  bool isolated = false;
  bool sandboxed = false;
  std::string reason;  // why it does not load
};

// The provider file and its drop-ins, or nullopt after saying why there
// is none. Files that are there but cannot be read are told and left out.
std::optional<qxacs::config::FileSet> readProviderFiles() {
  qxacs::config::FileSet set = qxacs::config::read(qxacs::configDir(), qxadb::kProviderFile);
  for (const auto &refused : set.refused) {
    std::cerr << "qxadb: cannot read " << refused.path << ": " << refused.why << "\n";
  }
  if (!set.there()) {
    if (set.refused.empty()) {
      std::cerr << "qxadb: cannot read " << set.mainPath << ": " << std::strerror(ENOENT) << "\n";
    }
    return std::nullopt;
  }
  return set;
}

bool isPluginName(std::string_view name) {
  // The loader names the file after the lower-cased name: a file with any
  // other letter is no plugin's.
  return !name.empty() &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
}

// The plugin files lib<name>.so of the plugin directories, in search
// order, whose name is not in `named`: each name once, as the first
// directory that holds it.
std::vector<std::pair<std::string, std::string>> unnamedFiles(std::set<std::string> named) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string_view dir : qxacs::pluginDirs()) {
    std::error_code ec;
    std::set<std::string> inDir;  // sorted, as ls lists them
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string file = entry.path().filename().string();
      if (file.size() > 6 && file.starts_with("lib") && file.ends_with(".so")) {
        inDir.insert(file);
      }
    }
    for (const std::string &file : inDir) {
      const std::string name = file.substr(3, file.size() - 6);
      std::error_code notFile;
      const std::string path = std::string(dir) + "/" + file;
      if (isPluginName(name) && std::filesystem::is_regular_file(path, notFile) &&
          named.insert(name).second) {
        found.emplace_back(name, path);
      }
    }
  }
  return found;
}

Row probeRow(const std::string &name, const std::string &file) {
  Row row;
  row.name = name;
  row.file = file;
  row.installed = QXDBPluginInstalledByName(name.c_str()) != 0;
  const LoadProbe probe = probeLoad([&name] { return QXDBPluginGetIDByName(name.c_str()); });
  // A plugin of the other kind loads as one: tried when the library
  // refused the first kind (a load that crashed or hung is not tried
  // again), and said so.
  const LoadProbe asCli = probe.loads || !probe.answered ? LoadProbe{} : probeLoad([&name] {
    return DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, name.c_str());
  });
  const LoadProbe &loaded = probe.loads ? probe : asCli;
  row.loads = loaded.loads;
  row.asCli = !probe.loads && asCli.loads;
  row.isolated = loaded.isolated;
  row.sandboxed = loaded.sandboxed;
  // A second try that crashed or hung says so: it may be the only load
  // there was (a plugin not installed is refused before any).
  const bool retryEnded = !probe.loads && probe.answered && !asCli.answered;
  row.reason =
      loaded.loads ? "" : probe.reason + (retryEnded ? "; as a CLI plugin: " + asCli.reason : "");
  return row;
}

// "echo<TAB>installed<TAB>loadable (isolated)", then, for a file no
// section names, where it is. Where a provider file was refused, its
// sections may well name it: the note says only what was read.
void printRow(const Row &row, bool someRefused) {
  const std::string kind = row.asCli ? " as a CLI plugin" : "";
  std::cout << shownName(row.name) << "\t" << (row.installed ? "installed" : "not installed")
            << "\t"
            << (!row.loads      ? "not loadable: " + row.reason
                : row.sandboxed ? "loadable" + kind + " (sandboxed)"
                : row.isolated  ? "loadable" + kind + " (isolated)"
                                : "loadable" + kind);
  if (!row.file.empty()) {
    std::cout << "\t(" << qxacs::printable(row.file) << ": named in no provider file"
              << (someRefused ? " that could be read)" : ")");
  }
  std::cout << "\n";
}

void printJson(const std::optional<qxacs::config::FileSet> &set, const std::vector<Row> &rows) {
  JsonWriter json;
  json.beginObject().key("schema").value(1L);
  json.key("config_dir").value(qxacs::configDir());
  json.key("provider_files").valueOrNull(set ? qxacs::config::whatWasRead(*set) : "");
  json.key("plugin_dirs").beginArray();
  for (const std::string_view dir : qxacs::pluginDirs()) {
    json.value(dir);
  }
  json.endArray().key("refused").beginArray();
  const auto refused =
      set ? set->refused : qxacs::config::read(qxacs::configDir(), qxadb::kProviderFile).refused;
  for (const auto &file : refused) {
    json.beginObject().key("path").value(file.path).key("reason").value(file.why).endObject();
  }
  json.endArray().key("error").valueOrNull(set ? "" : "no provider file or drop-in file read");
  json.key("plugins").beginArray();
  for (const Row &row : rows) {
    json.beginObject().key("name").value(row.name).key("named").value(row.file.empty());
    json.key("file").valueOrNull(row.file).key("installed").value(row.installed);
    json.key("loads").value(row.loads).key("kind");
    if (row.loads) {
      json.value(row.asCli ? "clip" : "plugin");
    } else {
      json.null();
    }
    json.key("isolated").value(row.isolated).key("sandboxed").value(row.sandboxed);
    json.key("reason").valueOrNull(row.reason).endObject();
  }
  std::cout << json.endArray().endObject().text();
}

}  // namespace

int list(Output how) {
  const auto set = readProviderFiles();
  std::vector<std::pair<std::string, std::string>> plugins;  // name, file
  std::set<std::string> named;
  if (set) {
    for (const std::string_view section : qxacs::config::sectionNames(*set)) {
      plugins.emplace_back(section, "");
      named.emplace(section);
    }
  }
  const auto files = set ? unnamedFiles(named) : decltype(unnamedFiles(named)){};
  plugins.insert(plugins.end(), files.begin(), files.end());
  if (how == Output::Names) {
    for (const auto &[name, file] : plugins) {
      std::cout << name << "\n";
    }
    return set ? 0 : 1;
  }
  if (how == Output::Text && set && named.empty()) {
    std::cout << "no plugins named in " << qxacs::printable(qxacs::config::whatWasRead(*set))
              << "\n";
  }
  std::vector<Row> rows;
  for (const auto &[name, file] : plugins) {
    rows.push_back(probeRow(name, file));
    if (how == Output::Text) {
      // Printed whole once the probe is over: what the plugin writes to
      // standard error while it loads comes before it.
      printRow(rows.back(), set && !set->refused.empty());
    }
  }
  if (how == Output::Json) {
    printJson(set, rows);
  }
  return set ? 0 : 1;
}

}  // namespace qxadb::cli
