// Bad input, one table: each row gives its documented answer, and no row
// crashes, leaks or opens a library it should not.
#include <cctype>
#include <climits>
#include <functional>
#include <string>

#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::Config;
using qxatest::ScopedEnv;

struct Row {
  std::string what;
  std::function<bool()> answersAsDocumented;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.what; }

// A name row: no load of any kind, no library opened.
Row nameRow(const std::string &what, const char *name) {
  return {what, [name] {
            return DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, name) == nullptr &&
                   DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, name) == nullptr &&
                   DBSupLoadNodeByPrefix(DBSUP_NODE_TYPE_CLIP, name) == nullptr &&
                   QXDBPluginGetIDByName(name) == nullptr &&
                   DBSupFindLoadedNodeByName(name) == nullptr;
          }};
}

// An INI row: `content` as the provider file, asked for plugin "p".
Row iniRow(const std::string &what, std::string content, booln installed) {
  return {what, [content = std::move(content), installed] {
            Config config(content);
            return DBSupPluginInstalledByName("p") == installed;
          }};
}

char gArg[] = "a=b";
astring *gVector[] = {gArg};

void *someNode() { return DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip"); }

const std::string k255(255, 'n'), k256(256, 'n'), k300(300, 'n'), k10000(10000, 'n');

std::vector<Row> rows() {
  return {
      nameRow("null name", nullptr),
      nameRow("empty name", ""),
      nameRow("dotted name", "lib.full"),
      nameRow("slashed name", "../fixtures/full"),
      nameRow("dot dot", ".."),
      nameRow("non-ASCII name", "f\xc3\xbcll"),
      nameRow("255 characters, no such plugin", k255.c_str()),
      nameRow("256 characters", k256.c_str()),
      nameRow("300 characters", k300.c_str()),
      nameRow("10000 characters", k10000.c_str()),
      {"count 0, -1, INT_MIN give null or 7",
       [] {
         void *clip = someNode();
         for (int32_t count : {0, -1, INT_MIN}) {
           if (DBSupCallNodeSend(clip, count, gVector) != nullptr ||
               QXDBPluginSendCmdW(clip, count, nullptr) != nullptr ||
               DBSupCallNodeGetRequiredUserRights(clip, count, gVector) != 7) {
             return false;
           }
         }
         return true;
       }},
      {"null vectors give null or 7",
       [] {
         void *clip = someNode();
         return DBSupCallNodeSend(clip, 1, nullptr) == nullptr &&
                DBSupCallNodeSendW(clip, 1, nullptr) == nullptr &&
                DBSupCallNodeGetRequiredUserRights(clip, 1, nullptr) == 7;
       }},
      {"null, dangling-looking and random node IDs are not found",
       [] {
         someNode();
         int local = 0;
         for (uintptr_t id : {uintptr_t{0}, uintptr_t{8}, uintptr_t{0xdeadbeef},
                              reinterpret_cast<uintptr_t>(&local), ~uintptr_t{0}}) {
           void *p = reinterpret_cast<void *>(id);
           if (DBSupFindLoadedNodeByNodeID(p) != nullptr ||
               DBSupDeleteLoadedNodeByNodeID(p) != nullptr) {
             return false;
           }
         }
         return DBSupFindLoadedNodeByName("clip") != nullptr;
       }},
      {"operation codes 0, 20, 24, -1 match nothing",
       [] {
         void *clip = someNode();
         for (int32_t code : {0, 20, 24, -1}) {
           if (DBSupProcessLoadedNode(clip, code) != nullptr) {
             return false;
           }
         }
         return DBSupFindLoadedNodeByNodeID(clip) == clip;
       }},
      {"kinds -1 and 2 load nothing",
       [] {
         return DBSupNodeLoad(-1, "clip") == nullptr && DBSupNodeLoad(2, "clip") == nullptr &&
                DBSupLoadNodeByName(-1, "full") == nullptr &&
                DBSupLoadNodeByName(2, "full") == nullptr;
       }},
      {"missing INI file",
       [] {
         Config config("[p]\napp=x\n");
         ScopedEnv gone("QXA_CONFIG_DIR", "/nonexistent");
         return DBSupPluginInstalledByName("p") == 0;
       }},
      iniRow("empty INI file", "", 0),
      iniRow("binary INI file",
             std::string("\x7f"
                         "ELF\x00\x01[p]\x00app=1\n\xff\xfe",
                         16),
             0),
      iniRow("10 MB INI file, section at the end",
             std::string(10 << 20, ';').append("\n[p]\napp=x\n"), 1),
      iniRow("CRLF INI file", "[q]\r\napp=q\r\n[p]\r\napp=p\r\n", 1),
      iniRow("BOM INI file", "\xEF\xBB\xBF[p]\napp=p\n", 1),
      iniRow("1 KB app value", "[p]\napp=" + std::string(1024, 'v') + "\n", 1),
      {"bypass variable set empty",
       [] {
         Config config("");
         ScopedEnv bypass("MNF_BYPASS_PLUGIN_INSTALL_CHECK", "");
         return DBSupPluginInstalledByName("anything") == 1 &&
                DBSupPluginInstalledByName(nullptr) == 0;
       }},
  };
}

class BadInput : public qxatest::RegistryTest, public ::testing::WithParamInterface<Row> {};

TEST_P(BadInput, AnswersAsDocumentedAndLeavesNothingBehind) {
  const Row &row = GetParam();
  qxacs::rec::start();
  EXPECT_TRUE(row.answersAsDocumented()) << row.what;
  qxacs::rec::stop();
  // Only lib<letters and digits>.so (cut at 255 characters) ever reaches
  // the loader.
  for (const std::string &call : qxatest::calls({Call::LibLoad})) {
    const std::string file = call.substr(std::string("FWKLibLoad ").size());
    EXPECT_EQ(file.find('/'), std::string::npos) << file;
    EXPECT_EQ(file.rfind("lib", 0), 0u) << file;
  }
  DBSupDetach();
  EXPECT_EQ(qxacs::rec::liveAllocs(), 0) << row.what;
  EXPECT_EQ(qxacs::rec::openLibs(), 0) << row.what;
  ASSERT_EQ(DBSupAttach(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(rows()), [](const auto &info) {
  std::string n = info.param.what;
  for (char &ch : n) {
    ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return n;
});

}  // namespace
