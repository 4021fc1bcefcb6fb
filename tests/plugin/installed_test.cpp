// The installation check: registry, then the bypass variable, then the
// provider INI file.
#include <cctype>

#include "test_support.h"

#define LONG_VALUE                                                                                 \
  "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv" \
  "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv" \
  "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv" \
  "vvvvvvvvvvvvvvvvvvv"

namespace {

using qxacs::Call;
using qxatest::calls;
using qxatest::Config;
using qxatest::ScopedEnv;

using Installed = qxatest::RegistryTest;

TEST_F(Installed, NullNameAsksNothing) {
  qxatest::Recording recording;
  EXPECT_EQ(DBSupPluginInstalledByName(nullptr), 0);
  EXPECT_EQ(DBSupPluginInstalledByPrefix(nullptr), 0);
  recording.stop();
  EXPECT_TRUE(calls().empty());
}

TEST_F(Installed, RegisteredPluginNeedsNeitherVariableNorFile) {
  Config config("[clip]\napp=x\n");
  ASSERT_NE(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip"), nullptr);
  qxatest::Recording recording;
  EXPECT_EQ(DBSupPluginInstalledByName("clip"), 1);
  recording.stop();
  EXPECT_TRUE(calls({Call::ReadINIFileValue}).empty());
}

TEST_F(Installed, BypassSetEvenEmptySkipsTheFile) {
  Config config("");
  qxatest::Bypass bypass;
  qxatest::Recording recording;
  EXPECT_EQ(DBSupPluginInstalledByName("nowhere"), 1);
  recording.stop();
  EXPECT_TRUE(calls({Call::ReadINIFileValue}).empty());
}

struct FileCase {
  const char *what;
  const char *ini;
  const char *name;
  booln installed;
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.what; }

class InstalledFromFile : public qxatest::RegistryTest,
                          public ::testing::WithParamInterface<FileCase> {};

TEST_P(InstalledFromFile, AnswersFromTheSectionsAppKey) {
  const FileCase &c = GetParam();
  Config config(c.ini);
  qxatest::Recording recording;
  EXPECT_EQ(DBSupPluginInstalledByName(c.name), c.installed);
  EXPECT_EQ(QXDBPluginInstalledByName(c.name), c.installed);
  recording.stop();
  // The section is the name exactly as the caller gave it.
  EXPECT_EQ(calls({Call::ReadINIFileValue}),
            std::vector<std::string>(2, std::string("FWKReadINIFileValue ") + c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledFromFile,
    ::testing::Values(FileCase{"key present", "[foo]\napp=libfoo\n", "foo", 1},
                      FileCase{"empty value counts", "[foo]\napp=\n", "foo", 1},
                      FileCase{"key missing", "[foo]\nversion=1\n", "foo", 0},
                      FileCase{"no section", "[bar]\napp=x\n", "foo", 0},
                      FileCase{"capitals looked up as given", "[Foo]\napp=x\n", "Foo", 1},
                      FileCase{"capitals do not match lower case", "[foo]\napp=x\n", "Foo", 0},
                      FileCase{"long value", "[foo]\napp=" LONG_VALUE "\n", "foo", 1}),
    qxatest::NameFromWhat());

TEST_F(Installed, MissingFileMeansNothingIsInstalled) {
  Config config("[foo]\napp=x\n");
  ScopedEnv elsewhere("QXA_CONFIG_DIR", "/nonexistent");
  EXPECT_EQ(DBSupPluginInstalledByName("foo"), 0);
}

TEST_F(Installed, ByPrefixAnswersForTheFirst255Characters) {
  const std::string name255(255, 'p');
  Config config("[" + name255 + "]\napp=x\n[foo]\napp=x\n");
  EXPECT_EQ(DBSupPluginInstalledByPrefix((name255 + std::string(45, 'q')).c_str()), 1);
  EXPECT_EQ(DBSupPluginInstalledByName((name255 + std::string(45, 'q')).c_str()), 0);
  EXPECT_EQ(DBSupPluginInstalledByPrefix("foo"), 1);
  EXPECT_EQ(DBSupPluginInstalledByPrefix("fo"), 0) << "not a prefix match";
  EXPECT_EQ(QXDBPluginInstalledByPrefix("foo"), 1);
}

}  // namespace
