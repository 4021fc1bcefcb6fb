// The walk of a path under the owner and mode rules: which links it
// follows, what it refuses and why, and that the descriptors it hands back
// are those of the file and the directory that really holds it.
#include "files/trusted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qxacs::FileVerdict;
using qxacs::trusted_path::Want;

// Given to links by number, so no account with this id has to exist. It has to differ from the
// user running the test, which is root whenever an "o" line is used.
constexpr uid_t kOtherUser = 4242;

// One line of a fixture tree, under the test's directory:
//   "d NAME [MODE]"  a directory (0755)
//   "f NAME"         a file (0644)
//   "l NAME TARGET"  a symbolic link ({top} in TARGET: the test's directory)
//   "p NAME"         a FIFO
//   "h NAME TARGET"  a hard link to TARGET
//   "m NAME MODE"    a later chmod (a directory's mode after its entries)
//   "o NAME"         the link NAME given to another user (root only)
struct WalkCase {
  const char *what;
  // Carried out in order, so a directory comes before its entries and a hard link's target before
  // the link.
  std::vector<std::string> tree;
  std::string path;  // under the test's directory
  Want want;
  FileVerdict verdict;
  // Also left "" in some refused cases, such as the two links that lead to each other; there the
  // verdict alone is checked.
  std::string where;  // what refused, under the test's directory; "" when usable
  // Must be spelled without links, because the test cuts the holding directory out of this text.
  std::string real;   // the file reached, when usable ("" for `path` itself)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in WalkCase's namespace;
// without it a failure would dump the struct's bytes.
void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.what; }

// Judges by the first letter of each line, so a new kind of line that needs root has to be added
// here too. Lines must not be empty, as front() has no meaning on an empty string.
bool needsRoot(const WalkCase &c) {
  for (const std::string &line : c.tree) {
    if (line.front() == 'o') {
      return true;
    }
  }
  return false;
}

// An ASSERT or FAIL in here returns from this function alone, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE; otherwise they would go on to walk a half-built tree.
void build(const std::string &top, const std::vector<std::string> &tree) {
  for (const std::string &line : tree) {
    // Words are split at blanks, so names and targets cannot hold any. A line with no third word,
    // such as "f a/f", leaves arg empty.
    std::istringstream in(line);
    char kind = 0;
    std::string name;
    std::string arg;
    in >> kind >> name >> arg;
    const std::string path = top + '/' + name;
    // Read as octal: "0777" gives 511, the value of the literal 0777. It is a lambda so that a
    // line without a mode does not reach stoul, which throws on an empty string.
    const auto mode = [&] { return static_cast<mode_t>(std::stoul(arg, nullptr, 8)); };
    switch (kind) {
      case 'd':
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << line;
        // The umask cuts the mode given to mkdir but not the one given to chmod: under umask 022,
        // mkdir alone would turn 0777 into 0755 and the "writable by others" cases would test
        // nothing.
        ASSERT_EQ(chmod(path.c_str(), arg.empty() ? 0755 : mode()), 0) << line;
        break;
      case 'f': {
        // O_EXCL makes a name listed twice fail here instead of quietly reusing the first file.
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << line;
        close(fd);
        break;
      }
      case 'l':
        // With the test's directory at /tmp/x, "{top}/real/f" becomes "/tmp/x/real/f"; 5 is the
        // length of "{top}". Other targets stay as written and are resolved from the directory
        // holding the link, so "../real/f" in a/ leads to real/f.
        if (arg.starts_with("{top}")) {
          arg.replace(0, 5, top);
        }
        // The system does not look at the target, which is what lets the cases make loops,
        // dangling links and links whose target comes later.
        ASSERT_EQ(symlink(arg.c_str(), path.c_str()), 0) << line;
        break;
      case 'p':
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << line;
        break;
      case 'h':
        // Unlike a symbolic link's, this target is taken from the test's directory and must
        // already exist.
        ASSERT_EQ(link((top + '/' + arg).c_str(), path.c_str()), 0) << line;
        break;
      case 'm':
        ASSERT_EQ(chmod(path.c_str(), mode()), 0) << line;
        break;
      case 'o':
        // lchown changes the link itself. chown would follow it and give away the file it leads
        // to, so the case would be refused for the wrong reason.
        ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0) << line;
        break;
      default:
        FAIL() << "bad fixture line: " << line;
    }
  }
}

