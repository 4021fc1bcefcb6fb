// The INI reader: syntax, cuts, and what it refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config_files.h"
#include "test_support.h"

namespace {

using qxatest::Config;
using qxatest::ScopedEnv;

struct IniCase {
  const char *what;
  std::string content;
  const char *section;
  const char *key;
  int result;
  const char *value;  // expected when found
};

constexpr char kBinaryBytes[] = "\x00\xff[a\x00]\napp=\x01\x02\n\xfe\xfe[\n]]]=\n\x00=\x00";
const std::string kBinary(kBinaryBytes, sizeof kBinaryBytes - 1);

void PrintTo(const IniCase &c, std::ostream *os) { *os << c.what; }

class IniSyntax : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniSyntax, FindsExactlyWhatTheSyntaxSays) {
  const IniCase &c = GetParam();
  Config config(c.content);
  char buffer[256] = "untouched";
  uint32_t size = sizeof buffer;
  const int result =
      FWKReadINIFileValue(c.section, c.key, 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1);
  EXPECT_EQ(result, c.result) << c.what;
  if (c.result == FWK_INI_FOUND) {
    EXPECT_STREQ(buffer, c.value) << c.what;
    EXPECT_EQ(size, std::string(c.value).size()) << c.what;
  }
}

// A file read before is answered from an index of its text: the same
// answers, case by case.
TEST_P(IniSyntax, AnswersTheSameFromAnIndexOfTheText) {
  const IniCase &c = GetParam();
  const qxacs::ini::Index index(c.content);
  const auto value = index.find(c.section, c.key);
  EXPECT_EQ(value.has_value(), c.result == FWK_INI_FOUND) << c.what;
  if (c.result == FWK_INI_FOUND && value) {
    EXPECT_EQ(*value, c.value) << c.what;
  }
  // Its sections, by which the marks find every spelling of a plugin's
  // name: sections of the text, each once, the one that answered among them.
  const auto &sections = index.sections();
  const auto inText = qxacs::ini::sectionNames(c.content);
  for (const std::string_view section : sections) {
    EXPECT_NE(std::find(inText.begin(), inText.end(), section), inText.end()) << c.what;
  }
  EXPECT_TRUE(std::is_sorted(sections.begin(), sections.end())) << c.what;
  EXPECT_EQ(std::adjacent_find(sections.begin(), sections.end()), sections.end()) << c.what;
  if (c.result == FWK_INI_FOUND) {
    EXPECT_NE(std::find(sections.begin(), sections.end(), c.section), sections.end()) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniSyntax,
    ::testing::Values(
        IniCase{"plain", "[hwsrc]\napp=hw\n", "hwsrc", "app", 0, "hw"},
        IniCase{"blanks trimmed", "  [ hwsrc ]  \n\t app \t=  a b  \n", "hwsrc", "app", 0, "a b"},
        IniCase{"empty value", "[s]\napp=\n", "s", "app", 0, ""},
        IniCase{"crlf", "[s]\r\napp=v\r\n", "s", "app", 0, "v"},
        IniCase{"bom", "\xEF\xBB\xBF[s]\napp=v\n", "s", "app", 0, "v"},
        IniCase{"no final newline", "[s]\napp=v", "s", "app", 0, "v"},
        IniCase{"comments", "; [s]\n# app=x\n[s]\n;app=y\n#app=z\napp=v\n", "s", "app", 0, "v"},
        IniCase{"first occurrence wins", "[s]\napp=1\napp=2\n[s]\napp=3\n", "s", "app", 0, "1"},
        IniCase{"repeated section searched", "[s]\nx=1\n[t]\napp=t\n[s]\napp=2\n", "s", "app", 0,
                "2"},
        IniCase{"key of another section", "[a]\napp=1\n[b]\nx=2\n", "b", "app", 1, ""},
        IniCase{"key before any section", "app=1\n[s]\n", "s", "app", 1, ""},
        IniCase{"section names keep case", "[Hwsrc]\napp=1\n", "hwsrc", "app", 1, ""},
        IniCase{"key names keep case", "[s]\nApp=1\n", "s", "app", 1, ""},
        IniCase{"value with equals", "[s]\napp=a=b\n", "s", "app", 0, "a=b"},
        IniCase{"line without equals", "[s]\napp\n", "s", "app", 1, ""},
        IniCase{"unclosed header ends the section before it", "[s]\n[t\napp=1\n", "s", "app", 1,
                ""},
        IniCase{"unclosed header names no section", "[t\napp=1\n", "t", "app", 1, ""},
        IniCase{"good header after an unclosed one", "[s]\n[t\nx=1\n[s]\napp=2\n", "s", "app", 0,
                "2"},
        IniCase{"binary garbage", kBinary, "a", "app", 1, ""},
        IniCase{"empty file", "", "s", "app", 1, ""}),
    qxatest::NameFromWhat());

TEST(IniReader, LongLineValueIsReadWhole) {
  const std::string value(200, 'x');
  Config config("[s]\n" + std::string(70000, ' ') + "app=" + value + "\n");
  char buffer[256];
  uint32_t size = sizeof buffer;
  ASSERT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1), 0);
  EXPECT_EQ(std::string(buffer), value);
}

