// The standard error of a helper that runs as another user than its host:
// the worker writes to a pipe, and the helper's first process, which keeps
// the host's user, passes each line on to the host's standard error with
// the plugin's name in front. So the plugin holds no descriptor of the
// host's: it cannot read the host's terminal, nor cut or rewrite a file the
// host's standard error is.
#pragma once

#include <string>
#include <string_view>

namespace qxacs::isolation {

class StderrRelay {
 public:
  // `from`: the pipe's read end, non-blocking, which the relay closes.
  StderrRelay(std::string_view fileName, int from);
  ~StderrRelay();
  StderrRelay(const StderrRelay &) = delete;
  StderrRelay &operator=(const StderrRelay &) = delete;

  // The descriptor to wait on; -1 once the pipe has reached its end.
  int fd() const { return from_; }
  // Passes on each whole line read by now.
  void pass();
  // Passes on what is left, once no writer is left below the helper.
  void finish();

 private:
  enum class Read { kGot, kNone, kEnd };
  Read readSome();
  void emitWholeLines();
  void emit(std::string_view line);

  std::string prefix_;
  int from_;
  std::string pending_;
};

}  // namespace qxacs::isolation
