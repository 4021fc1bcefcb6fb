// Plugin files that someone else could have written are refused: the
// file, or the search directory holding it, writable by group or others
// (unless the directory is sticky), or owned by neither root nor this
// user. Each row loads a copy of a fixture plugin whose mode, owner or
// directory the row sets; refusal is a failed load.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

constexpr uid_t kNobody = 65534;

struct RightsCase {
  const char *what;
  mode_t fileMode;
  mode_t dirMode;
  bool fileOwnedByOther;
  bool dirOwnedByOther;
  bool loads;
};

void PrintTo(const RightsCase &c, std::ostream *os) { *os << c.what; }

class PluginFileRights : public qxatest::RegistryTest,
                         public ::testing::WithParamInterface<RightsCase> {};

TEST_P(PluginFileRights, LoadsOnlyFilesNoOneElseCouldHaveWritten) {
  const RightsCase &c = GetParam();
  if ((c.fileOwnedByOther || c.dirOwnedByOther) && geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another user";
  }
  qxatest::TempDir top;
  const std::string dir = top.path() + "/plugins";
  const std::string file = dir + "/libclip.so";
  std::filesystem::create_directory(dir);
  std::filesystem::copy_file(QXADB_FIXTURE_DIR "/libclip.so", file);
  ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
  ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
  if (c.fileOwnedByOther) {
    ASSERT_EQ(chown(file.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
  }
  if (c.dirOwnedByOther) {
    ASSERT_EQ(chown(dir.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
  }
  qxatest::ScopedEnv path("QXA_PLUGIN_PATH", dir.c_str());
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip") != nullptr, c.loads) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginFileRights,
    ::testing::Values(RightsCase{"as built: 0755 in a 0755 directory", 0755, 0755, false, false,
                                 true},
                      RightsCase{"0644 in a 0700 directory", 0644, 0700, false, false, true},
                      RightsCase{"file writable by group", 0775, 0755, false, false, false},
                      RightsCase{"file writable by others", 0757, 0755, false, false, false},
                      RightsCase{"directory writable by group", 0755, 0775, false, false, false},
                      RightsCase{"directory writable by others", 0755, 0777, false, false, false},
                      RightsCase{"sticky directory writable by all, owned by this user", 0755,
                                 01777, false, false, true},
                      RightsCase{"file owned by another user", 0755, 0755, true, false, false},
                      RightsCase{"directory owned by another user", 0755, 0755, false, true, false},
                      RightsCase{"sticky directory writable by all, owned by another user", 0755,
                                 01777, false, true, false}),
    qxatest::NameFromWhat());

// A link from a search directory to a file elsewhere: the directory that
// really holds the file is judged too.
class PluginFileLink : public qxatest::RegistryTest {};

TEST_F(PluginFileLink, FileReachedThroughALinkIsJudgedWithItsRealDirectory) {
  qxatest::TempDir top;
  const std::string search = top.path() + "/plugins";
  const std::string elsewhere = top.path() + "/elsewhere";
  std::filesystem::create_directory(search);
  std::filesystem::create_directory(elsewhere);
  std::filesystem::copy_file(QXADB_FIXTURE_DIR "/libclip.so", elsewhere + "/libclip.so");
  std::filesystem::create_symlink(elsewhere + "/libclip.so", search + "/libclip.so");
  qxatest::ScopedEnv path("QXA_PLUGIN_PATH", search.c_str());
  ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip"), nullptr) << "held by 0777";
  ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
  EXPECT_NE(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip"), nullptr) << "held by 0755";
}

// A link on the way that sits in a directory anyone may write into: it
// could be pointed elsewhere between the check and the load, even though
// the file it leads to now is sound.
TEST_F(PluginFileLink, LinkOnTheWayInADirectoryOthersMayWriteIsRefused) {
  qxatest::TempDir top;
  const std::string search = top.path() + "/plugins";
  const std::string hops = top.path() + "/hops";
  const std::string real = top.path() + "/real";
  for (const std::string &dir : {search, hops, real}) {
    std::filesystem::create_directory(dir);
  }
  std::filesystem::copy_file(QXADB_FIXTURE_DIR "/libclip.so", real + "/libclip.so");
  std::filesystem::create_symlink(real + "/libclip.so", hops + "/hop");
  std::filesystem::create_symlink("../hops/hop", search + "/libclip.so");
  qxatest::ScopedEnv path("QXA_PLUGIN_PATH", search.c_str());
  ASSERT_EQ(chmod(hops.c_str(), 0777), 0);
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip"), nullptr) << "a hop in 0777";
  ASSERT_EQ(chmod(hops.c_str(), 0755), 0);
  EXPECT_NE(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip"), nullptr) << "a hop in 0755";
}

// A link in a sticky directory that anyone may write into: its owner
// could repoint it, so it is followed only when that is root or this user.
struct StickyLinkCase {
  const char *what;
  uid_t linkOwner;  // (uid_t)-1: this process's user
  bool loads;
};

void PrintTo(const StickyLinkCase &c, std::ostream *os) { *os << c.what; }

class PluginFileStickyLink : public qxatest::RegistryTest,
                             public ::testing::WithParamInterface<StickyLinkCase> {};

TEST_P(PluginFileStickyLink, IsFollowedOnlyWhenItsOwnerIsTrusted) {
  const StickyLinkCase &c = GetParam();
  if (c.linkOwner != static_cast<uid_t>(-1) && geteuid() != 0) {
    GTEST_SKIP() << "only root can give a link to another user";
  }
  qxatest::TempDir top;
  const std::string shared = top.path() + "/shared";
  const std::string real = top.path() + "/real";
  std::filesystem::create_directory(shared);
  std::filesystem::create_directory(real);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::filesystem::copy_file(QXADB_FIXTURE_DIR "/libclip.so", real + "/libclip.so");
  const std::string link = shared + "/libclip.so";
  std::filesystem::create_symlink(real + "/libclip.so", link);
  if (c.linkOwner != static_cast<uid_t>(-1)) {
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
  }
  qxatest::ScopedEnv path("QXA_PLUGIN_PATH", shared.c_str());
  EXPECT_EQ(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip") != nullptr, c.loads) << c.what;
  if (!c.loads) {
    EXPECT_NE(std::string(FWKGetLastReason()).find("belongs to neither root nor this user"),
              std::string::npos)
        << FWKGetLastReason();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginFileStickyLink,
                         ::testing::Values(StickyLinkCase{"this_users_own", static_cast<uid_t>(-1),
                                                          true},
                                           StickyLinkCase{"roots", 0, true},
                                           StickyLinkCase{"another_users", 4242, false}),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
