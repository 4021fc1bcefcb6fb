// The node loader: names, kinds, entry-point sets, cuts at 255
// characters, registration, and every allocation failing in turn.
#include <cstring>
#include <functional>

#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::calls;
using qxatest::Config;
using qxatest::ScopedEnv;

// The trail of a load and its undoing. Tests compare it as a whole list, so a missing, extra or
// misplaced call fails them.
const std::initializer_list<Call> kLibCalls = {Call::LibLoad, Call::LibLinkToExportFN,
                                               Call::LibUnLinkFromExportFN, Call::LibUnLoad};

// Most cases here load plugins that no provider file lists, so the bypass is held for the whole
// test.
class Loader : public qxatest::RegistryTest {
 protected:
  qxatest::Bypass bypass_;
  // Static, so that it can be handed to the allocation sweep as a plain function.
  static size_t registered() { return qxatest::registeredNodes().size(); }
};

TEST_F(Loader, UpperCaseNamesAreLoweredForFilesExportsAndRegistration) {
  Config config("[Full]\napp=x\n");
  qxatest::Recording recording;
  auto *node = static_cast<DBSupLoadedNode *>(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "Full"));
  recording.stop();
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->name, "full");
  // The name check and the provider lookup get the name as the caller wrote it, so the section in
  // the Config has to be [Full] too. The lowered form begins with the library name.
  EXPECT_EQ(calls({Call::IsASCIIAlphaNumeric, Call::ReadINIFileValue}),
            (std::vector<std::string>{"FWKIsASCIIAlphaNumeric Full", "FWKReadINIFileValue Full"}));
  EXPECT_EQ(calls(kLibCalls),
            (std::vector<std::string>{"FWKLibLoad libfull.so", "FWKLibLinkToExportFN full_sendCmd",
                                      "FWKLibLinkToExportFN full_sendCmdW",
                                      "FWKLibLinkToExportFN full_freeData",
                                      "FWKLibLinkToExportFN full_freeDataW"}));
  // The node is kept as "full" and the lookup compares the caller's spelling, so a second "Full"
  // does not match and loads another node. Asking for "full" then finds the first of the two,
  // which leaves two entries in the registry.
  void *further = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "Full");
  EXPECT_NE(further, nullptr);
  EXPECT_NE(further, node);
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "full"), node);
  EXPECT_EQ(registered(), 2u);
}

TEST_F(Loader, BadNamesFailBeforeAnyAllocation) {
  // The empty name, and names that each hold at least one character other than an ASCII letter or
  // digit.
  for (const char *name : {"", ".", "..", "a.b", "a/b", "/etc/x", "lib a", "\xc3\xa9t\xc3\xa9",
                           "a_b", "a-b", "x\ty"}) {
    qxatest::Recording recording;
    EXPECT_EQ(DBSupNodeLoad(DBSUP_NODE_TYPE_CLIP, name), nullptr) << name;
    EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, name), nullptr) << name;
    recording.stop();
    // With no allocation recorded there is nothing to release on this path, and the name has
    // reached neither a provider file nor a library path.
    EXPECT_TRUE(calls({Call::AllocMem, Call::LibLoad, Call::ReadINIFileValue}).empty()) << name;
  }
  EXPECT_EQ(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, nullptr), nullptr);
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, nullptr), nullptr);
  EXPECT_EQ(DBSupLoadNodeByPrefix(DBSUP_NODE_TYPE_PLUGIN, nullptr), nullptr);
}

TEST_F(Loader, UnknownKindsLoadNothingButFindTheRegistered) {
  // The kinds in use are 0 and 1, so 2 and -1 are the nearest values on either side, and the other
  // two are the ends of the range.
  for (int32_t kind : {2, -1, INT32_MIN, INT32_MAX}) {
    qxatest::Recording recording;
    EXPECT_EQ(DBSupLoadNodeByName(kind, "full"), nullptr) << kind;
    recording.stop();
    EXPECT_TRUE(calls({Call::AllocMem, Call::LibLoad}).empty());
  }
  void *clip = DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip");
  ASSERT_NE(clip, nullptr);
  // The registry is searched by name before the kind is looked at, so even kind 2 gets the node
  // that is already there.
  EXPECT_EQ(DBSupLoadNodeByName(2, "clip"), clip);
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "clip"), clip) << "kind not compared";
}

TEST_F(Loader, OnlyThePluginKindAsksTheInstallationCheck) {
  Config config("");  // nothing installed, no bypass
  qxatest::Recording recording;
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "full"), nullptr);
  recording.stop();
  EXPECT_TRUE(calls({Call::LibLoad, Call::AllocMem}).empty());
  // The same empty configuration does not stop a node of the CLIP kind.
  EXPECT_NE(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip"), nullptr);
}

// A plugin asked for as one kind, and what must come of it. The trail starts after the library
// load because the test checks that first call itself, against the plugin's name.
struct EntryCase {
  const char *plugin;
  int32_t kind;
  bool loads;
  std::vector<std::string> trail;  // library calls after FWKLibLoad
};

