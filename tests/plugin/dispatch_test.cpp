// Dispatch: argument checks, routing by kind, the debug flag, destroy.
#include <climits>

#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::calls;
using qxatest::fixtureLog;
using qxatest::hex;
using qxatest::ScopedEnv;

class Dispatch : public qxatest::RegistryTest {
 protected:
  DBSupLoadedNode *load(int32_t kind, const char *name) {
    auto *node = static_cast<DBSupLoadedNode *>(DBSupLoadNodeByName(kind, name));
    EXPECT_NE(node, nullptr) << name;
    qxatest::clearFixtureLog();
    return node;
  }
  qxatest::Bypass bypass_;
  char arg_[16] = "qxacmd=ping";
  astring *vector_[1] = {arg_};
  ustring warg_[3] = {'h', 0xe9, 0};
  ustring *wvector_[1] = {warg_};
};

TEST_F(Dispatch, BadArgumentsReachNoPluginAndNoFramework) {
  DBSupLoadedNode *plugin = load(DBSUP_NODE_TYPE_PLUGIN, "full");
  DBSupLoadedNode *clip = load(DBSUP_NODE_TYPE_CLIP, "clip");
  struct {
    void *node;
    int32_t count;
    bool nullVector;
  } cases[] = {{plugin, 0, false},     {plugin, -1, false}, {plugin, INT_MIN, false},
               {plugin, 1, true},      {nullptr, 1, false}, {clip, 0, false},
               {clip, INT_MIN, false}, {clip, 1, true}};
  for (const auto &c : cases) {
    astring **v = c.nullVector ? nullptr : vector_;
    ustring **wv = c.nullVector ? nullptr : wvector_;
    qxatest::Recording recording;
    EXPECT_EQ(DBSupCallNodeSend(c.node, c.count, v), nullptr);
    EXPECT_EQ(DBSupCallNodeSendW(c.node, c.count, wv), nullptr);
    EXPECT_EQ(DBSupCallNodeGetRequiredUserRights(c.node, c.count, v), 7u);
    recording.stop();
    EXPECT_TRUE(calls().empty());
  }
  DBSupCallNodeFree(nullptr, nullptr);
  DBSupCallNodeFreeW(nullptr, nullptr);
  DBSupCallNodeDestroy(nullptr);
  EXPECT_TRUE(fixtureLog().empty());
}

TEST_F(Dispatch, EightBitSendReachesSendCmdAndPassesTheResponseThrough) {
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "full");
  astring *response = DBSupCallNodeSend(node, 1, vector_);
  ASSERT_NE(response, nullptr);
  EXPECT_STREQ(response, "full:cmd:qxacmd=ping");
  DBSupCallNodeFree(node, response);
  EXPECT_EQ(fixtureLog(),
            (std::vector<std::string>{"full_sendCmd 1 " + hex(vector_) + " -> " + hex(response),
                                      "full_freeData " + hex(response)}));
  EXPECT_EQ(node->flags, 0u) << "the hook never supplies a response";
}

TEST_F(Dispatch, WidePairReachesTheWideEntryPoints) {
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "full");
  ustring *response = DBSupCallNodeSendW(node, 1, wvector_);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response[0], 'h');
  EXPECT_EQ(response[1], 0xe9);
  EXPECT_EQ(response[2], 0);
  DBSupCallNodeFreeW(node, response);
  EXPECT_EQ(fixtureLog(),
            (std::vector<std::string>{"full_sendCmdW 1 " + hex(wvector_) + " -> " + hex(response),
                                      "full_freeDataW " + hex(response)}));
}

TEST_F(Dispatch, MissingWidthGivesNullOrNothing) {
  DBSupLoadedNode *wide = load(DBSUP_NODE_TYPE_PLUGIN, "wide");
  EXPECT_EQ(DBSupCallNodeSend(wide, 1, vector_), nullptr);
  DBSupCallNodeFree(wide, nullptr);  // no freeData: nothing happens
  ustring *r = DBSupCallNodeSendW(wide, 1, wvector_);
  EXPECT_NE(r, nullptr);
  DBSupCallNodeFreeW(wide, r);
  DBSupLoadedNode *narrow = load(DBSUP_NODE_TYPE_PLUGIN, "narrow");
  EXPECT_EQ(DBSupCallNodeSendW(narrow, 1, wvector_), nullptr);
  DBSupCallNodeFreeW(narrow, nullptr);
  EXPECT_EQ(fixtureLog().size(), 0u);
}

