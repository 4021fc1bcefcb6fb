// A test's view of processes and descriptors: a child that runs a body,
// and what a host holds before and after (its descriptors and children).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qxatest {

// What a child process wrote to its pipe, and its wait status: for what
// a test must not do to its own process (change its user, run its exit
// handlers). `body` runs in a fork, writes to `out` and may end the child
// itself; returning, the child ends with status 0.
// With a `deadline`, a child still running then is killed (SIGKILL) and
// `ended` is false.
struct ChildOutcome {
  std::string text;
  int status = -1;
  bool ended = true;
};
ChildOutcome runInChild(const std::function<void(int out)> &body,
                        std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// A child that runs `body` while the test goes on, until stop() kills it
// (SIGKILL) or it ends; the destructor stops it. `body` returning ends the
// child with status 0.
class BackgroundChild {
 public:
  explicit BackgroundChild(const std::function<void()> &body);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild &) = delete;
  BackgroundChild &operator=(const BackgroundChild &) = delete;
  bool started() const { return pid_ > 0; }
  // Its wait status, once it is gone.
  int stop();

 private:
  long pid_ = -1;
  int status_ = -1;
};

// The processes this one is the parent of, of every thread.
std::vector<long> children();

// This process's open descriptors, and how many.
std::vector<int> descriptors();
size_t openDescriptors();

// Whether the process `pid` is gone (reaped, or never was).
bool gone(long pid);

// What a host holds before and after: its descriptors and children.
struct Leftovers {
  size_t fds = openDescriptors();
  std::vector<long> kids = children();
  // Expects the same descriptor count and children as at construction.
  void expectNone(const std::string &what) const;
};

}  // namespace qxatest
