// The ways a load can go, one table shared by the reason test and the
// doctor test: a name, a kind, the provider file and plugin files it
// meets, and the answer a host reads after the call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace qxatest {

// What the provider file says of the case's name.
// DropIn: in a drop-in file only; EmptyDropIns: no file, an empty drop-in
// directory.
enum class Ini { Installed, NoSection, NoKey, Missing, Directory, DropIn, EmptyDropIns };

struct LoadCase {
  std::string what;
  std::string name;
  int32_t kind;
  Ini ini;
  // Files of a plugin directory searched before the fixtures: name and
  // bytes, or "-> TARGET" for a symbolic link.
  std::vector<std::pair<std::string, std::string>> pluginFiles;
  bool loads;
  // The reason after a failed load; {config}, {plugins}, {fixtures} and
  // {default} stand for the directories of the case.
  std::string reason;
  // Where given: the library calls of the load as recorded (FWKLibLoad,
  // FWKLibLinkToExportFN, FWKLibUnLinkFromExportFN, FWKLibUnLoad), and
  // the entry points that the loaded node holds; every other slot stays
  // empty.
  std::vector<std::string> libCalls = {};
  std::vector<std::string> linked = {};
};

void PrintTo(const LoadCase &c, std::ostream *os);

std::vector<LoadCase> loadCases();
// The cases that give their library calls.
std::vector<LoadCase> loadCasesWithCalls();

// The settings of one case for a scope: QXA_CONFIG_DIR, QXA_PLUGIN_PATH
// (its plugin directory, then the fixtures), no bypass.
class CaseSettings {
 public:
  explicit CaseSettings(const LoadCase &c);
  // The case's reason with its directories filled in.
  std::string expectedReason() const;

 private:
  const LoadCase &case_;
  TempDir config_;
  TempDir plugins_;
  ScopedEnv configDir_;
  ScopedEnv pluginPath_;
  ScopedEnv bypass_;
};

// The load of a case as a host makes it: QXDBPluginGetIDByName for the
// plugin kind, DBSupNodeLoad for the CLI-plugin kind (released again).
// Whether it loaded, and the reason read right after.
std::pair<bool, std::string> loadAsHost(const LoadCase &c);

}  // namespace qxatest
