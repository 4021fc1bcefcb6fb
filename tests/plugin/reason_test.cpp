// The reason a host reads right after a failed load, for each way a load
// can fail, and the load trace of one load that succeeds and one that
// fails, step by step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "load_cases.h"
#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::Config;
using qxatest::LoadCase;
using qxatest::ScopedEnv;

class Reason : public qxatest::RegistryTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Reason, IsWhatTheHostReadsAfterTheFailedCall) {
  const LoadCase &c = GetParam();
  // Built before the load and kept until the end of the test, since the expected reason is asked
  // of it afterwards.
  qxatest::CaseSettings settings(c);
  const auto [loaded, reason] = qxatest::loadAsHost(c);
  EXPECT_EQ(loaded, c.loads);
  // No reason is compared after a load that succeeds, because success states none and an older
  // text may still be there.
  if (!c.loads) {
    EXPECT_EQ(reason, settings.expectedReason());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Reason, ::testing::ValuesIn(qxatest::loadCases()),
                         qxatest::NameFromWhat());

// The library calls of a load and the entry points its node holds: an
// export name cut at 255 characters is never looked up.
class LibCalls : public qxatest::RegistryTest, public ::testing::WithParamInterface<LoadCase> {};

// The plugin-kind entry points that `node` holds, each with its name copy.
std::vector<std::string> linkedEntryPoints(const DBSupLoadedNode *node) {
  // Reads the plugin slots without looking at the node's kind, so the caller has to make sure of
  // the kind first.
  const auto &p = node->slots.plugin;
  const struct {
    const char *entry;
    bool linked;
    const astring *name;
  } slots[] = {
      {"sendCmd", p.pfnSendCmd != nullptr, p.pszSendCmdName},
      {"sendCmdW", p.pfnSendCmdW != nullptr, p.pszSendCmdWName},
      {"freeData", p.pfnFreeData != nullptr, p.pszFreeDataName},
      {"freeDataW", p.pfnFreeDataW != nullptr, p.pszFreeDataWName},
  };
  std::vector<std::string> out;
  for (const auto &slot : slots) {
    // A function pointer and its name copy must be set together or both be null. This is checked
    // for the entry points that are not linked as well.
    EXPECT_EQ(slot.linked, slot.name != nullptr) << slot.entry;
    if (slot.linked) {
      out.emplace_back(slot.entry);
      // The copy holds the full export name: for node "wide" and entry "sendCmd" it is
      // "wide_sendCmd".
      EXPECT_EQ(std::string(slot.name), std::string(node->name) + "_" + slot.entry);
    }
  }
  return out;
}

TEST_P(LibCalls, AreTheCases) {
  const LoadCase &c = GetParam();
  qxatest::CaseSettings settings(c);
  qxatest::Recording recording;
  // The plugin kind goes through the call a host uses, which registers the node. Other kinds go
  // through DBSupNodeLoad, whose node would be the caller's to unload.
  auto *node = static_cast<DBSupLoadedNode *>(c.kind == DBSUP_NODE_TYPE_PLUGIN
                                                  ? QXDBPluginGetIDByName(c.name.c_str())
                                                  : DBSupNodeLoad(c.kind, c.name.c_str()));
  recording.stop();
  EXPECT_EQ(qxatest::calls({Call::LibLoad, Call::LibLinkToExportFN, Call::LibUnLinkFromExportFN,
                            Call::LibUnLoad}),
            c.libCalls);
  // Stops on a mismatch, as the entry points can be compared just for a node that is there and was
  // expected.
  ASSERT_EQ(node != nullptr, c.loads);
  if (node != nullptr) {
    // Guards the read of the plugin slots. It also means that no node made by DBSupNodeLoad is
    // left over here, since the nodes that do load are kept by the registry.
    ASSERT_EQ(c.kind, DBSUP_NODE_TYPE_PLUGIN) << "the table's loaded cases are of the plugin kind";
    EXPECT_EQ(linkedEntryPoints(node), c.linked);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LibCalls, ::testing::ValuesIn(qxatest::loadCasesWithCalls()),
                         qxatest::NameFromWhat());

// Failures with no failing framework call behind them: the layer states
// its own reason.
class LayerReason : public qxatest::RegistryTest {
 protected:
  // Lets a plugin that no provider file lists get past the installation check, so that the later
  // steps can fail.
  qxatest::Bypass bypass_;
};

TEST_F(LayerReason, NullNameUnknownKindAndNoRegistry) {
  const std::string noName = "no plugin name (a null pointer)";
  EXPECT_EQ(QXDBPluginGetIDByName(nullptr), nullptr);
  EXPECT_EQ(FWKGetLastReason(), noName);
  (void)QXDBPluginGetIDByName("a/b");
  // The call for "a/b" just before has put another reason in place, so finding noName again proves
  // that this call stated it and that it is not left over from the first one.
  EXPECT_EQ(QXDBPluginGetIDByPrefix(nullptr), nullptr);
  EXPECT_EQ(FWKGetLastReason(), noName);
  (void)QXDBPluginGetIDByName("a/b");
  EXPECT_EQ(DBSupNodeLoad(DBSUP_NODE_TYPE_CLIP, nullptr), nullptr);
  EXPECT_EQ(FWKGetLastReason(), noName);

  // No node named "full" is registered yet in this test. If one were, it would be returned
  // whatever the kind, and no reason would be stated.
  EXPECT_EQ(DBSupLoadNodeByName(2, "full"), nullptr);
  EXPECT_STREQ(FWKGetLastReason(), "full: node kind 2 is none of 0 (plugin) and 1 (CLI plugin)");

  // Takes the registry away while plugins can still be loaded. The load then runs to its last
  // step, finds nowhere to keep the node and has to close the library again, as the count at the
  // end shows.
  DBSupDetach();
  EXPECT_EQ(QXDBPluginGetIDByName("full"), nullptr);
  EXPECT_STREQ(FWKGetLastReason(),
               "full: loaded, but there is no registry to keep it (the library's attach failed, "
               "or it has detached)");
  EXPECT_EQ(qxacs::rec::openLibs(), 0);
}

TEST_F(LayerReason, IsStatedOnFailurePathsOnly) {
  qxacs::rec::start();
  ASSERT_NE(QXDBPluginGetIDByName("wide"), nullptr);
  ASSERT_NE(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip"), nullptr);
  // The second request for "wide" is answered from the registry, so the path without a load is
  // covered too.
  ASSERT_NE(QXDBPluginGetIDByName("wide"), nullptr);
  EXPECT_TRUE(qxatest::calls({Call::SetLastReason}).empty());
  EXPECT_EQ(QXDBPluginGetIDByName("nosend"), nullptr);
  qxacs::rec::stop();
  // The recording has run since the first load, so this one entry shows that the successful calls
  // added none, and that unloading libnosend.so after the failure did not state a second reason.
  EXPECT_EQ(
      qxatest::calls({Call::SetLastReason}),
      std::vector<std::string>{
          "FWKSetLastReason libnosend.so exports neither nosend_sendCmd nor nosend_sendCmdW"});
}

TEST_F(LayerReason, ListEntryFailing) {
  // Fails the first list entry, which is asked for once the node is complete. The reason speaks of
  // a list entry and not of a number of bytes, as it does when FWKAllocMem fails.
  qxacs::rec::failNth(Call::DLListEntryAlloc, 1);
  EXPECT_EQ(QXDBPluginGetIDByName("full"), nullptr);
  EXPECT_STREQ(FWKGetLastReason(), "cannot allocate a list entry: out of memory");
}

// Each allocation of a load failing in turn: the reason names its size.
TEST_F(LayerReason, EachAllocationFailing) {
  for (const int32_t kind : {DBSUP_NODE_TYPE_PLUGIN, DBSUP_NODE_TYPE_CLIP}) {
    // Each kind has a name of its own. The node from the last run of the first kind stays
    // registered, and a lookup is by name alone, so a shared name would be found and nothing
    // allocated.
    const char *name = kind == DBSUP_NODE_TYPE_PLUGIN ? "full" : "clip";
    int k = 1;
    for (;; ++k) {
      // A new recording for each k, so that the injected faults and the size read from them belong
      // to this run.
      qxacs::rec::start();
      qxacs::rec::failNth(Call::AllocMem, k);
      void *node = DBSupLoadNodeByName(kind, name);
      // Copied at once, before the calls below can touch the text.
      const std::string reason = FWKGetLastReason();
      const auto faults = qxacs::rec::injectedCalls();
      qxacs::rec::stop();
      // In the last run the k-th allocation is not reached, so its fault is still pending. Cleared
      // here, it cannot strike a later load.
      qxacs::rec::clearFaults();
      // No fault was injected, so the load makes fewer than k allocations and has to succeed. This
      // is how the loop ends.
      if (faults.empty()) {
        EXPECT_NE(node, nullptr);
        break;
      }
      EXPECT_EQ(node, nullptr) << name << " k=" << k;
      // The recorded value of the failed call is the size it asked for, so the expected text
      // follows the code when a structure or a name changes its length.
      EXPECT_EQ(reason,
                "cannot allocate " + std::to_string(faults.front().value) + " bytes: out of memory")
          << name << " k=" << k;
    }
    // With six allocations the runs k = 1 to 6 each fail, and k = 7 is the first to go through.
    EXPECT_GE(k, 7) << name << ": record, name and at least four name copies";
  }
}

TEST_F(LayerReason, BelongsToTheThread) {
  // Gives this thread a reason before the other one starts, so that the empty reason over there
  // and the kept one here both mean something.
  EXPECT_EQ(QXDBPluginGetIDByName("a/b"), nullptr);
  std::string other;
  std::thread([&] {
    EXPECT_STREQ(FWKGetLastReason(), "") << "nothing failed in this thread yet";
    EXPECT_EQ(QXDBPluginGetIDByName("nosend"), nullptr);
    // Copied into a string of the outer scope, because the text belongs to the thread that ends
    // right after. The join makes the copy readable here.
    other = FWKGetLastReason();
  }).join();
  EXPECT_EQ(other, "libnosend.so exports neither nosend_sendCmd nor nosend_sendCmdW");
  // The other thread's failure came later and has not replaced this one.
  EXPECT_STREQ(FWKGetLastReason(), R"("a/b": not ASCII letters and digits)");
}

TEST_F(LayerReason, KeepsOutsideTextOnOneLineWithoutTerminalControls) {
  qxatest::TempDir dir;
  // A directory name that holds an escape character, a bell and a line break, which a terminal
  // would act on if it got them raw.
  const std::string odd = dir.path() + "/a\x1b]0;x\x07\nb";
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  // The odd directory is the whole search path, so the library is not found and the reason has to
  // quote the directory.
  ScopedEnv path("QXA_PLUGIN_PATH", odd.c_str());
  EXPECT_EQ(QXDBPluginGetIDByName("nosuch"), nullptr);
  const std::string reason = FWKGetLastReason();
  // The two control bytes appear as \x1b and \x07 and the line break as \n, each spelled out in
  // printable characters.
  EXPECT_NE(reason.find(dir.path() + "/a\\x1b]0;x\\x07\\nb, "), std::string::npos) << reason;
  EXPECT_EQ(reason.find_first_of("\x1b\x07\n"), std::string::npos) << reason;
}

// A reason's text as a terminal would get it: C0 and C1 controls and
// every byte that is not part of well-formed UTF-8 escaped, one by one;
// well-formed text kept.
TEST(ReasonText, EscapesControlsAndWhatIsNotWellFormedUtf8) {
  // Text that must be escaped is expected as a raw string with its backslashes; text that must be
  // kept is expected byte for byte. Some literals are split, as in "\xc2\x9b" and "31mb", because
  // a hex escape goes on through any hex digit that follows and would swallow the 3 and the 1.
  const struct {
    const char *what, *text, *shown;
  } cases[] = {
      {"CSI, U+009B",
       "a\xc2\x9b"
       "31mb",
       R"(a\xc2\x9b31mb)"},
      {"first C1 control, U+0080", "\xc2\x80", R"(\xc2\x80)"},
      {"last C1 control, U+009F", "\xc2\x9f", R"(\xc2\x9f)"},
      {"no-break space, U+00A0", "\xc2\xa0", "\xc2\xa0"},
      {"Cyrillic er", "\xd1\x80", "\xd1\x80"},
      {"euro sign", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"last before the surrogates, U+D7FF", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"four bytes, U+1F600", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"last code point, U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"lone continuation bytes", "x\x80y\xbf", R"(x\x80y\xbf)"},
      {"overlong slash, 2 bytes", "\xc0\xaf", R"(\xc0\xaf)"},
      {"overlong, C1 lead", "\xc1\xbf", R"(\xc1\xbf)"},
      {"overlong slash, 3 bytes", "\xe0\x80\xaf", R"(\xe0\x80\xaf)"},
      {"overlong slash, 4 bytes", "\xf0\x80\x80\xaf", R"(\xf0\x80\x80\xaf)"},
      {"high surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
      {"low surrogate", "\xed\xbf\xbf", R"(\xed\xbf\xbf)"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
      {"bytes that begin nothing", "\xf5\xfe\xff", R"(\xf5\xfe\xff)"},
      {"truncated at the end", "\xe2\x82", R"(\xe2\x82)"},
      {"truncated before ASCII",
       "\xe2\x82"
       "A\xf0\x9f\x98"
       "B",
       R"(\xe2\x82A\xf0\x9f\x98B)"},
      {"truncated before a character", "\xe2\xd1\x80", "\\xe2\xd1\x80"},
      {"C0 controls and DEL", "a\x1b[0m\x7f\tb\n", R"(a\x1b[0m\x7f\tb\n)"},
  };
  // Escaping goes byte by byte and then starts afresh. In "\xe2\xd1\x80" the first byte wants a
  // continuation byte and gets a new lead byte, so it alone is escaped and the two-byte character
  // after it is kept.
  for (const auto &c : cases) {
    FWKSetLastReason("%s", c.text);
    EXPECT_STREQ(FWKGetLastReason(), c.shown) << c.what;
  }
  // A character that does not fit whole is left out whole.
  const std::string full(1022, 'a');
  // 1022 letters and the 2 bytes of the character make 1024, which is too long. The result is the
  // letters alone, without a stray \xd1 at the end.
  FWKSetLastReason("%s\xd1\x80", full.c_str());
  EXPECT_EQ(FWKGetLastReason(), full);
}

// ---- the load trace ---------------------------------------------------

class LoadTrace : public qxatest::RegistryTest {
 protected:
  // The ScopedEnv objects of a test body are gone by now, so this rereads the restored
  // environment. Without it the next test would go on with this one's trace settings.
  void TearDown() override {
    qxacs::rec::rereadTraceSettings();
    RegistryTest::TearDown();
  }
  qxatest::TempDir dir_;
  // Built from dir_, so it has to stay declared after it: members are initialized in the order of
  // declaration.
  std::string file_ = dir_.path() + "/trace";
  // Lists these two plugins as installed. Any other name, such as "nosuch", fails at the provider
  // lookup.
  Config config_{qxatest::providerIniFor({"full", "nofree"})};

  // The lines written so far, each without its "qxa[PID]: " prefix, which
  // must be there.
  std::vector<std::string> lines() const {
    // The process ID is part of the prefix, so a line from another process would not pass.
    const std::string prefix = "qxa[" + std::to_string(getpid()) + "]: ";
    std::vector<std::string> out;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
      // substr() throws for a start past the end. A line shorter than the prefix is cut at its own
      // length and gives an empty string, after the check above has reported it.
      out.push_back(line.substr(std::min(prefix.size(), line.size())));
    }
    return out;
  }
};

TEST_F(LoadTrace, OneLinePerStepOfALoadThatSucceedsAndOfOneThatFails) {
  ScopedEnv debug("QXA_DEBUG", "1");
  ScopedEnv debugFile("QXA_DEBUG_FILE", file_.c_str());
  // The first directory holds no plugin, so the search has to pass over it, which gives the "not
  // in" line, before it finds the library in the second.
  ScopedEnv path("QXA_PLUGIN_PATH", (dir_.path() + ":" + QXADB_FIXTURE_DIR).c_str());
  // Has to come after the variables are set, as the trace goes by the settings it last read.
  qxacs::rec::rereadTraceSettings();
  const std::string ini = "qxprv32.ini (" + config_.dir().path() + "/qxprv32.ini)";
  const std::string fx = QXADB_FIXTURE_DIR;

  ASSERT_NE(QXDBPluginGetIDByName("full"), nullptr);
  // The list is compared whole, so an added, dropped or reordered trace line fails the test.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"(OK   "full": ASCII letters and digits)",
                         "OK   " + ini + R"(: section [full] has the key "app")",
                         "--   libfull.so: not in " + dir_.path(),
                         "OK   libfull.so: loaded " + fx + "/libfull.so",
                         "OK   " + fx + "/libfull.so: full_sendCmd linked",
                         "OK   " + fx + "/libfull.so: full_sendCmdW linked",
                         "OK   " + fx + "/libfull.so: full_freeData linked",
                         "OK   " + fx + "/libfull.so: full_freeDataW linked",
                         "OK   list entry appended, 1 in the list",
                     }));

  // Empties the trace, so that the next comparison sees the lines of the second load alone.
  std::ofstream(file_, std::ios::trunc).close();
  ASSERT_EQ(QXDBPluginGetIDByName("nofree"), nullptr);
  const std::string lib = fx + "/libnofree.so";
  // A missing export by itself is a "--" line, since the other name of the pair may still do. FAIL
  // comes when both are missing, and the undoing follows it with the newest link first.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"(OK   "nofree": ASCII letters and digits)",
                         "OK   " + ini + R"(: section [nofree] has the key "app")",
                         "--   libnofree.so: not in " + dir_.path(),
                         "OK   libnofree.so: loaded " + lib,
                         "OK   " + lib + ": nofree_sendCmd linked",
                         "OK   " + lib + ": nofree_sendCmdW linked",
                         "--   " + lib + ": undefined symbol: nofree_freeData",
                         "--   " + lib + ": undefined symbol: nofree_freeDataW",
                         "FAIL libnofree.so exports neither nofree_freeData nor nofree_freeDataW",
                         "--   " + lib + ": nofree_sendCmdW unlinked",
                         "--   " + lib + ": nofree_sendCmd unlinked",
                         "--   " + lib + ": unloaded",
                     }));
}

