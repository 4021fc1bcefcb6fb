// Releasing a node: unlink order from the entry-point table, then the
// library, then the memory; never an entry point.
#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::calls;
using qxatest::ScopedEnv;

struct ReleaseCase {
  int32_t kind;
  const char *plugin;
  std::vector<std::string> unlinks;
};

void PrintTo(const ReleaseCase &c, std::ostream *os) { *os << c.plugin; }

class NodeRelease : public qxatest::RegistryTest,
                    public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(NodeRelease, UnlinksNewestFirstThenUnloadsAndFrees) {
  const ReleaseCase &c = GetParam();
  qxatest::Bypass bypass;
  void *node = DBSupNodeLoad(c.kind, c.plugin);
  ASSERT_NE(node, nullptr);
  const long allocsBefore = qxacs::rec::liveAllocs();
  qxatest::clearFixtureLog();
  qxatest::Recording recording;
  DBSupNodeUnload(node);
  recording.stop();

  std::vector<std::string> expected;
  for (const std::string &name : c.unlinks) {
    expected.push_back("FWKLibUnLinkFromExportFN " + name);
    expected.push_back("FWKFreeMem");
  }
  expected.insert(expected.end(), {"FWKLibUnLoad", "FWKFreeMem", "FWKFreeMem"});
  EXPECT_EQ(calls(), expected);
  // name copies, the name and the record
  EXPECT_EQ(qxacs::rec::liveAllocs(), allocsBefore - static_cast<long>(c.unlinks.size()) - 2);
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
  // Only the library's destructor ran: no entry point was called.
  EXPECT_EQ(qxatest::fixtureLog(), std::vector<std::string>{std::string(c.plugin) + " unloaded"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeRelease,
    ::testing::Values(
        ReleaseCase{DBSUP_NODE_TYPE_PLUGIN, "narrow", {"narrow_freeData", "narrow_sendCmd"}},
        ReleaseCase{DBSUP_NODE_TYPE_PLUGIN,
                    "full",
                    {"full_freeDataW", "full_freeData", "full_sendCmdW", "full_sendCmd"}},
        ReleaseCase{DBSUP_NODE_TYPE_PLUGIN, "mixed", {"mixed_freeData", "mixed_sendCmdW"}},
        ReleaseCase{DBSUP_NODE_TYPE_PLUGIN, "wide", {"wide_freeDataW", "wide_sendCmdW"}},
        ReleaseCase{DBSUP_NODE_TYPE_CLIP,
                    "clip",
                    {"clip_destroyCLIP", "clip_getRequiredUserRights", "clip_freeResponse",
                     "clip_sendRequest"}}),
    [](const auto &info) { return std::string(info.param.plugin); });

using NodeReleaseRefusals = qxatest::RegistryTest;

TEST_F(NodeReleaseRefusals, NullNodeMakesNoFrameworkCall) {
  qxatest::Recording recording;
  DBSupNodeUnload(nullptr);
  recording.stop();
  EXPECT_TRUE(calls().empty());
}

TEST_F(NodeReleaseRefusals, RecordOfUnknownKindIsLeftAlone) {
  DBSupLoadedNode record{};
  record.type = 2;
  record.name = reinterpret_cast<astring *>(0x1);  // would crash if freed
  record.slots.raw[0] = reinterpret_cast<void *>(0x2);
  qxatest::Recording recording;
  DBSupNodeUnload(&record);
  recording.stop();
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(record.slots.raw[0], reinterpret_cast<void *>(0x2));
}

TEST_F(NodeReleaseRefusals, FreshNodeHasZeroFlagsAndNullUnexportedSlots) {
  qxatest::Bypass bypass;
  auto *node = static_cast<DBSupLoadedNode *>(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "mixed"));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->flags, 0u);
  EXPECT_STREQ(node->name, "mixed");
  EXPECT_EQ(node->slots.plugin.pfnSendCmd, nullptr);
  EXPECT_EQ(node->slots.plugin.pszSendCmdName, nullptr);
  EXPECT_EQ(node->slots.plugin.pfnFreeDataW, nullptr);
  EXPECT_EQ(node->slots.plugin.pszFreeDataWName, nullptr);
  EXPECT_NE(node->slots.plugin.pfnSendCmdW, nullptr);
  EXPECT_STREQ(node->slots.plugin.pszSendCmdWName, "mixed_sendCmdW");
  EXPECT_NE(node->slots.plugin.pfnFreeData, nullptr);
  EXPECT_STREQ(node->slots.plugin.pszFreeDataName, "mixed_freeData");
  DBSupNodeUnload(node);
}

}  // namespace
