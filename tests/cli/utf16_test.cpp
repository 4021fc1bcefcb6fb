// The front end's conversion of a plugin's 16-bit response to UTF-8: a
// surrogate without its partner is no character, and comes out as one
// U+FFFD, never as the three bytes of an ill-formed sequence.
#include "utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WideCase {
  const char *what;
  std::vector<uint16_t> units;  // without the terminating 0
  std::string utf8;
};

void PrintTo(const WideCase &c, std::ostream *os) { *os << c.what; }

class ToUtf8 : public ::testing::TestWithParam<WideCase> {};

TEST_P(ToUtf8, GivesWellFormedUtf8) {
  std::vector<uint16_t> units = GetParam().units;
  units.push_back(0);
  EXPECT_EQ(qxadb::cli::toUtf8(units.data()), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToUtf8,
    ::testing::Values(WideCase{"ASCII and U+00E9", {'a', 0xE9}, "a\xC3\xA9"},
                      WideCase{"a pair: U+1F600", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
                      WideCase{"lone high surrogate",
                               {'a', 0xD83D, 'b'},
                               "a\xEF\xBF\xBD"
                               "b"},
                      WideCase{"high surrogate at the end", {0xD800}, "\xEF\xBF\xBD"},
                      WideCase{"lone low surrogate", {0xDC00, 'z'}, "\xEF\xBF\xBDz"},
                      WideCase{"two high surrogates, then a pair",
                               {0xD800, 0xD83D, 0xDE00},
                               "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
                      WideCase{"U+FFFF", {0xFFFF}, "\xEF\xBF\xBF"}));

}  // namespace