// A host clears the reason before a call, to tell a failure from an empty
// answer; the clear is no failure, and the trace has no line for it.
TEST_F(LoadTrace, HasALineForAHostsReasonButNoneForItsClear) {
  ScopedEnv debug("QXA_DEBUG", "1");
  ScopedEnv debugFile("QXA_DEBUG_FILE", file_.c_str());
  qxacs::rec::rereadTraceSettings();
  FWKSetLastReason("%s", "");
  EXPECT_STREQ(FWKGetLastReason(), "");
  FWKSetLastReason("host step %d failed", 3);
  FWKSetLastReason("%s", "");
  // Three calls, one line: neither the clear before the failure nor the one after it is traced.
  EXPECT_EQ(lines(), (std::vector<std::string>{"FAIL host step 3 failed"}));
}

TEST_F(LoadTrace, EscapesC1ControlsAndKeepsWellFormedText) {
  // Two characters of two bytes each: \xd1\x80 is a letter and must be kept, \xc2\x9b is a C1
  // control and must be escaped. The directory is made but stays empty, so the search names it in
  // a "not in" line.
  const std::string odd = dir_.path() + "/\xd1\x80\xc2\x9b";
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  ScopedEnv debug("QXA_DEBUG", "1");
  ScopedEnv debugFile("QXA_DEBUG_FILE", file_.c_str());
  ScopedEnv path("QXA_PLUGIN_PATH", (odd + ":" + QXADB_FIXTURE_DIR).c_str());
  qxacs::rec::rereadTraceSettings();
  ASSERT_NE(QXDBPluginGetIDByName("full"), nullptr);
  const auto traced = lines();
  // Guards the index below. The first two lines are the name check and the provider lookup, so the
  // search begins at the third.
  ASSERT_GE(traced.size(), 3u);
  EXPECT_EQ(traced[2], "--   libfull.so: not in " + dir_.path() + "/\xd1\x80\\xc2\\x9b");
}

