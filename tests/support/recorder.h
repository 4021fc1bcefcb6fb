// Test control of the recording build of the framework services: the log
// of framework calls, fault injection, balance counters and the clock of
// files read before. It stays with the tests, not beside src/fwk: only the
// recording build, which nothing installs, compiles it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/recorder_seam.h"

#pragma GCC visibility push(default)
namespace qxacs::rec {

struct Event {
  Call call;
  std::string text;  // the string argument that identifies the call, if any
  uintptr_t value;   // a size, handle or pointer worth seeing
};

// Clears the log and faults and starts logging; stop() ends logging.
void start();
void stop();
std::vector<Event> events();
const char *callName(Call call);

// The k-th call (counting from 1, from now) of `call` fails, once.
void failNth(Call call, int k);
// The k-th call of any function that can fail fails, once.
void failNthAny(int k);
// The k-th call of any function that can fail fails, and every one after.
void failFromNthAny(int k);
// Every call of `call` fails until clearFaults().
void failAlways(Call call);
void clearFaults();
// Faults injected since the last start() or clearFaults(), and the calls
// that received them (as logged; logging must be on).
int injected();
std::vector<Event> injectedCalls();

// Blocks of FWKAllocMem not yet freed, and libraries loaded and not unloaded.
long liveAllocs();
int openLibs();

// The clock by which the recording build judges whether a file read
// before has settled (changed long enough ago to be remembered) runs this
// far ahead of the real time (0 again at the end of a test that sets it).
void setClockAhead(long long nanoseconds);

// The load trace's settings (QXA_DEBUG, QXA_DEBUG_FILE) are read anew at
// the next step that asks, as at the start of a process.
void rereadTraceSettings();

// The clock by which isolated plugins' restarts are held back runs `ms`
// ahead from now on.
void advanceRestartClock(int ms);

}  // namespace qxacs::rec
#pragma GCC visibility pop