// GoogleTest calls this when it prints a parameter. Without it a case would be shown as raw bytes,
// pointers included.
void PrintTo(const EntryCase &c, std::ostream *os) { *os << c.plugin; }

class EntryPointSets : public Loader, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryPointSets, LinkInOrderAndUndoNewestFirst) {
  const EntryCase &c = GetParam();
  qxatest::Recording recording;
  // DBSupNodeLoad hands the node to the caller without registering it, so the test has to unload
  // it.
  void *node = DBSupNodeLoad(c.kind, c.plugin);
  recording.stop();
  EXPECT_EQ(node != nullptr, c.loads);
  auto trail = calls(kLibCalls);
  // Stops the test here, since front() and erase() on an empty vector are undefined.
  ASSERT_FALSE(trail.empty());
  EXPECT_EQ(trail.front(), std::string("FWKLibLoad lib") + c.plugin + ".so");
  trail.erase(trail.begin());
  EXPECT_EQ(trail, c.trail);
  if (node != nullptr) {
    DBSupNodeUnload(node);
  }
  // Holds for both outcomes: a failed load has undone itself, and a loaded node has just been
  // unloaded.
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
  EXPECT_EQ(qxacs::rec::liveAllocs(), 0);
}

// Both strings end in the space that parts the call from its argument in a recorded line.
const std::string kLink = "FWKLibLinkToExportFN ";
const std::string kUnlink = "FWKLibUnLinkFromExportFN ";

// For the plugin kind both names of a pair are looked up before the pair is judged. nofree links
// both send functions, finds no free function, unlinks sendCmdW, then sendCmd, and unloads. nosend
// has linked nothing, so the unload follows at once. The CLIP kind needs each entry point and
// stops at the first one missing: clipnd gets as far as destroyCLIP and undoes three links, full
// fails at sendRequest.
INSTANTIATE_TEST_SUITE_P(
    Plugins, EntryPointSets,
    ::testing::Values(
        EntryCase{"wide",
                  DBSUP_NODE_TYPE_PLUGIN,
                  true,
                  {kLink + "wide_sendCmd", kLink + "wide_sendCmdW", kLink + "wide_freeData",
                   kLink + "wide_freeDataW"}},
        EntryCase{"narrow",
                  DBSUP_NODE_TYPE_PLUGIN,
                  true,
                  {kLink + "narrow_sendCmd", kLink + "narrow_sendCmdW", kLink + "narrow_freeData",
                   kLink + "narrow_freeDataW"}},
        EntryCase{"nofree",
                  DBSUP_NODE_TYPE_PLUGIN,
                  false,
                  {kLink + "nofree_sendCmd", kLink + "nofree_sendCmdW", kLink + "nofree_freeData",
                   kLink + "nofree_freeDataW", kUnlink + "nofree_sendCmdW",
                   kUnlink + "nofree_sendCmd", "FWKLibUnLoad"}},
        EntryCase{"nosend",
                  DBSUP_NODE_TYPE_PLUGIN,
                  false,
                  {kLink + "nosend_sendCmd", kLink + "nosend_sendCmdW", "FWKLibUnLoad"}},
        EntryCase{"clipnd",
                  DBSUP_NODE_TYPE_CLIP,
                  false,
                  {kLink + "clipnd_sendRequest", kLink + "clipnd_freeResponse",
                   kLink + "clipnd_getRequiredUserRights", kLink + "clipnd_destroyCLIP",
                   kUnlink + "clipnd_getRequiredUserRights", kUnlink + "clipnd_freeResponse",
                   kUnlink + "clipnd_sendRequest", "FWKLibUnLoad"}},
        EntryCase{
            "full", DBSUP_NODE_TYPE_CLIP, false, {kLink + "full_sendRequest", "FWKLibUnLoad"}}),
    [](const auto &info) {
      // Parameterized test names must be unique and hold just letters, digits and underscores, so
      // the kind becomes a suffix, as in "clipnd_as_clip".
      return std::string(info.param.plugin) + (info.param.kind == 1 ? "_as_clip" : "");
    });

TEST_F(Loader, FailedLibraryLoadIsNotFollowedByUnload) {
  qxatest::Recording recording;
  EXPECT_EQ(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "nosuchplugin"), nullptr);
  // A library file that exists but has an unresolved symbol fails in the load call itself, just as
  // a missing file does.
  EXPECT_EQ(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, "unres"), nullptr) << "unresolved symbol";
  recording.stop();
  EXPECT_EQ(calls(kLibCalls),
            (std::vector<std::string>{"FWKLibLoad libnosuchplugin.so", "FWKLibLoad libunres.so"}));
  EXPECT_EQ(qxacs::rec::liveAllocs(), 0);
}