// A provider file that others may write is refused as a missing one, with
// a line of its own before the load's reason.
TEST_F(LoadTrace, TellsARefusedProviderFile) {
  const std::string file = config_.dir().path() + "/qxprv32.ini";
  // Mode 0666 lets group and others write to the file, although its content is still the one that
  // lists "full".
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ScopedEnv debug("QXA_DEBUG", "1");
  ScopedEnv debugFile("QXA_DEBUG_FILE", file_.c_str());
  qxacs::rec::rereadTraceSettings();
  ASSERT_EQ(QXDBPluginGetIDByName("full"), nullptr);
  // The same text is expected twice: once when the file is refused, and once as the reason of the
  // load.
  const std::string refused =
      "qxprv32.ini (" + file + "): refused: " + file + " is writable by others (mode 0666)";
  // The trace ends with the reason, so no library was searched for.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"(OK   "full": ASCII letters and digits)",
                         "--   " + refused,
                         "FAIL " + refused,
                     }));
}

// A question ends at the file that answers it: the drop-ins after it are
// not looked at (here a drop-in directory that is a file, which a look
// would refuse with a line of its own).
TEST_F(LoadTrace, ReadsTheProviderFilesOnlyAsFarAsTheAnswer) {
  // The file's content names "nosuch", yet the load of "nosuch" below still fails, because a plain
  // file does not serve as the drop-in directory.
  config_.dir().write("qxprv32.d", "[nosuch]\napp=x\n");
  ScopedEnv debug("QXA_DEBUG", "1");
  ScopedEnv debugFile("QXA_DEBUG_FILE", file_.c_str());
  qxacs::rec::rereadTraceSettings();
  ASSERT_NE(QXDBPluginGetIDByName("full"), nullptr);
  ASSERT_EQ(QXDBPluginGetIDByName("nosuch"), nullptr);
  const std::string dropIns = "qxprv32.ini (" + config_.dir().path() + "/qxprv32.d)";
  const auto traced = lines();
  ASSERT_GE(traced.size(), 2u);
  EXPECT_EQ(traced[1], "OK   qxprv32.ini (" + config_.dir().path() +
                           "/qxprv32.ini): section [full] has the key \"app\"");
  // The count is over both loads. The main file answers for "full", which adds nothing; "nosuch"
  // is not in it, so the lookup goes on to the drop-ins and adds the one line.
  EXPECT_EQ(std::count(traced.begin(), traced.end(), "--   " + dropIns + ": not a directory"), 1)
      << "looked at once, for the name the main file lacks";
}