TEST(IniReader, LongValueIsCutTerminatedAndStillFound) {
  Config config("[s]\napp=" + std::string(1024, 'v') + "\n");
  char buffer[18];
  std::memset(buffer, '#', sizeof buffer);
  uint32_t size = 16;  // the caller says 16: bytes 16 and 17 must stay untouched
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1), 0);
  EXPECT_EQ(std::string(buffer), std::string(15, 'v'));
  EXPECT_EQ(buffer[16], '#');
  EXPECT_EQ(buffer[17], '#');
  EXPECT_EQ(size, 1024u);
}

TEST(IniReader, RefusesFileNamesThatLeaveTheConfigurationDirectory) {
  Config config("[s]\napp=1\n");
  config.dir().write("other.ini", "[s]\napp=1\n");
  char buffer[16];
  for (const char *name : {"../qxprv32.ini", "/etc/passwd", "sub/qxprv32.ini", "..", ".", ""}) {
    uint32_t size = sizeof buffer;
    EXPECT_NE(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, name, 1), 0) << name;
  }
  uint32_t size = sizeof buffer;
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "other.ini", 1), 0);
}

TEST(IniReader, MissingFileAndDirectoryAreNotFound) {
  Config config("[s]\napp=1\n");
  char buffer[16];
  uint32_t size = sizeof buffer;
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "absent.ini", 1),
            FWK_INI_NO_FILE);
  ScopedEnv gone("QXA_CONFIG_DIR", "/nonexistent/qxa");
  EXPECT_NE(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1), 0);
}

TEST(IniReader, DefaultIsCopiedButStillNotFound) {
  Config config("[s]\n");
  char buffer[4];
  uint32_t size = sizeof buffer;
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, "default", 7, "qxprv32.ini", 1),
            FWK_INI_NOT_FOUND);
  EXPECT_STREQ(buffer, "def");
}

TEST(IniReader, ZeroSizedBufferIsNeverWritten) {
  Config config("[s]\napp=value\n");
  char buffer = '#';
  uint32_t size = 0;
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, &buffer, &size, nullptr, 0, "qxprv32.ini", 1), 0);
  EXPECT_EQ(buffer, '#');
}

// ---- the drop-in directory ------------------------------------------

// Stands, as a file's content, for a FIFO or a directory in its place.
const std::string kFifo = "<fifo>";
const std::string kDirectory = "<directory>";

struct DropInCase {
  const char *what;
  std::optional<std::string> main;  // qxprv32.ini; none: no such file
  bool hasDirectory;                // qxprv32.d
  std::vector<std::pair<std::string, std::string>> dropIns;
  int result;
  const char *value;   // when found
  std::string reason;  // when not; {config} stands for the directory
};

void PrintTo(const DropInCase &c, std::ostream *os) { *os << c.what; }

