// The whole-file helpers DBSupFileRead and DBSupFileSize.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace {

using qxatest::TempDir;

TEST(FileUtilities, ReadAndSize) {
  TempDir dir;
  const std::string ten = dir.write("ten", "0123456789");
  const std::string empty = dir.write("empty", "");
  const std::string missing = dir.path() + "/missing";

  // `request` is the size asked for and `got` the count returned: asking for 100 bytes of the
  // ten-byte file gives 10, and a missing file gives 0 like an empty one.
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
    // Larger than the biggest request, 100, so buffer[r.got] stays in range. The '#' fill shows
    // where the read stopped.
    std::array<char, 128> buffer;
    buffer.fill('#');
    EXPECT_EQ(DBSupFileRead(r.path->c_str(), buffer.data(), r.request), r.got) << *r.path;
    EXPECT_EQ(std::string(buffer.data(), r.got), r.bytes);
    EXPECT_EQ(buffer[r.got], '#') << "nothing past the bytes read";
  }
  EXPECT_EQ(DBSupFileSize(ten.c_str()), 10);
  EXPECT_EQ(DBSupFileSize(empty.c_str()), 0);
  // Zero stands for missing and null as well as for empty, so a caller cannot tell these apart by
  // the size.
  EXPECT_EQ(DBSupFileSize(missing.c_str()), 0);
  EXPECT_EQ(DBSupFileSize(nullptr), 0);
  char one = '#';
  EXPECT_EQ(DBSupFileRead(nullptr, &one, 1), 0u);
}

TEST(FileUtilities, FilesOf2GiBAndMoreAnswerAsUnopenable) {
  TempDir dir;
  // 2147483647 is the last size accepted and one more the first refused. 5 GiB cut to 32 bits
  // would pass for 1 GiB, so it catches a size narrowed before the check.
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
      // The extended file reads as zero bytes, so a '#' still in place means nothing was copied.
      EXPECT_EQ(buffer[0], '#');
    }
  }
}

}  // namespace