TEST_F(LoadTrace, GoesToStandardErrorWhenTheFileCannotBeOpened) {
  // A word serves as well as "1": any value other than empty and "0" turns the trace on.
  ScopedEnv debug("QXA_DEBUG", "yes");
  const std::string unopenable = dir_.path() + "/no/such/dir/trace";
  ScopedEnv debugFile("QXA_DEBUG_FILE", unopenable.c_str());
  qxacs::rec::rereadTraceSettings();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(QXDBPluginGetIDByName("a/b"), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string prefix = "qxa[" + std::to_string(getpid()) + "]: ";
  // The notice about the trace file comes first and the load's own line after it, both on standard
  // error, so the trace is moved and not lost.
  EXPECT_EQ(err, prefix + "--   QXA_DEBUG_FILE " + unopenable +
                     ": cannot open: No such file or directory; tracing here\n" + prefix +
                     R"(FAIL "a/b": not ASCII letters and digits)" + "\n");
}

// A trace file that cannot take the trace leaves it on standard error, at
// once: a FIFO without a reader must not hang the host.
TEST_F(LoadTrace, StaysOnStandardErrorForAFileItCannotUse) {
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing without blocking fails with "No such device or address" while it
  // has no reader. The relative path is turned down for its form, with no system error in the
  // text, and a directory cannot be opened for writing.
  const struct {
    std::string file, why;
  } cases[] = {
      {fifo, "cannot open: No such device or address"},
      {"relative/trace", "not an absolute path"},
      {dir_.path(), "cannot open: Is a directory"},
  };
  const std::string prefix = "qxa[" + std::to_string(getpid()) + "]: ";
  ScopedEnv debug("QXA_DEBUG", "1");
  for (const auto &c : cases) {
    ScopedEnv debugFile("QXA_DEBUG_FILE", c.file.c_str());
    qxacs::rec::rereadTraceSettings();
    ::testing::internal::CaptureStderr();
    // The load runs in a thread of its own, so that the test can notice a blocked open instead of
    // hanging with it.
    auto load = std::async(std::launch::async, [] { return QXDBPluginGetIDByName("a/b"); });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Give the blocked open its reader, so that the test ends.
      close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
      ADD_FAILURE() << c.file << ": the load waits";
    }
    // get() waits for the load to finish, so the captured text below is complete.
    EXPECT_EQ(load.get(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              prefix + "--   QXA_DEBUG_FILE " + c.file + ": " + c.why + "; tracing here\n" +
                  prefix + R"(FAIL "a/b": not ASCII letters and digits)" + "\n");
  }
}

TEST_F(LoadTrace, OffUnlessSetToAValueOtherThanEmptyAndZero) {
  ScopedEnv debugFile("QXA_DEBUG_FILE", file_.c_str());
  // The cast gives the three elements one type; a bare nullptr would keep the list's type from
  // being deduced. The null pointer stands for a variable that is not set.
  for (const char *value : {static_cast<const char *>(nullptr), "", "0"}) {
    ScopedEnv debug("QXA_DEBUG", value);
    qxacs::rec::rereadTraceSettings();
    // One load that fails and one that succeeds, since both would write lines if the trace were
    // on.
    EXPECT_EQ(QXDBPluginGetIDByName("nosuch"), nullptr);
    EXPECT_NE(QXDBPluginGetIDByName("full"), nullptr);
    // The file must not even have been created, which is more than being empty.
    EXPECT_FALSE(std::ifstream(file_).good()) << (value != nullptr ? value : "unset");
  }
}

}  // namespace