// `content` at `path`: a file, or a FIFO or directory where it says so.
void make(const std::string &path, const std::string &content) {
  if (content == kFifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  } else if (content == kDirectory) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  } else {
    std::ofstream(path) << content;
  }
}

class DropIns : public ::testing::TestWithParam<DropInCase> {};

TEST_P(DropIns, AnswerAsOneFileInTheirOrder) {
  const DropInCase &c = GetParam();
  qxatest::TempDir dir;
  ScopedEnv configDir("QXA_CONFIG_DIR", dir.path().c_str());
  ScopedEnv bypass("MNF_BYPASS_PLUGIN_INSTALL_CHECK", nullptr);
  if (c.main) {
    make(dir.path() + "/qxprv32.ini", *c.main);
  }
  if (c.hasDirectory) {
    ASSERT_EQ(mkdir((dir.path() + "/qxprv32.d").c_str(), 0755), 0);
  }
  for (const auto &[name, content] : c.dropIns) {
    make(dir.path() + "/qxprv32.d/" + name, content);
  }
  qxatest::Watchdog watchdog(c.what, 20);
  char buffer[64] = "untouched";
  uint32_t size = sizeof buffer;
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1),
            c.result);
  if (c.result == FWK_INI_FOUND) {
    EXPECT_STREQ(buffer, c.value);
  } else {
    std::string reason = c.reason;
    for (size_t at; (at = reason.find("{config}")) != std::string::npos;) {
      reason.replace(at, 8, dir.path());
    }
    EXPECT_EQ(FWKGetLastReason(), reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropIns,
    ::testing::Values(
        DropInCase{"a drop-in answers for a section the main file lacks",
                   "[other]\napp=o\n",
                   true,
                   {{"a.ini", "[s]\napp=a\n"}},
                   0,
                   "a",
                   ""},
        DropInCase{"the main file answers first",
                   "[s]\napp=main\n",
                   true,
                   {{"a.ini", "[s]\napp=a\n"}},
                   0,
                   "main",
                   ""},
        DropInCase{"drop-ins in byte order, upper case first",
                   std::nullopt,
                   true,
                   {{"a.ini", "[s]\napp=lower\n"}, {"B.ini", "[s]\napp=upper\n"}},
                   0,
                   "upper",
                   ""},
        DropInCase{"drop-ins in byte order, 10 before 9",
                   std::nullopt,
                   true,
                   {{"9.ini", "[s]\napp=9\n"}, {"10.ini", "[s]\napp=10\n"}},
                   0,
                   "10",
                   ""},
        DropInCase{"the first file whose section holds the key answers",
                   "[s]\nversion=1\n",
                   true,
                   {{"a.ini", "[s]\nother=2\n"}, {"b.ini", "[s]\napp=b\n"}},
                   0,
                   "b",
                   ""},
        DropInCase{"an empty directory is an empty configuration",
                   std::nullopt,
                   true,
                   {},
                   FWK_INI_NOT_FOUND,
                   "",
                   "qxprv32.ini ({config}/qxprv32.d/*.ini): no section [s]"},
        DropInCase{"neither file nor directory is a missing file",
                   std::nullopt,
                   false,
                   {},
                   FWK_INI_NO_FILE,
                   "",
                   "qxprv32.ini ({config}/qxprv32.ini): cannot open: No such file or directory"},
        DropInCase{
            "other names, dot files, and no name before .ini are passed over",
            "[t]\n",
            true,
            {{"a.ini~", "[s]\napp=1\n"},
             {".a.ini", "[s]\napp=2\n"},
             {"a.conf", "[s]\napp=3\n"},
             {".ini", "[s]\napp=4\n"}},
            FWK_INI_NOT_FOUND,
            "",
            "qxprv32.ini ({config}/qxprv32.ini and {config}/qxprv32.d/*.ini): no section [s]"},
        DropInCase{"a FIFO and a directory named .ini are passed over, at once",
                   std::nullopt,
                   true,
                   {{"a.ini", kFifo}, {"b.ini", kDirectory}, {"c.ini", "[s]\napp=c\n"}},
                   0,
                   "c",
                   ""},
        DropInCase{
            "a section in two files, the key in neither",
            "[s]\nx=1\n",
            true,
            {{"a.ini", "[s]\ny=2\n"}},
            FWK_INI_NOT_FOUND,
            "",
            R"(qxprv32.ini ({config}/qxprv32.ini and {config}/qxprv32.d/*.ini): section [s] has no key "app")"},
        DropInCase{"a main file that is a directory, a drop-in that answers",
                   kDirectory,
                   true,
                   {{"a.ini", "[s]\napp=a\n"}},
                   0,
                   "a",
                   ""},
        DropInCase{"a main file that is a directory, no drop-in that answers",
                   kDirectory,
                   true,
                   {{"a.ini", "[t]\napp=a\n"}},
                   FWK_INI_NOT_FOUND,
                   "",
                   "qxprv32.ini ({config}/qxprv32.ini): not a regular file"}),
    qxatest::NameFromWhat());

TEST(DropIns, ADirectoryNameThatIsAFileIsRefusedWithItsReason) {
  Config config("[t]\n");
  config.dir().write("qxprv32.d", "[s]\napp=x\n");
  char buffer[16];
  uint32_t size = sizeof buffer;
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1),
            FWK_INI_NOT_FOUND);
  EXPECT_EQ(FWKGetLastReason(),
            "qxprv32.ini (" + config.dir().path() + "/qxprv32.d): not a directory");
}

