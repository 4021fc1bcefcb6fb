// The recording build of the framework services is the one the tests run on.
#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(RecordingBuild, IsTheFrameworkUnderTest) {
  qxatest::Recording recording;
  FWKFreeMem(FWKAllocMem(4));
  recording.stop();
  EXPECT_EQ(qxatest::calls(), (std::vector<std::string>{"FWKAllocMem", "FWKFreeMem"}));
}

}  // namespace
