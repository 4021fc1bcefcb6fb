// The support utilities.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>

#include "test_support.h"

namespace {

using qxatest::calls;
using qxatest::TempDir;

// A page that faults on any access: a vector there, or strings there,
// end the test if the hook reads them.
class Unreadable {
 public:
  Unreadable()
      : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
        page_(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~Unreadable() { munmap(page_, size_); }
  Unreadable(const Unreadable &) = delete;
  Unreadable &operator=(const Unreadable &) = delete;
  bool ok() const { return page_ != MAP_FAILED; }
  template <class T>
  T *as() const {
    return static_cast<T *>(page_);
  }

 private:
  size_t size_;
  void *page_;
};

TEST(DebugHook, SuppliesNothingCallsNothingReadsNothing) {
  Unreadable page;
  ASSERT_TRUE(page.ok());
  char arg[] = "qxacmd=x";
  astring *vector[] = {arg};
  astring *unreadableStrings[] = {page.as<astring>(), page.as<astring>()};
  const struct {
    int32_t count;
    astring **vector;
  } cases[] = {{1, vector},
               {0, nullptr},
               {-1, vector},
               {2, unreadableStrings},
               {1, page.as<astring *>()},
               {INT32_MAX, page.as<astring *>()}};
  for (const auto &c : cases) {
    qxatest::Recording recording;
    EXPECT_EQ(DBSupReadDebugXML(c.count, c.vector), nullptr) << c.count;
    recording.stop();
    EXPECT_EQ(calls(), std::vector<std::string>{}) << c.count;
  }
}

TEST(Free, NullCallsNothingABlockIsFreedOnce) {
  void *block = FWKAllocMem(8);
  qxatest::Recording recording;
  DBSupFree(nullptr);
  DBSupFree(block);
  recording.stop();
  EXPECT_EQ(calls(), std::vector<std::string>{"FWKFreeMem"});
  EXPECT_EQ(qxacs::rec::events().at(0).value, reinterpret_cast<uintptr_t>(block));
}

TEST(FileUtilities, ReadAndSize) {
  TempDir dir;
  const std::string ten = dir.write("ten", "0123456789");
  const std::string empty = dir.write("empty", "");
  const std::string missing = dir.path() + "/missing";

  struct {
    const std::string *path;
    uint32_t request;
    uint32_t got;
    const char *bytes;
  } reads[] = {{&ten, 4, 4, "0123"},
               {&ten, 100, 10, "0123456789"},
               {&ten, 0, 0, ""},
               {&empty, 10, 0, ""},
               {&missing, 10, 0, ""}};
  for (const auto &r : reads) {
    std::array<char, 128> buffer;
    buffer.fill('#');
    EXPECT_EQ(DBSupFileRead(r.path->c_str(), buffer.data(), r.request), r.got) << *r.path;
    EXPECT_EQ(std::string(buffer.data(), r.got), r.bytes);
    EXPECT_EQ(buffer[r.got], '#') << "nothing past the bytes read";
  }
  EXPECT_EQ(DBSupFileSize(ten.c_str()), 10);
  EXPECT_EQ(DBSupFileSize(empty.c_str()), 0);
  EXPECT_EQ(DBSupFileSize(missing.c_str()), 0);
  EXPECT_EQ(DBSupFileSize(nullptr), 0);
  char one = '#';
  EXPECT_EQ(DBSupFileRead(nullptr, &one, 1), 0u);
}

TEST(FileUtilities, FilesOf2GiBAndMoreAnswerAsUnopenable) {
  TempDir dir;
  for (uintmax_t size : {uintmax_t{INT32_MAX}, uintmax_t{INT32_MAX} + 1, uintmax_t{5} << 30}) {
    const std::string path = dir.write("big", "");
    std::filesystem::resize_file(path, size);  // sparse: no disk used
    char buffer[4] = {'#', '#', '#', '#'};
    if (size <= INT32_MAX) {
      EXPECT_EQ(DBSupFileSize(path.c_str()), INT32_MAX);
      EXPECT_EQ(DBSupFileRead(path.c_str(), buffer, 4), 4u);
    } else {
      EXPECT_EQ(DBSupFileSize(path.c_str()), 0) << size;
      EXPECT_EQ(DBSupFileRead(path.c_str(), buffer, 4), 0u) << size;
      EXPECT_EQ(buffer[0], '#');
    }
  }
}

}  // namespace