// Every name "<stem>.ini" has its "<stem>.d"; another name has none.
TEST(DropIns, BelongToEveryNameEndingInIni) {
  Config config("");
  for (const char *dir : {"other.d", "plain.d"}) {
    ASSERT_EQ(mkdir((config.dir().path() + "/" + dir).c_str(), 0755), 0);
    config.dir().write(std::string(dir) + "/x.ini", "[s]\napp=x\n");
  }
  config.dir().write("plain", "");
  char buffer[16];
  uint32_t size = sizeof buffer;
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "other.ini", 1),
            FWK_INI_FOUND);
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "plain", 1),
            FWK_INI_NOT_FOUND);
}

}  // namespace

namespace {

// The framework's own query of marks: any file of the set counts, not
// only the one that answers first.
TEST(DropIns, AnyFileMayHoldAMark) {
  Config config("[p]\nisolated=1\n");
  ASSERT_EQ(mkdir((config.dir().path() + "/qxprv32.d").c_str(), 0755), 0);
  config.dir().write("qxprv32.d/a.ini", "[q]\nisolated=yes\n[p]\nx=1\n");
  config.dir().write("qxprv32.d/b.ini", "[p]\nisolated=0\n");
  const struct {
    const char *section, *key;
    std::optional<std::string_view> value;
    bool holds;
  } cases[] = {
      {"p", "isolated", std::nullopt, true},
      {"p", "isolated", "1", true},
      {"p", "isolated", "0", true},
      {"p", "isolated", "yes", false},
      {"q", "isolated", "yes", true},
      {"q", "isolated", "1", false},
      {"p", "x", "1", true},
      {"p", "y", std::nullopt, false},
      {"r", "isolated", std::nullopt, false},
      {"P", "isolated", std::nullopt, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(qxacs::config::anyHolds("qxprv32.ini", c.section, c.key, c.value), c.holds)
        << "[" << c.section << "] " << c.key << "=" << c.value.value_or("(any)");
  }
  // The value query answers as the INI read does: the first file.
  EXPECT_EQ(qxacs::config::valueOf("qxprv32.ini", "p", "isolated"), "1");
  EXPECT_EQ(qxacs::config::valueOf("qxprv32.ini", "p", "x"), "1");
  EXPECT_EQ(qxacs::config::valueOf("qxprv32.ini", "q", "x"), std::nullopt);
  ScopedEnv gone("QXA_CONFIG_DIR", "/nonexistent/qxa");
  EXPECT_FALSE(qxacs::config::anyHolds("qxprv32.ini", "p", "isolated"));
  EXPECT_EQ(qxacs::config::valueOf("qxprv32.ini", "p", "isolated"), std::nullopt);
}

}  // namespace

namespace {

// A file read before is taken again only while it is the same file: each
// change an administrator can make shows at the next read, however soon.
struct ChangeCase {
  const char *what;
  void (*change)(const std::string &dir);
  int result;
  const char *value;   // when found
  const char *reason;  // a part of the reason, when not
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.what; }

void writeOver(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::trunc) << content;
}

class FilesReadBefore : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FilesReadBefore, ShowEveryChangeAtTheNextRead) {
  const ChangeCase &c = GetParam();
  qxatest::TempDir dir;
  ScopedEnv configDir("QXA_CONFIG_DIR", dir.path().c_str());
  ASSERT_EQ(mkdir((dir.path() + "/qxprv32.d").c_str(), 0755), 0);
  dir.write("qxprv32.ini", "[s]\napp=one\n");
  dir.write("qxprv32.d/a.ini", "[t]\napp=one\n");
  const qxatest::SettledFiles settled(dir.path());
  const auto read = [](const char *section) {
    char buffer[64] = "untouched";
    uint32_t size = sizeof buffer;
    const int result =
        FWKReadINIFileValue(section, "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1);
    return std::make_pair(result, std::string(result == FWK_INI_FOUND ? buffer : ""));
  };
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(read("s"), std::make_pair(FWK_INI_FOUND, std::string("one")));
    ASSERT_EQ(read("t"), std::make_pair(FWK_INI_FOUND, std::string("one")));
  }
  c.change(dir.path());
  const char *section = std::strstr(c.what, "drop-in") != nullptr ? "t" : "s";
  const auto [result, value] = read(section);
  EXPECT_EQ(result, c.result);
  if (c.result == FWK_INI_FOUND) {
    EXPECT_EQ(value, c.value);
  } else {
    EXPECT_NE(std::string(FWKGetLastReason()).find(c.reason), std::string::npos)
        << FWKGetLastReason();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FilesReadBefore,
    ::testing::Values(
        ChangeCase{"rewritten in place, same size",
                   [](const std::string &d) { writeOver(d + "/qxprv32.ini", "[s]\napp=two\n"); },
                   FWK_INI_FOUND, "two", nullptr},
        ChangeCase{
            "drop-in rewritten in place, same size",
            [](const std::string &d) { writeOver(d + "/qxprv32.d/a.ini", "[t]\napp=two\n"); },
            FWK_INI_FOUND, "two", nullptr},
        ChangeCase{"renamed over",
                   [](const std::string &d) {
                     writeOver(d + "/new", "[s]\napp=two\n");
                     ASSERT_EQ(rename((d + "/new").c_str(), (d + "/qxprv32.ini").c_str()), 0);
                   },
                   FWK_INI_FOUND, "two", nullptr},
        ChangeCase{
            "made writable by others",
            [](const std::string &d) { ASSERT_EQ(chmod((d + "/qxprv32.ini").c_str(), 0666), 0); },
            FWK_INI_NOT_FOUND, nullptr, "qxprv32.ini is writable by others"},
        ChangeCase{"drop-in made writable by its group",
                   [](const std::string &d) {
                     ASSERT_EQ(chmod((d + "/qxprv32.d/a.ini").c_str(), 0664), 0);
                   },
                   FWK_INI_NOT_FOUND, nullptr, "a.ini is writable by its group"},
        ChangeCase{"its directory made writable by others",
                   [](const std::string &d) { ASSERT_EQ(chmod(d.c_str(), 0777), 0); },
                   FWK_INI_NO_FILE, nullptr, "is writable by others (mode 0777)"},
        ChangeCase{"drop-in directory removed",
                   [](const std::string &d) {
                     ASSERT_EQ(unlink((d + "/qxprv32.d/a.ini").c_str()), 0);
                     ASSERT_EQ(rmdir((d + "/qxprv32.d").c_str()), 0);
                   },
                   FWK_INI_NOT_FOUND, nullptr, "[t]"},
        ChangeCase{"removed",
                   [](const std::string &d) { ASSERT_EQ(unlink((d + "/qxprv32.ini").c_str()), 0); },
                   FWK_INI_NOT_FOUND, nullptr, "[s]"},
        ChangeCase{"replaced by a link",
                   [](const std::string &d) {
                     writeOver(d + "/other.ini", "[s]\napp=two\n");
                     ASSERT_EQ(unlink((d + "/qxprv32.ini").c_str()), 0);
                     ASSERT_EQ(symlink("other.ini", (d + "/qxprv32.ini").c_str()), 0);
                   },
                   FWK_INI_FOUND, "two", nullptr}));

}  // namespace

