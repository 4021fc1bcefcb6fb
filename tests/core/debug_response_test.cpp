// The debug-response hook and DBSupFree.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "test_support.h"

namespace {

using qxatest::calls;

// A page that faults on any access: a vector there, or strings there,
// end the test if the hook reads them.
class Unreadable {
 public:
  Unreadable()
      : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
        page_(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~Unreadable() { munmap(page_, size_); }
  // A copy would unmap the same page a second time.
  Unreadable(const Unreadable &) = delete;
  Unreadable &operator=(const Unreadable &) = delete;
  // mmap reports failure as MAP_FAILED, which is not null.
  bool ok() const { return page_ != MAP_FAILED; }
  template <class T>
  T *as() const {
    return static_cast<T *>(page_);
  }

 private:
  // Must stay declared before page_: members are initialised in declaration order, and the mmap
  // call uses the size.
  size_t size_;
  void *page_;
};

TEST(DebugHook, SuppliesNothingCallsNothingReadsNothing) {
  Unreadable page;
  ASSERT_TRUE(page.ok());
  char arg[] = "qxacmd=x";
  astring *vector[] = {arg};
  // The vector itself can be read here, but following either of its strings faults; the later
  // cases put the vector on the page too.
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
    // An empty list also shows that no framework memory was taken for a response that is not
    // supplied.
    EXPECT_EQ(calls(), std::vector<std::string>{}) << c.count;
  }
}

TEST(Free, NullCallsNothingABlockIsFreedOnce) {
  // Allocated before the recording starts, so the one call expected below is the free of this
  // block, with the null free adding none.
  void *block = FWKAllocMem(8);
  qxatest::Recording recording;
  DBSupFree(nullptr);
  DBSupFree(block);
  recording.stop();
  EXPECT_EQ(calls(), std::vector<std::string>{"FWKFreeMem"});
  EXPECT_EQ(qxacs::rec::events().at(0).value, reinterpret_cast<uintptr_t>(block));
}

}  // namespace
