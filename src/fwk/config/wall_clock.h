// The wall clock that tells whether a file read before has settled
// (config_files.cpp). The recording build reads the tests' clock instead,
// which they set ahead rather than wait (tests/support/recorder.h).
#pragma once

#include <ctime>

#if defined(QXACS_RECORDER)
namespace qxacs::rec {
timespec wallClock();
}  // namespace qxacs::rec
#endif

namespace qxacs::config {

inline timespec wallClock() {
#if defined(QXACS_RECORDER)
  return rec::wallClock();
#else
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
#endif
}

}  // namespace qxacs::config