namespace {

// The drop-in directory is looked up beside a main file that was read
// before, and what appears there shows at the next read.
TEST(FilesReadBefore, ShowADropInDirectoryThatAppearsBesideThem) {
  const struct {
    const char *what;
    const char *link;  // qxprv32.d as a link to this; none: a directory
    int result;
  } cases[] = {
      {"a directory", nullptr, FWK_INI_FOUND},
      {"a link to a directory", "elsewhere.d", FWK_INI_FOUND},
      {"a link to nothing", "missing.d", FWK_INI_NOT_FOUND},
  };
  for (const auto &c : cases) {
    qxatest::TempDir dir;
    ScopedEnv configDir("QXA_CONFIG_DIR", dir.path().c_str());
    dir.write("qxprv32.ini", "[s]\napp=one\n");
    const qxatest::SettledFiles settled(dir.path());
    char buffer[64] = "untouched";
    uint32_t size = sizeof buffer;
    ASSERT_EQ(FWKReadINIFileValue("t", "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1),
              FWK_INI_NOT_FOUND)
        << c.what;
    const std::string target = dir.path() + "/" + (c.link != nullptr ? c.link : "qxprv32.d");
    if (c.link == nullptr || std::string(c.link) != "missing.d") {
      ASSERT_EQ(mkdir(target.c_str(), 0755), 0) << c.what;
      dir.write(target.substr(dir.path().size() + 1) + "/a.ini", "[t]\napp=two\n");
    }
    if (c.link != nullptr) {
      ASSERT_EQ(symlink(c.link, (dir.path() + "/qxprv32.d").c_str()), 0) << c.what;
    }
    size = sizeof buffer;
    EXPECT_EQ(FWKReadINIFileValue("t", "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1),
              c.result)
        << c.what << ": " << FWKGetLastReason();
    if (c.result == FWK_INI_FOUND) {
      EXPECT_STREQ(buffer, "two") << c.what;
    } else {
      EXPECT_NE(std::string(FWKGetLastReason()).find("qxprv32.d"), std::string::npos)
          << c.what << ": " << FWKGetLastReason();
    }
  }
}

}  // namespace

namespace {

// A file read before is taken again by its path, not by where it was: a
// directory moved away and another put in its place is read anew, and
// the one moved back is what it was.
TEST(FilesReadBefore, FollowTheirDirectoryWhenItIsSwapped) {
  qxatest::TempDir top;
  const std::string cfg = top.path() + "/cfg";
  const std::string old = top.path() + "/old";
  ASSERT_EQ(mkdir(cfg.c_str(), 0755), 0);
  top.write("cfg/qxprv32.ini", "[s]\napp=one\n");
  ScopedEnv configDir("QXA_CONFIG_DIR", cfg.c_str());
  const qxatest::SettledFiles settled(top.path());
  const auto read = [] {
    char buffer[64] = "untouched";
    uint32_t size = sizeof buffer;
    const int result =
        FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1);
    return result == FWK_INI_FOUND ? std::string(buffer) : "result " + std::to_string(result);
  };
  ASSERT_EQ(read(), "one");
  ASSERT_EQ(read(), "one");
  ASSERT_EQ(rename(cfg.c_str(), old.c_str()), 0);
  ASSERT_EQ(mkdir(cfg.c_str(), 0755), 0);
  top.write("cfg/qxprv32.ini", "[s]\napp=two\n");
  EXPECT_EQ(read(), "two");
  ASSERT_EQ(renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, cfg.c_str(), RENAME_EXCHANGE), 0);
  EXPECT_EQ(read(), "one");
}

}  // namespace