// A chain of `n` links l1 -> l2 -> ... -> ln -> f.
std::vector<std::string> chain(int n) {
  // For n = 2 the lines are "f f", "l l1 l2" and "l l2 f", so a walk from l1 follows exactly n
  // links before it reaches the file.
  std::vector<std::string> tree{"f f"};
  for (int i = 1; i <= n; ++i) {
    tree.push_back("l l" + std::to_string(i) + " " + (i == n ? "f" : "l" + std::to_string(i + 1)));
  }
  return tree;
}

class TrustedPathWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TrustedPathWalk, FollowsOnlyLinksNoOneElseCouldHaveMade) {
  const WalkCase &c = GetParam();
  if (needsRoot(c) && geteuid() != 0) {
    GTEST_SKIP() << "only root can give a link to another user";
  }
  qxatest::TempDir top;
  ASSERT_NO_FATAL_FAILURE(build(top.path(), c.tree));
  const auto opened = qxacs::trusted_path::open(top.path() + '/' + c.path, c.want);
  // Compared as text, so that a failure prints the two verdicts in words instead of as bare enum
  // values.
  EXPECT_EQ(qxacs::describe(opened.verdict), std::string(qxacs::describe(c.verdict)));
  // A refused walk must hand back neither descriptor, so that a caller cannot go on to use what
  // was refused. The rest of the test needs a file that was reached, hence the early return.
  if (c.verdict != FileVerdict::kUsable) {
    EXPECT_FALSE(opened.fd.valid());
    EXPECT_FALSE(opened.dirFd.valid());
    if (!c.where.empty()) {
      EXPECT_EQ(opened.where, top.path() + '/' + c.where);
    }
    return;
  }
  // The descriptors are those of the file reached and of its directory.
  const std::string real = top.path() + '/' + (c.real.empty() ? c.path : c.real);
  struct stat want {};
  struct stat got {};
  // stat follows links, as the walk should have done, so both must arrive at the same inode. The
  // inode alone is compared because the whole tree is made under one directory.
  ASSERT_EQ(stat(real.c_str(), &want), 0);
  ASSERT_EQ(fstat(opened.fd.get(), &got), 0);
  EXPECT_EQ(got.st_ino, want.st_ino) << "the file";
  EXPECT_EQ(opened.st.st_ino, want.st_ino);
  // For real/f this is real, not the directory in which the link was found; for a top-level f it
  // is the test's directory. When a directory was asked for, it is that directory's parent.
  const std::string holder = real.substr(0, real.rfind('/'));
  ASSERT_EQ(stat(holder.c_str(), &want), 0);
  ASSERT_EQ(fstat(opened.dirFd.get(), &got), 0);
  EXPECT_EQ(got.st_ino, want.st_ino) << "the directory holding it";
  if (c.want == Want::kRegularFile) {
    char byte = 0;
    // The fixture's files are empty, so a readable descriptor reports end of file, 0. One opened
    // just as a path or for writing would give -1.
    EXPECT_EQ(read(opened.fd.get(), &byte, 1), 0) << "open for reading (and empty)";
  }
}

