// The recorder behind the recording build of the framework services.
#include "recorder.h"

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "config/wall_clock.h"
#include "isolation/isolated_health.h"
#include "report/report.h"

namespace qxacs::rec {
namespace {

constexpr auto kCalls = static_cast<size_t>(Call::Count);

// One mutex guards all of this, and each public function takes it once. Fault counters, the log
// and the balance counters are independent: allocations and libraries are counted even while
// logging is off.
struct State {
  std::mutex mutex;
  bool logging = false;
  std::vector<Event> log;
  std::array<int, kCalls> callsSinceArm{};
  std::array<int, kCalls> failAt{};
  std::array<bool, kCalls> failForever{};
  int anyCalls = 0;
  int failAnyAt = 0;
  bool failAnyOn = false;  // from failAnyAt on, not only there
  int injectedCount = 0;
  std::vector<Event> injectedLog;
  std::unordered_set<const void *> live;
  int libs = 0;
};

State &state() {
  static State *s = new State;  // outlives every static destructor
  return *s;
}

// The caller holds the mutex. live and libs stay untouched, since blocks and libraries from before
// a start() are still held after it.
void resetFaults(State &s) {
  s.callsSinceArm.fill(0);
  s.failAt.fill(0);
  s.failForever.fill(false);
  s.anyCalls = 0;
  s.failAnyAt = 0;
  s.failAnyOn = false;
  s.injectedCount = 0;
  s.injectedLog.clear();
}

// Indexed by the number of a Call, so the list's order must match the enumeration.
constexpr std::array<const char *, kCalls> kNames = {
#define QXACS_CALL_NAME(call, name) name,
    QXACS_CALLS(QXACS_CALL_NAME)
#undef QXACS_CALL_NAME
};

}  // namespace

const char *callName(Call call) { return kNames.at(static_cast<size_t>(call)); }

void note(Call call, const char *text, uintptr_t value) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  if (s.logging) {
    s.log.push_back({call, text != nullptr ? text : "", value});
  }
}

bool shouldFail(Call call) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  const auto i = static_cast<size_t>(call);
  // After failNth(call, 2) the counter goes 1, 2, 3 and only the second call matches. An unarmed
  // entry is 0, which the counter has already passed when compared.
  const bool nth = ++s.callsSinceArm.at(i) == s.failAt.at(i);
  ++s.anyCalls;
  const bool any =
      s.failAnyAt > 0 && (s.failAnyOn ? s.anyCalls >= s.failAnyAt : s.anyCalls == s.failAnyAt);
  const bool fail = nth || any || s.failForever.at(i);
  if (fail) {
    // Counted even with logging off, so injected() can be higher than the number of
    // injectedCalls().
    ++s.injectedCount;
    // Every failable call logs itself just before it asks.
    if (s.logging && !s.log.empty() && s.log.back().call == call) {
      s.injectedLog.push_back(s.log.back());
    }
  }
  return fail;
}

void noteAlloc(const void *block) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  s.live.insert(block);
}

void noteFree(const void *block) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  // Erasing a block that was never noted, null included, changes nothing.
  s.live.erase(block);
}

void noteLibOpen() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  ++s.libs;
}

void noteLibClose() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  --s.libs;
}

void start() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  s.log.clear();
  // Faults armed earlier are dropped here, so a test arms them after start().
  resetFaults(s);
  s.logging = true;
}

void stop() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  // The log and armed faults stay, so events() can be read afterwards and faults still strike
  // until cleared.
  s.logging = false;
}

std::vector<Event> events() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return s.log;
}

void failNth(Call call, int k) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  const auto i = static_cast<size_t>(call);
  // Only this call's count begins anew. Faults armed for other calls keep their progress.
  s.callsSinceArm.at(i) = 0;
  s.failAt.at(i) = k;
}

void failNthAny(int k) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  s.anyCalls = 0;
  s.failAnyAt = k;
  s.failAnyOn = false;
}

void failFromNthAny(int k) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  // Restarts the shared count alone; the counts per call and their armed faults go on.
  s.anyCalls = 0;
  s.failAnyAt = k;
  s.failAnyOn = true;
}

void failAlways(Call call) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  s.failForever.at(static_cast<size_t>(call)) = true;
}

void clearFaults() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  resetFaults(s);
}

int injected() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return s.injectedCount;
}

std::vector<Event> injectedCalls() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return s.injectedLog;
}

long liveAllocs() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<long>(s.live.size());
}

void rereadTraceSettings() { trace::forgetSinkSettings(); }

void advanceRestartClock(int ms) { isolation::advanceClock(std::chrono::milliseconds(ms)); }

namespace {
// Kept outside State, so reading the clock takes no lock. Relaxed order is enough, as no other
// data depends on it.
std::atomic<long long> gClockAhead{0};
}  // namespace

timespec wallClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long ns = now.tv_nsec + gClockAhead.load(std::memory_order_relaxed);
  // Carries whole seconds over: 600,000,000 ns with 1,000,000,000 ahead makes 1,600,000,000, so
  // one second is added and 600,000,000 ns remain. The sum must not be negative, or tv_nsec would
  // be.
  now.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  now.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return now;
}

void setClockAhead(long long nanoseconds) {
  gClockAhead.store(nanoseconds, std::memory_order_relaxed);
}

int openLibs() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return s.libs;
}

}  // namespace qxacs::rec
