// The modular-chassis check, against a hwsrc whose answers are read-only.
#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::calls;
using qxatest::Config;
using qxatest::ScopedEnv;

// One answer of the hwsrc fixture, chosen by name through an environment variable, with the result
// the check must give and whether a response is there to be freed.
struct ChassisCase {
  const char *answer;
  booln modular;
  bool freed;
};

// GoogleTest finds this by argument-dependent lookup and names the case by its answer instead of
// dumping the struct's bytes.
void PrintTo(const ChassisCase &c, std::ostream *os) { *os << c.answer; }

class Chassis : public qxatest::RegistryTest, public ::testing::WithParamInterface<ChassisCase> {};

TEST_P(Chassis, ReadsTheTypeWithoutWritingTheResponse) {
  const ChassisCase &c = GetParam();
  Config config(qxatest::providerIniFor({"hwsrc"}));
  ScopedEnv answer("QXATEST_HWSRC_CASE", c.answer);
  EXPECT_EQ(QXDBCheckModularChassis(), c.modular);
  const auto log = qxatest::fixtureLog();
  ASSERT_FALSE(log.empty());
  const std::string sent = "hwsrc_sendCmd 2 qxacmd=getchassisprops oid=2 -> ";
  // rfind with position 0 matches at the start of the line or not at all, so this is a prefix
  // test.
  ASSERT_EQ(log[0].rfind(sent, 0), 0u) << log[0];
  // What follows the arrow is the response as the fixture logged it, and the free's line must
  // repeat it.
  const std::string response = log[0].substr(sent.size());
  size_t frees = 0;
  for (const auto &line : log) {
    frees += line == "hwsrc_freeData " + response ? 1 : 0;
  }
  // A second free of the same response would count 2 and fail; the "null" case has nothing to free
  // and expects 0.
  EXPECT_EQ(frees, c.freed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, Chassis,
                         ::testing::Values(ChassisCase{"upper25", 1, true},
                                           ChassisCase{"lower25", 1, true},
                                           ChassisCase{"type23", 0, true},
                                           ChassisCase{"spaced25", 0, true},
                                           ChassisCase{"null", 0, false}),
                         [](const auto &info) { return std::string(info.param.answer); });

using ChassisPlugin = qxatest::RegistryTest;

TEST_F(ChassisPlugin, NotInstalledSendsNothing) {
  Config config("");
  EXPECT_EQ(QXDBCheckModularChassis(), 0);
  EXPECT_TRUE(qxatest::fixtureLog().empty());
}

TEST_F(ChassisPlugin, TwoChecksLoadOnceAndSendTwice) {
  Config config(qxatest::providerIniFor({"hwsrc"}));
  ScopedEnv answer("QXATEST_HWSRC_CASE", "upper25");
  qxatest::Recording recording;
  EXPECT_EQ(QXDBCheckModularChassis(), 1);
  EXPECT_EQ(QXDBCheckModularChassis(), 1);
  recording.stop();
  // The second check reuses the node the first one registered, yet sends its command again, so a
  // changed answer would be seen.
  EXPECT_EQ(calls({Call::LibLoad}), std::vector<std::string>{"FWKLibLoad libhwsrc.so"});
  size_t sends = 0;
  for (const auto &line : qxatest::fixtureLog()) {
    sends += line.rfind("hwsrc_sendCmd", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(sends, 2u);
}

}  // namespace
