// Helpers shared by the test programs: a fresh registry per test, a
// temporary configuration directory, settings, and readable views of the
// framework-call log and the fixture log.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "qxadb.h"
#include "recorder.h"

namespace qxatest {

// Sets (or, with null, unsets) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

// A temporary directory, removed with its files at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string write(const std::string &name, const std::string &content) const;

 private:
  std::string path_;
};

// A configuration directory holding `qxprv32.ini`, made current through
// QXA_CONFIG_DIR, with MNF_BYPASS_PLUGIN_INSTALL_CHECK unset.
class Config {
 public:
  explicit Config(const std::string &providerIni);
  const TempDir &dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv configDir_;
  ScopedEnv bypass_;
};

// "[a]\napp=a\n[b]\napp=b\n" for the names given.
std::string providerIniFor(std::initializer_list<const char *> names);

// Each test starts and ends with an empty registry and no plugin loaded.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The logged framework calls among `only` (all when empty), as
// "FWKName text" (text omitted when empty).
std::vector<std::string> calls(std::initializer_list<qxacs::Call> only = {});
std::vector<std::string> fixtureLog();
void clearFixtureLog();
std::string hex(const void *p);

// Whether the process has a shared object mapped whose file name is `name`.
bool isMapped(const std::string &fileName);

}  // namespace qxatest