namespace {

// A file read before, looked at again without a walk, is still judged as
// the walk would judge it now: the process's user may have changed, and a
// drop-in directory that could not be read may have become readable. Each
// case runs in a child process of its own, as the user it plays.
constexpr uid_t kOtherUser = 4242;

struct NowCase {
  const char *what;
  const char *dir;  // the configuration directory, below the top directory
  // Run by the parent, as root, on the configuration directory `cfg`.
  void (*prepare)(const std::string &top, const std::string &cfg);
  // Run by the child before its first read, and between its reads.
  void (*before)();
  void (*change)(const std::string &top, const std::string &cfg);
  const char *section;
  int result;
  const char *part;  // of the value when found, of the reason when not
};

void PrintTo(const NowCase &c, std::ostream *os) { *os << c.what; }

void own(const std::string &path, uid_t user) {
  ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
}

class FilesReadBeforeNow : public ::testing::TestWithParam<NowCase> {};

TEST_P(FilesReadBeforeNow, AreJudgedAsTheyAreNow) {
  const NowCase &c = GetParam();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to play uid " << kOtherUser;
  }
  qxatest::TempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);  // for the other user too
  const std::string cfg = top.path() + "/" + c.dir;
  std::filesystem::create_directories(cfg);
  top.write(std::string(c.dir) + "/qxprv32.ini", "[s]\napp=one\n");
  c.prepare(top.path(), cfg);
  const qxatest::SettledFiles settled(top.path());
  const qxatest::ChildOutcome child = qxatest::runInChild([&](int out) {
    (void)setenv("QXA_CONFIG_DIR", cfg.c_str(), 1);
    std::string seen;
    const auto read = [&] {
      char buffer[64] = "";
      uint32_t size = sizeof buffer;
      const int result =
          FWKReadINIFileValue(c.section, "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1);
      seen = std::to_string(result) + " " + (result == FWK_INI_FOUND ? buffer : FWKGetLastReason());
    };
    c.before();
    read();
    read();
    c.change(top.path(), cfg);
    read();
    (void)!write(out, seen.data(), seen.size());
  });
  const std::string &seen = child.text;
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_EQ(seen.substr(0, seen.find(' ')), std::to_string(c.result)) << seen;
  EXPECT_NE(seen.find(c.part), std::string::npos) << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FilesReadBeforeNow,
    ::testing::Values(
        NowCase{"another user's file, read again once the process is root again", "cfg",
                [](const std::string &, const std::string &cfg) {
                  own(cfg, kOtherUser);
                  own(cfg + "/qxprv32.ini", kOtherUser);
                },
                [] { ASSERT_EQ(seteuid(kOtherUser), 0); },
                [](const std::string &, const std::string &) { ASSERT_EQ(seteuid(0), 0); }, "s",
                FWK_INI_NO_FILE, "qxprv32.ini belongs to uid 4242"},
        NowCase{"a drop-in directory that could not be read, made readable", "cfg",
                [](const std::string &, const std::string &cfg) {
                  const std::string d = cfg + "/qxprv32.d";
                  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
                  std::ofstream(d + "/a.ini") << "[t]\napp=two\n";
                  for (const std::string &p : {cfg, cfg + "/qxprv32.ini", d, d + "/a.ini"}) {
                    own(p, kOtherUser);
                  }
                  ASSERT_EQ(chmod(d.c_str(), 0), 0);
                },
                [] { ASSERT_EQ(setresuid(kOtherUser, kOtherUser, kOtherUser), 0); },
                [](const std::string &, const std::string &cfg) {
                  ASSERT_EQ(chmod((cfg + "/qxprv32.d").c_str(), 0755), 0);
                },
                "t", FWK_INI_FOUND, "two"}));

}  // namespace
