// qxadb doctor: why a plugin does or does not load, step by step, in the
// order the library takes them.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "commands.h"
#include "core/entry_points.h"
#include "core/names.h"
#include "plugin_file.h"
#include "qxadb.h"
#include "settings.h"

namespace qxadb::cli {
namespace {

bool lettersAndDigits(const std::string &name) { return FWKIsASCIIAlphaNumeric(name.c_str()) == 0; }

std::string lower(std::string s) {
  strlwr(s.data());
  return s;
}

void step(bool ok, const std::string &text) {
  std::cout << (ok ? "  ok    " : "  FAIL  ") << text << "\n";
}
void note(const std::string &text) { std::cout << "  --    " << text << "\n"; }

bool installationCheck(const std::string &name) {
  std::cout << "installation check\n";
  if (DBSupFindLoadedNodeByName(name.c_str()) != nullptr) {
    step(true, "already loaded in this process");
    return true;
  }
  note("not loaded in this process");
  const std::string bypass = kBypassVariable;
  if (secure_getenv(kBypassVariable) != nullptr) {
    step(true, bypass + " is set: every plugin counts as installed");
    return true;
  }
  note(bypass + " is not set");
  const std::string file = qxacs::configDir() + "/" + kProviderFile;
  if (access(file.c_str(), R_OK) != 0) {
    step(false, file + " cannot be read");
    return false;
  }
  char value[256];
  uint32_t size = sizeof value;
  const bool found =
      FWKReadINIFileValue(name.c_str(), kProviderKey, FWK_INI_VALUE_STRING, value, &size, nullptr,
                          0, kProviderFile, FWK_INI_CONFIG_DIR) == FWK_INI_FOUND;
  const std::string key = kProviderKey;
  step(found,
       file + (found ? ": section [" + name + "] holds the key " + key
                     : ": no key " + key + " in a section [" + name + "] (names keep their case)"));
  return found;
}

// Where the framework looks for the file, and what it finds there.
void *locate(const std::string &file) {
  std::cout << "library file " << file << "\n";
  for (const std::string &dir : qxacs::pluginDirs()) {
    const std::string path = dir + "/" + file;
    const auto verdict = qxacs::plugin_file::check(dir, file);
    if (verdict == qxacs::plugin_file::Verdict::kNoFile) {
      note("not in " + dir);
      continue;
    }
    if (verdict != qxacs::plugin_file::Verdict::kUsable) {
      step(false, "found " + path + " but refused: " + qxacs::plugin_file::describe(verdict));
      return nullptr;
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    step(handle != nullptr, handle != nullptr
                                ? "found " + path
                                : "found " + path + " but it does not load: " + dlerror());
    return handle;
  }
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  step(handle != nullptr, handle != nullptr
                              ? "found by the dynamic loader's own search"
                              : std::string("not found by the dynamic loader: ") + dlerror());
  return handle;
}

bool entryPoints(void *handle, const std::string &name, int32_t kind) {
  const bool clip = kind == DBSUP_NODE_TYPE_CLIP;
  std::cout << "entry points ("
            << (clip ? "CLI-plugin kind: all four" : "plugin kind: a send and a free") << ")\n";
  const EntryTable table = entryPointsOf(kind);
  Needs needs(table);
  bool met = true;
  // Each is listed, so every lookup runs.
  for (const EntryPoint &ep : table) {
    NameBuffer symbol;
    formatName(symbol, ep.format, name.c_str());
    const bool found = dlsym(handle, symbol) != nullptr;
    std::cout << (found ? "  found   " : "  missing ") << symbol << "\n";
    met = needs.met(ep, found) && met;
  }
  return met;
}

}  // namespace

int doctor(const std::string &name) {
  std::cout << "plugin " << name << "\n";
  if (!lettersAndDigits(name)) {
    step(false, "the name must be ASCII letters and digits only");
    return 1;
  }
  step(true, "the name is ASCII letters and digits");
  const std::string low = lower(name);
  const bool isInstalled = installationCheck(name);
  NameBuffer file;
  formatName(file, kLibraryFileFormat, low.c_str());
  void *handle = locate(file);
  bool plugin = false;
  bool clip = false;
  if (handle != nullptr) {
    plugin = entryPoints(handle, low, DBSUP_NODE_TYPE_PLUGIN);
    clip = entryPoints(handle, low, DBSUP_NODE_TYPE_CLIP);
    dlclose(handle);
  }
  std::cout << "verdict\n";
  step(isInstalled && plugin, isInstalled && plugin ? "loads as a plugin (QXDBPluginGetIDByName)"
                                                    : "does not load as a plugin");
  step(clip, clip ? "loads as a CLI plugin" : "does not load as a CLI plugin");
  return (isInstalled && plugin) || clip ? 0 : 1;
}

}  // namespace qxadb::cli