TEST_F(Loader, NamesAreCutAt255CharactersAndCutExportNamesAreNotLookedUp) {
  const std::string longName = QXADB_LONG_NAME;  // 252 characters
  ASSERT_EQ(longName.size(), 252u);
  qxatest::Recording recording;
  // "lib" takes 3 of the 255 characters and the name the other 252, so nothing of ".so" fits. An
  // export name has room for 3 characters after the name.
  EXPECT_EQ(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, longName.c_str()), nullptr);
  recording.stop();
  // "lib%s.so" loses its ending and is loaded so; the export names, cut to
  // "<name>_se" and "<name>_fr" (which the fixture exports), are not
  // looked up.
  EXPECT_EQ(calls(kLibCalls),
            (std::vector<std::string>{"FWKLibLoad lib" + longName, "FWKLibUnLoad"}));
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
  EXPECT_EQ(qxacs::rec::liveAllocs(), 0);

  // Of 260 characters 252 fit after "lib", so the last 8 are dropped along with the ending.
  const std::string name260(260, 'n');
  // Drops the calls of the first load, so that the list below holds the second one's alone.
  recording.restart();
  EXPECT_EQ(DBSupNodeLoad(DBSUP_NODE_TYPE_CLIP, name260.c_str()), nullptr);
  recording.stop();
  EXPECT_EQ(calls({Call::LibLoad}),
            std::vector<std::string>{"FWKLibLoad lib" + name260.substr(0, 252)});
}

// A name of 255 characters has no export name that fits, so none loads;
// the cut name is what the check and the load are asked for.
TEST_F(Loader, ByPrefixAsksForTheFirst255Characters) {
  // 252 and 3 make 255 characters; the 45 added below make 300, and none of those 45 may show up
  // in a call.
  const std::string name255 = std::string(QXADB_LONG_NAME) + "xyz";
  const std::string arg300 = name255 + std::string(45, 'z');
  qxatest::Recording recording;
  EXPECT_EQ(DBSupLoadNodeByPrefix(DBSUP_NODE_TYPE_PLUGIN, arg300.c_str()), nullptr);
  recording.stop();
  // Two cuts follow each other: the argument is cut to 255 characters for the check, then the
  // library name keeps 252 of them after "lib".
  EXPECT_EQ(calls({Call::IsASCIIAlphaNumeric, Call::LibLoad}),
            (std::vector<std::string>{"FWKIsASCIIAlphaNumeric " + name255,
                                      "FWKLibLoad lib" + name255.substr(0, 252)}));
  EXPECT_EQ(registered(), 0u);
}

TEST_F(Loader, RepeatedCallsReturnOneNodeAndOpenTheLibraryOnce) {
  qxatest::Recording recording;
  void *first = DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "full");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "full"), first);
  }
  recording.stop();
  ASSERT_NE(first, nullptr);
  // Four calls, one library load: the three repeats are answered from the registry.
  EXPECT_EQ(calls({Call::LibLoad}).size(), 1u);
  EXPECT_EQ(registered(), 1u);
}

TEST_F(Loader, RegistrationEntryFailureReleasesTheNode) {
  qxatest::Recording recording;
  // The list entry is allocated after the node has been loaded in full. With no entry nobody could
  // find the node again, so it has to be unloaded, which is the single LibUnLoad below.
  qxacs::rec::failNth(Call::DLListEntryAlloc, 1);
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, "full"), nullptr);
  recording.stop();
  EXPECT_EQ(calls({Call::LibUnLoad}).size(), 1u);
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
  EXPECT_EQ(qxacs::rec::liveAllocs(), 0);
  EXPECT_EQ(registered(), 0u);
}

// Makes the k-th FWKAllocMem of a load fail, for every k until a load
// runs through without a fault.
void sweepAllocations(int32_t kind, const char *name, size_t expectedRegistered,
                      const std::function<size_t()> &registered) {
  const qxatest::SweepPlan plan{qxatest::SweepPlan::kOnlyKth, Call::AllocMem};
  // The sweep ends with a run that meets no fault. That run's node stays registered, which is why
  // the count after the sweep is expectedRegistered and not 0.
  const int faulted = qxatest::sweepFaults(
      plan, [&] { return DBSupLoadNodeByName(kind, name) != nullptr; },
      [&](const qxatest::FaultedRun &r) {
        EXPECT_FALSE(r.ok) << r.where;
        EXPECT_EQ(qxacs::rec::openLibs(), 0) << r.where;
        // Asks whether the file is still mapped, as a check beside the count of open handles.
        EXPECT_FALSE(qxatest::isMapped(std::string("lib") + name + ".so")) << r.where;
        EXPECT_EQ(qxacs::rec::liveAllocs(), 0) << r.where;
        EXPECT_EQ(registered(), 0u) << r.where;
      });
  // A floor for the sweep itself: 1 record, 1 name and 4 name copies make 6. A sweep that ended
  // early would otherwise pass having tested little.
  EXPECT_GE(faulted, 6) << "record, name and at least four name copies";
  EXPECT_EQ(registered(), expectedRegistered);
}

TEST_F(Loader, EveryAllocationOfAPluginLoadFailingLeavesNothing) {
  // registered is a protected member of the fixture, so it is passed in for the free function to
  // call.
  sweepAllocations(DBSUP_NODE_TYPE_PLUGIN, "full", 1, registered);
}

TEST_F(Loader, EveryAllocationOfACLIPLoadFailingLeavesNothing) {
  sweepAllocations(DBSUP_NODE_TYPE_CLIP, "clip", 1, registered);
}

}  // namespace
