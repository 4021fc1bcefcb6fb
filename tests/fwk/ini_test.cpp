// The INI reader: syntax, cuts, and what it refuses.
#include <cctype>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

using qxatest::Config;
using qxatest::ScopedEnv;

// One row of the syntax table. `value` is compared only when `result` is FWK_INI_FOUND, so the
// rows that expect 1 leave it as an empty string that nothing reads.
struct IniCase {
  const char *what;
  std::string content;
  const char *section;
  const char *key;
  int result;
  const char *value;  // expected when found
};

constexpr char kBinaryBytes[] = "\x00\xff[a\x00]\napp=\x01\x02\n\xfe\xfe[\n]]]=\n\x00=\x00";
// The explicit length keeps the embedded NUL bytes. Built from the pointer alone, the string would
// end at the first byte and be empty. The `- 1` drops the terminator that the literal adds.
const std::string kBinary(kBinaryBytes, sizeof kBinaryBytes - 1);

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of IniCase.
// A failing case is then printed by its label.
void PrintTo(const IniCase &c, std::ostream *os) { *os << c.what; }

class IniSyntax : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniSyntax, FindsExactlyWhatTheSyntaxSays) {
  const IniCase &c = GetParam();
  Config config(c.content);
  // The buffer starts non-empty so that the "empty value" row proves something: the comparison
  // with "" holds only if the call wrote a terminator.
  char buffer[256] = "untouched";
  // Goes in as the capacity of the buffer and comes back as the length of the value without its
  // terminator, so "a b" gives 3.
  uint32_t size = sizeof buffer;
  const int result =
      FWKReadINIFileValue(c.section, c.key, 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1);
  EXPECT_EQ(result, c.result) << c.what;
  if (c.result == FWK_INI_FOUND) {
    EXPECT_STREQ(buffer, c.value) << c.what;
    EXPECT_EQ(size, std::string(c.value).size()) << c.what;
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
  // The key starts after 70000 blanks, which makes a line of 70000 + 4 + 200 = 70204 characters. A
  // reader that cut lines at 65536 bytes would never reach `app=`.
  Config config("[s]\n" + std::string(70000, ' ') + "app=" + value + "\n");
  char buffer[256];
  uint32_t size = sizeof buffer;
  ASSERT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1), 0);
  EXPECT_EQ(std::string(buffer), value);
}

TEST(IniReader, LongValueIsCutTerminatedAndStillFound) {
  Config config("[s]\napp=" + std::string(1024, 'v') + "\n");
  char buffer[18];
  // The fill makes a stray write visible in the two bytes past the stated capacity.
  std::memset(buffer, '#', sizeof buffer);
  uint32_t size = 16;  // the caller says 16: bytes 16 and 17 must stay untouched
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, buffer, &size, nullptr, 0, "qxprv32.ini", 1), 0);
  EXPECT_EQ(std::string(buffer), std::string(15, 'v'));
  EXPECT_EQ(buffer[16], '#');
  EXPECT_EQ(buffer[17], '#');
  // The size is that of the whole value, not of the 15 characters copied, so a caller can detect a
  // cut by a size that is not below its capacity.
  EXPECT_EQ(size, 1024u);
}

TEST(IniReader, RefusesFileNamesThatLeaveTheConfigurationDirectory) {
  Config config("[s]\napp=1\n");
  // A second valid file, read at the end, shows that a plain name other than qxprv32.ini is
  // accepted, so the names in the loop fail for their form.
  config.dir().write("other.ini", "[s]\napp=1\n");
  char buffer[16];
  for (const char *name : {"../qxprv32.ini", "/etc/passwd", "sub/qxprv32.ini", "..", ".", ""}) {
    // Set anew in each round, because the call can write to it.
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
  // Capacity 4 leaves room for three of the seven default characters and the terminator. The
  // buffer is filled although the result is FWK_INI_NOT_FOUND.
  EXPECT_STREQ(buffer, "def");
}

TEST(IniReader, ZeroSizedBufferIsNeverWritten) {
  Config config("[s]\napp=value\n");
  char buffer = '#';
  uint32_t size = 0;
  // Found is reported even though not even a terminator fits, so after a call with size 0 the
  // buffer must not be read as a string.
  EXPECT_EQ(FWKReadINIFileValue("s", "app", 1, &buffer, &size, nullptr, 0, "qxprv32.ini", 1), 0);
  EXPECT_EQ(buffer, '#');
}

}  // namespace