// A refusal names the entry at fault, not the path asked for: open/dir/f is refused at "open",
// which holds the link, though real is sound. In "ld/../f", ld leads to real/sub, whose parent is
// real, so real/f is reached; dropping "ld/.." as text would look for a missing f. The two long
// chains fix the limit from both sides: forty links are followed, and the forty-first, l41, is
// where the walk stops.
const WalkCase kWalkCases[] = {
    {"a file in a sound directory",
     {"d a", "f a/f"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kUsable,
     "",
     ""},
    {"a file in a directory writable by others",
     {"d a 0777", "f a/f"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kWritableByOthers,
     "a",
     ""},
    {"a file in a sticky directory writable by all",
     {"d a 01777", "f a/f"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kUsable,
     "",
     ""},
    // Who made a hard link cannot be told from it: in a directory others
    // may write it may be theirs, to a file of root's of their choosing.
    {"a hard link in a sticky directory writable by all",
     {"f f", "d a 01777", "h a/f f"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kHardLinked,
     "a/f",
     ""},
    {"a hard link in a sound directory",
     {"f f", "d a", "h a/f f"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kUsable,
     "",
     ""},
    {"a file writable by group",
     {"d a", "f a/f", "m a/f 0664"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kWritableByOthers,
     "a/f",
     ""},
    {"a link to a file in a sound directory",
     {"d a", "d real", "f real/f", "l a/f ../real/f"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kUsable,
     "",
     "real/f"},
    {"an absolute link is followed from the root",
     {"d a", "d real", "f real/f", "l a/f {top}/real/f"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kUsable,
     "",
     "real/f"},
    {"an absolute link through a directory writable by others",
     {"d a", "d open 0777", "d real", "f real/f", "l open/x ../real", "l a/f {top}/open/x/f"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kWritableByOthers,
     "open",
     ""},
    {"a link to a file in a directory writable by others",
     {"d a", "d real 0777", "f real/f", "l a/f ../real/f"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kWritableByOthers,
     "real",
     ""},
    {"a link on the way in a directory writable by others",
     {"d search", "d hops 0777", "d real", "f real/f", "l hops/x ../real",
      "l search/f ../hops/x/f"},
     "search/f",
     Want::kRegularFile,
     FileVerdict::kWritableByOthers,
     "hops",
     ""},
    {"the same links in a sound directory",
     {"d search", "d hops", "d real", "f real/f", "l hops/x ../real", "l search/f ../hops/x/f"},
     "search/f",
     Want::kRegularFile,
     FileVerdict::kUsable,
     "",
     "real/f"},
    {"a linked directory in the path, held by a directory writable by others",
     {"d open 0777", "d real", "f real/f", "l open/dir ../real"},
     "open/dir/f",
     Want::kRegularFile,
     FileVerdict::kWritableByOthers,
     "open",
     ""},
    {"this user's own link in a sticky directory",
     {"d tmp 01777", "d real", "f real/f", "l tmp/f ../real/f"},
     "tmp/f",
     Want::kRegularFile,
     FileVerdict::kUsable,
     "",
     "real/f"},
    {"another user's link in a sticky directory",
     {"d tmp 01777", "d real", "f real/f", "l tmp/f ../real/f", "o tmp/f"},
     "tmp/f",
     Want::kRegularFile,
     FileVerdict::kUntrustedOwner,
     "tmp/f",
     ""},
    {"another user's link in a directory only this user may write",
     {"d a", "d real", "f real/f", "l a/f ../real/f", "o a/f"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kUsable,
     "",
     "real/f"},
    {"'..' after a linked directory is its real parent's",
     {"d real", "d real/sub", "f real/f", "l ld real/sub"},
     "ld/../f",
     Want::kRegularFile,
     FileVerdict::kUsable,
     "",
     "real/f"},
    {"a link to itself", {"l f f"}, "f", Want::kRegularFile, FileVerdict::kLinkLoop, "f", ""},
    {"two links that lead to each other",
     {"l a b", "l b a"},
     "a",
     Want::kRegularFile,
     FileVerdict::kLinkLoop,
     "",
     ""},
    {"forty links in a row", chain(40), "l1", Want::kRegularFile, FileVerdict::kUsable, "", "f"},
    {"forty-one links in a row", chain(41), "l1", Want::kRegularFile, FileVerdict::kLinkLoop, "l41",
     ""},
    {"a link to nothing",
     {"l f missing"},
     "f",
     Want::kRegularFile,
     FileVerdict::kDanglingLink,
     "missing",
     ""},
    {"a link through a missing directory",
     {"l f nodir/f"},
     "f",
     Want::kRegularFile,
     FileVerdict::kDanglingLink,
     "nodir",
     ""},
    {"nothing by that name", {"d a"}, "a/f", Want::kRegularFile, FileVerdict::kNoFile, "", ""},
    {"nothing by that name in a linked directory",
     {"d real", "l ld real"},
     "ld/f",
     Want::kRegularFile,
     FileVerdict::kNoFile,
     "",
     ""},
    {"a missing directory on the way",
     {},
     "nodir/f",
     Want::kRegularFile,
     FileVerdict::kNoFile,
     "",
     ""},
    {"a file where a directory should be",
     {"f a"},
     "a/f",
     Want::kRegularFile,
     FileVerdict::kNoFile,
     "",
     ""},
    {"a FIFO is never opened", {"p f"}, "f", Want::kRegularFile, FileVerdict::kNotRegular, "f", ""},
    {"a directory for a file", {"d f"}, "f", Want::kRegularFile, FileVerdict::kNotRegular, "f", ""},
    {"a sound directory",
     {"d a", "d a/d"},
     "a/d",
     Want::kDirectory,
     FileVerdict::kUsable,
     "",
     "a/d"},
    {"a directory writable by others",
     {"d a", "d a/d 0777"},
     "a/d",
     Want::kDirectory,
     FileVerdict::kWritableByOthers,
     "a/d",
     ""},
    {"a sticky directory writable by all",
     {"d a", "d a/d 01777"},
     "a/d",
     Want::kDirectory,
     FileVerdict::kUsable,
     "",
     "a/d"},
    {"a directory reached through a link",
     {"d real", "d real/d", "l ld real/d"},
     "ld",
     Want::kDirectory,
     FileVerdict::kUsable,
     "",
     "real/d"},
    {"a file for a directory", {"f d"}, "d", Want::kDirectory, FileVerdict::kNotDirectory, "d", ""},
};

// Test names may hold just letters, digits and underscores and must be unique, so two descriptions
// must not differ in punctuation alone: "path, held" becomes "path__held".
INSTANTIATE_TEST_SUITE_P(Cases, TrustedPathWalk, ::testing::ValuesIn(kWalkCases),
                         [](const auto &info) {
                           std::string name = info.param.what;
                           for (char &ch : name) {
                             // The cast matters where char is signed: isalnum is undefined for
                             // negative values other than EOF.
                             ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                           }
                           return name;
                         });

// Out of descriptors, a walk cannot tell whether the file is there: it must
// not say that it is not, or a search would go on to a later directory and
// load what that one holds.
struct ExhaustedCase {
  const char *what;
  std::vector<std::string> tree;
  std::string path;
  Want want;
};

// The trees cover a plain path and one past a link, for a file and for a directory. The "." in
// "dir/." puts the link in the middle of the path, so it has to be followed before the last step.
const ExhaustedCase kExhaustedCases[] = {
    {"a file in a directory without links", {"d dir", "f dir/f"}, "dir/f", Want::kRegularFile},
    {"a file past a link", {"d real", "f real/f", "l dir real"}, "dir/f", Want::kRegularFile},
    {"a directory", {"d dir", "d dir/sub"}, "dir/sub", Want::kDirectory},
    {"a directory by a link", {"d real", "l dir real"}, "dir/.", Want::kDirectory},
};

TEST(TrustedPath, OutOfDescriptorsIsNoAbsence) {
  for (const ExhaustedCase &c : kExhaustedCases) {
    qxatest::TempDir top;
    ASSERT_NO_FATAL_FAILURE(build(top.path(), c.tree));
    const std::string path = top.path() + '/' + c.path;
    // Shows first that the path is usable with descriptors to spare, so the later failure can come
    // from nothing but their lack.
    ASSERT_EQ(qxacs::trusted_path::open(path, c.want).verdict, FileVerdict::kUsable) << c.what;
    // With none free the walk cannot open anything. With one it can begin, but a usable result
    // holds two, the file's and its directory's, so it must still fail, at a later step.
    for (const int spare : {0, 1}) {
      // Starts as the one verdict that would fail the check below, and lives outside the block so
      // that it outlasts the shortage.
      FileVerdict verdict = FileVerdict::kUsable;
      {
        // The block ends the shortage before the check, since reporting a failure and removing the
        // directory may need descriptors themselves.
        const qxatest::DescriptorsExhausted exhausted(spare);
        verdict = qxacs::trusted_path::open(path, c.want).verdict;
      }
      // kNoFile here would be the false absence that lets a search move on.
      EXPECT_EQ(qxacs::describe(verdict), std::string(qxacs::describe(FileVerdict::kCannotOpen)))
          << c.what << ", " << spare << " descriptor(s) free";
    }
  }
}

TEST(TrustedPath, ARelativePathNamesNothing) {
  // The name would exist if taken from "/", so the verdict must not depend on the working
  // directory. The empty path is treated alike.
  EXPECT_EQ(qxacs::trusted_path::open("etc/passwd", Want::kRegularFile).verdict,
            FileVerdict::kNoFile);
  EXPECT_EQ(qxacs::trusted_path::open("", Want::kDirectory).verdict, FileVerdict::kNoFile);
}

// "/" has no name to look up and no directory above it, so the walk ends where it starts. The test
// relies on the machine's own root directory meeting the owner and mode rules.
TEST(TrustedPath, TheRootIsASoundDirectory) {
  const auto root = qxacs::trusted_path::open("/", Want::kDirectory);
  ASSERT_EQ(root.verdict, FileVerdict::kUsable);
  struct stat st {};
  ASSERT_EQ(stat("/", &st), 0);
  EXPECT_EQ(root.st.st_ino, st.st_ino);
}

}  // namespace