TEST_F(Dispatch, CLIPNodesRouteToTheirOwnEntryPoints) {
  DBSupLoadedNode *clip = load(DBSUP_NODE_TYPE_CLIP, "clip");
  astring *response = DBSupCallNodeSend(clip, 1, vector_);
  ASSERT_NE(response, nullptr);
  DBSupCallNodeFree(clip, response);
  EXPECT_EQ(DBSupCallNodeGetRequiredUserRights(clip, 3, vector_), 0x103u);
  EXPECT_EQ(DBSupCallNodeSendW(clip, 1, wvector_), nullptr);
  DBSupCallNodeFreeW(clip, nullptr);
  EXPECT_EQ(fixtureLog(),
            (std::vector<std::string>{"clip_sendRequest 1 " + hex(vector_) + " -> " + hex(response),
                                      "clip_freeResponse " + hex(response),
                                      "clip_getRequiredUserRights 3 " + hex(vector_)}));
  EXPECT_EQ(clip->flags, 0u);
  DBSupLoadedNode *plugin = load(DBSUP_NODE_TYPE_PLUGIN, "full");
  EXPECT_EQ(DBSupCallNodeGetRequiredUserRights(plugin, 1, vector_), 7u);
  DBSupCallNodeDestroy(plugin);
  EXPECT_TRUE(fixtureLog().empty());
}

TEST_F(Dispatch, NullResponseGoesToTheFreeEntryPoint) {
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "full");
  DBSupCallNodeFree(node, nullptr);
  DBSupCallNodeFreeW(node, nullptr);
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"full_freeData " + hex(nullptr),
                                                    "full_freeDataW " + hex(nullptr)}));
}

TEST_F(Dispatch, DebugFlagSendsTheNextFreeToDBSupFreeOnce) {
  DBSupLoadedNode *node = load(DBSUP_NODE_TYPE_PLUGIN, "full");
  for (bool wide : {false, true}) {
    node->flags = DBSUP_NODE_FLAG_DEBUGXML;  // as if the hook had answered
    void *block = FWKAllocMem(16);
    qxatest::Recording recording;
    if (wide) {
      DBSupCallNodeFreeW(node, static_cast<ustring *>(block));
    } else {
      DBSupCallNodeFree(node, static_cast<astring *>(block));
    }
    recording.stop();
    EXPECT_EQ(calls(), std::vector<std::string>{"FWKFreeMem"});
    EXPECT_EQ(node->flags, 0u);
    EXPECT_TRUE(fixtureLog().empty());
    DBSupCallNodeFree(node, nullptr);  // the plugin's again
    EXPECT_EQ(fixtureLog(), std::vector<std::string>{"full_freeData " + hex(nullptr)});
    qxatest::clearFixtureLog();
  }
  // A node without a wide free leaves the flag alone on a wide free.
  DBSupLoadedNode *narrow = load(DBSUP_NODE_TYPE_PLUGIN, "narrow");
  narrow->flags = DBSUP_NODE_FLAG_DEBUGXML;
  DBSupCallNodeFreeW(narrow, nullptr);
  EXPECT_EQ(narrow->flags, DBSUP_NODE_FLAG_DEBUGXML);
  DBSupCallNodeFree(narrow, nullptr);  // DBSupFree(null): nothing to free
  EXPECT_EQ(narrow->flags, 0u);
  // CLIP nodes never look at it.
  DBSupLoadedNode *clip = load(DBSUP_NODE_TYPE_CLIP, "clip");
  clip->flags = DBSUP_NODE_FLAG_DEBUGXML;
  DBSupCallNodeFree(clip, nullptr);
  EXPECT_EQ(clip->flags, DBSUP_NODE_FLAG_DEBUGXML);
  EXPECT_EQ(fixtureLog(), std::vector<std::string>{"clip_freeResponse " + hex(nullptr)});
}

TEST_F(Dispatch, DestroyAllTellsEachCLIPOnceInOrderAndKeepsEveryNode) {
  load(DBSUP_NODE_TYPE_CLIP, "clipb");
  load(DBSUP_NODE_TYPE_PLUGIN, "full");
  load(DBSUP_NODE_TYPE_CLIP, "clip");
  DBSupCallNodeDestroyAll();
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"clipb_destroyCLIP", "clip_destroyCLIP"}));
  EXPECT_NE(DBSupFindLoadedNodeByName("clipb"), nullptr);
  EXPECT_NE(DBSupFindLoadedNodeByName("full"), nullptr);
  EXPECT_NE(DBSupFindLoadedNodeByName("clip"), nullptr);
}

TEST_F(Dispatch, DestroyAllOnEmptyRegistryOnlyLocks) {
  qxatest::Recording recording;
  DBSupCallNodeDestroyAll();
  recording.stop();
  EXPECT_EQ(calls(), (std::vector<std::string>{"FWKLockContext", "FWKUnLockContext"}));
}

TEST_F(Dispatch, DestroyMayCallBackIntoTheRegistry) {
  load(DBSUP_NODE_TYPE_CLIP, "clipcb");
  DBSupCallNodeDestroyAll();  // would deadlock on a plain mutex
  EXPECT_EQ(fixtureLog(), std::vector<std::string>{"clipcb_destroyCLIP found=1"});
}

}  // namespace
